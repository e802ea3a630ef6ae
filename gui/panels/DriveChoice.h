// The drive choice of the schedule's disk tasks: "All Drives", or the drives
// ticked in a list of the optimisation model's drives, one item per drive
// showing "(name) label" with the drive's display name kept as its data.
// Volume labels are outside text: they only ever reach plain item texts.
#pragma once

#include <QRadioButton>
#include <QStringList>
#include <QTreeWidget>

#include "common/schedule/VolumeSelection.h"

class CModelDefrager;
class CTranslatable;
class IOptimizeController;
class QGroupBox;

// What the list is filled from: the optimisation model's drives, and the
// controller asked for each drive's label.
struct CDriveChoiceParts {
  IOptimizeController& optimize;
  const CModelDefrager& drives;
};

class CDriveChoice {
 public:
  // The "Select Drives" frame with both buttons and the filled list; the
  // engine is asked for each label (empty when it cannot say).
  QGroupBox* Build(const CDriveChoiceParts& parts, const CTranslatable& texts, const char* chosenDrivesText);

  // Mode 1 with no names, or mode 2 with the ticked drives in list order.
  CVolumeSelection Selection() const;
  // Mode 1 ticks "All Drives" and leaves the items; any other mode ticks
  // exactly the named drives (names compared without case). Returns the
  // names that match no drive.
  QStringList Select(const CVolumeSelection& selection);
  // The drive list is chosen and nothing in it is ticked.
  bool IsEmpty() const;

  // Ticks "All Drives", then has the owner's update run on every toggle of
  // the buttons and every change of an item, and once now.
  template <class Owner>
  void StartWatching(Owner* owner, void (Owner::*update)()) {
    allDrives->setChecked(true);
    QObject::connect(allDrives, &QRadioButton::toggled, owner, update);
    QObject::connect(chosenDrives, &QRadioButton::toggled, owner, update);
    QObject::connect(list, &QTreeWidget::itemChanged, owner, update);
    (owner->*update)();
  }

  QRadioButton* allDrives = nullptr;
  QRadioButton* chosenDrives = nullptr;
  QTreeWidget* list = nullptr;
};
