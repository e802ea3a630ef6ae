// The Mozilla family's cookies: cookies.txt and cookies.sqlite of every
// profile, listed, deleted all but the white-listed ones, or deleted by
// selection (see MozillaBrowserClean.h).
//
// cookies.txt is read whole and converted from the ANSI code page in one
// piece (a character is never cut between two reads); lines that are
// neither comments nor cookies of seven fields are carried over unchanged;
// the new text goes to a temporary file of the same folder that then
// replaces the old one, so a failed write leaves the old file whole, and
// keeps the old file's owner and security.
#include <set>
#include <utility>

#include "state/privacy/FileRoutines.h"
#include "state/privacy/browsers/BrowserSupport.h"
#include "state/privacy/browsers/MozillaBrowserClean.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/strings.h"
#include "win/time.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kHttpOnlyPrefix[] = u"#HttpOnly_";
constexpr std::size_t kHttpOnlyPrefixLength = 10;
constexpr DWORD kReadChunk = 4095;

using CookiePairs = std::set<std::pair<std::u16string, std::u16string>>;

CookiePairs WhiteListPairs(int browser, const CookieWhitelist& white_list) {
  CookiePairs pairs;
  for (const cookie_whitelist& entry : white_list)
    if (entry.browser == static_cast<uint32_t>(browser)) pairs.emplace(entry.first, entry.second);
  return pairs;
}

bool IsWhiteListed(const CookiePairs& pairs, const ParsedCookie& cookie) {
  return pairs.count({cookie.name, cookie.host}) != 0;
}

// Kept unless selected and not white-listed.
bool Keeps(const CookieList& selection, const CookiePairs& pairs, const ParsedCookie& cookie) {
  return FindCookieEntry(selection, cookie) == selection.end() || IsWhiteListed(pairs, cookie);
}

// The non-empty runs between separators.
std::vector<std::u16string> SplitRuns(const std::u16string& text, char16_t separator) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Every field between two tabs, empty ones too: a line is written back from
// its fields, so a field left out (a leading tab before "#") would change
// what the line is.
std::vector<std::u16string> SplitFields(const std::u16string& line) {
  std::vector<std::u16string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(u'\t', start);
    fields.push_back(line.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) return fields;
    start = end + 1;
  }
}

HRESULT ReadWholeFile(HANDLE file, std::string& bytes) {
  char chunk[kReadChunk];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, kReadChunk, &read, nullptr)) return E_FAIL;
    if (read == 0) return S_OK;
    bytes.append(chunk, read);
  }
}

std::u16string FromAnsi(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string text(static_cast<std::size_t>(std::max(length, 0)), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
  return text;
}

std::string ToAnsi(const std::u16string& text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(length, 0)), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
  return bytes;
}

BrowserCookie ListedEntry(const ParsedCookie& cookie) {
  // The value stays in the profile: entries are matched on name and host.
  return BrowserCookie{cookie.name, std::u16string(), cookie.host};
}

HRESULT ProbeResult(const std::u16string& path, bool& present) {
  return HRESULT_FROM_WIN32(ProbeBrowserFile(path, present));
}

}  // namespace

CookieList::const_iterator FindCookieEntry(const CookieList& list, const ParsedCookie& cookie) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->first == cookie.name && it->third == cookie.host) return it;
  return list.end();
}

HRESULT ReadCookiesTxt(const std::u16string& path, std::u16string& header, std::vector<ParsedCookie>& kept,
                       const CookieList& selection, int browser, const CookieWhitelist& white_list) {
  const CookiePairs pairs = WhiteListPairs(browser, white_list);
  std::string bytes;
  {
    CUserFile file;
    if (HRESULT hr = file.Open(path, 0); FAILED(hr)) return hr;
    if (HRESULT hr = ReadWholeFile(file.Handle(), bytes); FAILED(hr)) return hr;
  }
  for (const std::u16string& line : SplitRuns(FromAnsi(bytes), u'\n')) {
    std::u16string rest = line;
    const bool http_only = rest.compare(0, kHttpOnlyPrefixLength, kHttpOnlyPrefix) == 0;
    if (http_only) rest.erase(0, kHttpOnlyPrefixLength);
    if (!rest.empty() && rest[0] == u'#') {
      header += line + u"\n";
      continue;
    }
    const std::vector<std::u16string> fields = SplitFields(rest);
    ParsedCookie cookie;
    // An empty line of a file with CRLF line ends is a lone CR: it goes, as
    // empty lines go.
    if (line.find_first_not_of(u"\r \t") == std::u16string::npos) continue;
    if (fields.size() != 7) {
      cookie.unparsed = true;
      cookie.host = line;
      kept.push_back(std::move(cookie));
      continue;
    }
    cookie.host = fields[0];
    cookie.domain = fields[1];
    cookie.path = fields[2];
    cookie.secure = fields[3];
    cookie.expiry = fields[4];
    cookie.name = fields[5];
    cookie.value = fields[6];
    cookie.http_only = http_only;
    if (Keeps(selection, pairs, cookie)) kept.push_back(std::move(cookie));
  }
  return S_OK;
}

