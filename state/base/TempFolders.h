// The folder lists behind the free-space tools: a drive's recycle-bin
// folders, the temporary folders of every user profile and of the system
// on a set of drives, the cleaner's default temporary-folder list, and the
// folders the duplicate finder never searches below. Paths are compared
// with drive roots without case; nothing here reports an error: what cannot
// be read contributes nothing.
#pragma once

#include <string>
#include <vector>

#include "state/base/UserProfiles.h"

// Where the temporary-file cleaner's discovery and the main program's
// option panes differ; each caller names its own.
struct FolderDiscoveryOptions {
  // Profiles of the logged-on users before (true) or after the others.
  bool logged_on_first = false;
  // A user who is not logged on has the "TMP"/"TEMP" values in the hive
  // file only: load it while they are read (true) or read the hives that
  // are loaded already.
  bool load_hive_for_environment = true;
  // A cycle of links is recognised by a path met again: with or without
  // regard to case; the smallest visited path is taken the same way.
  bool case_sensitive_cycle_guard = false;
};
// The temporary-file cleaner's and the duplicate finder's.
inline constexpr FolderDiscoveryOptions kToolDiscovery{false, true, false};
// The option panes', which offer folders for the user to choose from.
inline constexpr FolderDiscoveryOptions kOptionsDiscovery{true, false, true};

// drive + "RECYCLED\" and "$Recycle.Bin\" on a FAT-family volume, "RECYCLER\"
// and "$Recycle.Bin\" on NTFS, none on another or unknown file system; the
// drive ends with a backslash.
std::vector<std::u16string> BuildRecycleFolderList(const std::u16string& drive);

// The temporary folders of the profiles the caller cleans
// (ProfilesTheCallerCleans) and of the system on the local drives ("c:\"
// …, floppies left out) whose file system is of the FAT family, NTFS or
// OstrelFS.
std::vector<std::u16string> GetDefaultTempFolders();
// Of `profiles`, those whose temporary files the defaults offer the
// calling account (a COM client's, else this process's): every one to an
// account with the administrator's rights; else only its own, the person
// at the screen's, whose files it may delete. A list that lacks it (its
// hive not readable here) gets its record from the machine's profile list,
// or, for this process, from its own environment (an empty key).
std::vector<ProfileFolders> ProfilesTheCallerCleans(const std::vector<ProfileFolders>& profiles);
// The logged-on users' profiles (HKEY_USERS) after the others of the
// ProfileList, whose hives are loaded while they are read.
std::vector<ProfileFolders> EnumerateProfilesForTemp();
// One profile's temporary folders on `roots`, in short form, sorted,
// links resolved, missing ones dropped. An empty SID takes the process's
// own environment.
std::vector<std::u16string> GetUserTempFolders(const ProfileFolders& profile, const std::vector<std::u16string>& roots,
                                               const FolderDiscoveryOptions& options = kToolDiscovery);
std::vector<std::u16string> GetSystemTempFolders(const std::vector<std::u16string>& roots,
                                                 const FolderDiscoveryOptions& options = kToolDiscovery);
std::vector<std::u16string> GetAllTempFolders(const std::vector<std::u16string>& roots,
                                              const std::vector<ProfileFolders>& profiles,
                                              const FolderDiscoveryOptions& options = kToolDiscovery);
// What the duplicate finder avoids with everything below: the Windows and
// Program Files folders, all temporary folders, the recycle folders, and
// "$ISR\" and "System Volume Information\" of each root.
std::vector<std::u16string> BuildExcludedFolders(const std::vector<std::u16string>& roots);

// The path with the junctions and symbolic links along it replaced by their
// targets, from the end of the path towards its start; a cycle of links
// ends the resolution (a nested resolution answers the smallest path it
// visited).
std::u16string ResolveLinksInPath(const std::u16string& path, bool nested = false,
                                  const FolderDiscoveryOptions& options = kToolDiscovery);
std::vector<std::u16string> ResolveLinksInList(const std::vector<std::u16string>& list,
                                               const FolderDiscoveryOptions& options = kToolDiscovery);
// `path` begins with one of the roots (without case).
bool IsOnDrives(const std::u16string& path, const std::vector<std::u16string>& roots);
// Drops the entries that do not exist (IsExistingPath): their existence
// test fails with "file not found" or "path not found"; other failures keep
// the entry.
void RemoveMissingFolders(std::vector<std::u16string>& list);
