#include "gui/foundation/RegistryEnum.h"

#include "win/errors.h"

namespace {
// The longest key name the registry allows, with its terminator.
constexpr DWORD kKeyNameBuffer = 16384;
}  // namespace

void EnumRegistrySubKeys(HKEY key, std::vector<std::u16string>& names) {
  names.clear();
  if (!key) return;
  std::u16string name(kKeyNameBuffer, u'\0');
  for (DWORD index = 0;; ++index) {
    DWORD size = kKeyNameBuffer;
    if (RegEnumKeyExW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return;
    names.emplace_back(name.data(), size);
  }
}
