// ProxyWithoutLogin (see ProxyLogin.h), once for 8-bit and wide texts.
//
// A password may hold any character, the list's separators, "=" and "@"
// included, so an entry is not simply the text between two separators.
// The rule: whatever stands before the last "@" of an entry is a login and
// never public, whatever follows that "@" (a path, a query, a fragment, a
// host out of the grammar, control characters, nothing at all). An entry
// runs from its start to the next entry that names itself ("protocol=" or
// "scheme://") after a separator, but only once the "@" before that
// separator is followed by a plain host: when what follows the "@" is not
// a host, the "@" may as well be part of a password, and the entry goes on
// to the next "@". An address that is a plain host[:port] before its
// separator has no login unless an "@" comes before the next entry. Text
// that cannot be told apart is dropped rather than shown: a host may go
// missing from the plain copy, never part of a password.
#include "common/text/ProxyLogin.h"

#include <algorithm>

namespace {

template <class Char>
bool IsSeparator(Char c) {
  return c == Char(' ') || c == Char(';');
}

template <class Char>
bool IsWordChar(Char c) {
  return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z')) ||
         (c >= Char('0') && c <= Char('9')) || c == Char('+') || c == Char('.') || c == Char('-');
}

template <class Char>
bool IsHostChar(Char c) {
  return IsWordChar(c) || c == Char('_') || c == Char('[') || c == Char(']') || c == Char(':') || c == Char('%') ||
         c == Char('/');
}

template <class Char>
class CProxyList {
 public:
  explicit CProxyList(std::basic_string_view<Char> text) : m_text(text) {}

  std::basic_string<Char> WithoutLogin() const {
    std::basic_string<Char> plain;
    std::size_t at = 0;
    while (at < m_text.size()) {
      if (IsSeparator(m_text[at])) {
        plain += m_text[at++];
        continue;
      }
      at = CopyEntry(at, &plain);
    }
    return plain;
  }

 private:
  // "word=" at `at`: where the word ends, or npos.
  std::size_t WordBefore(std::size_t at, Char mark) const {
    std::size_t i = at;
    while (i < m_text.size() && IsWordChar(m_text[i])) ++i;
    return i > at && i < m_text.size() && m_text[i] == mark ? i : std::basic_string_view<Char>::npos;
  }

  std::size_t SchemeEnd(std::size_t at) const {
    const std::size_t colon = WordBefore(at, Char(':'));
    if (colon == m_text.npos || colon + 2 >= m_text.size() || m_text[colon + 1] != Char('/') ||
        m_text[colon + 2] != Char('/'))
      return m_text.npos;
    return colon + 3;
  }

  // Past "protocol=" and "scheme://" of the entry at `at`.
  std::size_t AddressStart(std::size_t at) const {
    if (const std::size_t equals = WordBefore(at, Char('=')); equals != m_text.npos) at = equals + 1;
    if (const std::size_t scheme = SchemeEnd(at); scheme != m_text.npos) at = scheme;
    return at;
  }

  // A new entry that names itself ("protocol=" or "scheme://") after the
  // separators at `at`.
  bool StartsNamedEntry(std::size_t at) const {
    while (at < m_text.size() && IsSeparator(m_text[at])) ++at;
    return WordBefore(at, Char('=')) != m_text.npos || SchemeEnd(at) != m_text.npos;
  }

  std::size_t NextSeparator(std::size_t at) const {
    while (at < m_text.size() && !IsSeparator(m_text[at])) ++at;
    return at;
  }

  // Only host characters, at least one, between `from` and `to`.
  bool IsHostBetween(std::size_t from, std::size_t to) const {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
      if (!IsHostChar(m_text[i])) return false;
    return true;
  }

  // host[:port][/] alone between `from` and `to`.
  bool IsPlainHost(std::size_t from, std::size_t to) const {
    const std::basic_string_view<Char> address = m_text.substr(from, to - from);
    std::size_t port = address.size();
    if (!address.empty() && address.front() == Char('[')) {
      const std::size_t close = address.find(Char(']'));
      if (close == address.npos) return false;
      port = close + 1;
    } else {
      port = std::min(address.find(Char(':')), address.size());
      for (std::size_t i = 0; i < port; ++i)
        if (!IsHostChar(address[i]) || address[i] == Char(':')) return false;
    }
    if (port == address.size()) return true;
    if (address[port] != Char(':')) return false;
    std::size_t i = port + 1;
    while (i < address.size() && address[i] >= Char('0') && address[i] <= Char('9')) ++i;
    return i == address.size() || (i + 1 == address.size() && address[i] == Char('/'));
  }

  // An "@" comes before the next entry that names itself.
  bool AtBeforeNamedEntry(std::size_t at) const {
    for (std::size_t i = at; i < m_text.size(); ++i) {
      if (m_text[i] == Char('@')) return true;
      if (IsSeparator(m_text[i]) && StartsNamedEntry(i)) return false;
    }
    return false;
  }

  // Copies the entry at `at` without its login; returns where it ended.
  std::size_t CopyEntry(std::size_t at, std::basic_string<Char>* plain) const {
    const std::size_t address = AddressStart(at);
    plain->append(m_text.substr(at, address - at));
    const std::size_t separator = NextSeparator(address);
    if (IsPlainHost(address, separator) && !AtBeforeNamedEntry(address)) {
      plain->append(m_text.substr(address, separator - address));
      return separator;
    }
    std::size_t login_end = m_text.npos;
    for (std::size_t i = address; i < m_text.size(); ++i) {
      if (m_text[i] == Char('@')) {
        login_end = i;
      } else if (login_end != m_text.npos && IsSeparator(m_text[i]) && StartsNamedEntry(i) &&
                 IsHostBetween(login_end + 1, i)) {
        break;
      }
    }
    if (login_end == m_text.npos) {
      // No "@": nothing here is a login.
      plain->append(m_text.substr(address, separator - address));
      return separator;
    }
    const std::size_t end = NextSeparator(login_end);
    plain->append(m_text.substr(login_end + 1, end - login_end - 1));
    return end;
  }

  std::basic_string_view<Char> m_text;
};

}  // namespace

std::string ProxyWithoutLogin(std::string_view proxy) { return CProxyList<char>(proxy).WithoutLogin(); }
std::u16string ProxyWithoutLogin(std::u16string_view proxy) { return CProxyList<char16_t>(proxy).WithoutLogin(); }