HRESULT WriteCookiesTxt(const std::u16string& path, const std::u16string& header,
                        const std::vector<ParsedCookie>& kept) {
  std::u16string text = header;
  for (const ParsedCookie& cookie : kept) {
    if (cookie.unparsed) {
      text += cookie.host + u"\n";
      continue;
    }
    if (cookie.http_only) text += kHttpOnlyPrefix;
    text += cookie.host + u"\t" + cookie.domain + u"\t" + cookie.path + u"\t" + cookie.secure + u"\t" + cookie.expiry +
            u"\t" + cookie.name + u"\t" + cookie.value + u"\n";
  }
  const std::string bytes = ToAnsi(text);

  // The profile folder is opened once without following a link; the new
  // file is made, and takes the old one's name, relative to it, so a folder
  // swapped for a link meanwhile carries the rewrite nowhere else.
  const auto [folder_path, name] = SplitPathAtLast(path, u'\\');
  win::fs::CLinkSafeFolder folder;
  if (const DWORD error = folder.Open(folder_path)) return HRESULT_FROM_WIN32(error);
  win::fs::FolderEntry replaced;
  if (const DWORD error = folder.Find(name, &replaced)) return HRESULT_FROM_WIN32(error);
  std::u16string temporary;
  win::UniqueHandle file;
  for (unsigned attempt = 0; !file; ++attempt) {
    temporary = u"cks" + IntToWString((GetTickCount64() + attempt) & 0xFFFF) + u".tmp";
    file.Reset(folder.CreateEntryFile(temporary));
    if (!file && (GetLastError() != ERROR_FILE_EXISTS || attempt == 0xFFFF)) return HRESULT_FROM_WIN32(GetLastError());
  }
  // A failed call gives its Win32 error; a write cut short without one E_FAIL.
  HRESULT result = S_OK;
  DWORD done = 0;
  if ((!bytes.empty() && !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr)) ||
      !FlushFileBuffers(file.Get()))
    result = HRESULT_FROM_WIN32(GetLastError());
  else if (done != bytes.size())
    result = E_FAIL;
  file.Reset();
  // The new file takes the old one's owner and security before it takes its
  // name: an administrator's run leaves the user a file the user can write.
  if (SUCCEEDED(result))
    if (const DWORD error = folder.ReplaceEntry(replaced, temporary)) result = HRESULT_FROM_WIN32(error);
  if (FAILED(result)) {
    win::fs::FolderEntry made;
    if (folder.Find(temporary, &made) == ERROR_SUCCESS) folder.DeleteEntry(made, true);
  }
  return result;
}

HRESULT ReadCookiesDb(const std::u16string& path, std::vector<ParsedCookie>& kept, const CookieList& selection,
                      int browser, const CookieWhitelist& white_list) {
  const CookiePairs pairs = WhiteListPairs(browser, white_list);
  CProfileDatabase database;
  if (HRESULT hr = database.Open(path); FAILED(hr)) return hr;
  try {
    kvdb::ConnectionPtr connection = database.Connect();
    kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(
        u"SELECT name, value, host, expiry, isSecure, isHttpOnly, path, id FROM moz_cookies;"));
    while (reader->Next()) {
      ParsedCookie cookie;
      cookie.name = reader->GetString(0);
      cookie.value = reader->GetString(1);
      cookie.host = reader->GetString(2);
      if (Keeps(selection, pairs, cookie)) kept.push_back(std::move(cookie));
    }
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}

