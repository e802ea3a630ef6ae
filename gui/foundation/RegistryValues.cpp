#include "RegistryValues.h"

#include "win/errors.h"

bool ReadDwordValue(HKEY key, const WCHAR* name, DWORD& value) {
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof value;
}

LSTATUS WriteDwordValue(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}
