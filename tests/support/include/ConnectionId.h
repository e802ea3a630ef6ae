// A fresh connection id as the engine's clients make one for their
// notification mailslot: a new GUID in lower case, without braces.
#pragma once

#include <string>

#include "win/com.h"
#include "win/strings.h"

inline std::u16string NewConnectionId() {
  GUID guid{};
  CoCreateGuid(&guid);
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  std::u16string id(text + 1, 36);  // without the braces
  CharLowerBuffW(id.data(), static_cast<DWORD>(id.size()));
  return id;
}