HRESULT DeleteCookiesFromDb(const std::u16string& path, const CookieList& entries) {
  CProfileDatabase database;
  if (HRESULT hr = database.Open(path); FAILED(hr)) return hr;
  try {
    kvdb::ConnectionPtr connection = database.Connect();
    for (const BrowserCookie& entry : entries) {
      kvdb::CSqlBuilder builder(u"DELETE FROM moz_cookies\nWHERE name = %1%\nAND   host = %2%\n;");
      builder.SetParam(1, entry.first);
      builder.SetParam(2, entry.third);
      connection->GetCommand()->Execute(builder.CreateSql());
    }
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}

namespace {

HRESULT CollectProfileCookies(CookieList& list, const std::u16string& folder, const std::u16string& profile) {
  bool present = false;
  if (HRESULT hr = ProbeResult(folder + profile + u"cookies.txt", present); FAILED(hr)) return hr;
  if (present) {
    std::u16string header;
    std::vector<ParsedCookie> cookies;
    if (HRESULT hr = ReadCookiesTxt(folder + profile + u"cookies.txt", header, cookies, {}, 0, {}); FAILED(hr))
      return hr;
    for (const ParsedCookie& cookie : cookies)
      if (!cookie.unparsed) list.push_back(ListedEntry(cookie));
  }
  if (HRESULT hr = ProbeResult(folder + profile + u"cookies.sqlite", present); FAILED(hr)) return hr;
  if (present) {
    std::vector<ParsedCookie> rows;
    // Listed only when the whole table was read.
    if (HRESULT hr = ReadCookiesDb(folder + profile + u"cookies.sqlite", rows, {}, 0, {}); FAILED(hr)) return hr;
    for (const ParsedCookie& row : rows) list.push_back(ListedEntry(row));
  }
  return S_OK;
}

HRESULT DeleteAllProfileCookies(const std::u16string& folder, const std::u16string& profile, int browser,
                                const CookieWhitelist& white_list) {
  const CookiePairs pairs = WhiteListPairs(browser, white_list);
  const std::u16string text_file = folder + profile + u"cookies.txt";
  bool present = false;
  if (HRESULT hr = ProbeResult(text_file, present); FAILED(hr)) return hr;
  if (present) {
    std::u16string header;
    std::vector<ParsedCookie> cookies, kept;
    if (HRESULT hr = ReadCookiesTxt(text_file, header, cookies, {}, browser, white_list); FAILED(hr)) return hr;
    for (ParsedCookie& cookie : cookies)
      if (cookie.unparsed || IsWhiteListed(pairs, cookie)) kept.push_back(std::move(cookie));
    if (HRESULT hr = WriteCookiesTxt(text_file, header, kept); FAILED(hr)) return hr;
  }
  const std::u16string database = folder + profile + u"cookies.sqlite";
  if (HRESULT hr = ProbeResult(database, present); FAILED(hr) || !present) return hr;
  std::vector<ParsedCookie> rows;
  if (HRESULT hr = ReadCookiesDb(database, rows, {}, browser, white_list); FAILED(hr)) return hr;
  CookieList doomed;
  for (const ParsedCookie& row : rows)
    if (!IsWhiteListed(pairs, row)) doomed.push_back(BrowserCookie{row.name, std::u16string(), row.host});
  return DeleteCookiesFromDb(database, doomed);
}

HRESULT DeleteSelectedProfileCookies(const CookieList& selection, const std::u16string& folder,
                                     const std::u16string& profile, int browser, const CookieWhitelist& white_list) {
  const std::u16string text_file = folder + profile + u"cookies.txt";
  bool present = false;
  if (HRESULT hr = ProbeResult(text_file, present); FAILED(hr)) return hr;
  if (present) {
    std::u16string header;
    std::vector<ParsedCookie> kept;
    if (HRESULT hr = ReadCookiesTxt(text_file, header, kept, selection, browser, white_list); FAILED(hr)) return hr;
    if (HRESULT hr = WriteCookiesTxt(text_file, header, kept); FAILED(hr)) return hr;
  }
  const std::u16string database = folder + profile + u"cookies.sqlite";
  if (HRESULT hr = ProbeResult(database, present); FAILED(hr) || !present) return hr;
  return DeleteCookiesFromDb(database, selection);
}

}  // namespace

HRESULT CMozillaBrowserClean::AnalyzeCookies(CookieList& cookies) {
  if (IsFirefoxRunning()) {
    LogBrowserRefusal("Could not analyze cookies because Firefox is currently running.");
    return S_OK;
  }
  return ForEachProfile(false, [&](const std::u16string& folder, const std::u16string& profile) {
    return CollectProfileCookies(cookies, folder, profile);
  });
}

HRESULT CMozillaBrowserClean::DeleteAllCookies(const CookieWhitelist& white_list) {
  return ForEachProfile(false, [&](const std::u16string& folder, const std::u16string& profile) {
    return DeleteAllProfileCookies(folder, profile, GetBrowserType(), white_list);
  });
}

HRESULT CMozillaBrowserClean::DeleteCookies(const CookieList& selection, const CookieWhitelist& white_list) {
  if (IsFirefoxRunning()) {
    LogBrowserRefusal("Could not delete cookies because Firefox is currently running.");
    return S_OK;
  }
  return ForEachProfile(false, [&](const std::u16string& folder, const std::u16string& profile) {
    return DeleteSelectedProfileCookies(selection, folder, profile, GetBrowserType(), white_list);
  });
}
