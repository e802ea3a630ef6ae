// Listing a key's subkey and value names (see RegistryNames.h).
#include "RegistryNames.h"

#include "win/core.h"
#include "win/errors.h"

namespace {

// The longest key or value name the registry allows, in UTF-16 units.
constexpr DWORD kNameBufferChars = 16384;

}  // namespace

void EnumSubKeyNames(HKEY* key, std::vector<std::u16string>& names) {
  names.clear();
  if (!key || !*key) return;
  std::vector<WCHAR> name(kNameBufferChars);
  for (DWORD index = 0;; ++index) {
    DWORD length = kNameBufferChars;
    // No last-write time: the registry reads it afresh for every subkey.
    if (RegEnumKeyExW(*key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return;
    names.emplace_back(name.data(), length);
  }
}

LSTATUS EnumValueNames(HKEY* key, std::vector<std::u16string>& names) {
  names.clear();
  if (!key || !*key) return ERROR_INVALID_HANDLE;
  std::vector<WCHAR> name(kNameBufferChars);
  for (DWORD index = 0;; ++index) {
    DWORD length = kNameBufferChars;
    const LSTATUS status = RegEnumValueW(*key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return status;
    names.emplace_back(name.data(), length);
  }
}
