#include "RegistryValues.h"

#include "win/errors.h"

bool ReadDwordValue(HKEY key, const WCHAR* name, DWORD& value) {
  return win::registry::ReadDword(key, name, value) == ERROR_SUCCESS;
}

LSTATUS WriteDwordValue(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS QueryRegistryWString(HKEY key, const WCHAR* name, std::u16string& text) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size); status != ERROR_SUCCESS)
    return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  std::u16string buffer;
  try {
    buffer.resize(size / sizeof(WCHAR) + 1);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  DWORD read = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
  if (const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &read);
      status != ERROR_SUCCESS)
    return status;
  // The value may have changed between the two reads.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  const size_t units = read / sizeof(WCHAR);
  if (units == 0 || buffer[units - 1] != u'\0') return ERROR_INVALID_DATA;
  text.assign(buffer.data(), units - 1);
  return ERROR_SUCCESS;
}

std::u16string TrimLeftChars(const std::u16string& text, std::u16string_view set) {
  const size_t first = text.find_first_not_of(set);
  return first == std::u16string::npos ? std::u16string() : text.substr(first);
}

std::u16string TrimRightChars(const std::u16string& text, std::u16string_view set) {
  const size_t last = text.find_last_not_of(set);
  return last == std::u16string::npos ? std::u16string() : text.substr(0, last + 1);
}
