#include "OperaBrowserClean.h"
#include "win/core.h"
COperaBrowserClean::COperaBrowserClean(const UserProfilePaths& paths) : m_paths(paths) {}
HRESULT COperaBrowserClean::DeleteCache(HANDLE) { return E_NOTIMPL; }
HRESULT COperaBrowserClean::DeleteHistory() { return E_NOTIMPL; }
HRESULT COperaBrowserClean::AnalyzeHistory(int&) { return E_NOTIMPL; }
HRESULT COperaBrowserClean::AnalyzeCache(int&) { return E_NOTIMPL; }
HRESULT COperaBrowserClean::FindInstallLocation(std::u16string&) { return E_NOTIMPL; }
HRESULT COperaBrowserClean::GetProfileFolder(std::u16string&, bool*) { return E_NOTIMPL; }
HRESULT COperaBrowserClean::GetCacheFolder(std::u16string&) { return E_NOTIMPL; }
HRESULT COperaBrowserClean::HasCookieFile(bool&) { return E_NOTIMPL; }
HRESULT COperaBrowserClean::DeleteCookieFile() { return E_NOTIMPL; }
