// What the browser cleaners share beside their interface: the process scan
// behind the "Firefox is running" refusal, the refusal's log record, the
// existence probe of files and folders, and the fence that keeps every
// deletion inside the user's own profile folder.
#pragma once

#include <string>
#include <vector>

#include "kvdb/KvDb.h"
#include "state/base/ProfileFolders.h"
#include "state/privacy/FileRoutines.h"
#include "win/types.h"

// A browser's SQLite file (places.sqlite, cookies.sqlite) in a profile
// folder that its user can change while an administrator's run works on
// it: the folder is opened once, without following a link (CUserFile), and
// every connection reaches the file and its journals within that open
// folder, never by the path again. A folder swapped for a link after the
// open leaves the work in the folder opened; one swapped before is refused.
class CProfileDatabase {
 public:
  // S_OK or CUserFile's failure (a link, a FIFO, a missing file).
  HRESULT Open(const std::u16string& path);
  // A new connection to the file, to be released before this object goes;
  // throws kvdb::CDbError.
  kvdb::ConnectionPtr Connect() const;

 private:
  CUserFile m_file;
};

// Appends the id of every running process whose image file name equals
// `image_name` (case-insensitively); 0 or the Win32 error of the scan.
DWORD FindProcessesByName(const std::u16string& image_name, std::vector<DWORD>& process_ids);

// GetVersionExW's major version is 6 or more (a failing call counts as an
// earlier version).
bool IsWindowsVistaOrLater();

// A process named "firefox.exe" runs.
bool IsFirefoxRunning();

// Translates `english_text` (context "Nq2State") and writes it to the log as
// an error record, id 0x400000CC: the refusal of an operation that found
// Firefox running.
void LogBrowserRefusal(const char* english_text);

// Whether `path` exists: 0 with `present` set, or a Win32 error other than
// "not found". Access denied counts as present: folders land there, since
// they are opened without backup semantics.
DWORD ProbePath(const std::u16string& path, bool& present);

// ProbePath for a browser file the cleaner is about to read or change as
// its owner's files: a link counts as absent, so that a link planted in a
// profile cannot carry the work to another file (another user's database).
DWORD ProbeBrowserFile(const std::u16string& path, bool& present);

// The deletion fence. The cleaners run as an administrator over folders the
// user names (shell folders in the user's hive, profile paths in
// profiles.ini, cache folders in INI files), so a folder is worked on only
// when it lies inside the user's profile folder, has no "." or ".." part,
// and no folder between the two is a link (a junction or symbolic link
// could carry the deletion elsewhere): the platform's one rule,
// win::fs::LiesWithinWithoutLinks. `folder` may end in "\".
bool LiesInsideProfile(const ProfileFolders& user, const std::u16string& folder);

// The account whose files a profile holds, as a SID text: the profile's
// key, or for the caller's own profile (no key) the calling account.
std::u16string AccountOfProfile(const ProfileFolders& user);

// The path names a reparse point (a junction or a symbolic link).
bool IsReparsePoint(const std::u16string& path);

// A relative folder path read from a file the user controls: no drive,
// no root, no "..", no "." component. "/" counts as "\".
bool IsPlainRelativePath(const std::u16string& path);
