// CPrevUpdaterIniInterface (see PrevUpdaterIniInterface.h).
#include "autoupdate/server/PrevUpdaterIniInterface.h"

#include "common/access/CallerAccess.h"
#include "common/settings/ProductKey.h"

#include "win/identity.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace {

constexpr char kRegistryPrefix[] = "HKLM\\";

// The location as ANSI text with its key path; false for any form other
// than "HKLM\<path>\<value name>" or a text that does not fit a setting.
bool RegistryLocation(std::u16string_view named, std::string* location, std::u16string* path) {
  if (!ToAnsiText(named, location) || location->size() > CIniFile::kMaxText) return false;
  if (location->compare(0, sizeof kRegistryPrefix - 1, kRegistryPrefix) != 0) return false;
  const size_t last = location->rfind('\\');
  *path =
      FromAnsiText(std::string_view(*location).substr(sizeof kRegistryPrefix - 1, last - (sizeof kRegistryPrefix - 1)));
  return true;
}

}  // namespace

HRESULT CPrevUpdaterIniInterface::Load(BSTR location) {
  const std::u16string named(win::WideView(location));
  std::string ansi;
  std::u16string path;
  if (!RegistryLocation(named, &ansi, &path)) return E_FAIL;
  // Another account may read the update settings, not name any key of the
  // machine; and what it reads, it reads with its own rights (the password's
  // key, the system's and the administrators' only, stays closed to it).
  if (_wcsicmp(path.c_str(), kUpdateSettingsKey) != 0 && FAILED(CheckCallerMayChangeState())) return E_ACCESSDENIED;
  win::CRegistryIdentity as_caller(CallerAccount());
  if (!as_caller.Active()) return E_ACCESSDENIED;
  std::lock_guard<std::mutex> guard(m_lock);
  m_location = named;
  m_settings = CAutoUpdIni();
  return m_settings.Load(ansi) ? S_OK : E_FAIL;
}

HRESULT CPrevUpdaterIniInterface::Save() {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  win::CRegistryIdentity as_caller(CallerAccount());
  if (!as_caller.Active()) return E_ACCESSDENIED;
  std::lock_guard<std::mutex> guard(m_lock);
  return m_settings.Save(true) ? S_OK : E_FAIL;
}

HRESULT CPrevUpdaterIniInterface::GetText(ESetting setting, BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  const std::u16string text = FromAnsiText(m_settings.Get(setting));
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *value ? S_OK : E_FAIL;
}

// The update site's login, name and password, is the administrators' alone.
HRESULT CPrevUpdaterIniInterface::GetLoginText(ESetting setting, BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  return GetText(setting, value);
}

HRESULT CPrevUpdaterIniInterface::get_UserName(BSTR* value) { return GetLoginText(CAutoUpdIni::kUserName, value); }

HRESULT CPrevUpdaterIniInterface::get_Password(BSTR* value) { return GetLoginText(CAutoUpdIni::kPassword, value); }

HRESULT CPrevUpdaterIniInterface::PutText(ESetting setting, BSTR value) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  // A text too long for a setting is refused, never cut.
  std::string ansi;
  if (!ToAnsiText(win::WideView(value), &ansi) || ansi.size() > CIniFile::kMaxText) return E_FAIL;
  std::lock_guard<std::mutex> guard(m_lock);
  m_settings.Set(setting, ansi);
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::GetChoice(ESetting setting, const char* yes, VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *value = m_settings.Is(setting, yes) ? 1 : 0;
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::PutChoice(ESetting setting, const char* text) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(m_lock);
  m_settings.Set(setting, text);
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::get_Protocol(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  // Only "ftp" is FTP: an empty or unknown protocol is HTTP.
  *value = m_settings.Is(CAutoUpdIni::kProtocol, "ftp") ? 0 : 1;
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::get_IniFileName(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *value = SysAllocStringLen(m_location.data(), static_cast<UINT>(m_location.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPrevUpdaterIniInterface::get_IsServer2003(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const bool server = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)) && version.dwMajorVersion == 5 &&
                      version.dwMinorVersion == 2 && version.wProductType != VER_NT_WORKSTATION;
  *value = server ? 1 : 0;
  return S_OK;
}

IClassFactory* MakePrevUpdaterIniInterfaceFactory() {
  return new win::atl::CComClassFactory<CPrevUpdaterIniInterface>();
}
