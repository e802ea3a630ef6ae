// Address canonicalisation and cracking on a table of addresses, and the
// sequence the update settings use: canonicalise in browser mode into
// INTERNET_MAX_URL_LENGTH units (retrying with the size asked for), then
// crack the result with host and path buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/errors.h"
#include "win/handles.h"
#include "win/wininet.h"

namespace {

struct Cracked {
  DWORD error = 0;
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  std::u16string scheme_name, host, user, password, path, extra;
  INTERNET_PORT port = 0;
};

// Asks for every component in buffers; extra information only when asked.
Cracked Crack(const std::u16string& url, bool with_extra) {
  std::vector<WCHAR> scheme(64), host(256), user(64), password(64), path(4096), extra(256);
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  c.lpszScheme = scheme.data();
  c.dwSchemeLength = 64;
  c.lpszHostName = host.data();
  c.dwHostNameLength = 256;
  c.lpszUserName = user.data();
  c.dwUserNameLength = 64;
  c.lpszPassword = password.data();
  c.dwPasswordLength = 64;
  c.lpszUrlPath = path.data();
  c.dwUrlPathLength = 4096;
  if (with_extra) {
    c.lpszExtraInfo = extra.data();
    c.dwExtraInfoLength = 256;
  }
  Cracked out;
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &c)) {
    out.error = GetLastError();
    return out;
  }
  out.scheme = c.nScheme;
  out.port = c.nPort;
  out.scheme_name = std::u16string(c.lpszScheme, c.dwSchemeLength);
  out.host = std::u16string(c.lpszHostName, c.dwHostNameLength);
  out.user = std::u16string(c.lpszUserName, c.dwUserNameLength);
  out.password = std::u16string(c.lpszPassword, c.dwPasswordLength);
  out.path = std::u16string(c.lpszUrlPath, c.dwUrlPathLength);
  if (with_extra) out.extra = std::u16string(c.lpszExtraInfo, c.dwExtraInfoLength);
  return out;
}

TEST(UrlTest, CrackingSplitsTheTableOfAddresses) {
  struct Case {
    std::u16string url;
    bool with_extra;
    INTERNET_SCHEME scheme;
    INTERNET_PORT port;
    std::u16string host, user, password, path, extra;
  };
  const Case cases[] = {
      {u"ftp://h:2121/d", false, INTERNET_SCHEME_FTP, 2121, u"h", u"", u"", u"/d", u""},
      {u"ftp://ann:s3cret@updates.example/pub/upd", false, INTERNET_SCHEME_FTP, 21, u"updates.example", u"ann",
       u"s3cret", u"/pub/upd", u""},
      {u"ftp://ann@h", false, INTERNET_SCHEME_FTP, 21, u"h", u"ann", u"", u"", u""},
      {u"HTTP://www.example.com/upd/index.htm?x=1#a", false, INTERNET_SCHEME_HTTP, 80, u"www.example.com", u"", u"",
       u"/upd/index.htm?x=1#a", u""},
      {u"http://www.example.com/upd/index.htm?x=1#a", true, INTERNET_SCHEME_HTTP, 80, u"www.example.com", u"", u"",
       u"/upd/index.htm", u"?x=1#a"},
      {u"http://h:8080", false, INTERNET_SCHEME_HTTP, 8080, u"h", u"", u"", u"", u""},
      {u"http://[::1]:8080/x", false, INTERNET_SCHEME_HTTP, 8080, u"[::1]", u"", u"", u"/x", u""},
      {u"https://secure.example/u", false, INTERNET_SCHEME_HTTPS, 443, u"secure.example", u"", u"", u"/u", u""},
      {u"gopher://g/1", false, INTERNET_SCHEME_GOPHER, 70, u"g", u"", u"", u"/1", u""},
      {u"file:///c:/dir/f.txt", false, INTERNET_SCHEME_FILE, 0, u"", u"", u"", u"/c:/dir/f.txt", u""},
      {u"mailto:someone@example.com", false, INTERNET_SCHEME_MAILTO, 0, u"", u"", u"", u"someone@example.com", u""},
      {u"zork://h/x", false, INTERNET_SCHEME_UNKNOWN, 0, u"h", u"", u"", u"/x", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    Cracked got = Crack(c.url, c.with_extra);
    ASSERT_EQ(got.error, 0u);
    EXPECT_EQ(got.scheme, c.scheme);
    EXPECT_EQ(got.scheme_name, c.url.substr(0, c.url.find(u':')));
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.user, c.user);
    EXPECT_EQ(got.password, c.password);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.extra, c.extra);
  }
}

