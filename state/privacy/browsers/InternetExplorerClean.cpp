#include "InternetExplorerClean.h"
#include "win/core.h"
CInternetExplorerClean::CInternetExplorerClean(const UserProfilePaths& paths, LONG purge) : m_paths(paths), m_purge(purge) {}
HRESULT CInternetExplorerClean::DeleteCache(HANDLE) { return E_NOTIMPL; }
HRESULT CInternetExplorerClean::DeleteHistory() { return E_NOTIMPL; }
HRESULT CInternetExplorerClean::AnalyzeHistory(int&) { return E_NOTIMPL; }
HRESULT CInternetExplorerClean::AnalyzeCache(int&) { return E_NOTIMPL; }
HRESULT CInternetExplorerClean::DeleteAllCookies(const CookieWhitelist&) { return E_NOTIMPL; }
HRESULT CInternetExplorerClean::AnalyzeCookies(CookieList&) { return E_NOTIMPL; }
HRESULT CInternetExplorerClean::DeleteCookies(const CookieList&, const CookieWhitelist&) { return E_NOTIMPL; }
HRESULT CInternetExplorerClean::PurgeStep(long) { return E_NOTIMPL; }
