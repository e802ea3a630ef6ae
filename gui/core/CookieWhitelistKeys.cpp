// The white list's keys (see CookieWhitelistKeys.h).
#include "CookieWhitelistKeys.h"

#include <QChar>

namespace {

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (QChar(text[i]).toLower() != QChar(prefix[i]).toLower()) return false;
  return true;
}

}  // namespace

std::u16string CookieDomainForDisplay(const std::u16string& source) {
  std::u16string domain = source;
  if (StartsWithNoCase(domain, u"cookie:")) domain.erase(0, 7);
  const size_t at = domain.find(u'@');
  if (at != std::u16string::npos && at + 1 < domain.size()) domain.erase(0, at + 1);
  if (!domain.empty() && domain.back() == u'/') domain.pop_back();
  return domain;
}

const std::u16string& OperaAllCookiesKey() {
  static const std::u16string key = u"All Opera Cookies";
  return key;
}

cookie_whitelist CookieWhitelistKey(const BrowserCookie& cookie, uint32_t browser) {
  return cookie_whitelist{cookie.first, cookie.third, browser};
}

cookie_whitelist OperaAllCookiesEntry() {
  return cookie_whitelist{OperaAllCookiesKey(), OperaAllCookiesKey(), kCookieBrowserOpera};
}
