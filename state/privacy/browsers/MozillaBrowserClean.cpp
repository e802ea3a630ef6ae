#include "MozillaBrowserClean.h"
#include "win/core.h"
CMozillaBrowserClean::CMozillaBrowserClean(const UserProfilePaths& paths) : m_paths(paths) {}
HRESULT CMozillaBrowserClean::DeleteHistory() { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::AnalyzeHistory(int&) { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::DeleteAllCookies(const CookieWhitelist&) { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::AnalyzeCookies(CookieList&) { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::DeleteCookies(const CookieList&, const CookieWhitelist&) { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::GetAppDataFolder(std::u16string&) { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::GetLocalAppDataFolder(std::u16string&) { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::GetProfileFolders(std::vector<std::u16string>&) { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::DeleteFolderFiles(std::u16string) { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::DeleteFormHistory() { return E_NOTIMPL; }
HRESULT CMozillaBrowserClean::DeleteSavedPasswords() { return E_NOTIMPL; }
CFireFoxBrowserClean::CFireFoxBrowserClean(const UserProfilePaths& paths) : CMozillaBrowserClean(paths) {
  m_baseFolders.push_back(u"\\Mozilla\\FireFox\\");
}
HRESULT CFireFoxBrowserClean::DeleteCache(HANDLE) { return E_NOTIMPL; }
HRESULT CFireFoxBrowserClean::AnalyzeCache(int&) { return E_NOTIMPL; }
CNetscapeBrowserClean::CNetscapeBrowserClean(const UserProfilePaths& paths) : CMozillaBrowserClean(paths) {
  m_baseFolders.push_back(u"\\Netscape\\Navigator\\");
  m_baseFolders.push_back(u"\\Netscape\\NSB\\");
}
HRESULT CNetscapeBrowserClean::DeleteCache(HANDLE) { return E_NOTIMPL; }
HRESULT CNetscapeBrowserClean::AnalyzeCache(int&) { return E_NOTIMPL; }
HRESULT CNetscapeBrowserClean::DeleteSavedPasswords() { return E_NOTIMPL; }
