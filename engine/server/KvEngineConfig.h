// CKvEngineConfig: the engine's configuration object, one per engine
// process (served through a singleton class factory), which hands the
// global settings to every client as IKvEngineConfig. It keeps one
// CEngineSettings for the life of the process, reloads it from the registry
// when no value was asked for during the last second, and writes it only on
// Save.
#pragma once

#include <mutex>
#include <string>

#include "Nq2Engine.h"
#include "engine/server/EngineSettings.h"
#include "win/atl.h"

class CKvEngineConfig : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvEngineConfig, IKvEngineConfig>,
                                                        win::atl::ISupportErrorInfoImpl<IKvEngineConfig>> {
 public:
  // A creation that failed (a missing product key) is tried again by the
  // next request instead of failing until the engine restarts.
  static constexpr bool kRetryFailedCreation = true;

  CKvEngineConfig() = default;
  // Creation: defaults, then the first load; its failure fails creation.
  HRESULT FinalConstruct() { return InitSettings(); }
  HRESULT InitSettings();

  HRESULT STDMETHODCALLTYPE get_EnableDebug(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_EnableDebug(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_KvManageLayoutIni(EManageLayoutIni* value) override;
  HRESULT STDMETHODCALLTYPE put_KvManageLayoutIni(EManageLayoutIni value) override;
  HRESULT STDMETHODCALLTYPE get_PriorityClass(ULONG* value) override;
  HRESULT STDMETHODCALLTYPE put_PriorityClass(ULONG value) override;
  HRESULT STDMETHODCALLTYPE get_IoThrottling(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_IoThrottling(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_FileGroupCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_FileGroupName(LONG index, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE put_FileGroupName(LONG index, BSTR name) override;
  HRESULT STDMETHODCALLTYPE get_FileGroupMask(LONG index, BSTR* mask) override;
  HRESULT STDMETHODCALLTYPE put_FileGroupMask(LONG index, BSTR mask) override;
  HRESULT STDMETHODCALLTYPE get_AllowExternalHardDrives(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalHardDrives(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_AllowFlashDrives(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowFlashDrives(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_VSSMode(EVSSMode* value) override;
  HRESULT STDMETHODCALLTYPE put_VSSMode(EVSSMode value) override;
  HRESULT STDMETHODCALLTYPE Save() override;

  // The registration script of the class (ProgIDs "Nq2Engine.KvEngineConfig"
  // and ".1", local server under the engine's AppID and type library), for
  // the engine's module to apply with the usual substitutions.
  static std::u16string RegistrationScript();

 private:
  // Reloads the settings when the previous value request lies a second or
  // more back; the time of this request is kept in any case. A put that was
  // not saved yet is kept: the reload waits until Save.
  HRESULT RefreshIfIdle();
  template <typename T, typename Getter>
  HRESULT GetValue(T* out, Getter getter);
  template <typename Setter>
  HRESULT PutValue(Setter setter);

  std::recursive_mutex m_lock;
  CEngineSettings m_settings;
  DWORD m_lastAccess = 0xFFFFFFFF;
  bool m_changed = false;  // a put since the last load or save
};
