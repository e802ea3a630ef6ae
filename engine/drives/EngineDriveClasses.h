// The engine's drive classes in its object map: the drive manager (one per
// process), the drive object and the analysis.
#pragma once

#include "win/types.h"

// Adds the classes once; the engine program calls it before its module
// registers or serves its class objects.
// It also installs the statistics writer's source of the computer's sizes.
void RegisterDriveClasses();
