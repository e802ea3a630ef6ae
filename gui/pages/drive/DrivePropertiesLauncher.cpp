/*
 * Builds the dialog on the stack, loads it with a copied list of the selected drives, runs the
 * optional hook and then blocks in the dialog's loop until it closes.
 */
#include "gui/pages/drive/DrivePropertiesLauncher.h"

#include "gui/core/ModelDefrager.h"
#include "gui/pages/drive/AdvancedDriveProperties.h"

int ShowDrivePropertiesDialog(QWidget* parent, const DriveSettingsSources& sources,
                              const std::function<void(QDialog&)>& prepare) {
  if (sources.model->HasNoSelection()) return -1;
  CAdvancedDriveProperties dialog(sources, parent);
  TStringList keys(sources.model->selectedDrives.begin(), sources.model->selectedDrives.end());
  dialog.LoadDrives(keys);
  if (prepare) prepare(dialog);
  return dialog.exec();
}
