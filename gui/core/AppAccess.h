// What the panes, panels and dialogs reach of the running application
// without its class: the general controller, the model set and its models,
// the program's settings and the list of views. The model and settings
// getters need the application object; the others answer null (or do
// nothing) without one, as under a test's plain application.
#pragma once

#include "gui/core/Controller.h"
#include "gui/core/ModelSet.h"

class IView;
class QSettings;

// The controller, or null when there is no application object.
IController* GetController();
CModelSet& GetModelSet();
const CModelSet& GetModelSetConst();
CModelFreeSpace* GetFreeSpaceModel();
CModelDuplicatesFreeSpace* GetDuplicatesModel();
CModelCleanRegistry* GetCleanRegistryModel();
// Null when the Qt application is not the application object.
CModelEraseTraces* GetEraseTracesModel();
CModelDefrager* GetDefragerModel();
// The program's settings, with the group "2.0" open.
QSettings& GetAppSettings();
// Whether the Qt application is the application object (a test's plain
// application is not): the model and settings getters need it.
bool IsAppRunning();
// The broadcasts' list of views.
void RegisterAppView(IView* view);
void UnregisterAppView(IView* view);
// The support dialog and the options notebook, modal over the main window.
void ShowAppSupportDialog();
void ShowAppOptionsDialog();
// The drive lists of the optimise, free-space and duplicates areas, read
// again.
void RefreshAppDriveLists();
