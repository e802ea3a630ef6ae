// Small file, path and text routines that the privacy tools and the
// disk-space tools share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win/fs.h"
#include "win/types.h"
#include "win/uniquehandle.h"

// GetFileSystemKind and SplitPathAtLast are the disk-space tools' (shared base).
#include "state/base/PathUtilities.h"

// The one way the privacy tools open a file that another account controls
// (a profile's profiles.ini, cookies.txt or databases, a browser's settings)
// to read it: its folder opened from the drive's root without following a
// link, the file within that folder without following one and without
// waiting (a FIFO is never waited on), a plain file only. Whatever sits
// under the name instead (a FIFO, a socket, a device) is skipped, and a log
// record names it, so that a run never stalls on another account's pipe
// and says why the file was left.
class CUserFile {
 public:
  // S_OK, or the HRESULT of the Win32 error: ERROR_FILE_NOT_FOUND or
  // ERROR_PATH_NOT_FOUND when missing, ERROR_CANT_ACCESS_FILE when the file
  // or a folder on its way is a link, ERROR_FILE_INVALID when it is no plain
  // file (reported), or the open's own error.
  HRESULT Open(const std::u16string& path, DWORD share);
  HANDLE Handle() const { return m_file.Get(); }
  // The open folder and the file's name as stored there, for work on the
  // file (or files beside it) within that same folder.
  const win::fs::CLinkSafeFolder& Folder() const { return m_folder; }
  const std::u16string& Name() const { return m_name; }

 private:
  win::fs::CLinkSafeFolder m_folder;
  std::u16string m_name;
  win::UniqueHandle m_file;
};

// A value of an initialisation file (at most 4095 units), or the default
// when the key is absent or the file cannot be read as CUserFile opens it.
std::u16string ReadIniString(const std::u16string& file, const std::u16string& section, const std::u16string& key,
                             const std::u16string& default_value = {});

std::u16string IntToWString(long long value);

// Appends "\" unless the text ends in one (an empty text stays empty when
// `keep_empty`).
std::u16string WithTrailingBackslash(std::u16string text, bool keep_empty = false);

// Whether the file name ends in `extension` (".txt"), in any letter case.
bool HasExtension(const std::u16string& name, std::u16string_view extension);

// The recycle bins of the drive roots measured one after the other: both
// totals start at 0 and get each root's number of recycled items and their
// size. The first failing root ends the sum with its error; S_OK after the
// last root.
HRESULT SumPathSizes(ULONGLONG& files, ULONGLONG& bytes, const std::vector<std::u16string>& roots);
