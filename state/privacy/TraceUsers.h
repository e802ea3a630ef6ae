// The users the trace eraser works on: the profiles listed under ProfileList
// whose users are not logged on (their hives loaded for the look-up and
// unloaded again) first, then the users whose keys are loaded under
// HKEY_USERS, in enumeration order; never local system, local service or
// network service. A user whose folders cannot be read is left out.
#pragma once

#include <vector>

#include "state/base/ProfileFolders.h"

std::vector<ProfileFolders> EnumerateTraceUsers();
