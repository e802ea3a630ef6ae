// The tools' last-run dates (see LastRun.h).
#include "common/toolframe/LastRun.h"

#include <cstring>

#include "win/core.h"
#include "win/errors.h"
#include "win/time.h"

// Keeps one DATE per tool as raw bytes in the registry: the writer takes the UTC clock, the reader
// checks type and length before copying the bytes back. The output is zeroed before the key is
// opened, so a failure leaves 0 there. A missing value is a success with 0, while a missing key is
// an error.
HRESULT ReadLastRun(HKEY root, const char16_t* value_name, DATE* last_run) {
  if (!last_run) return E_POINTER;
  *last_run = 0;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, kToolSettingsKey, 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  DWORD type = 0;
  BYTE data[sizeof(DATE)] = {};
  DWORD size = sizeof(data);
  status = RegQueryValueExW(key, value_name, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  // The buffer holds exactly 8 bytes, so a longer value ends here and gets the same answer as a
  // shorter or wrongly typed one.
  if (status == ERROR_MORE_DATA) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  if (type != REG_BINARY || size != sizeof(DATE)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  std::memcpy(last_run, data, sizeof(DATE));
  return S_OK;
}

LSTATUS WriteLastRun(HKEY root, const char16_t* value_name) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  DATE date = 0;
  if (!SystemTimeToVariantTime(&now, &date)) return ERROR_INVALID_DATA;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, kToolSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, value_name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&date), sizeof(date));
  RegCloseKey(key);
  return status;
}
