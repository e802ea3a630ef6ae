// ProxyWithoutLogin (see ProxyLogin.h), once for 8-bit and wide texts.
#include "common/text/ProxyLogin.h"

#include <algorithm>

namespace {

template <class Char>
std::basic_string<Char> WithoutLogin(std::basic_string_view<Char> proxy) {
  static constexpr Char kSeparators[] = {Char(' '), Char(';'), Char(0)};
  static constexpr Char kScheme[] = {Char(':'), Char('/'), Char('/'), Char(0)};
  std::basic_string<Char> plain;
  std::size_t at = 0;
  while (at < proxy.size()) {
    const std::size_t end = std::min(proxy.find_first_of(kSeparators, at), proxy.size());
    std::basic_string<Char> entry(proxy.substr(at, end - at));
    // The login ends at the last "@" of the address.
    const std::size_t equals = entry.find(Char('='));
    std::size_t address = equals == entry.npos ? 0 : equals + 1;
    const std::size_t scheme = entry.find(kScheme, address);
    if (scheme != entry.npos) address = scheme + 3;
    const std::size_t login_end = entry.rfind(Char('@'));
    if (login_end != entry.npos && login_end >= address) entry.erase(address, login_end + 1 - address);
    plain += entry;
    if (end < proxy.size()) plain += proxy[end];
    at = end + 1;
  }
  return plain;
}

}  // namespace

std::string ProxyWithoutLogin(std::string_view proxy) { return WithoutLogin(proxy); }
std::u16string ProxyWithoutLogin(std::u16string_view proxy) { return WithoutLogin(proxy); }
