// The folders the main program's option panes offer by default, per drive
// of a drive list ("C:\" …): the temporary folders of each user and of the
// system, the Windows, recycle-bin and Program Files folders; junctions,
// mount points and symbolic links along the paths replaced by their
// targets. One implementation serves these and the disk-space tools
// (TempFolders.h, SearchScope.h); the panes' differences are
// kOptionsDiscovery: a profile list read beforehand (no hive is loaded
// here) and a cycle guard that tells paths apart by case.
#pragma once

#include <string>
#include <vector>

#include "state/base/ProfileDiscovery.h"
#include "state/base/SearchScope.h"
#include "state/base/TempFolders.h"

using DriveList = std::vector<std::u16string>;

// One user's temporary folders on the drives (short forms sorted, links
// resolved, missing ones dropped); an empty SID takes the running
// process's environment.
std::vector<std::u16string> GetProfileTempFolders(const UserProfileFolders& profile, const DriveList& drives);
// The block of every user of `profiles` the caller cleans
// (ProfilesTheCallerCleans: all of them with the administrator's rights,
// else its own account's), in their order, then the system's.
std::vector<std::u16string> GetDefaultTempFolders(const DriveList& drives,
                                                  const std::vector<UserProfileFolders>& profiles);
std::vector<std::u16string> GetWindowsFolders(const DriveList& drives);
std::vector<std::u16string> GetRecycleBinFolders(const DriveList& drives);
std::vector<std::u16string> GetProgramFilesFolders(const DriveList& drives);
// The path starts with one of the drives, without regard to case.
bool IsOnListedDrive(const std::u16string& path, const DriveList& drives);

std::u16string ResolvePathLinks(const std::u16string& path, bool nested);
std::vector<std::u16string> ResolvePathList(const std::vector<std::u16string>& list);
