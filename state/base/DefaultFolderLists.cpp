// The option panes' default folder lists (see DefaultFolderLists.h).
#include "state/base/DefaultFolderLists.h"

// Passes kOptionsDiscovery, as do the other functions here that list temporary folders or resolve
// links, so that the panes follow one set of rules throughout.
std::vector<std::u16string> GetProfileTempFolders(const UserProfileFolders& profile, const DriveList& drives) {
  return GetUserTempFolders(profile, drives, kOptionsDiscovery);
}

// The profiles are narrowed before any folder is listed, so a user the caller does not clean
// contributes nothing to the result.
std::vector<std::u16string> GetDefaultTempFolders(const DriveList& drives,
                                                  const std::vector<UserProfileFolders>& profiles) {
  return GetAllTempFolders(drives, ProfilesTheCallerCleans(profiles), kOptionsDiscovery);
}

// This list and the recycle-bin and Program Files ones depend on the drives alone, so they take no
// discovery options.
std::vector<std::u16string> GetWindowsFolders(const DriveList& drives) { return GetWindowsFoldersOfDrives(drives); }

std::vector<std::u16string> GetRecycleBinFolders(const DriveList& drives) { return GetRecycleFoldersOfDrives(drives); }

std::vector<std::u16string> GetProgramFilesFolders(const DriveList& drives) {
  return GetProgramFilesFoldersOfDrives(drives);
}

bool IsOnListedDrive(const std::u16string& path, const DriveList& drives) { return IsOnDrives(path, drives); }

std::u16string ResolvePathLinks(const std::u16string& path, bool nested) {
  return ResolveLinksInPath(path, nested, kOptionsDiscovery);
}

std::vector<std::u16string> ResolvePathList(const std::vector<std::u16string>& list) {
  return ResolveLinksInList(list, kOptionsDiscovery);
}
