/*
 * Reads and writes single registry values through the registry helpers, and cuts chosen characters
 * off either end of a string.
 */
#include "gui/foundation/RegistryValues.h"

#include "win/errors.h"

bool ReadDwordValue(HKEY key, const WCHAR* name, DWORD& value) {
  return win::registry::ReadDword(key, name, value) == ERROR_SUCCESS;
}

LSTATUS WriteDwordValue(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS QueryRegistryWString(HKEY key, const WCHAR* name, std::u16string& text) {
  return win::registry::ReadString(key, name, text);
}

std::u16string TrimLeftChars(const std::u16string& text, std::u16string_view set) {
  const size_t first = text.find_first_not_of(set);
  // Text made up wholly of `set` gives npos, at which substr would throw.
  return first == std::u16string::npos ? std::u16string() : text.substr(first);
}

std::u16string TrimRightChars(const std::u16string& text, std::u16string_view set) {
  const size_t last = text.find_last_not_of(set);
  // An index becomes a length: for ab" without quotes, last is 1 and two characters stay.
  return last == std::u16string::npos ? std::u16string() : text.substr(0, last + 1);
}
