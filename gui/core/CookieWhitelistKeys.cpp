// The white list's keys (see CookieWhitelistKeys.h).
#include "gui/core/CookieWhitelistKeys.h"

#include <QChar>

namespace {

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  // Must come first: the loop indexes text by the prefix's length.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (QChar(text[i]).toLower() != QChar(prefix[i]).toLower()) return false;
  return true;
}

}  // namespace

std::u16string CookieDomainForDisplay(const std::u16string& source) {
  // The trace eraser names an Internet Explorer cookie by its file,
  // "...\\Cookies\\user@shop.example[1].txt": the domain lies between the
  // user's "@" and the copy number.
  if (const size_t slash = source.rfind(u'\\'); slash != std::u16string::npos) {
    std::u16string file = source.substr(slash + 1);
    const size_t at = file.find(u'@');
    if (at != std::u16string::npos && at + 1 < file.size()) file.erase(0, at + 1);
    if (const size_t copy = file.rfind(u'['); copy != std::u16string::npos && copy > 0)
      file.erase(copy);
    else if (file.size() > 4 && StartsWithNoCase(file.substr(file.size() - 4), u".txt"))
      file.erase(file.size() - 4);
    // Empty only when the source ends in a backslash; the whole source then takes the plain path
    // below.
    if (!file.empty()) return file;
  }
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
  // The source text goes in unshortened, since a display form would make a different key.
  return cookie_whitelist{cookie.first, cookie.third, browser};
}

cookie_whitelist OperaAllCookiesEntry() {
  return cookie_whitelist{OperaAllCookiesKey(), OperaAllCookiesKey(), kCookieBrowserOpera};
}
