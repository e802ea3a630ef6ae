// The folder lists behind the free-space tools: a drive's recycle-bin
// folders, the temporary folders of every user profile and of the system
// on a set of drives, the cleaner's default temporary-folder list, and the
// folders the duplicate finder never searches below. Paths are compared
// with drive roots without case; nothing here reports an error: what cannot
// be read contributes nothing.
#pragma once

#include <string>
#include <vector>

#include "UserProfiles.h"

// drive + "RECYCLED\" and "$Recycle.Bin\" on a FAT-family volume, "RECYCLER\"
// and "$Recycle.Bin\" on NTFS, none on another or unknown file system; the
// drive ends with a backslash.
std::vector<std::u16string> BuildRecycleFolderList(const std::u16string& drive);

// The temporary folders of every profile and of the system on the local
// drives ("c:\" …, floppies left out) whose file system is of the FAT
// family, NTFS or OstrelFS.
std::vector<std::u16string> GetDefaultTempFolders();
// The logged-on users' profiles (HKEY_USERS) after the others of the
// ProfileList, whose hives are loaded while they are read.
std::vector<ProfileFolders> EnumerateProfilesForTemp();
// One profile's temporary folders on `roots`, in short form, sorted,
// links resolved, missing ones dropped. An empty SID takes the process's
// own environment.
std::vector<std::u16string> GetUserTempFolders(const ProfileFolders& profile, const std::vector<std::u16string>& roots);
std::vector<std::u16string> GetSystemTempFolders(const std::vector<std::u16string>& roots);
std::vector<std::u16string> GetAllTempFolders(const std::vector<std::u16string>& roots,
                                              const std::vector<ProfileFolders>& profiles);
// What the duplicate finder avoids with everything below: the Windows and
// Program Files folders, all temporary folders, the recycle folders, and
// "$ISR\" and "System Volume Information\" of each root.
std::vector<std::u16string> BuildExcludedFolders(const std::vector<std::u16string>& roots);

// The path with the junctions and symbolic links along it replaced by their
// targets; a cycle of links ends the resolution.
std::u16string ResolveLinksInPath(const std::u16string& path);
std::vector<std::u16string> ResolveLinksInList(const std::vector<std::u16string>& list);
// `path` begins with one of the roots (without case).
bool IsOnDrives(const std::u16string& path, const std::vector<std::u16string>& roots);
// Drops the entries that do not exist (their existence test fails with
// "file not found" or "path not found"); other failures keep the entry.
void RemoveMissingFolders(std::vector<std::u16string>& list);
