// Reading the build number (see BuildNumber.h).
#include "agent/service/scheduler/BuildNumber.h"

#include "common/settings/ProductKey.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

// Reads the value into a local and hands it to the caller only after the open, the read and the
// type check have succeeded, so `build` holds either the whole number or 0.
HRESULT GetBuildNumber(DWORD* build) {
  if (!build) return E_POINTER;
  *build = 0;
  win::UniqueKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, key.Put());
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  status = RegQueryValueExW(key.Get(), u"Build", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // The query succeeds for a value of another type that fits in 4 bytes, so the type needs its own
  // check.
  if (status == ERROR_SUCCESS && type != REG_DWORD) status = ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  *build = value;
  return S_OK;
}
