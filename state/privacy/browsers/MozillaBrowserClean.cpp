// The Mozilla family's folders, profiles, cache, history, form data and
// passwords (see MozillaBrowserClean.h); the cookies are in
// MozillaCookies.cpp.
#include "state/privacy/browsers/MozillaBrowserClean.h"

#include <algorithm>

#include "state/privacy/FileRoutines.h"
#include "state/privacy/SecureErase.h"
#include "state/privacy/browsers/BrowserSupport.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/uniquehandle.h"

namespace {

const HRESULT kNoBrowserFolder = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

bool IsDotEntry(const WIN32_FIND_DATAW& data) {
  const std::u16string name = data.cFileName;
  return name == u"." || name == u"..";
}

// Securely deletes the files of `folder` matching `pattern` as files of
// the account `owner`; 2 when nothing matches (or the folder is missing).
HRESULT DeleteMatchingFiles(const std::u16string& folder, const char16_t* pattern, const std::u16string& owner) {
  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle find(FindFirstFileW((folder + pattern).c_str(), &data));
  if (!find) return 2;
  do {
    if (IsDotEntry(data)) continue;
    const HRESULT hr = SecureDeleteFile(folder + data.cFileName, owner);
    if (FAILED(hr)) return hr;
  } while (FindNextFileW(find.Get(), &data));
  return S_OK;
}

}  // namespace

CMozillaBrowserClean::CMozillaBrowserClean(const ProfileFolders& paths) : m_paths(paths) {}

HRESULT CMozillaBrowserClean::FindBrowserFolder(const std::u16string& root, std::u16string& folder) {
  if (root.empty()) return E_INVALIDARG;
  for (const std::u16string& name : m_baseFolders) {
    folder = root + u"\\" + name;
    std::u16string probe = folder;
    while (!probe.empty() && (probe.back() == u'\\' || probe.back() == u'/')) probe.pop_back();
    bool present = false;
    if (ProbePath(probe, present) == 0 && present) break;
  }
  return S_OK;
}

HRESULT CMozillaBrowserClean::GetAppDataFolder(std::u16string& folder) {
  return FindBrowserFolder(m_paths.app_data, folder);
}

HRESULT CMozillaBrowserClean::GetLocalAppDataFolder(std::u16string& folder) {
  return FindBrowserFolder(m_paths.local_app_data, folder);
}

HRESULT CMozillaBrowserClean::GetProfileFolders(std::vector<std::u16string>& profiles) {
  profiles.clear();
  std::u16string folder;
  if (HRESULT hr = GetAppDataFolder(folder); FAILED(hr)) return hr;
  if (folder.empty()) return kNoBrowserFolder;
  const std::u16string settings = folder + u"profiles.ini";
  for (int n = 0;; ++n) {
    std::u16string path = ReadIniString(settings, u"profile" + IntToWString(n), u"Path");
    if (path.empty()) break;
    // Profiles are always joined to the browser folder: a path that leaves
    // it (absolute, or climbing with "..") names no profile of this user.
    if (!IsPlainRelativePath(path)) continue;
    std::replace(path.begin(), path.end(), u'/', u'\\');
    profiles.push_back(WithTrailingBackslash(path));
  }
  return S_OK;
}

