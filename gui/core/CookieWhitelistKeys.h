// The one form in which a cookie enters the trace eraser's white list and
// is looked up in it: the cookie's name, its source text exactly as the
// eraser reported it (the eraser keeps a cookie by these two), and the
// browser bit. The privacy pages and the options pane both key cookies
// here, so that a cookie kept in one is kept in the other; the display
// form of the source text is derived only where it is shown.
#pragma once

#include <set>
#include <string>

#include "common/records/StateToolRecords.h"

using CookieWhitelistSet = std::set<cookie_whitelist>;

// The trace eraser's browser bits, as its cookie lists and trace rows
// number the browsers.
inline constexpr uint32_t kCookieBrowserInternetExplorer = 1, kCookieBrowserFirefox = 2, kCookieBrowserOpera = 4,
                          kCookieBrowserNetscape = 8;

// The source text as shown: without a "cookie:" prefix (any case), the user
// name up to the first "@" (unless "@" is the last character) and one
// trailing "/".
std::u16string CookieDomainForDisplay(const std::u16string& source);
// The key of Opera's offer of all its cookies (name and source text alike,
// never translated: the stored list must not depend on the language).
const std::u16string& OperaAllCookiesKey();
// The white-list entry of one cookie of the eraser's advice.
cookie_whitelist CookieWhitelistKey(const BrowserCookie& cookie, uint32_t browser);
// The entry standing for all of Opera's cookies.
cookie_whitelist OperaAllCookiesEntry();
