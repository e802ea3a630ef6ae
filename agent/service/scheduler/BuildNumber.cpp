// Reading the build number (see BuildNumber.h).
#include "BuildNumber.h"

#include "win/errors.h"
#include "win/registry.h"

HRESULT GetBuildNumber(DWORD* build) {
  if (!build) return E_POINTER;
  *build = 0;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  status = RegQueryValueExW(key, u"Build", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && type != REG_DWORD) status = ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  *build = value;
  return S_OK;
}
