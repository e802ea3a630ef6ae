// WinINet's address functions: canonicalisation and cracking. Both work on
// the text alone. An address is split once, by SplitUrl, into the ranges of
// its components; canonicalisation rebuilds the text from them, cracking
// hands them out.
#include <optional>
#include <string>
#include <string_view>

#include "win/errors.h"
#include "win/handles.h"
#include "win/wininet.h"

namespace {

using View = std::u16string_view;

struct SchemeEntry {
  View name;
  INTERNET_SCHEME scheme;
  INTERNET_PORT default_port;
};

constexpr SchemeEntry kSchemes[] = {
    {u"ftp", INTERNET_SCHEME_FTP, INTERNET_DEFAULT_FTP_PORT},
    {u"gopher", INTERNET_SCHEME_GOPHER, INTERNET_DEFAULT_GOPHER_PORT},
    {u"http", INTERNET_SCHEME_HTTP, INTERNET_DEFAULT_HTTP_PORT},
    {u"https", INTERNET_SCHEME_HTTPS, INTERNET_DEFAULT_HTTPS_PORT},
    {u"file", INTERNET_SCHEME_FILE, INTERNET_INVALID_PORT_NUMBER},
    {u"news", INTERNET_SCHEME_NEWS, INTERNET_INVALID_PORT_NUMBER},
    {u"mailto", INTERNET_SCHEME_MAILTO, INTERNET_INVALID_PORT_NUMBER},
    {u"socks", INTERNET_SCHEME_SOCKS, INTERNET_DEFAULT_SOCKS_PORT},
    {u"javascript", INTERNET_SCHEME_JAVASCRIPT, INTERNET_INVALID_PORT_NUMBER},
    {u"vbscript", INTERNET_SCHEME_VBSCRIPT, INTERNET_INVALID_PORT_NUMBER},
    {u"res", INTERNET_SCHEME_RES, INTERNET_INVALID_PORT_NUMBER},
};

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

const SchemeEntry* FindScheme(View name) {
  for (const auto& entry : kSchemes) {
    if (entry.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = AsciiLower(name[i]) == entry.name[i];
    if (same) return &entry;
  }
  return nullptr;
}

// The components of an address, as views into its text. `has_authority` is
// set for the "scheme://" form; the others have only a path and extra
// information.
struct UrlParts {
  View scheme;
  bool has_authority = false;
  View user;
  View password;
  View host;
  View port;
  bool has_port = false;
  View path;
  View extra;  // "?" or "#" and what follows
};

// A scheme is a letter followed by letters, digits, "+", "-" or "."; one
// letter alone is a drive ("c:\..."), not a scheme.
std::optional<UrlParts> SplitUrl(View url) {
  size_t colon = url.find(u':');
  if (colon == View::npos || colon < 2 || !IsAsciiLetter(url[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char16_t c = url[i];
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = url.substr(0, colon);
  View rest = url.substr(colon + 1);
  if (rest.starts_with(u"//")) {
    parts.has_authority = true;
    rest.remove_prefix(2);
    size_t end = rest.find_first_of(u"/?#");
    View authority = rest.substr(0, end == View::npos ? rest.size() : end);
    rest.remove_prefix(authority.size());
    size_t at = authority.rfind(u'@');
    if (at != View::npos) {
      View userinfo = authority.substr(0, at);
      size_t separator = userinfo.find(u':');
      parts.user = userinfo.substr(0, separator == View::npos ? userinfo.size() : separator);
      if (separator != View::npos) parts.password = userinfo.substr(separator + 1);
      authority.remove_prefix(at + 1);
    }
    // A bracketed IPv6 literal holds colons of its own.
    size_t host_end = 0;
    if (authority.starts_with(u'[')) {
      size_t close = authority.find(u']');
      host_end = close == View::npos ? authority.size() : close + 1;
    } else {
      size_t port_colon = authority.find(u':');
      host_end = port_colon == View::npos ? authority.size() : port_colon;
    }
    parts.host = authority.substr(0, host_end);
    if (host_end < authority.size() && authority[host_end] == u':') {
      parts.has_port = true;
      parts.port = authority.substr(host_end + 1);
    }
  }
  size_t extra = rest.find_first_of(u"?#");
  parts.path = rest.substr(0, extra == View::npos ? rest.size() : extra);
  if (extra != View::npos) parts.extra = rest.substr(extra);
  return parts;
}

// Removes "." and ".." segments, as a browser resolves them; ".." never
// climbs above the root.
std::u16string RemoveDotSegments(View path) {
  std::u16string out;
  while (!path.empty()) {
    if (path.starts_with(u"../")) {
      path.remove_prefix(3);
    } else if (path.starts_with(u"./")) {
      path.remove_prefix(2);
    } else if (path.starts_with(u"/./")) {
      path.remove_prefix(2);
    } else if (path == u"/.") {
      path = u"/";
    } else if (path.starts_with(u"/../") || path == u"/..") {
      path = path.size() == 3 ? View(u"/") : path.substr(3);
      size_t last = out.rfind(u'/');
      out.erase(last == std::u16string::npos ? 0 : last);
    } else if (path == u"." || path == u"..") {
      path = {};
    } else {
      size_t next = path.find(u'/', 1);
      size_t take = next == View::npos ? path.size() : next;
      out.append(path.substr(0, take));
      path.remove_prefix(take);
    }
  }
  return out;
}

bool IsUnsafe(char16_t c) {
  return c <= 0x20 || c == 0x7F || c == u'<' || c == u'>' || c == u'"' || c == u'{' || c == u'}' || c == u'|' ||
         c == u'^' || c == u'`';
}

void AppendEscaped(std::u16string& out, View text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (char16_t c : text) {
    if (IsUnsafe(c)) {
      out.push_back(u'%');
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

std::u16string Canonical(const UrlParts& parts, View url, bool browser_mode) {
  std::u16string out;
  for (char16_t c : parts.scheme) out.push_back(AsciiLower(c));
  out.push_back(u':');
  if (!parts.has_authority) {
    // Addresses without a host (mailto:, news:, javascript: ...) are opaque.
    out.append(url.substr(parts.scheme.size() + 1));
    return out;
  }
  out.append(u"//");
  View authority_start = url.substr(parts.scheme.size() + 3);
  out.append(authority_start.substr(0, static_cast<size_t>(parts.path.data() - authority_start.data())));
  AppendEscaped(out, RemoveDotSegments(parts.path.empty() ? View(u"/") : parts.path));
  if (browser_mode)
    out.append(parts.extra);
  else
    AppendEscaped(out, parts.extra);
  return out;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Hands out one component as its pointer and length ask (see win/wininet.h).
bool PutComponent(View value, View url, LPCWSTR url_start, LPWSTR& pointer, DWORD& length) {
  if (pointer == nullptr && length == 0) return true;
  if (pointer == nullptr) {
    // Points into the caller's own address text, as WinINet does.
    size_t offset = value.empty() ? url.size() : static_cast<size_t>(value.data() - url.data());
    pointer = const_cast<LPWSTR>(url_start + offset);
    length = static_cast<DWORD>(value.size());
    return true;
  }
  if (value.size() + 1 > length) {
    length = static_cast<DWORD>(value.size() + 1);
    return false;
  }
  value.copy(pointer, value.size());
  pointer[value.size()] = u'\0';
  length = static_cast<DWORD>(value.size());
  return true;
}

std::optional<INTERNET_PORT> ParsePort(View text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  DWORD value = 0;
  for (char16_t c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  if (value == 0 || value > 0xFFFF) return std::nullopt;
  return static_cast<INTERNET_PORT>(value);
}

}  // namespace

extern "C" BOOL InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags) {
  if (url == nullptr || length == nullptr || (flags & ~ICU_BROWSER_MODE) != 0) return Fail(ERROR_INVALID_PARAMETER);
  View text(url);
  auto parts = SplitUrl(text);
  if (!parts) return Fail(ERROR_INTERNET_INVALID_URL);
  std::u16string canonical = Canonical(*parts, text, (flags & ICU_BROWSER_MODE) != 0);
  if (buffer == nullptr || *length < canonical.size() + 1) {
    *length = static_cast<DWORD>(canonical.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  canonical.copy(buffer, canonical.size());
  buffer[canonical.size()] = u'\0';
  *length = static_cast<DWORD>(canonical.size());
  return TRUE;
}

extern "C" BOOL InternetCrackUrlW(LPCWSTR url, DWORD url_length, DWORD flags, LPURL_COMPONENTSW components) {
  if (url == nullptr || components == nullptr || components->dwStructSize != sizeof(URL_COMPONENTSW) || flags != 0)
    return Fail(ERROR_INVALID_PARAMETER);
  View text = url_length == 0 ? View(url) : View(url, url_length);
  auto parts = SplitUrl(text);
  if (!parts) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);

  const SchemeEntry* scheme = FindScheme(parts->scheme);
  INTERNET_PORT port = scheme ? scheme->default_port : INTERNET_INVALID_PORT_NUMBER;
  if (parts->has_port && !parts->port.empty()) {
    auto given = ParsePort(parts->port);
    if (!given) return Fail(ERROR_INTERNET_INVALID_URL);
    port = *given;
  }
  bool needs_host = scheme && scheme->default_port != INTERNET_INVALID_PORT_NUMBER;
  if (needs_host && parts->host.empty()) return Fail(ERROR_INTERNET_INVALID_URL);

  // Without a place for the extra information, it stays on the path.
  bool extra_wanted = components->lpszExtraInfo != nullptr || components->dwExtraInfoLength != 0;
  View path = parts->path;
  if (!extra_wanted && !parts->extra.empty()) path = View(parts->path.data(), parts->path.size() + parts->extra.size());

  auto& c = *components;
  bool fits = true;
  fits &= PutComponent(parts->scheme, text, url, c.lpszScheme, c.dwSchemeLength);
  fits &= PutComponent(parts->host, text, url, c.lpszHostName, c.dwHostNameLength);
  fits &= PutComponent(parts->user, text, url, c.lpszUserName, c.dwUserNameLength);
  fits &= PutComponent(parts->password, text, url, c.lpszPassword, c.dwPasswordLength);
  fits &= PutComponent(path, text, url, c.lpszUrlPath, c.dwUrlPathLength);
  fits &= PutComponent(parts->extra, text, url, c.lpszExtraInfo, c.dwExtraInfoLength);
  c.nScheme = scheme ? scheme->scheme : INTERNET_SCHEME_UNKNOWN;
  c.nPort = port;
  if (!fits) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return TRUE;
}
