// CKvConfiguration (see KvConfiguration.h): the engine, record, registry
// and computed stores. The update settings face is in UpdateSettings.cpp.
#include "agent/service/KvConfiguration.h"

#include "Nq2Engine.h"
#include "common/access/AgentAccess.h"
#include "common/localdb/LocalDatabase.h"
#include "common/settings/AgentSettingsRecord.h"
#include "common/settings/ProductKey.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Every getter refuses a null pointer before it takes the object lock, and every setter checks the
// caller's rights under the lock before it touches a store. Most properties then pass a small
// lambda to WithEngine or WithRecord, which open the store for that one call, run the lambda and,
// for a put, save. Nothing is cached between calls, so a read shows what the store holds at that
// moment. The lock is recursive and belongs to the one object, so it orders calls on that object
// only.
constexpr char16_t kWizardOnStartValue[] = u"WizardOnStart";

// The engine's configuration object for one call: created in the engine
// service, handed to `use`; after a put (`save`) saved.
template <typename Use>
HRESULT WithEngine(bool save, Use use) {
  // The engine object lives in another process and is released when this call returns, so a put
  // that is not saved here would leave nothing to save it later.
  win::atl::CComPtr<IKvEngineConfig> engine;
  HRESULT hr = engine.CoCreateInstance(CLSID_KvEngineConfig, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  hr = use(engine.get());
  // A failed put returns before Save, so a value the engine refused is not saved. A get returns
  // the lambda's own code; a successful put returns Save's.
  if (FAILED(hr) || !save) return hr;
  return engine->Save();
}

// The agent settings record for one call; a put saves the whole record.
template <typename Use>
HRESULT WithRecord(bool save, Use use) {
  // The record is loaded even for a put: the save writes all fields, so a setter working on an
  // unloaded record would overwrite the others with whatever a fresh record holds.
  AgentSettingsRecord record;
  HRESULT hr = record.Load();  // a missing value loads the defaults
  if (FAILED(hr)) return hr;
  // The lambda's result is not looked at. One that can fail has to carry its error out by a
  // captured variable, as GetRecordText does.
  use(record);
  return save ? SaveAgentSettingsRecord(record) : S_OK;
}

// Hands the caller a new BSTR, to be freed with SysFreeString. The length is passed explicitly, so
// an empty text becomes an allocated empty string rather than null, and a null result can only
// mean that memory ran out.
HRESULT CopyText(const std::u16string& text, BSTR* value) {
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

// VARIANT_TRUE is -1, so a stored 1 has to be mapped; merely cast, it would fail a caller's
// comparison with VARIANT_TRUE.
VARIANT_BOOL AsVariantBool(LONG stored) { return stored ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

HRESULT CreateKvConfiguration(INQ2Configuration** configuration) {
  // The cast hides the pointer's type from the compiler, so the interface ID and the parameter's
  // type must be changed together.
  return win::atl::CComObject<CKvConfiguration>::CreateInstance(IID_INQ2Configuration,
                                                                reinterpret_cast<void**>(configuration));
}

// ---------------------------------------------------------------- engine store

HRESULT CKvConfiguration::get_BootFilesOptimization(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithEngine(false, [&](IKvEngineConfig* engine) {
    // The engine writes its own enum type, so the value passes through a local. The caller's
    // variable is written only on success and keeps its old content when the engine fails.
    EManageLayoutIni stored{};
    HRESULT hr = engine->get_KvManageLayoutIni(&stored);
    if (SUCCEEDED(hr)) *value = static_cast<LONG>(stored);
    return hr;
  });
}

HRESULT CKvConfiguration::put_BootFilesOptimization(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Checked before WithEngine, so a refused caller does not even cause the engine object to be
  // created.
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return WithEngine(true, [&](IKvEngineConfig* engine) {
    // The number is passed on without a range check here; an error from the engine comes back as
    // this call's result and skips the save.
    return engine->put_KvManageLayoutIni(static_cast<EManageLayoutIni>(value));
  });
}

HRESULT CKvConfiguration::get_PriorityClass(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithEngine(false, [&](IKvEngineConfig* engine) {
    ULONG stored = 0;
    HRESULT hr = engine->get_PriorityClass(&stored);
    // LONG and ULONG are both 32 bits wide, so the casts keep the bits: a put of -1 reaches the
    // engine as 0xFFFFFFFF and, stored so, reads back as -1.
    if (SUCCEEDED(hr)) *value = static_cast<LONG>(stored);
    return hr;
  });
}

HRESULT CKvConfiguration::put_PriorityClass(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return WithEngine(true,
                    [&](IKvEngineConfig* engine) { return engine->put_PriorityClass(static_cast<ULONG>(value)); });
}

HRESULT CKvConfiguration::get_VSSMode(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithEngine(false, [&](IKvEngineConfig* engine) {
    EVSSMode stored{};
    HRESULT hr = engine->get_VSSMode(&stored);
    if (SUCCEEDED(hr)) *value = static_cast<LONG>(stored);
    return hr;
  });
}

HRESULT CKvConfiguration::put_VSSMode(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return WithEngine(true, [&](IKvEngineConfig* engine) { return engine->put_VSSMode(static_cast<EVSSMode>(value)); });
}

namespace {

// The engine's yes-or-no settings: stored 0 or 1, read as VARIANT_BOOL.
using EngineFlagGetter = HRESULT (STDMETHODCALLTYPE IKvEngineConfig::*)(LONG*);
using EngineFlagSetter = HRESULT (STDMETHODCALLTYPE IKvEngineConfig::*)(LONG);

// Shared body of the yes-or-no getters. The caller must have checked the pointer and hold the
// object lock, as neither is done here.
HRESULT GetEngineFlag(EngineFlagGetter getter, VARIANT_BOOL* value) {
  return WithEngine(false, [&](IKvEngineConfig* engine) {
    LONG stored = 0;
    // The member pointer names a virtual method, so the call still goes through the object's own
    // table, here that of the proxy to the engine's process.
    HRESULT hr = (engine->*getter)(&stored);
    if (SUCCEEDED(hr)) *value = AsVariantBool(stored);
    return hr;
  });
}

HRESULT PutEngineFlag(EngineFlagSetter setter, VARIANT_BOOL value) {
  // Reduces any non-zero value to 1, so VARIANT_TRUE (-1) is stored as 1 and read back as -1 by
  // GetEngineFlag.
  return WithEngine(true, [&](IKvEngineConfig* engine) { return (engine->*setter)(value ? 1 : 0); });
}

}  // namespace

HRESULT CKvConfiguration::get_IoThrottling(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return GetEngineFlag(&IKvEngineConfig::get_IoThrottling, value);
}

HRESULT CKvConfiguration::put_IoThrottling(VARIANT_BOOL value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return PutEngineFlag(&IKvEngineConfig::put_IoThrottling, value);
}

HRESULT CKvConfiguration::get_AllowExternalHardDrives(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return GetEngineFlag(&IKvEngineConfig::get_AllowExternalHardDrives, value);
}

HRESULT CKvConfiguration::put_AllowExternalHardDrives(VARIANT_BOOL value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return PutEngineFlag(&IKvEngineConfig::put_AllowExternalHardDrives, value);
}

HRESULT CKvConfiguration::get_AllowFlashDrives(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return GetEngineFlag(&IKvEngineConfig::get_AllowFlashDrives, value);
}

HRESULT CKvConfiguration::put_AllowFlashDrives(VARIANT_BOOL value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return PutEngineFlag(&IKvEngineConfig::put_AllowFlashDrives, value);
}

HRESULT CKvConfiguration::get_FileGroupCount(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The types agree, so the engine writes straight into the caller's variable, without the local
  // used for the enum and flag properties.
  return WithEngine(false, [&](IKvEngineConfig* engine) { return engine->get_FileGroupCount(value); });
}

HRESULT CKvConfiguration::get_FileGroupName(LONG index, BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The index is left for the engine to judge. The string it returns passes to the caller, who
  // frees it.
  return WithEngine(false, [&](IKvEngineConfig* engine) { return engine->get_FileGroupName(index, value); });
}

HRESULT CKvConfiguration::put_FileGroupName(LONG index, BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  // Name and mask are separate puts, each with its own engine object and save. Changing both takes
  // two calls, and between them the group has its new name with its old mask.
  return WithEngine(true, [&](IKvEngineConfig* engine) { return engine->put_FileGroupName(index, value); });
}

HRESULT CKvConfiguration::get_FileGroupMask(LONG index, BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithEngine(false, [&](IKvEngineConfig* engine) { return engine->get_FileGroupMask(index, value); });
}

HRESULT CKvConfiguration::put_FileGroupMask(LONG index, BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return WithEngine(true, [&](IKvEngineConfig* engine) { return engine->put_FileGroupMask(index, value); });
}

// ---------------------------------------------------------------- record store

HRESULT CKvConfiguration::get_SchedulesFlag(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Runs only after a successful load, so a failed one leaves the caller's variable as it was.
  return WithRecord(false, [&](AgentSettingsRecord& r) { *value = static_cast<LONG>(r.GetSchedulesFlag()); });
}

HRESULT CKvConfiguration::put_SchedulesFlag(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return WithRecord(true, [&](AgentSettingsRecord& r) { r.SetSchedulesFlag(static_cast<uint32_t>(value)); });
}

HRESULT CKvConfiguration::get_PowerManagementFlag(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithRecord(false, [&](AgentSettingsRecord& r) { *value = static_cast<LONG>(r.GetPowerManagementFlag()); });
}

HRESULT CKvConfiguration::put_PowerManagementFlag(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  // CHiddenWnd loads the record afresh at each change of the power source, so a value saved here
  // counts from the next change on, without a restart.
  return WithRecord(true, [&](AgentSettingsRecord& r) { r.SetPowerManagementFlag(static_cast<uint32_t>(value)); });
}

// Stored 0 reads as bit value 1 (non-administrators may use the agent),
// stored 1 as bit value 2 (administrators only), anything else as 0.
HRESULT CKvConfiguration::get_NonAdminUsersFlag(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithRecord(false, [&](AgentSettingsRecord& r) {
    const uint32_t stored = r.GetNonAdminUsersFlag();
    *value = stored == 0 ? 1 : stored == 1 ? 2 : 0;
  });
}

// Takes the bit values that the getter gives out and stores the matching number: 1 is stored as 0
// and reads back as 1, 2 is stored as 1 and reads back as 2.
HRESULT CKvConfiguration::put_NonAdminUsersFlag(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Who may use the agent is the administrators' choice alone.
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  return WithRecord(true, [&](AgentSettingsRecord& r) {
    // Bit 1 wins when both are set, so 3 stores 0. With neither bit, as for 0 or 4, the field
    // keeps its value, though the record is still saved; writing back a 0 that was read therefore
    // changes nothing.
    if (value & 1)
      r.SetNonAdminUsersFlag(0);
    else if (value & 2)
      r.SetNonAdminUsersFlag(1);
  });
}

HRESULT CKvConfiguration::get_EmailNotificationsFlag(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithRecord(false, [&](AgentSettingsRecord& r) { *value = static_cast<LONG>(r.GetEmailNotificationsFlag()); });
}

HRESULT CKvConfiguration::put_EmailNotificationsFlag(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return WithRecord(true, [&](AgentSettingsRecord& r) { r.SetEmailNotificationsFlag(static_cast<uint32_t>(value)); });
}

namespace {

using RecordTextGetter = std::u16string (AgentSettingsRecord::*)() const;
using RecordTextSetter = void (AgentSettingsRecord::*)(const std::u16string&);

// Reads one text field through the given accessor. Two things can fail, the load and the copy, and
// WithRecord reports only the first, so the copy's result is kept apart; a load error takes
// precedence.
HRESULT GetRecordText(RecordTextGetter getter, BSTR* value) {
  HRESULT copied = S_OK;
  HRESULT hr = WithRecord(false, [&](AgentSettingsRecord& r) { copied = CopyText((r.*getter)(), value); });
  return FAILED(hr) ? hr : copied;
}

// The text is copied into a string of its own for the setter, so the caller keeps ownership of the
// BSTR.
HRESULT PutRecordText(RecordTextSetter setter, BSTR value) {
  return WithRecord(true, [&](AgentSettingsRecord& r) { (r.*setter)(std::u16string(win::WideView(value))); });
}

}  // namespace

HRESULT CKvConfiguration::get_SMPTServer(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return GetRecordText(&AgentSettingsRecord::GetSmtpServer, value);
}

HRESULT CKvConfiguration::put_SMPTServer(BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return PutRecordText(&AgentSettingsRecord::SetSmtpServer, value);
}

HRESULT CKvConfiguration::get_EmailFrom(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return GetRecordText(&AgentSettingsRecord::GetEmailFrom, value);
}

HRESULT CKvConfiguration::put_EmailFrom(BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return PutRecordText(&AgentSettingsRecord::SetEmailFrom, value);
}

HRESULT CKvConfiguration::get_EmailTo(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return GetRecordText(&AgentSettingsRecord::GetEmailTo, value);
}

HRESULT CKvConfiguration::put_EmailTo(BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return PutRecordText(&AgentSettingsRecord::SetEmailTo, value);
}

// ---------------------------------------------------------------- registry and computed

HRESULT CKvConfiguration::get_WizardOnStart(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  *value = 0;
  win::UniqueKey key;
  // S_FALSE is a success code: a caller testing with SUCCEEDED goes on with the 0 set above, and
  // only a comparison with S_OK tells that the key could not be opened.
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return S_FALSE;
  DWORD stored = 0;
  // A missing value is no error: the result stays 0 with S_OK, just as if 0 were stored.
  if (win::registry::ReadDword(key.Get(), kWizardOnStartValue, stored) == ERROR_SUCCESS)
    *value = static_cast<LONG>(stored);
  return S_OK;
}

HRESULT CKvConfiguration::put_WizardOnStart(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  win::UniqueKey key;
  // Nothing is written in this case, and S_FALSE still passes SUCCEEDED; a caller who needs to
  // know must compare with S_OK.
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE) != ERROR_SUCCESS) return S_FALSE;
  const DWORD stored = static_cast<DWORD>(value);
  RegSetValueExW(key.Get(), kWizardOnStartValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), sizeof stored);
  return S_OK;
}

HRESULT CKvConfiguration::get_LocalDBConnectionString(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The same string with which LocalDbLog.cpp opens the database, worked out anew at each call.
  return CopyText(nq2utils::GetLocalDbConnectionString(), value);
}
