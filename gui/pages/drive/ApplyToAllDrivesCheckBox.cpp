/*
 * Builds a check box whose caption lists the model's drives and lets a signal of the application
 * object, looked up by name at run time, set its state.
 */
#include "gui/pages/drive/ApplyToAllDrivesCheckBox.h"

#include <QCoreApplication>
#include <QMetaMethod>

#include <algorithm>
#include <vector>

#include "gui/core/ModelDefrager.h"

CApplyToAllDrivesCheckBox::CApplyToAllDrivesCheckBox(const CModelDefrager& model, QObject* application)
    : QCheckBox(nullptr), CTranslatable(kProgramTranslationContext) {
  if (model.drives.size() < 2) {
    hide();
    return;
  }
  std::vector<std::u16string> names;
  // A drive without a name is listed by its key.
  for (const auto& [key, drive] : model.drives) names.push_back(drive.Name.empty() ? key : drive.Name);
  std::sort(names.begin(), names.end());
  std::u16string joined;
  for (const std::u16string& name : names) joined += (joined.empty() ? u"" : u",") + name;
  setText(QString::fromStdU16String(TranslateString(*this, "Apply to all drives") + u"(" + joined + u")"));

  QObject* source = application ? application : QCoreApplication::instance();
  // A connect by text to a signal the object lacks would fail at run time with a warning, so the
  // signal is looked up first.
  if (source && source->metaObject()->indexOfSignal("ApplyAllDrives(bool)") >= 0)
    connect(source, SIGNAL(ApplyAllDrives(bool)), this, SLOT(ApplyAllDrives(bool)));
}

void CApplyToAllDrivesCheckBox::ApplyAllDrives(bool apply) { setChecked(apply); }
