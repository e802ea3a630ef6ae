// CPrevUpdaterIniInterface: the update server's settings object over the
// update settings (CAutoUpdIni): it loads them whole from a location
// "HKLM\<key path>\<value name>" and saves them whole back there. Only the
// registry form is read and written here; the settings key must exist.
// The password lives where CAutoUpdIni keeps it, closed to other accounts.
//
// The object writes the machine's settings and may run in a server that
// any account of the machine reaches: every caller loads and reads, but
// only an administrator changes a setting, saves, or reads the password
// (CallerAccess.h). The test is the caller's, whoever started the server,
// and the keys are opened with the caller's rights (win/identity.h).
#pragma once

#include <mutex>
#include <string>

#include "Nq2AutoUpd.h"
#include "autoupdate/common/AutoUpdIni.h"
#include "win/atl.h"

class CPrevUpdaterIniInterface
    : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CPrevUpdaterIniInterface, INQ2AutoUpdIniInterface>,
                                      win::atl::ISupportErrorInfoImpl<INQ2AutoUpdIniInterface>> {
 public:
  using ESetting = CAutoUpdIni::ESetting;

  HRESULT STDMETHODCALLTYPE Load(BSTR location) override;
  HRESULT STDMETHODCALLTYPE Save() override;
  HRESULT STDMETHODCALLTYPE get_SoftwareName(BSTR* value) override {
    return GetText(CAutoUpdIni::kSoftwareName, value);
  }
  HRESULT STDMETHODCALLTYPE put_SoftwareName(BSTR value) override { return PutText(CAutoUpdIni::kSoftwareName, value); }
  HRESULT STDMETHODCALLTYPE get_VersionInfoPath(BSTR* value) override {
    return GetText(CAutoUpdIni::kVersionInfoPath, value);
  }
  HRESULT STDMETHODCALLTYPE put_VersionInfoPath(BSTR value) override {
    return PutText(CAutoUpdIni::kVersionInfoPath, value);
  }
  HRESULT STDMETHODCALLTYPE get_VersionRegistryName(BSTR* value) override {
    return GetText(CAutoUpdIni::kVersionRegistryName, value);
  }
  HRESULT STDMETHODCALLTYPE put_VersionRegistryName(BSTR value) override {
    return PutText(CAutoUpdIni::kVersionRegistryName, value);
  }
  HRESULT STDMETHODCALLTYPE get_AutoCheck(VARIANT_BOOL* value) override {
    return GetChoice(CAutoUpdIni::kAutoCheck, "Yes", value);
  }
  HRESULT STDMETHODCALLTYPE put_AutoCheck(VARIANT_BOOL value) override {
    return PutChoice(CAutoUpdIni::kAutoCheck, value ? "Yes" : "No");
  }
  HRESULT STDMETHODCALLTYPE get_InstallOption(VARIANT_BOOL* value) override {
    return GetChoice(CAutoUpdIni::kInstallOption, "Install", value);
  }
  HRESULT STDMETHODCALLTYPE put_InstallOption(VARIANT_BOOL value) override {
    return PutChoice(CAutoUpdIni::kInstallOption, value ? "Install" : "Notify");
  }
  HRESULT STDMETHODCALLTYPE get_ProxyServer(BSTR* value) override { return GetText(CAutoUpdIni::kProxyServer, value); }
  HRESULT STDMETHODCALLTYPE put_ProxyServer(BSTR value) override { return PutText(CAutoUpdIni::kProxyServer, value); }
  HRESULT STDMETHODCALLTYPE get_FtpServer(BSTR* value) override { return GetText(CAutoUpdIni::kFtpServer, value); }
  HRESULT STDMETHODCALLTYPE put_FtpServer(BSTR value) override { return PutText(CAutoUpdIni::kFtpServer, value); }
  HRESULT STDMETHODCALLTYPE get_UpdateRootDir(BSTR* value) override {
    return GetText(CAutoUpdIni::kUpdateRootDir, value);
  }
  HRESULT STDMETHODCALLTYPE put_UpdateRootDir(BSTR value) override {
    return PutText(CAutoUpdIni::kUpdateRootDir, value);
  }
  HRESULT STDMETHODCALLTYPE get_HttpUrl(BSTR* value) override { return GetText(CAutoUpdIni::kHttpUrl, value); }
  HRESULT STDMETHODCALLTYPE put_HttpUrl(BSTR value) override { return PutText(CAutoUpdIni::kHttpUrl, value); }
  HRESULT STDMETHODCALLTYPE get_UserName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_UserName(BSTR value) override { return PutText(CAutoUpdIni::kUserName, value); }
  HRESULT STDMETHODCALLTYPE get_Password(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Password(BSTR value) override { return PutText(CAutoUpdIni::kPassword, value); }
  HRESULT STDMETHODCALLTYPE get_VersionIniFilename(BSTR* value) override {
    return GetText(CAutoUpdIni::kVersionIniFilename, value);
  }
  HRESULT STDMETHODCALLTYPE put_VersionIniFilename(BSTR value) override {
    return PutText(CAutoUpdIni::kVersionIniFilename, value);
  }
  HRESULT STDMETHODCALLTYPE get_Protocol(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Protocol(LONG value) override {
    return PutChoice(CAutoUpdIni::kProtocol, value ? "http" : "ftp");
  }
  HRESULT STDMETHODCALLTYPE get_IniFileName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_IniFileName(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsServer2003(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsServer2003(VARIANT_BOOL) override { return S_OK; }

 private:
  HRESULT GetText(ESetting setting, BSTR* value);
  HRESULT GetLoginText(ESetting setting, BSTR* value);
  HRESULT PutText(ESetting setting, BSTR value);
  HRESULT GetChoice(ESetting setting, const char* yes, VARIANT_BOOL* value);
  HRESULT PutChoice(ESetting setting, const char* text);

  std::mutex m_lock;
  std::u16string m_location;
  CAutoUpdIni m_settings;
};

// The class factory of NQ2AutoUpdIniInterface: a new object per creation.
IClassFactory* MakePrevUpdaterIniInterfaceFactory();
