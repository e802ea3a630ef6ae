// The temporary-file and recycle-bin cleaner object (see TempRecycleClean.h).
#include "state/space/TempRecycleClean.h"

#include "common/access/CallerAccess.h"
#include "common/toolframe/LastRun.h"
#include "common/toolframe/StateToolNotifications.h"
#include "state/base/SpaceRegistry.h"
#include "state/base/TempFolders.h"
#include "state/space/FreeSpaceStatistics.h"
#include "state/space/TempCleanScope.h"
#include "win/errors.h"
#include "win/identity.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

HRESULT NewBstr(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Whether this process can take the account's file access for the pass
// (it can for its own account, and as the administrator for any).
bool CanActFor(unsigned uid) { return win::CFileSystemIdentity(uid).Active(); }

}  // namespace

HRESULT CTempRecycleClean::ReadTempFolderList(std::vector<std::u16string>& folders) {
  win::UniqueKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kToolSettingsKey, KEY_READ)) return HRESULT_FROM_WIN32(status);
  std::u16string text;
  const LSTATUS status = win::registry::ReadString(key.Get(), u"TempDirs", text);
  if (status == ERROR_FILE_NOT_FOUND) {
    folders = GetDefaultTempFolders();
    return S_OK;
  }
  if (status) return HRESULT_FROM_WIN32(status);
  SplitToList(text, u"|", folders);
  return S_OK;
}

HRESULT CTempRecycleClean::PrepareStart(TempRecyclePassInput& input, bool with_folders) {
  input.caller_uid = CallerAccount();
  if (!CanActFor(input.caller_uid)) return E_ACCESSDENIED;
  {
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    input.drives = m_drives;
    input.options = m_options;
  }
  if (!with_folders) return S_OK;
  if (HRESULT hr = CheckLocalDriveRoots(input.drives); FAILED(hr)) return hr;
  std::vector<std::u16string> folders;
  if (HRESULT hr = ReadTempFolderList(folders); FAILED(hr)) return hr;
  // A value written before the list was checked never carries a pass to a
  // drive root or a system folder.
  input.temp_folders = AcceptableTempFolders(folders);
  return S_OK;
}

HRESULT CTempRecycleClean::Analyze(LONG op_priority) {
  TempRecyclePassInput input;
  if (HRESULT hr = PrepareStart(input, true); FAILED(hr)) return hr;
  return m_worker.Start(op_priority, kBusyAnalyzing, [this, input] { AnalyzePass(*this, input); });
}

HRESULT CTempRecycleClean::AnalyzeAndFix(LONG op_priority) {
  TempRecyclePassInput input;
  if (HRESULT hr = PrepareStart(input, true); FAILED(hr)) return hr;
  return m_worker.Start(op_priority, kBusyCleaning, [this, input] { AnalyzeAndCleanPass(*this, input); });
}

HRESULT CTempRecycleClean::Fix(BSTR serialized_advice, LONG op_priority) {
  TempRecyclePassInput input;
  if (!serialized_advice) return E_INVALIDARG;
  if (HRESULT hr = ParseTempRecycleAdvice(reinterpret_cast<const BYTE*>(serialized_advice),
                                          SysStringByteLen(serialized_advice), input.advice);
      FAILED(hr))
    return hr;
  if (HRESULT hr = PrepareStart(input, false); FAILED(hr)) return hr;
  std::vector<std::u16string> folders;
  if (HRESULT hr = ReadTempFolderList(folders); FAILED(hr)) return hr;
  input.temp_folders = AcceptableTempFolders(folders);
  if (HRESULT hr = CheckAdviceScope(input.advice, input.temp_folders); FAILED(hr)) return hr;
  // The cleaner runs as LocalSystem: it deletes only what its own last
  // analysis offered.
  const auto stored_bytes = StoredAdvice();
  std::list<TempDriveAdvice> stored;
  if (!stored_bytes || FAILED(ParseTempRecycleAdvice(stored_bytes->data(), stored_bytes->size(), stored)) ||
      !AdviceWithinStored(input.advice, stored))
    return E_ACCESSDENIED;
  input.comparable_folders = ComparableFolders(input.temp_folders);
  input.drives.clear();
  return m_worker.Start(op_priority, kBusyCleaning, [this, input] { CleanFromAdvicePass(*this, input); });
}

void CTempRecycleClean::SendPhase(LONG phase) { m_subscribers.BroadcastNotification(kStatePhase, phase); }

void CTempRecycleClean::SendStep(LONG percent, const std::u16string& text) {
  m_subscribers.BroadcastTextNotification(kTempCleanText, percent, text);
}

HRESULT CTempRecycleClean::get_Drives(BSTR* drives) {
  if (!drives) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  return NewBstr(JoinStringList(m_drives), drives);
}

HRESULT CTempRecycleClean::put_Drives(BSTR drives) {
  if (HRESULT denied = CheckCallerMayChangeSettings(); FAILED(denied)) return denied;
  std::vector<std::u16string> list;
  SplitToList(win::TextOf(drives), u"|", list);
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_drives = std::move(list);
  return S_OK;
}

HRESULT CTempRecycleClean::get_options(ULONG* options) {
  if (!options) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  *options = m_options;
  return S_OK;
}

HRESULT CTempRecycleClean::put_options(ULONG options) {
  if (HRESULT denied = CheckCallerMayChangeSettings(); FAILED(denied)) return denied;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_options = options;
  return S_OK;
}

HRESULT CTempRecycleClean::get_TempDirectories(BSTR* temp_dirs) {
  if (!temp_dirs) return E_INVALIDARG;
  std::vector<std::u16string> folders;
  if (HRESULT hr = ReadTempFolderList(folders); FAILED(hr)) return hr;
  return NewBstr(JoinStringList(folders), temp_dirs);
}

HRESULT CTempRecycleClean::put_TempDirectories(BSTR temp_dirs) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  std::vector<std::u16string> folders;
  SplitToList(win::TextOf(temp_dirs), u"|", folders);
  if (HRESULT hr = CheckTempFolderList(folders); FAILED(hr)) return hr;
  const std::u16string joined = JoinStringList(folders);
  win::UniqueKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kToolSettingsKey, KEY_WRITE)) return HRESULT_FROM_WIN32(status);
  const LSTATUS status =
      RegSetValueExW(key.Get(), u"TempDirs", 0, REG_SZ, reinterpret_cast<const BYTE*>(joined.c_str()),
                     static_cast<DWORD>((joined.size() + 1) * sizeof(char16_t)));
  return status ? HRESULT_FROM_WIN32(status) : S_OK;
}

HRESULT CTempRecycleClean::GetStatistics(BSTR* serialized_statistics) {
  if (!serialized_statistics) return E_INVALIDARG;
  std::vector<BYTE> answer;
  if (HRESULT hr = ReadReclaimedHistory(answer); FAILED(hr)) return hr;
  *serialized_statistics =
      SysAllocStringByteLen(reinterpret_cast<LPCSTR>(answer.data()), static_cast<UINT>(answer.size()));
  return *serialized_statistics ? S_OK : E_OUTOFMEMORY;
}
