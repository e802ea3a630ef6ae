// What the temporary-file and recycle-bin cleaner may touch. The cleaner
// runs in the agent with the agent's rights for whoever calls it, so the
// places it cleans are decided here rather than taken from the caller:
//
// - a drive it cleans is the root of a local drive ("C:\" …, fixed or
//   removable, no floppy);
// - a file an advice names lies below one of the current temporary folders
//   on the drive of its record, compared separator-bounded, without case,
//   after the links along both paths are resolved and both are in their long
//   forms; a path with "." or ".." parts, forward slashes or a device prefix
//   is never inside;
// - a temporary-folder list may name neither a drive root nor a folder that
//   holds a system folder (a Windows folder with its System32 and SysWOW64,
//   the Program Files folders, ProgramData, the profiles' folders and the
//   folder above them, the recycle folders, System Volume Information).
#pragma once

#include <list>
#include <string>
#include <vector>

#include "state/space/TempRecycleReports.h"
#include "win/types.h"

// E_INVALIDARG unless every drive is a local drive root.
HRESULT CheckLocalDriveRoots(const std::vector<std::u16string>& drives);

// The temporary folders in the form paths are compared in (links resolved,
// long form); an entry that cannot be put in that form is left out.
std::vector<std::u16string> ComparableFolders(const std::vector<std::u16string>& folders);
// True when `path` names a file strictly below one of `comparable_folders`
// (ComparableFolders) that lies on `drive`.
bool LiesInTempFolders(const std::u16string& path, const std::u16string& drive,
                       const std::vector<std::u16string>& comparable_folders);

// S_OK when the advice names only local drive roots and only files inside
// the temporary folders of their drives; else E_ACCESSDENIED.
HRESULT CheckAdviceScope(const std::list<TempDriveAdvice>& advice, const std::vector<std::u16string>& temp_folders);

// The entries of a temporary-folder list that are plain absolute folders
// on a local drive, neither a drive root nor holding a system folder.
std::vector<std::u16string> AcceptableTempFolders(const std::vector<std::u16string>& folders);
// S_OK when every entry is a plain absolute folder on a local drive that is
// neither a drive root nor holds a system folder; else E_INVALIDARG.
HRESULT CheckTempFolderList(const std::vector<std::u16string>& folders);
