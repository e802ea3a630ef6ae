// Internet Explorer's cleaner (see InternetExplorerClean.h).
//
// The cache and cookie folders come from the user's own hive, and the
// cleaner runs with administrator rights: each is used only when it lies
// inside the user's profile folder, the walks never enter a junction or a
// symbolic link, and DeleteCookies deletes only cookie files that the
// current listing of the user's cookie folders holds, whatever paths the
// selection names.
#include "state/privacy/browsers/InternetExplorerClean.h"

#include <vector>

#include "common/registry/RegistryNames.h"
#include "state/base/FolderWalkers.h"
#include "state/privacy/FileRoutines.h"
#include "state/privacy/SecureErase.h"
#include "state/privacy/browsers/BrowserSupport.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kTypedUrlsKey[] = u"Software\\Microsoft\\Internet Explorer\\TypedURLs";

LONG OpenTypedUrls(const std::u16string& user_key, win::UniqueKey& key) {
  HKEY opened = nullptr;
  const LONG error = user_key.empty()
                         ? RegOpenKeyExW(HKEY_CURRENT_USER, kTypedUrlsKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &opened)
                         : RegOpenKeyExW(HKEY_USERS, (user_key + u"\\" + kTypedUrlsKey).c_str(), 0,
                                         KEY_SET_VALUE | KEY_QUERY_VALUE, &opened);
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
  for (const cookie_whitelist& entry : white_list)
    if (entry.browser == kBrowserInternetExplorer) keep.insert(entry.second);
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
  // Only the user's cookie files as the walk finds them: a selected path
  // that no listed file has is no cookie of this user (it is gone, or it
  // never was one).
  std::set<std::u16string> selected;
  for (const BrowserCookie& entry : selection) selected.insert(entry.third);
  CInternetExplorerDeleteCookieEnumerator enumerator(KeepSet(white_list), std::move(selected));
  enumerator.EnumerateCookies(m_paths.cookies);
  if (const DWORD error = enumerator.FirstError()) return HRESULT_FROM_WIN32(error);
  return PurgeStep(kPurgeCookies);
}

HRESULT CInternetExplorerCookieEnumerator::EnumerateFolder(const win::fs::CLinkSafeFolder& folder) {
  std::vector<win::fs::FolderEntry> entries;
  if (const DWORD error = folder.List(&entries)) return HRESULT_FROM_WIN32(error);
  for (const win::fs::FolderEntry& entry : entries) {
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!HasExtension(entry.name, u".txt")) continue;
    OnCookieFile(folder, entry);
  }
  return S_OK;
}

namespace {

// Opens a cookie folder: S_FALSE when it is a link (nothing of the user's
// is there), the missing folder's error as FindFirstFileW gives it.
HRESULT OpenCookieFolder(win::fs::CLinkSafeFolder& folder, const std::u16string& path,
                         const win::fs::CLinkSafeFolder* parent = nullptr) {
  DWORD error = 0;
  if (parent) {
    win::fs::FolderEntry entry;
    error = parent->Find(u"low", &entry);
    if (!error) error = folder.OpenChild(*parent, entry);
  } else {
    error = folder.Open(path);
  }
  switch (error) {
    case ERROR_SUCCESS:
      return S_OK;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_FILE_INVALID:
      return S_FALSE;
    case ERROR_FILE_NOT_FOUND:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    default:
      return HRESULT_FROM_WIN32(error);
  }
}

}  // namespace

HRESULT CInternetExplorerCookieEnumerator::EnumerateCookies(const std::u16string& cookies_folder) {
  if (cookies_folder.empty()) return S_OK;
  win::fs::CLinkSafeFolder cookies;
  HRESULT hr = OpenCookieFolder(cookies, cookies_folder);
  if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
  hr = EnumerateFolder(cookies);
  if (SUCCEEDED(hr) && IsWindowsVistaOrLater()) {
    // "low" opened from the folder already open: a link there leads out
    // of the user's cookies and is not entered.
    win::fs::CLinkSafeFolder low;
    hr = OpenCookieFolder(low, u"", &cookies);
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    hr = EnumerateFolder(low);
  }
  return hr;
}

void CInternetExplorerDeleteCookieEnumerator::OnCookieFile(const win::fs::CLinkSafeFolder& folder,
                                                           const win::fs::FolderEntry& entry) {
  const std::u16string path = folder.PathOf(entry);
  if (m_keep.count(path) || (m_only && !m_only->count(path))) return;
  // A link is deleted as itself, never what it names.
  const DWORD error = folder.DeleteEntry(entry, false);
  if (error && error != ERROR_FILE_NOT_FOUND && error != ERROR_FILE_INVALID && m_error == 0) m_error = error;
}

void CInternetExplorerGrabListCookieEnumerator::OnCookieFile(const win::fs::CLinkSafeFolder& folder,
                                                             const win::fs::FolderEntry& entry) {
  const std::u16string path = folder.PathOf(entry);
  m_entries.push_back(BrowserCookie{CookieSiteOf(path), std::u16string(), path});
}
