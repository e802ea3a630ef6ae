// One cookie as a browser cleaner lists it: name (Internet Explorer: the
// site), value, and the key that says where it lives (the host; Internet
// Explorer: the cookie file's full path).
#pragma once

#include <string>

struct CookieEntry {
  std::u16string name;
  std::u16string value;
  std::u16string key;
  bool operator==(const CookieEntry&) const = default;
};
