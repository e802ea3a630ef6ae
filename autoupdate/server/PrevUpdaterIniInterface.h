// CPrevUpdaterIniInterface: the update server's settings object. It holds
// the thirteen update settings, each at most 259 ANSI characters, loads
// them whole from a location "HKLM\<key path>\<value name>" (an empty value
// name: the key's values, one per setting) and saves them whole back
// there. Only the registry form is read and written here.
//
// The password is kept apart from the other settings: in the subkey
// "Protected" of the settings key, which only the system and the
// administrators may open, never as the plain value "Password" (a plain
// value left by an older version is read once and removed at the next
// save).
//
// The object writes the machine's settings and may run in a server that
// any account of the machine reaches: every caller loads and reads, but
// only an administrator changes a setting, saves, or reads the password
// (CallerAccess.h). The test is the caller's, whoever started the server,
// and the keys are opened with the caller's rights (win/identity.h).
#pragma once

#include <array>
#include <mutex>
#include <string>

#include "Nq2AutoUpd.h"
#include "win/atl.h"

class CPrevUpdaterIniInterface
    : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CPrevUpdaterIniInterface, INQ2AutoUpdIniInterface>,
                                      win::atl::ISupportErrorInfoImpl<INQ2AutoUpdIniInterface>> {
 public:
  // The settings in their stored order; each is the registry value's name.
  enum ESetting {
    kSoftwareName, kVersionInfoPath, kVersionRegistryName, kAutoCheck, kInstallOption, kProxyServer,
    kFtpServer, kHttpUrl, kUserName, kPassword, kUpdateRootDir, kVersionIniFilename, kProtocol, kSettingCount
  };

  HRESULT STDMETHODCALLTYPE Load(BSTR location) override;
  HRESULT STDMETHODCALLTYPE Save() override;
  HRESULT STDMETHODCALLTYPE get_SoftwareName(BSTR* value) override { return GetText(kSoftwareName, value); }
  HRESULT STDMETHODCALLTYPE put_SoftwareName(BSTR value) override { return PutText(kSoftwareName, value); }
  HRESULT STDMETHODCALLTYPE get_VersionInfoPath(BSTR* value) override { return GetText(kVersionInfoPath, value); }
  HRESULT STDMETHODCALLTYPE put_VersionInfoPath(BSTR value) override { return PutText(kVersionInfoPath, value); }
  HRESULT STDMETHODCALLTYPE get_VersionRegistryName(BSTR* value) override {
    return GetText(kVersionRegistryName, value);
  }
  HRESULT STDMETHODCALLTYPE put_VersionRegistryName(BSTR value) override {
    return PutText(kVersionRegistryName, value);
  }
  HRESULT STDMETHODCALLTYPE get_AutoCheck(VARIANT_BOOL* value) override { return GetChoice(kAutoCheck, "Yes", value); }
  HRESULT STDMETHODCALLTYPE put_AutoCheck(VARIANT_BOOL value) override {
    return PutChoice(kAutoCheck, value ? "Yes" : "No");
  }
  HRESULT STDMETHODCALLTYPE get_InstallOption(VARIANT_BOOL* value) override {
    return GetChoice(kInstallOption, "Install", value);
  }
  HRESULT STDMETHODCALLTYPE put_InstallOption(VARIANT_BOOL value) override {
    return PutChoice(kInstallOption, value ? "Install" : "Notify");
  }
  HRESULT STDMETHODCALLTYPE get_ProxyServer(BSTR* value) override { return GetText(kProxyServer, value); }
  HRESULT STDMETHODCALLTYPE put_ProxyServer(BSTR value) override { return PutText(kProxyServer, value); }
  HRESULT STDMETHODCALLTYPE get_FtpServer(BSTR* value) override { return GetText(kFtpServer, value); }
  HRESULT STDMETHODCALLTYPE put_FtpServer(BSTR value) override { return PutText(kFtpServer, value); }
  HRESULT STDMETHODCALLTYPE get_UpdateRootDir(BSTR* value) override { return GetText(kUpdateRootDir, value); }
  HRESULT STDMETHODCALLTYPE put_UpdateRootDir(BSTR value) override { return PutText(kUpdateRootDir, value); }
  HRESULT STDMETHODCALLTYPE get_HttpUrl(BSTR* value) override { return GetText(kHttpUrl, value); }
  HRESULT STDMETHODCALLTYPE put_HttpUrl(BSTR value) override { return PutText(kHttpUrl, value); }
  HRESULT STDMETHODCALLTYPE get_UserName(BSTR* value) override { return GetText(kUserName, value); }
  HRESULT STDMETHODCALLTYPE put_UserName(BSTR value) override { return PutText(kUserName, value); }
  HRESULT STDMETHODCALLTYPE get_Password(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Password(BSTR value) override { return PutText(kPassword, value); }
  HRESULT STDMETHODCALLTYPE get_VersionIniFilename(BSTR* value) override {
    return GetText(kVersionIniFilename, value);
  }
  HRESULT STDMETHODCALLTYPE put_VersionIniFilename(BSTR value) override {
    return PutText(kVersionIniFilename, value);
  }
  HRESULT STDMETHODCALLTYPE get_Protocol(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Protocol(LONG value) override { return PutChoice(kProtocol, value ? "http" : "ftp"); }
  HRESULT STDMETHODCALLTYPE get_IniFileName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_IniFileName(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsServer2003(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsServer2003(VARIANT_BOOL) override { return S_OK; }

 private:
  HRESULT GetText(ESetting setting, BSTR* value);
  HRESULT PutText(ESetting setting, BSTR value);
  HRESULT GetChoice(ESetting setting, const char* yes, VARIANT_BOOL* value);
  HRESULT PutChoice(ESetting setting, const char* text);

  std::mutex m_lock;
  std::u16string m_location;
  std::array<std::string, kSettingCount> m_settings;  // ANSI texts
};

// The class factory of NQ2AutoUpdIniInterface: a new object per creation.
IClassFactory* MakePrevUpdaterIniInterfaceFactory();
