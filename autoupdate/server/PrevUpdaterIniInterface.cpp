// CPrevUpdaterIniInterface (see PrevUpdaterIniInterface.h).
#include "PrevUpdaterIniInterface.h"

#include <strings.h>

#include "CallerAccess.h"
#include "ProductKey.h"

#include "win/identity.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

constexpr const char16_t* kSettingNames[] = {
    u"Software_Name", u"Version_Info_Path", u"Version_Registry_Name", u"Auto_Check", u"Install_Option",
    u"Proxy_Server",  u"Ftp_Server",        u"Http_Url",              u"User_Name",  u"Password",
    u"Update_Root_Dir", u"Version_Ini_Filename", u"Protocol"};
static_assert(std::size(kSettingNames) == CPrevUpdaterIniInterface::kSettingCount);

constexpr size_t kSettingBytes = 260;  // each setting with its terminating zero
constexpr char kRegistryPrefix[] = "HKLM\\";
// The password's own key below the settings key: the system and the
// administrators only.
constexpr char16_t kProtectedKey[] = u"Protected";
constexpr char16_t kProtectedSecurity[] = u"D:P(A;;KA;;;SY)(A;;KA;;;BA)";

// The text in the ANSI code page; false when it does not fit a setting.
bool ToAnsi(std::u16string_view text, std::string* ansi) {
  if (text.empty()) {
    ansi->clear();
    return true;
  }
  char buffer[kSettingBytes] = {};
  const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), buffer,
                                         static_cast<int>(kSettingBytes - 1), nullptr, nullptr);
  if (length <= 0) return false;
  ansi->assign(buffer, static_cast<size_t>(length));
  return true;
}

std::u16string FromAnsi(const std::string& ansi) {
  if (ansi.empty()) return {};
  std::u16string text(ansi.size(), u'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), text.data(),
                                         static_cast<int>(text.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

// A REG_SZ or REG_EXPAND_SZ value ending in its zero, as ANSI; empty
// otherwise.
std::string ReadSetting(HKEY key, const char16_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < 2 || size % 2 != 0) return {};
  std::u16string data(size / 2, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
    return {};
  if (data.back() != u'\0') return {};
  data.pop_back();
  std::string ansi;
  return ToAnsi(data, &ansi) ? ansi : std::string();
}

LSTATUS WriteSetting(HKEY key, const char16_t* name, const std::string& ansi) {
  const std::u16string text = FromAnsi(ansi);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// The key path of a location "HKLM\<path>\<value name>"; false for any
// other form.
bool KeyPathOf(const std::string& location, std::u16string* path) {
  if (location.compare(0, sizeof kRegistryPrefix - 1, kRegistryPrefix) != 0) return false;
  const size_t last = location.rfind('\\');
  *path = FromAnsi(location.substr(sizeof kRegistryPrefix - 1, last - (sizeof kRegistryPrefix - 1)));
  return true;
}

// Opens (creating it when asked) the password's key with its protection.
LSTATUS OpenProtectedKey(HKEY settings, bool create, win::UniqueKey* key) {
  if (!create) return key->Open(settings, kProtectedKey, KEY_READ);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSecurity, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return GetLastError();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  LSTATUS status = RegCreateKeyExW(settings, kProtectedKey, 0, nullptr, 0, KEY_READ | KEY_WRITE | WRITE_DAC,
                                   &attributes, key->Put(), nullptr);
  // A key made before keeps no looser rights than these.
  if (status == ERROR_SUCCESS) status = RegSetKeySecurity(key->Get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return status;
}

}  // namespace

HRESULT CPrevUpdaterIniInterface::Load(BSTR location) {
  const std::u16string named(win::WideView(location));
  std::string ansi;
  std::u16string path;
  if (!ToAnsi(named, &ansi) || !KeyPathOf(ansi, &path)) return E_FAIL;
  // Another account may read the update settings, not name any key of the
  // machine; and what it reads, it reads with its own rights (the password's
  // key, the system's and the administrators' only, stays closed to it).
  if (_wcsicmp(path.c_str(), kUpdateSettingsKey) != 0 && FAILED(CheckCallerMayChangeState())) return E_ACCESSDENIED;
  win::CRegistryIdentity as_caller(CallerAccount());
  if (!as_caller.Active()) return E_ACCESSDENIED;
  std::lock_guard<std::mutex> guard(m_lock);
  m_location = named;
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ) != ERROR_SUCCESS) return E_FAIL;
  for (int i = 0; i < kSettingCount; ++i) m_settings[i] = ReadSetting(key.Get(), kSettingNames[i]);
  win::UniqueKey protected_key;
  if (OpenProtectedKey(key.Get(), false, &protected_key) == ERROR_SUCCESS)
    m_settings[kPassword] = ReadSetting(protected_key.Get(), kSettingNames[kPassword]);
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::Save() {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(m_lock);
  std::string ansi;
  std::u16string path;
  if (!ToAnsi(m_location, &ansi) || !KeyPathOf(ansi, &path)) return E_FAIL;
  win::CRegistryIdentity as_caller(CallerAccount());
  if (!as_caller.Active()) return E_ACCESSDENIED;
  win::UniqueKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.Put(),
                      nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  win::UniqueKey protected_key;
  if (OpenProtectedKey(key.Get(), true, &protected_key) != ERROR_SUCCESS) return E_FAIL;
  for (int i = 0; i < kSettingCount; ++i) {
    const HKEY target = i == kPassword ? protected_key.Get() : key.Get();
    if (WriteSetting(target, kSettingNames[i], m_settings[i]) != ERROR_SUCCESS) return E_FAIL;
  }
  RegDeleteValueW(key.Get(), kSettingNames[kPassword]);  // no copy readable by every account
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::GetText(ESetting setting, BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  const std::u16string text = FromAnsi(m_settings[setting]);
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *value ? S_OK : E_FAIL;
}

HRESULT CPrevUpdaterIniInterface::get_Password(BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  return GetText(kPassword, value);
}

HRESULT CPrevUpdaterIniInterface::PutText(ESetting setting, BSTR value) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  std::string ansi;
  if (!ToAnsi(win::WideView(value), &ansi)) return E_FAIL;
  std::lock_guard<std::mutex> guard(m_lock);
  m_settings[setting] = ansi;
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::GetChoice(ESetting setting, const char* yes, VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *value = ::strcasecmp(m_settings[setting].c_str(), yes) == 0 ? 1 : 0;
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::PutChoice(ESetting setting, const char* text) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(m_lock);
  m_settings[setting] = text;
  return S_OK;
}

HRESULT CPrevUpdaterIniInterface::get_Protocol(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *value = ::strcasecmp(m_settings[kProtocol].c_str(), "ftp") == 0 ? 0 : 1;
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
