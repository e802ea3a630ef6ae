// The users the trace eraser works on: the profiles listed under ProfileList
// whose users are not logged on (their hives loaded for the look-up and
// unloaded again) first, then the users whose keys are loaded under
// HKEY_USERS, in enumeration order; never local system, local service or
// network service. A user whose folders cannot be read is left out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "state/base/ProfileFolders.h"

std::vector<ProfileFolders> EnumerateTraceUsers();
// Only the users for whom `may_open` (the SID) is true: no other user's
// hive is loaded, nor its keys read, for the listing.
std::vector<ProfileFolders> EnumerateTraceUsers(const std::function<bool(const std::u16string&)>& may_open);
