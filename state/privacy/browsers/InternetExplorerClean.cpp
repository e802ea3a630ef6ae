// Internet Explorer's cleaner (see InternetExplorerClean.h).
//
// The cache and cookie folders come from the user's own hive, and the
// cleaner runs with administrator rights: each is used only when it lies
// inside the user's profile folder, the walks never enter a junction or a
// symbolic link, and DeleteCookies deletes only cookie files that the
// current listing of the user's cookie folders holds, whatever paths the
// selection names.
#include "InternetExplorerClean.h"

#include <functional>
#include <vector>

#include "BrowserSupport.h"
#include "FileRoutines.h"
#include "SecureErase.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kTypedUrlsKey[] = u"Software\\Microsoft\\Internet Explorer\\TypedURLs";
constexpr DWORD kValueNameRoom = 16384;

LONG OpenTypedUrls(const std::u16string& user_key, win::UniqueKey& key) {
  HKEY opened = nullptr;
  const LONG error =
      user_key.empty()
          ? RegOpenKeyExW(HKEY_CURRENT_USER, kTypedUrlsKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &opened)
          : RegOpenKeyExW(HKEY_USERS, (user_key + u"\\" + kTypedUrlsKey).c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE,
                          &opened);
  if (error == ERROR_SUCCESS) key = win::UniqueKey(opened);
  return error;
}

std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  std::vector<WCHAR> name(kValueNameRoom);
  for (DWORD index = 0;; ++index) {
    DWORD length = kValueNameRoom;
    if (RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), length);
  }
  return names;
}

bool IsStopped(HANDLE stop_event) { return stop_event && WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0; }

// Every file below `folder` (subfolders included, links to folders not
// entered); `on_file` gets each file's full path and answers false to end
// the walk.
void WalkFiles(const std::u16string& folder, const std::function<bool(const std::u16string&)>& on_file) {
  if (IsReparsePoint(folder)) return;
  const std::u16string base = WithTrailingBackslash(folder);
  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle find(FindFirstFileW((base + u"*.*").c_str(), &data));
  if (!find) return;
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) WalkFiles(base + name, on_file);
      continue;
    }
    if (!on_file(base + name)) return;
  } while (FindNextFileW(find.Get(), &data));
}

std::set<std::u16string> KeepSet(const CookieWhitelist& white_list) {
  std::set<std::u16string> keep;
  for (const CookieWhitelistEntry& entry : white_list)
    if (entry.browser == kBrowserInternetExplorer) keep.insert(entry.key);
  return keep;
}

}  // namespace

std::u16string CookieSiteOf(const std::u16string& path) {
  const std::size_t at = path.rfind(u'@');
  const std::size_t start = at == std::u16string::npos ? 0 : at + 1;
  const std::size_t bracket = path.rfind(u'[');
  const std::size_t end = bracket != std::u16string::npos && bracket >= start ? bracket : path.size();
  return path.substr(start, end - start);
}

CInternetExplorerClean::CInternetExplorerClean(const ProfileFolders& paths, LONG purge)
    : m_paths(paths), m_purge(purge) {
  // Folders of the user's hive that lie elsewhere are not this user's to
  // clean.
  if (!m_paths.cache.empty() && !LiesInsideProfile(m_paths, m_paths.cache)) m_paths.cache.clear();
  if (!m_paths.cookies.empty() && !LiesInsideProfile(m_paths, m_paths.cookies)) m_paths.cookies.clear();
}

HRESULT CInternetExplorerClean::AnalyzeHistory(int& count) {
  win::UniqueKey key;
  if (LONG error = OpenTypedUrls(m_paths.key, key)) return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
  count = static_cast<int>(ValueNames(key.Get()).size());
  return S_OK;
}

HRESULT CInternetExplorerClean::DeleteHistory() {
  {
    win::UniqueKey key;
    if (LONG error = OpenTypedUrls(m_paths.key, key)) return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
    for (const std::u16string& name : ValueNames(key.Get()))
      if (LONG error = RegDeleteValueW(key.Get(), name.c_str())) return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
  }
  // The history's index files are always left to the engine.
  if (m_paths.profile_folder.empty()) return E_INVALIDARG;
  return PurgeOnReboot(m_paths.profile_folder, kPurgeHistory);
}

