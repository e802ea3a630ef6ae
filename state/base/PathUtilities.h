// Path helpers the disk-space and privacy tools share: the short and long
// forms of a path that tolerate paths that do not exist, junctions and
// symbolic links and where they point, the Program Files folder's name,
// numbers as text, and the small path splits the walkers need.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win/types.h"

// The 8.3 form of an existing path; the path unchanged when it has none;
// empty when the path does not exist.
std::u16string ShortPathIfExists(const std::u16string& path);
// The long form of an existing path, the same way.
std::u16string LongPathIfExists(const std::u16string& path);

// True for a path that carries a reparse point with a system tag (a
// junction or a symbolic link).
bool IsMicrosoftReparsePoint(const std::u16string& path);
// Where a junction or symbolic link points: its print name (the substitute
// name without "\??\" when the print name is empty), a relative link's taken
// from the folder holding the link. 0, ERROR_FILE_NOT_FOUND for a path that
// is no such link, ERROR_INVALID_PARAMETER for another tag or a target that
// is no absolute path (a cleaner handed a relative one would delete below
// its current folder), or the error of the open or the read; on an error
// `result` is the path.
DWORD ResolveReparseTarget(const std::u16string& path, std::u16string& result);
// The same from the reparse data the file system returned for `path`
// (`returned` bytes of `data`); names outside those bytes count as empty.
DWORD ReparseDataTarget(const std::vector<BYTE>& data, DWORD returned, const std::u16string& path,
                        std::u16string& result);

// The Program Files folder without drive and separators ("Program Files"),
// "PROGRA~1" when the system cannot tell.
std::u16string GetProgramFilesFolderName();

// `value` through a text stream: right-aligned in `width` characters when
// width >= 0, filled with `fill` when it is not a blank, in base 8 or 16
// when `base` says so (other bases give decimal).
std::u16string FormatInteger(ULONGLONG value, int width = -1, char16_t fill = u' ', unsigned base = 10);
std::u16string FormatInteger(LONG value, int width = -1, char16_t fill = u' ', unsigned base = 10);

// The path up to and including the last `separator`, and the rest; an empty
// first part when there is none.
std::pair<std::u16string, std::u16string> SplitPathAtLast(const std::u16string& path, char16_t separator);

// File-system kinds of GetFileSystemKind.
enum EFileSystemKind : int {
  kFileSystemFat = 0,    // "FAT", "FAT32", "exFAT"
  kFileSystemNtfs = 1,   // "NTFS"
  kFileSystemOther = 2,  // any other name, or a volume that cannot be asked
};

// The kind of the volume whose root is given.
int GetFileSystemKind(const std::u16string& root);

// The existence probe of folders and files: an open without access rights,
// all sharing. 0 with `present` set ("file not found" and "path not found"
// mean absent, "access denied" present), or the unexpected error with
// `present` untouched.
DWORD ProbePathExists(const std::u16string& path, bool& present);
// The probe with an unexpected error counted as present: only "file not
// found" and "path not found" mean missing.
bool PathExists(const std::u16string& path);
// PathExists of the path without its trailing separators; a drive root keeps
// its own ("C:" alone would name the current folder of drive C:). False for
// an empty path.
bool IsExistingPath(const std::u16string& path);
// ExpandEnvironmentStringsW in the running process: 0 and `expanded` set,
// or the second call's result with `expanded` untouched.
DWORD ExpandEnvironmentText(const std::u16string& text, std::u16string& expanded);

// Case-insensitive comparisons of paths (Windows' case folding).
bool EqualsNoCase(const std::u16string& a, const std::u16string& b);
bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix);
// `prefix` names `path` itself or a folder above it: equal without case
// over the prefix's length, and the prefix ends in a separator or the path
// goes on with one (C:\Temp covers C:\Temp\x but not C:\Temporary).
bool IsPathAtOrBelow(const std::u16string& path, const std::u16string& prefix);

// A byte count for the reports: one decimal in KB, MB, GB or TB (KB below
// one megabyte).
std::u16string FormatByteSize(LONGLONG bytes);
