// The panels' constructors for the pages that do not yet hand them their
// parts: each takes what it needs from the running application, and nothing
// under a test's plain application.
#include <QHeaderView>
#include <QSettings>
#include <optional>

#include "gui/core/AppAccess.h"
#include "gui/core/DuplicatesArea.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/core/OptimizeArea.h"
#include "gui/core/RegistryArea.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/View.h"
#include "gui/panels/CleanSettingsMainWidget.h"
#include "gui/panels/DriveProxyFilter.h"
#include "gui/panels/EraseTracesOptionsDialog.h"
#include "gui/panels/ExcludeDuplicatesSearchWidget.h"
#include "gui/panels/FreeSpaceOptionsDialog.h"
#include "gui/panels/HeaderSettings.h"
#include "gui/panels/OptimizeDriveOptionsDialog.h"
#include "gui/panels/ProtectCoreWidget.h"
#include "gui/panels/RegCleanerOptionsDialog.h"
#include "gui/panels/SelectFreeSpaceDrivesWidget.h"
#include "gui/panels/SelectOptimizeDrivesWidget.h"
#include "gui/panels/WhenToDoItWidget.h"

namespace {

// Looks the controller up when the function is called, not when a widget is built, so the pages
// below can take it as a plain callable and a controller must exist by the time it is used.
void ShowHelmsway() { GetController()->SetPane(MainPaneHelmsway); }

// The drives of the running application, when it has an optimisation
// controller.
std::optional<CDriveChoiceParts> AppDrives() {
  // The controller decides the outcome: without one the result is empty, and the drive pages below
  // are then built with a null parts pointer instead of failing.
  IOptimizeController* optimize = GetOptimizeController();
  if (!optimize) return std::nullopt;
  return CDriveChoiceParts{*optimize, *GetDefragerModel()};
}

// The pointer refers into the optional it was given and lives no longer than it. The constructors
// below pass a temporary, which lasts until the constructor they delegate to has returned, so
// whatever is needed later has to be copied out of the parts by then.
const CDriveChoiceParts* PartsOf(const std::optional<CDriveChoiceParts>& parts) { return parts ? &*parts : nullptr; }

}  // namespace

// Having the settings in front selects the three-argument overload, so this is a forward and not a
// call to itself. The settings must come first for that to hold.
void LoadHeaderState(QHeaderView* header, const char* key) { LoadHeaderState(GetAppSettings(), header, key); }

void SaveHeaderState(const QHeaderView* header, const char* key) { SaveHeaderState(GetAppSettings(), header, key); }

// Delegates to the constructor that starts with a callable. What the widget does to change panes
// is thus passed in, and only this overload ties it to the application's controller.
CWhenToDoItWidget::CWhenToDoItWidget(int feature, QWidget* parent, Qt::WindowFlags flags)
    : CWhenToDoItWidget(ShowHelmsway, feature, parent, flags) {}

CExcludeDuplicatesSearchWidget::CExcludeDuplicatesSearchWidget(bool exclude, QWidget* parent, Qt::WindowFlags flags)
    : CExcludeDuplicatesSearchWidget(GetDuplicatesController(), FindAppSettings(), exclude, parent, flags) {}

CProtectCoreWidget::CProtectCoreWidget(int available_browsers, bool with_layout, bool wizard, int wizard_argument,
                                       bool no_persistence, QWidget* parent, Qt::WindowFlags flags)
    : CProtectCoreWidget(GetTracesController(), GetEraseTracesModel(), FindAppSettings(), available_browsers,
                         with_layout, wizard, wizard_argument, no_persistence, parent, flags) {}

CCleanSettingsMainWidget::CCleanSettingsMainWidget(bool own_layout, bool wizard, bool schedule_choice,
                                                   bool options_only, QWidget* parent, Qt::WindowFlags flags)
    : CCleanSettingsMainWidget(GetRegistryController(), FindAppSettings(), own_layout, wizard, schedule_choice,
                               options_only, parent, flags) {}

// Unlike the settings block above, which gets the controller as GetRegistryController returns it,
// this page dereferences it while building its parts, so it may be made only once a registry
// controller exists.
CCleanSettingsWidget::CCleanSettingsWidget(QWidget* parent, Qt::WindowFlags flags)
    : CCleanSettingsWidget({*GetRegistryController(), GetAppSettings()}, GetModelSetConst(), ShowHelmsway, parent,
                           flags) {}

CSelectOptimizeDrivesWidget::CSelectOptimizeDrivesWidget(QWidget* parent)
    : CSelectOptimizeDrivesWidget(PartsOf(AppDrives()), parent) {}

// The drives and the free space model are looked up separately, and either may be null without the
// other. The model set is tested before FreeSpace is called on it, so an application without
// models passes nullptr.
CSelectFreeSpaceDrivesWidget::CSelectFreeSpaceDrivesWidget(bool wizardMode, bool showRunNow, QWidget* parent)
    : CSelectFreeSpaceDrivesWidget(PartsOf(AppDrives()), FindModelSet() ? FindModelSet()->FreeSpace() : nullptr,
                                   wizardMode, showRunNow, parent) {}

// The dialog gets a factory rather than a finished widget, because the drive list needs the dialog
// as its parent and the dialog is still under construction here. The application's drives are
// looked up when the factory runs.
COptimizeDriveOptionsDialog::COptimizeDriveOptionsDialog(QWidget* parent, const COptimizeTask& task)
    : COptimizeDriveOptionsDialog(parent, task,
                                  [](QWidget* dialog) { return new CSelectOptimizeDrivesWidget(dialog); }) {}

CFreeSpaceOptionsDialog::CFreeSpaceOptionsDialog(QWidget* parent, const CFreeSpaceTask& task)
    : CFreeSpaceOptionsDialog(parent, task,
                              [](QWidget* dialog) { return new CSelectFreeSpaceDrivesWidget(false, false, dialog); }) {}

// Without a model the browsers value is 0. Otherwise the model's value is cast to int, and the
// factory receives it back as its first argument.
CEraseTracesOptionsDialog::CEraseTracesOptionsDialog(QWidget* parent, const CEraseTracesTask& task)
    : CEraseTracesOptionsDialog(
          parent, task, GetEraseTracesModel() ? static_cast<int>(GetEraseTracesModel()->AvailableBrowsers()) : 0,
          [](int available, QWidget* dialog) {
            // With its own layout, outside the wizard and without persistence: the block then
            // edits only its own copy of the masks, and neither the model, the controller nor the
            // stored settings change while the dialog is open.
            return new CProtectCoreWidget(available, true, false, 0, true, dialog);
          }) {}

CRegCleanerOptionsDialog::CRegCleanerOptionsDialog(QWidget* parent, const CRegistryTask& task)
    : CRegCleanerOptionsDialog(parent, task, [](QWidget* dialog) {
        // The first true gives the block its own layout and the last restricts it to the options.
        // The wizard form and the schedule choice stay off, since the dialog already belongs to a
        // task.
        return new CCleanSettingsMainWidget(true, false, false, true, dialog);
      }) {}

// Gives an empty list when the application has no model set, so a caller need not test for one
// first.
QStringList CDriveProxyFilter::OptimizerDriveNames() {
  const CModelSet* models = FindModelSet();
  return models ? DriveNamesOf(*models->Defrager()) : QStringList();
}
