// Internet Explorer's cleaner (see InternetExplorerClean.h).
//
// The cache and cookie folders come from the user's own hive, and the
// cleaner runs with administrator rights: each is used only when it lies
// inside the user's profile folder, the walks never enter a junction or a
// symbolic link, and DeleteCookies deletes only cookie files that the
// current listing of the user's cookie folders holds, whatever paths the
// selection names.
#include "InternetExplorerClean.h"

#include <vector>

#include "BrowserSupport.h"
#include "FileRoutines.h"
#include "FolderWalkers.h"
#include "RegistryNames.h"
#include "SecureErase.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kTypedUrlsKey[] = u"Software\\Microsoft\\Internet Explorer\\TypedURLs";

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
  EnumValueNames(&key, names);
  return names;
}

// Counts the files the walk meets; skips none.
class CFileCounter : public IFileCallBack {
 public:
  void OnFile(const std::u16string&, ULONGLONG, DWORD) override { ++m_count; }
  bool SkipFile(const std::u16string&) override { return false; }
  bool KeepFolder(const std::u16string&) override { return true; }
  int Count() const { return m_count; }

 private:
  int m_count = 0;
};

// The cache folders of one cache text: "Content.IE5" and, from Windows 6,
// "low\Content.IE5". A folder that is itself a link, or lies below one,
// is left out: the walks below never enter links either.
std::vector<std::u16string> CacheFolders(const std::u16string& cache) {
  std::vector<std::u16string> folders;
  if (!IsReparsePoint(cache + u"\\Content.IE5")) folders.push_back(cache + u"\\Content.IE5");
  if (IsWindowsVistaOrLater() && !IsReparsePoint(cache + u"\\low") && !IsReparsePoint(cache + u"\\low\\Content.IE5"))
    folders.push_back(cache + u"\\low\\Content.IE5");
  return folders;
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
  CFileCounter counter;
  for (const std::u16string& folder : CacheFolders(m_paths.cache))
    WalkFolderRecursive(folder, counter, ELinkRule::kSkip);
  count = counter.Count();
  return S_OK;
}

HRESULT CInternetExplorerClean::DeleteCache(HANDLE stop_event) {
  if (!m_paths.cache.empty()) {
    // A file in use stays; the count after the step shows it. The walker
    // tests the stop event before every entry.
    CFileCounter deleted;
    for (const std::u16string& folder : CacheFolders(m_paths.cache))
      WalkFolderRecursiveStoppable(folder, deleted, stop_event);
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