HRESULT CMozillaBrowserClean::ForEachProfile(
    bool local, const std::function<HRESULT(const std::u16string& folder, const std::u16string& profile)>& work) {
  std::u16string folder;
  HRESULT hr = local ? GetLocalAppDataFolder(folder) : GetAppDataFolder(folder);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> profiles;
  if (hr = GetProfileFolders(profiles); FAILED(hr)) return hr;
  if (folder.empty() || profiles.empty()) return kNoBrowserFolder;
  for (const std::u16string& profile : profiles) {
    if (!LiesInsideProfile(m_paths, folder + profile)) continue;
    if (hr = work(folder, profile); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CMozillaBrowserClean::DeleteFolderFiles(std::u16string folder) {
  // A cache folder swapped for a link holds nothing of this profile.
  if (!LiesInsideProfile(m_paths, folder)) return 2;
  return DeleteMatchingFiles(folder, u"*.*", AccountOfProfile(m_paths));
}

HRESULT DeleteR7uFiles(const std::u16string& folder, const std::u16string& owner_sid) {
  const HRESULT hr = DeleteMatchingFiles(folder, u"*.R7u", owner_sid);
  return hr == 2 ? S_OK : hr;
}

HRESULT CMozillaBrowserClean::CountCacheEntries(int& count, bool local) {
  int total = 0;
  const HRESULT hr = ForEachProfile(local, [&](const std::u16string& folder, const std::u16string& profile) {
    for (const std::u16string& cache : m_cacheFolders) {
      WIN32_FIND_DATAW data{};
      win::UniqueFindHandle find(FindFirstFileW((folder + profile + cache + u"*.*").c_str(), &data));
      if (!find) continue;
      do {
        if (!IsDotEntry(data)) ++total;
      } while (FindNextFileW(find.Get(), &data));
    }
    return S_OK;
  });
  if (SUCCEEDED(hr)) count = total;
  return hr;
}

HRESULT CMozillaBrowserClean::DeleteCacheFolders(bool local) {
  return ForEachProfile(local, [&](const std::u16string& folder, const std::u16string& profile) {
    for (const std::u16string& cache : m_cacheFolders) {
      const HRESULT hr = DeleteFolderFiles(folder + profile + cache);
      if (hr != 2 && FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

HRESULT CMozillaBrowserClean::AnalyzeHistory(int& count) {
  if (IsFirefoxRunning()) {
    LogBrowserRefusal("Could not analyze history because Firefox is currently running.");
    return S_OK;
  }
  int total = 0;
  const HRESULT hr = ForEachProfile(false, [&](const std::u16string& folder, const std::u16string& profile) {
    const std::u16string base = folder + profile;
    bool present = false;
    if (DWORD error = ProbeBrowserFile(base + u"history.dat", present)) return HRESULT_FROM_WIN32(error);
    if (present) {
      ++total;
      return S_OK;
    }
    if (DWORD error = ProbeBrowserFile(base + u"places.sqlite", present)) return HRESULT_FROM_WIN32(error);
    return present ? CountPlacesItems(base + u"places.sqlite", total) : S_OK;
  });
  if (SUCCEEDED(hr)) count = total;
  return hr;
}

HRESULT CountPlacesItems(const std::u16string& path, int& count) {
  CProfileDatabase database;
  if (HRESULT hr = database.Open(path); FAILED(hr)) return hr;
  try {
    kvdb::ConnectionPtr connection = database.Connect();
    kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(
        u"SELECT (SELECT COUNT(*) FROM moz_places) AS places, "
        u"(SELECT COUNT(*) FROM moz_historyvisits) AS history, "
        u"(SELECT COUNT(*) FROM moz_inputhistory) AS input, "
        u"(SELECT COUNT(*) FROM moz_places WHERE id IN (SELECT fk FROM moz_bookmarks)) AS bookmarks;"));
    if (reader->Next()) count += reader->GetInt(0) + reader->GetInt(1) + reader->GetInt(2) - reader->GetInt(3);
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}

namespace {

// The most "id <> n" terms one chain of ANDs holds: the database refuses
// an expression deeper than 1,000 levels, and each term of a chain is one.
constexpr std::size_t kChainTerms = 256;

// "DELETE FROM moz_places WHERE id <> a AND id <> b ...;". Past one chain's
// terms the chain is cut into parenthesised chains (and those again), which
// keeps the same condition within the depth the database takes.
std::u16string KeepBookmarkedPlacesStatement(const std::vector<std::u16string>& bookmark_ids) {
  std::vector<std::u16string> terms;
  for (const std::u16string& id : bookmark_ids) terms.push_back(u"id <> " + id);
  auto join = [](auto begin, auto end) {
    std::u16string chain;
    for (auto it = begin; it != end; ++it) chain += (chain.empty() ? u"" : u" AND ") + *it;
    return chain;
  };
  while (terms.size() > kChainTerms) {
    std::vector<std::u16string> groups;
    for (std::size_t at = 0; at < terms.size(); at += kChainTerms)
      groups.push_back(u"(" + join(terms.begin() + at, terms.begin() + std::min(at + kChainTerms, terms.size())) +
                       u")");
    terms = std::move(groups);
  }
  return u"DELETE FROM moz_places WHERE " + join(terms.begin(), terms.end()) + u";";
}

}  // namespace

HRESULT PurgePlacesHistory(const std::u16string& path) {
  // The folder is opened once; each step has a connection of its own.
  CProfileDatabase database;
  if (HRESULT hr = database.Open(path); FAILED(hr)) return hr;
  try {
    // A bookmark without a place (a folder, a separator) reads as 0, which
    // no place has.
    std::vector<std::u16string> bookmark_ids;
    {
      kvdb::ConnectionPtr connection = database.Connect();
      kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(u"SELECT fk FROM moz_bookmarks;\n"));
      while (reader->Next()) bookmark_ids.push_back(IntToWString(reader->GetInt(0)));
    }
    std::vector<std::u16string> tables = {u"moz_historyvisits", u"moz_inputhistory"};
    if (bookmark_ids.empty()) {
      tables.push_back(u"moz_places");
    } else {
      kvdb::ConnectionPtr connection = database.Connect();
      connection->GetCommand()->Execute(KeepBookmarkedPlacesStatement(bookmark_ids));
    }
    kvdb::ConnectionPtr connection = database.Connect();
    for (const std::u16string& table : tables) {
      kvdb::CSqlBuilder builder(u"DELETE FROM %1%;\n");
      builder.SetParam(1, table);
      connection->GetCommand()->Execute(builder.CreateSql());
    }
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}

HRESULT CMozillaBrowserClean::DeleteHistory() {
  if (IsFirefoxRunning()) {
    LogBrowserRefusal("Could not delete history because Firefox is currently running.");
    return S_OK;
  }
  return ForEachProfile(false, [&](const std::u16string& folder, const std::u16string& profile) {
    const std::u16string base = folder + profile;
    bool present = false;
    if (DWORD error = ProbeBrowserFile(base + u"places.sqlite", present)) return HRESULT_FROM_WIN32(error);
    return present ? PurgePlacesHistory(base + u"places.sqlite")
                   : SecureDeleteFile(base + u"history.dat", AccountOfProfile(m_paths));
  });
}

HRESULT CMozillaBrowserClean::DeleteFormHistory() {
  return ForEachProfile(false, [&](const std::u16string& folder, const std::u16string& profile) {
    return SecureDeleteFile(folder + profile + u"formhistory.dat", AccountOfProfile(m_paths));
  });
}

HRESULT CMozillaBrowserClean::DeleteSavedPasswords() {
  return ForEachProfile(false, [&](const std::u16string& folder, const std::u16string& profile) {
    const HRESULT hr = SecureDeleteFile(folder + profile + u"key3.db", AccountOfProfile(m_paths));
    return FAILED(hr) ? hr : SecureDeleteFile(folder + profile + u"signons.txt", AccountOfProfile(m_paths));
  });
}

CFireFoxBrowserClean::CFireFoxBrowserClean(const ProfileFolders& paths) : CMozillaBrowserClean(paths) {
  m_baseFolders.push_back(u"\\Mozilla\\FireFox\\");
  // Firefox has kept its cache as one file per entry in "cache2\entries"
  // for many releases; the old "Cache" folder is counted as well.
  m_cacheFolders.push_back(u"cache2\\entries\\");
}

HRESULT CFireFoxBrowserClean::DeleteCache(HANDLE) {
  if (IsFirefoxRunning()) {
    LogBrowserRefusal("Could not delete cache because Firefox is currently running.");
    return S_OK;
  }
  const HRESULT hr = DeleteCacheFolders(true);
  return FAILED(hr) ? hr : DeleteCacheFolders(false);
}

HRESULT CFireFoxBrowserClean::AnalyzeCache(int& count) {
  if (IsFirefoxRunning()) {
    LogBrowserRefusal("Could not analyze cache because Firefox is currently running.");
    return S_OK;
  }
  int local = 0, roaming = 0;
  HRESULT hr = CountCacheEntries(local, true);
  if (SUCCEEDED(hr)) hr = CountCacheEntries(roaming, false);
  if (SUCCEEDED(hr)) count = local + roaming;
  return hr;
}

CNetscapeBrowserClean::CNetscapeBrowserClean(const ProfileFolders& paths) : CMozillaBrowserClean(paths) {
  m_baseFolders.push_back(u"\\Netscape\\Navigator\\");
  m_baseFolders.push_back(u"\\Netscape\\NSB\\");
}

HRESULT CNetscapeBrowserClean::DeleteCache(HANDLE) {
  const HRESULT hr = DeleteCacheFolders(true);
  return FAILED(hr) ? hr : DeleteCacheFolders(false);
}

HRESULT CNetscapeBrowserClean::AnalyzeCache(int& count) {
  int local = 0, roaming = 0;
  HRESULT hr = CountCacheEntries(local, true);
  if (SUCCEEDED(hr)) hr = CountCacheEntries(roaming, false);
  if (SUCCEEDED(hr)) count = local + roaming;
  return hr;
}

HRESULT CNetscapeBrowserClean::DeleteSavedPasswords() {
  if (HRESULT hr = CMozillaBrowserClean::DeleteSavedPasswords(); FAILED(hr)) return hr;
  return ForEachProfile(false, [&](const std::u16string& folder, const std::u16string& profile) {
    return DeleteR7uFiles(folder + profile, AccountOfProfile(Paths()));
  });
}