TEST(UrlTest, CrackingRejectsWhatIsNoAddress) {
  const std::pair<std::u16string, DWORD> cases[] = {
      {u"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"www.example.com/upd", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"c:\\updates", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"1ftp://h/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"ftp://h:0/d", ERROR_INTERNET_INVALID_URL},
      {u"ftp://h:65536/d", ERROR_INTERNET_INVALID_URL},
      {u"ftp://h:21x/d", ERROR_INTERNET_INVALID_URL},
      {u"http:///nohost", ERROR_INTERNET_INVALID_URL},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(std::string(url.begin(), url.end()));
    EXPECT_EQ(Crack(url, false).error, error);
  }
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  SetLastError(0);
  EXPECT_FALSE(InternetCrackUrlW(u"http://h/", 0, ICU_DECODE, &c));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  c.dwStructSize = 4;
  EXPECT_FALSE(InternetCrackUrlW(u"http://h/", 0, 0, &c));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(UrlTest, CrackingPointsIntoTheTextOrReportsTheRoomNeeded) {
  const std::u16string url = u"ftp://user:pw@host.example:2121/dir/file?q";
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  c.dwHostNameLength = 1;  // no buffer: point into the text
  c.dwUrlPathLength = 1;
  ASSERT_TRUE(InternetCrackUrlW(url.c_str(), 0, 0, &c));
  EXPECT_EQ(c.lpszHostName, url.c_str() + 14);
  EXPECT_EQ(std::u16string(c.lpszHostName, c.dwHostNameLength), u"host.example");
  EXPECT_EQ(std::u16string(c.lpszUrlPath, c.dwUrlPathLength), u"/dir/file?q");
  EXPECT_EQ(c.lpszUserName, nullptr);  // not asked for

  // A length limits the text taken; a buffer one unit short is refused.
  WCHAR host[4] = {};
  URL_COMPONENTSW small{};
  small.dwStructSize = sizeof small;
  small.lpszHostName = host;
  small.dwHostNameLength = 4;
  EXPECT_FALSE(InternetCrackUrlW(u"http://abcd/x", 0, 0, &small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small.dwHostNameLength, 5u);
  small.dwHostNameLength = 4;
  ASSERT_TRUE(InternetCrackUrlW(u"http://abc/x and more", 12, 0, &small));
  EXPECT_EQ(std::u16string(host), u"abc");
}

std::pair<DWORD, std::u16string> Canonicalize(const std::u16string& url, DWORD flags) {
  std::vector<WCHAR> buffer(INTERNET_MAX_URL_LENGTH + 1);
  DWORD length = INTERNET_MAX_URL_LENGTH;
  if (!InternetCanonicalizeUrlW(url.c_str(), buffer.data(), &length, flags)) return {GetLastError(), u""};
  EXPECT_EQ(length, std::u16string(buffer.data()).size());
  return {0, buffer.data()};
}

TEST(UrlTest, CanonicalisationResolvesSegmentsAndEscapesThePath) {
  struct Case {
    std::u16string url;
    std::u16string browser;  // ICU_BROWSER_MODE
    std::u16string plain;    // flags 0
  };
  const Case cases[] = {
      {u"ftp://h:2121/d", u"ftp://h:2121/d", u"ftp://h:2121/d"},
      {u"HTTP://Host", u"http://Host/", u"http://Host/"},
      {u"http://h/a/./b/../c d?q=a b#x y", u"http://h/a/c%20d?q=a b#x y", u"http://h/a/c%20d?q=a%20b#x%20y"},
      {u"http://h/../../x/..", u"http://h/", u"http://h/"},
      {u"ftp://u:p@h/<dir>|\"", u"ftp://u:p@h/%3Cdir%3E%7C%22", u"ftp://u:p@h/%3Cdir%3E%7C%22"},
      {u"http://h/already%20escaped/", u"http://h/already%20escaped/", u"http://h/already%20escaped/"},
      {u"mailto:a b@c", u"mailto:a b@c", u"mailto:a b@c"},
      {u"https://h/x?y", u"https://h/x?y", u"https://h/x?y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    EXPECT_EQ(Canonicalize(c.url, ICU_BROWSER_MODE), std::make_pair(DWORD{0}, c.browser));
    EXPECT_EQ(Canonicalize(c.url, 0), std::make_pair(DWORD{0}, c.plain));
  }
  EXPECT_EQ(Canonicalize(u"", ICU_BROWSER_MODE).first, ERROR_INTERNET_INVALID_URL);
  EXPECT_EQ(Canonicalize(u"not an address", ICU_BROWSER_MODE).first, ERROR_INTERNET_INVALID_URL);
  EXPECT_EQ(Canonicalize(u"http://h/", ICU_DECODE).first, ERROR_INVALID_PARAMETER);
}

TEST(UrlTest, CanonicalisationReportsTheSizeNeededAndALongAddressCracksAfterTheRetry) {
  // Longer than the first buffer, as an update address can be.
  const std::u16string url = u"http://h/" + std::u16string(3000, u'a') + u" b";
  std::vector<WCHAR> buffer(INTERNET_MAX_URL_LENGTH);
  DWORD length = INTERNET_MAX_URL_LENGTH;
  ASSERT_FALSE(InternetCanonicalizeUrlW(url.c_str(), buffer.data(), &length, ICU_BROWSER_MODE));
  ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  const DWORD needed = static_cast<DWORD>(url.size() + 2 + 1);  // the blank becomes %20; the terminator
  ASSERT_EQ(length, needed);
  buffer.resize(length);
  ASSERT_TRUE(InternetCanonicalizeUrlW(url.c_str(), buffer.data(), &length, ICU_BROWSER_MODE));
  EXPECT_EQ(length, needed - 1);

  // Exactly the room of the text without its terminator is too little.
  DWORD exact = 12;
  WCHAR small[12];
  EXPECT_FALSE(InternetCanonicalizeUrlW(u"http://h/abc", small, &exact, ICU_BROWSER_MODE));
  EXPECT_EQ(exact, 13u);

  Cracked cracked = Crack(buffer.data(), false);
  ASSERT_EQ(cracked.error, 0u);
  EXPECT_EQ(cracked.host, u"h");
  EXPECT_EQ(cracked.path, u"/" + std::u16string(3000, u'a') + u"%20b");
}

}  // namespace
