// Listing a key's subkey and value names (see RegistryNames.h).
#include "common/registry/RegistryNames.h"

#include "win/core.h"
#include "win/errors.h"

namespace {

// The longest key or value name the registry allows, in UTF-16 units; the
// buffer starts at a size most names fit and grows to it only for a longer
// name (a zero-filled buffer of the longest size for every listing was much
// of the cost of listing small keys).
constexpr DWORD kNameBufferChars = 16384;
constexpr DWORD kFirstNameChars = 256;

// Lists the names `read` gives for index 0, 1, 2 ... until it fails; the
// code that ended the walk.
template <typename Read>
LSTATUS ListNames(Read read, std::vector<std::u16string>& names) {
  std::vector<WCHAR> name(kFirstNameChars);
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status = read(index, name.data(), &length);
    if (status == ERROR_MORE_DATA && name.size() < kNameBufferChars) {
      name.resize(kNameBufferChars);
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    names.emplace_back(name.data(), length);
    ++index;
  }
}

}  // namespace

void EnumSubKeyNames(HKEY* key, std::vector<std::u16string>& names) {
  names.clear();
  if (!key || !*key) return;
  // No last-write time: the registry reads it afresh for every subkey.
  ListNames([&](DWORD index, WCHAR* name,
                DWORD* length) { return RegEnumKeyExW(*key, index, name, length, nullptr, nullptr, nullptr, nullptr); },
            names);
}

LSTATUS EnumValueNames(HKEY* key, std::vector<std::u16string>& names) {
  names.clear();
  if (!key || !*key) return ERROR_INVALID_HANDLE;
  return ListNames(
      [&](DWORD index, WCHAR* name, DWORD* length) {
        return RegEnumValueW(*key, index, name, length, nullptr, nullptr, nullptr, nullptr);
      },
      names);
}
