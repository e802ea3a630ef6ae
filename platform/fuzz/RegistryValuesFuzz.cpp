// Fuzz target: a registry value of any type and data, read by the readers
// the suite reads values with (a string, a list of strings, numbers and
// the raw bytes), at the value's own size and beyond the list's limit.
#include <cstring>
#include <string>
#include <vector>

#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

int FuzzRegistryValues(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzPrefix();
  // The first byte is the type: the string types, binary and numbers most.
  const DWORD type = data[0] % 12;
  const std::u16string path = u"SOFTWARE\\Fuzz\\Values";
  if (win::registry::SetBinary(HKEY_CURRENT_USER, path, u"Value", data + 1, size - 1, type) != ERROR_SUCCESS) return 0;
  win::UniqueKey key;
  if (key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ) != ERROR_SUCCESS) return 0;

  DWORD read_type = 0;
  std::vector<BYTE> raw;
  Check(win::registry::ReadRaw(key.Get(), u"Value", &read_type, &raw) == ERROR_SUCCESS && read_type == type &&
        raw.size() == size - 1 && (raw.empty() || std::memcmp(raw.data(), data + 1, raw.size()) == 0));

  std::u16string text = u"kept";
  if (win::registry::ReadString(key.Get(), u"Value", text) == ERROR_SUCCESS)
    Check((type == REG_SZ || type == REG_EXPAND_SZ) && text.find(u'\0') == std::u16string::npos &&
          text.size() * 2 < raw.size() + 2);
  else
    Check(text == u"kept");

  std::vector<std::u16string> strings = {u"kept"};
  if (win::registry::ReadMultiString(key.Get(), u"Value", strings) == ERROR_SUCCESS) {
    // The strings and their NULs are the value's units, less its final NUL
    // or two.
    std::size_t units = 0;
    for (const std::u16string& item : strings) {
      Check(item.find(u'\0') == std::u16string::npos);
      units += item.size() + 1;
    }
    Check(type == REG_MULTI_SZ && units <= raw.size() / 2 + 1);
  } else {
    Check(strings.size() == 1 && strings[0] == u"kept");
  }

  DWORD number = 0;
  if (win::registry::ReadDword(key.Get(), u"Value", number) == ERROR_SUCCESS) Check(raw.size() == 4);
  ULONGLONG wide = 0;
  if (win::registry::ReadQword(key.Get(), u"Value", wide) == ERROR_SUCCESS) Check(raw.size() == 8);

  // RegQueryValueExW into a buffer too small by one byte: the size it asks
  // for, nothing written past the buffer.
  if (!raw.empty()) {
    std::vector<BYTE> buffer(raw.size() - 1);
    DWORD length = static_cast<DWORD>(buffer.size());
    const LSTATUS status =
        RegQueryValueExW(key.Get(), u"Value", nullptr, nullptr, buffer.empty() ? nullptr : buffer.data(), &length);
    Check(status != ERROR_SUCCESS || buffer.empty());
  }
  return 0;
}
