/*
 * Asks Windows for the device name behind a drive letter and looks for a floppy driver's name in
 * it.
 */
#include "common/drives/DriveKinds.h"

#include <string>

#include "win/fs.h"
#include "win/strings.h"

bool IsFloppyDrive(char16_t letter) {
  const WCHAR name[3] = {letter, u':', 0};
  WCHAR device[260] = {};
  if (QueryDosDeviceW(name, device, 260) == 0) return false;
  std::u16string path(device);
  CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path.find(u"\\floppy") != std::u16string::npos;
}
