// The policy readers (see PolicyValues.h): the suite's value rules, where
// any failure means "no policy".
#include "common/policy/PolicyValues.h"

bool ReadPolicyDword(HKEY key, const char16_t* name, DWORD& value) {
  return win::registry::ReadDword(key, name, value) == ERROR_SUCCESS;
}

bool ReadPolicyString(HKEY key, const char16_t* name, std::u16string& value) {
  return win::registry::ReadString(key, name, value) == ERROR_SUCCESS;
}