HRESULT CInternetExplorerClean::AnalyzeCache(int& count) {
  if (m_paths.cache.empty()) return S_OK;
  int files = 0;
  auto count_file = [&](const std::u16string&) {
    ++files;
    return true;
  };
  WalkFiles(m_paths.cache + u"\\Content.IE5", count_file);
  if (IsWindowsVistaOrLater() && !IsReparsePoint(m_paths.cache + u"\\low"))
    WalkFiles(m_paths.cache + u"\\low\\Content.IE5", count_file);
  count = files;
  return S_OK;
}

HRESULT CInternetExplorerClean::DeleteCache(HANDLE stop_event) {
  if (!m_paths.cache.empty()) {
    auto delete_file = [&](const std::u16string& path) {
      if (IsStopped(stop_event)) return false;
      DeleteFileW(path.c_str());  // a file in use stays; the count after the step shows it
      return true;
    };
    WalkFiles(m_paths.cache + u"\\Content.IE5", delete_file);
    if (IsWindowsVistaOrLater() && !IsReparsePoint(m_paths.cache + u"\\low") && !IsStopped(stop_event))
      WalkFiles(m_paths.cache + u"\\low\\Content.IE5", delete_file);
  }
  return PurgeStep(kPurgeCache);
}

HRESULT CInternetExplorerClean::PurgeStep(long kind) {
  if (m_purge == 0) return S_OK;
  if (m_paths.profile_folder.empty()) return E_INVALIDARG;
  return PurgeOnReboot(m_paths.profile_folder, kind);
}

HRESULT CInternetExplorerClean::AnalyzeCookies(CookieList& cookies) {
  CInternetExplorerGrabListCookieEnumerator enumerator;
  const HRESULT hr = enumerator.EnumerateCookies(m_paths.cookies);
  cookies = std::move(enumerator.Entries());
  return hr;
}

HRESULT CInternetExplorerClean::DeleteAllCookies(const CookieWhitelist& white_list) {
  CInternetExplorerDeleteCookieEnumerator enumerator(KeepSet(white_list));
  const HRESULT hr = enumerator.EnumerateCookies(m_paths.cookies);
  if (FAILED(hr)) return hr;
  return PurgeStep(kPurgeCookies);
}

HRESULT CInternetExplorerClean::DeleteCookies(const CookieList& selection, const CookieWhitelist& white_list) {
  const std::set<std::u16string> keep = KeepSet(white_list);
  // The user's cookie files as they are now: a selected path outside them
  // is no cookie of this user (it is gone, or it never was one).
  CInternetExplorerGrabListCookieEnumerator current;
  current.EnumerateCookies(m_paths.cookies);
  std::set<std::u16string> present;
  for (const CookieEntry& entry : current.Entries()) present.insert(entry.key);
  for (const CookieEntry& entry : selection) {
    if (keep.count(entry.key) || !present.count(entry.key)) continue;
    if (!DeleteFileW(entry.key.c_str())) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(error);
    }
  }
  return PurgeStep(kPurgeCookies);
}

HRESULT CInternetExplorerCookieEnumerator::EnumerateFolder(const std::u16string& folder) {
  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle find(FindFirstFileW((folder + u"*.txt").c_str(), &data));
  if (!find) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(error);
  }
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name = data.cFileName[0] ? data.cFileName : data.cAlternateFileName;
    OnCookieFile(folder + name);
  } while (FindNextFileW(find.Get(), &data));
  return S_OK;
}

HRESULT CInternetExplorerCookieEnumerator::EnumerateCookies(const std::u16string& cookies_folder) {
  if (cookies_folder.empty()) return S_OK;
  HRESULT hr = EnumerateFolder(cookies_folder + u"\\");
  if (SUCCEEDED(hr) && IsWindowsVistaOrLater()) {
    // A "low" folder that is a link leads out of the user's cookies.
    if (IsReparsePoint(cookies_folder + u"\\low")) return S_OK;
    hr = EnumerateFolder(cookies_folder + u"\\low\\");
  }
  return hr;
}

void CInternetExplorerDeleteCookieEnumerator::OnCookieFile(const std::u16string& path) {
  if (m_keep.count(path)) return;
  DeleteFileW(path.c_str());
}

void CInternetExplorerGrabListCookieEnumerator::OnCookieFile(const std::u16string& path) {
  m_entries.push_back(CookieEntry{CookieSiteOf(path), std::u16string(), path});
}
