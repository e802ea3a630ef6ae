#include "PolicyValues.h"

bool ReadPolicyDword(HKEY key, const char16_t* name, DWORD& value) {
  DWORD type = 0, data = 0, size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return false;
  value = data;
  return true;
}

bool ReadPolicyString(HKEY key, const char16_t* name, std::u16string& value) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  DWORD read = size;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read) != ERROR_SUCCESS)
    return false;
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  value = text;
  return true;
}
