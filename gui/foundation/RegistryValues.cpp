#include "RegistryValues.h"

#include "win/errors.h"

bool ReadDwordValue(HKEY key, const WCHAR* name, DWORD& value) {
  return win::registry::ReadDword(key, name, value) == ERROR_SUCCESS;
}

LSTATUS WriteDwordValue(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}
