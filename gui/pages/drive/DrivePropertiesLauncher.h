// How the controller opens the drive settings dialog: modally, for the
// drives selected in the optimisation model, and not at all when none is
// selected. The controller tells its views that the dialog closed.
#pragma once

#include <QDialog>

#include "gui/pages/drive/AdvancedDrivePage.h"

// The dialog's result (Accepted or Rejected), or -1 when no drive is
// selected and no dialog was shown. `prepare` (may be empty) sees the
// loaded dialog before it runs, for tests.
int ShowDrivePropertiesDialog(QWidget* parent, const DriveSettingsSources& sources,
                              const std::function<void(QDialog&)>& prepare = {});
