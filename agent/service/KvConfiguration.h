// CKvConfiguration: the configuration object (INQ2Configuration), the one
// place of the suite's program-wide options. It keeps nothing itself: each
// property goes, at each call, to where its value lives: the engine's
// configuration object (created in the engine service, saved after a put),
// the agent settings record ("Security"), the update server's settings
// object (loaded for the call, saved after a put), the value
// "WizardOnStart", or a value computed on the spot. A new object is handed
// out at every read of the agent object's Configuration.
//
// Every account reads, except the proxy password, which only an
// administrator reads or writes. A put needs the rights of AgentAccess.h;
// NonAdminUsersFlag, which decides them, only an administrator changes. It
// claims no safety for untrusted callers or data.
#pragma once

#include <mutex>
#include <string>

#include "Nq2Agent.h"
#include "Nq2AutoUpd.h"
#include "common/com/ObjectSafety.h"
#include "win/atl.h"
#include "win/wininet.h"

class CKvConfiguration : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvConfiguration, INQ2Configuration>,
                                                         win::atl::ISupportErrorInfoImpl<INQ2Configuration>,
                                                         CObjectSafetyImpl<CKvConfiguration, kNoSafeOptions>> {
 public:
  HRESULT STDMETHODCALLTYPE get_BootFilesOptimization(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_BootFilesOptimization(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_AutoUpdateUrl(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AutoUpdateUrl(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AutoUpdateInstallFlag(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_AutoUpdateInstallFlag(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_AutoUpdateConfirmInstall(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AutoUpdateConfirmInstall(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_ProxyServerName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_ProxyServerName(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_ProxyUserName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_ProxyUserName(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_ProxyPassword(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_ProxyPassword(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_SchedulesFlag(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_SchedulesFlag(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_PowerManagementFlag(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_PowerManagementFlag(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_NonAdminUsersFlag(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_NonAdminUsersFlag(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_PriorityClass(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_PriorityClass(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_IoThrottling(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IoThrottling(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_FileGroupCount(LONG* value) override;
  HRESULT STDMETHODCALLTYPE get_FileGroupName(LONG index, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_FileGroupName(LONG index, BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_FileGroupMask(LONG index, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_FileGroupMask(LONG index, BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowExternalHardDrives(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalHardDrives(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_AllowFlashDrives(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowFlashDrives(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_LocalDBConnectionString(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_EmailNotificationsFlag(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_EmailNotificationsFlag(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_SMPTServer(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_SMPTServer(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_EmailFrom(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_EmailFrom(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_EmailTo(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_EmailTo(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_VSSMode(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_VSSMode(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_WizardOnStart(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_WizardOnStart(LONG value) override;

 private:
  // The object lock, held for the whole of every call.
  std::recursive_mutex m_lock;
};

// A new configuration object with one reference.
HRESULT CreateKvConfiguration(INQ2Configuration** configuration);

// The update server's settings object, loaded from the agent's update
// settings; the first failing step's HRESULT.
HRESULT OpenUpdateSettings(win::atl::CComPtr<INQ2AutoUpdIniInterface>& settings);

// An update address cracked (Win32 error code, 0 on success): the scheme
// number, host name and path of its canonical form.
DWORD CrackUpdateAddress(const std::u16string& address, int* scheme, std::u16string* host, std::u16string* path,
                         INTERNET_PORT* port);
