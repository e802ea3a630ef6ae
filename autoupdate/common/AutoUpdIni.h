// CAutoUpdIni: the thirteen update settings, read and written as registry
// values of their own names under the settings key (see CIniFile for the
// location string). Each setting is an ANSI text of at most 259 characters.
//
// The secrets are kept apart: in the subkey "Protected" of the settings
// key, which only the system and the administrators may open, are the
// password and, when the proxy has a login ("http://user:pass@host:port"),
// the whole Proxy_Server; the plain Proxy_Server value holds the proxy
// without its login. Another account that loads the settings therefore
// reads every setting but the password and the proxy's login. Plain values
// left by an older version (a "Password", a Proxy_Server with its login)
// are read when no protected one exists, and replaced by the next save.
#pragma once

#include <array>
#include <string>

#include "autoupdate/common/IniFile.h"

class CAutoUpdIni : public CIniFile {
 public:
  // The settings in their stored order; each is the registry value's name.
  enum ESetting {
    kSoftwareName,
    kVersionInfoPath,
    kVersionRegistryName,
    kAutoCheck,
    kInstallOption,
    kProxyServer,
    kFtpServer,
    kHttpUrl,
    kUserName,
    kPassword,
    kUpdateRootDir,
    kVersionIniFilename,
    kProtocol,
    kSettingCount
  };

  const std::string& Get(ESetting setting) const { return m_settings[setting]; }
  // Keeps at most 259 characters.
  void Set(ESetting setting, const std::string& value);

#define CALVORIX_AUTOUPD_SETTING(Name, Index)                 \
  std::string Get##Name() const { return m_settings[Index]; } \
  void Set##Name(const std::string& value) { Set(Index, value); }
  CALVORIX_AUTOUPD_SETTING(SoftwareName, kSoftwareName)
  CALVORIX_AUTOUPD_SETTING(VersionInfoPath, kVersionInfoPath)
  CALVORIX_AUTOUPD_SETTING(VersionRegistryName, kVersionRegistryName)
  CALVORIX_AUTOUPD_SETTING(AutoCheck, kAutoCheck)
  CALVORIX_AUTOUPD_SETTING(InstallOption, kInstallOption)
  CALVORIX_AUTOUPD_SETTING(ProxyServer, kProxyServer)
  CALVORIX_AUTOUPD_SETTING(FtpServer, kFtpServer)
  CALVORIX_AUTOUPD_SETTING(HttpUrl, kHttpUrl)
  CALVORIX_AUTOUPD_SETTING(UserName, kUserName)
  CALVORIX_AUTOUPD_SETTING(Password, kPassword)
  CALVORIX_AUTOUPD_SETTING(UpdateRootDir, kUpdateRootDir)
  CALVORIX_AUTOUPD_SETTING(VersionIniFilename, kVersionIniFilename)
  CALVORIX_AUTOUPD_SETTING(Protocol, kProtocol)
#undef CALVORIX_AUTOUPD_SETTING

  // Whether a setting equals one of the settings' words ("Yes", "Install",
  // "http" ...), without regard to case.
  bool Is(ESetting setting, const char* word) const;

 protected:
  bool LoadFromKey(HKEY key) override;
  bool SaveToKey(HKEY key) override;

 private:
  std::array<std::string, kSettingCount> m_settings;
};
