// For tests: each area's controller as a test sees it, the recording
// stand-in that lives (Recording*Controller.h), else the running
// application's, else null. The program itself hands its pages their
// controllers; only tests look them up.
#pragma once

#include "gui/core/DuplicatesArea.h"
#include "gui/core/FreeSpaceArea.h"
#include "gui/core/HealthArea.h"
#include "gui/core/OptimizeArea.h"
#include "gui/core/RegistryArea.h"
#include "gui/core/ScheduleArea.h"
#include "gui/core/TracesArea.h"

IOptimizeController* GetOptimizeController();
IRegistryController* GetRegistryController();
IHealthController* GetHealthController();
ITracesController* GetTracesController();
IScheduleController* GetScheduleController();
IFreeSpaceController* GetFreeSpaceController();
IDuplicatesController* GetDuplicatesController();

// Makes the getter return `controller` (null: the application's again);
// returns the one installed before. The recording stand-ins call these.
IOptimizeController* OverrideOptimizeController(IOptimizeController* controller);
IRegistryController* OverrideRegistryController(IRegistryController* controller);
IHealthController* OverrideHealthController(IHealthController* controller);
ITracesController* OverrideTracesController(ITracesController* controller);
IScheduleController* OverrideScheduleController(IScheduleController* controller);
IFreeSpaceController* OverrideFreeSpaceController(IFreeSpaceController* controller);
IDuplicatesController* OverrideDuplicatesController(IDuplicatesController* controller);
