// One message written to the mailslot of a subscriber's connection id, as
// a server writes its records. Header-only, so that only the programs that
// call it link the platform's mailslots.
#pragma once

#include <string>

#include "win/fs.h"

// 0, or the Win32 error of opening or writing.
inline DWORD WriteTestMailslotMessage(const std::u16string& connection_id, const void* data, DWORD size) {
  HANDLE slot = CreateFileW((u"\\\\.\\mailslot\\" + connection_id).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD done = 0;
  const DWORD error = WriteFile(slot, data, size, &done, nullptr) ? 0 : GetLastError();
  CloseHandle(slot);
  return error;
}
