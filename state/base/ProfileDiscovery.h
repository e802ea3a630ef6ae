// The user profiles of the computer and the path forms, as the main
// program's option panes ask for them: every user's profile folder and
// shell folders, the logged-on users first, the others read from their hive
// files (loaded for the moment of reading and unloaded again). One
// implementation serves these and the disk-space tools (UserProfiles.h,
// PathUtilities.h); the panes' differences are kOptionsDiscovery.
//
// A discovery that loads hives blocks for as long as the file system and
// the registry take: callers with a window run it off their window's thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "state/base/PathUtilities.h"
#include "state/base/ProfileFolders.h"
#include "state/base/UserProfiles.h"

using UserProfileFolders = ProfileFolders;
using CUserHiveLoader = UserHive;
using CScopedPrivilege = ScopedPrivilege;

// The long (short) form of a path; the path itself when it exists but has
// no other form; empty when it does not exist.
std::u16string GetLongPathOrEmpty(const std::u16string& path);
std::u16string GetShortPathOrEmpty(const std::u16string& path);

// The own process's token, opened to adjust and query privileges: 0 or the
// error.
DWORD OpenProcessTokenForAdjust(HANDLE& token);

// True when every field of the user's record was read.
bool ReadUserProfileFolders(const std::u16string& sid, UserProfileFolders& folders);
// The logged-on users' records in the order of HKEY_USERS, then those of
// the other users of the profile list; no hive stays loaded.
std::vector<UserProfileFolders> GetAllUserProfileFolders();
// The records of the profile list's users, SIDs in `skip` (exact
// comparison) left out.
std::vector<UserProfileFolders> GetUnloadedUserProfileFolders(const std::set<std::u16string>& skip);
