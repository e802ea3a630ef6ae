// CApplyToAllDrivesCheckBox: "Apply to all drives(C:\,D:\)": offers to
// apply a drive setting to every drive of the optimisation model and
// follows the application object's ApplyAllDrives(bool). With fewer than
// two drives it stays hidden and unconnected. The drive list is read once.
#pragma once

#include <QCheckBox>

#include "gui/foundation/Translation.h"

class CModelDefrager;

class CApplyToAllDrivesCheckBox : public QCheckBox, public CTranslatable {
  Q_OBJECT

 public:
  // `application`: the object whose ApplyAllDrives(bool) the box follows
  // (none: the running application's object, when it has the signal).
  explicit CApplyToAllDrivesCheckBox(const CModelDefrager& model, QObject* application = nullptr);

 public slots:
  void ApplyAllDrives(bool apply);
};
