/*
 * Splits the running executable's full path and joins only drive and folder, so "C:\Tools\a.exe"
 * gives "C:\Tools\" with the separator kept.
 */
#include "common/program/ProgramFolder.h"

#include "win/module.h"
#include "win/strings.h"

std::u16string ProgramFolder() {
  WCHAR module[_MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, _MAX_PATH);
  WCHAR drive[_MAX_DRIVE] = {};
  WCHAR folder[_MAX_DIR] = {};
  WCHAR name[_MAX_FNAME] = {};
  WCHAR extension[_MAX_EXT] = {};
  _wsplitpath_s(module, drive, _MAX_DRIVE, folder, _MAX_DIR, name, _MAX_FNAME, extension, _MAX_EXT);
  return std::u16string(drive) + folder;
}
