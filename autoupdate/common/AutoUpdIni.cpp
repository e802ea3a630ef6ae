// CAutoUpdIni (see AutoUpdIni.h).
#include "autoupdate/common/AutoUpdIni.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

#include "common/registry/ProtectedKey.h"
#include "common/text/ProxyLogin.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/uniquehandle.h"

namespace {

constexpr const char16_t* kSettingNames[] = {u"Software_Name", u"Version_Info_Path", u"Version_Registry_Name",
                                             u"Auto_Check",    u"Install_Option",    u"Proxy_Server",
                                             u"Ftp_Server",    u"Http_Url",          u"User_Name",
                                             u"Password",      u"Update_Root_Dir",   u"Version_Ini_Filename",
                                             u"Protocol"};
static_assert(std::size(kSettingNames) == CAutoUpdIni::kSettingCount);

// A REG_SZ or REG_EXPAND_SZ value (unexpanded) whose data is whole UTF-16
// units ending in a zero, as ANSI text; false for anything else, or a text
// that does not fit a setting.
bool ReadSetting(HKEY key, const char16_t* name, std::string* value) {
  value->clear();
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < 2 || size % 2 != 0) return false;
  std::u16string data(size / 2, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
      size != data.size() * 2 || data.back() != u'\0')
    return false;
  data.pop_back();
  std::string ansi;
  // A text too long for a setting is left out whole rather than cut, so
  // that no cut path or address is ever used.
  if (!ToAnsiText(data, &ansi) || ansi.size() > CIniFile::kMaxText) return false;
  *value = ansi;
  return true;
}

LSTATUS WriteSetting(HKEY key, const char16_t* name, const std::string& ansi) {
  const std::u16string text = FromAnsiText(ansi);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// The update site's login, name and password, is the administrators' to
// read: it lives in the settings key's protected subkey under its own name.
constexpr CAutoUpdIni::ESetting kProtectedSettings[] = {CAutoUpdIni::kUserName, CAutoUpdIni::kPassword};

bool IsProtectedSetting(CAutoUpdIni::ESetting setting) {
  return std::find(std::begin(kProtectedSettings), std::end(kProtectedSettings), setting) !=
         std::end(kProtectedSettings);
}

}  // namespace

void CAutoUpdIni::Set(ESetting setting, const std::string& value) {
  m_settings[setting] = value.substr(0, std::min(value.size(), kMaxText));
}

bool CAutoUpdIni::Is(ESetting setting, const char* word) const {
  return ::strcasecmp(m_settings[setting].c_str(), word) == 0;
}

bool CAutoUpdIni::LoadFromKey(HKEY key) {
  for (int i = 0; i < kSettingCount; ++i) {
    if (IsProtectedSetting(ESetting(i))) continue;
    ReadSetting(key, kSettingNames[i], &m_settings[i]);
  }
  // The protected settings first; older plain values otherwise. A caller
  // that may not open the protected key reads neither the login nor the
  // proxy's login.
  win::UniqueKey protected_key;
  const LSTATUS opened = protected_key.Open(key, kProtectedKeyName, KEY_READ);
  for (const ESetting setting : kProtectedSettings) {
    if (opened == ERROR_SUCCESS && ReadSetting(protected_key.Get(), kSettingNames[setting], &m_settings[setting]))
      continue;
    if (opened == ERROR_SUCCESS || opened == ERROR_FILE_NOT_FOUND)
      ReadSetting(key, kSettingNames[setting], &m_settings[setting]);
    else
      m_settings[setting].clear();
  }
  if (opened == ERROR_SUCCESS) {
    std::string proxy;
    if (ReadSetting(protected_key.Get(), kSettingNames[kProxyServer], &proxy)) m_settings[kProxyServer] = proxy;
  } else if (opened != ERROR_FILE_NOT_FOUND) {
    m_settings[kProxyServer] = ProxyWithoutLogin(m_settings[kProxyServer]);
  }
  return true;
}

bool CAutoUpdIni::SaveToKey(HKEY key) {
  win::UniqueKey protected_key;
  for (int i = 0; i < kSettingCount; ++i) {
    if (IsProtectedSetting(ESetting(i))) {
      if (CreateProtectedKey(key, &protected_key) != ERROR_SUCCESS ||
          WriteSetting(protected_key.Get(), kSettingNames[i], m_settings[i]) != ERROR_SUCCESS)
        return false;
      continue;
    }
    if (i == kProxyServer) {
      // Every account reads the proxy; only the protected copy has its login.
      const std::string plain = ProxyWithoutLogin(m_settings[i]);
      if (WriteSetting(key, kSettingNames[i], plain) != ERROR_SUCCESS) return false;
      if (plain != m_settings[i]) {
        if (CreateProtectedKey(key, &protected_key) != ERROR_SUCCESS ||
            WriteSetting(protected_key.Get(), kSettingNames[i], m_settings[i]) != ERROR_SUCCESS)
          return false;
      } else if (protected_key.Get() || CreateProtectedKey(key, &protected_key) == ERROR_SUCCESS) {
        RegDeleteValueW(protected_key.Get(), kSettingNames[i]);
      }
      continue;
    }
    if (WriteSetting(key, kSettingNames[i], m_settings[i]) != ERROR_SUCCESS) return false;
  }
  // No copy readable by every account, in the values or in the bytes of the
  // hive's files that they once took.
  for (const ESetting setting : kProtectedSettings) RegDeleteValueW(key, kSettingNames[setting]);
  RegFlushKey(key);
  return true;
}
