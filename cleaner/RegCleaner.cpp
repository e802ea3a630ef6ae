// The registry cleaner object: its settings, the start rules and the
// operations of INQ2RegCleaner (see RegCleaner.h); the worker's steps are
// in RegCleanerWorker.cpp.
#include "cleaner/RegCleaner.h"

#include "cleaner/AdministratorsFile.h"
#include "cleaner/CategoryScope.h"
#include "cleaner/CleanerModule.h"
#include "common/access/CallerAccess.h"
#include "common/localdb/LocalDatabase.h"
#include "common/settings/AgentSettingsRecord.h"
#include "common/settings/ProductKey.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

// A drive path ("C:\...") the registry editor and the cleaner's writers may
// be handed.
bool IsDrivePath(const std::u16string& path) {
  // The length is tested before the characters are indexed. "C:\" alone is refused because it has
  // only three characters, and "\\server\share" because its second character is not a colon.
  return IsAcceptablePath(path) && path.size() > 3 && path[1] == u':' && path[2] == u'\\';
}

// A file path strictly below the product's data folder, without empty,
// "." or ".." steps, without forward slashes and without a link on the way
// from the folder: the only place the cleaner, running as LocalSystem,
// writes a backup that a caller names.
bool IsBelowProductDataFolder(const std::u16string& path) {
  // Forward slashes are refused up front because the tests below look for backslashes only.
  if (!IsDrivePath(path) || path.find(u'/') != std::u16string::npos) return false;
  const std::u16string folder = nq2utils::GetProductDataFolder();
  // At least one character must follow the separator. This tests only that a backslash stands
  // where the folder's name would end, not that the text before it is the folder's.
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != u'\\') return false;
  // The search starts at the separator itself, so a doubled backslash directly after the folder is
  // caught too. A trailing backslash would name a folder, not a file.
  if (path.back() == u'\\' || path.find(u"\\\\", folder.size()) != std::u16string::npos) return false;
  return win::fs::LiesWithinWithoutLinks(folder, path);
}

// The settings record; a missing product key or value gives the defaults.
HRESULT LoadSettingsRecord(AgentSettingsRecord& record) {
  // S_FALSE passes FAILED(), so callers carry on with the record as it stands; other errors reach
  // them unchanged.
  const HRESULT hr = record.Load();
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return S_FALSE;
  return hr;
}

// An empty text gives a zero-length BSTR and S_OK, not a null pointer. The caller owns the string
// and frees it with SysFreeString.
HRESULT CopyText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

CKvRegCleaner::CKvRegCleaner() : CToolObject(CToolWorker::Options{false, false}) {}

// A missing key or value is no error: m_options keeps its initial value and the object is still
// created. put_CleanOptions writes the value read here.
HRESULT CKvRegCleaner::FinalConstruct() {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) == ERROR_SUCCESS) {
    DWORD value = 0;
    if (win::registry::ReadDword(key.Get(), u"KvCleanerOptions", value) == ERROR_SUCCESS) m_options = value;
  }
  return S_OK;
}

// Asking for the path also creates its folders. The loop cuts the path at each backslash from
// "\Ostrel" on: for "C:\ProgramData\Ostrel\Calvorix\2.0" it makes "C:\ProgramData",
// "C:\ProgramData\Ostrel" and "C:\ProgramData\Ostrel\Calvorix", and the call after it makes the
// full path. Results are ignored because a folder that already exists also makes CreateDirectoryW
// fail. An empty folder gives an empty path.
std::u16string CKvRegCleaner::DefaultRollbackFilePath() {
  const std::u16string folder = nq2utils::GetProductDataFolder();
  if (folder.empty()) return folder;
  // "Ostrel", "Ostrel\Calvorix" and "Ostrel\Calvorix\2.0" below the common
  // application-data folder, each made when missing.
  for (std::size_t end = folder.find(u"\\Ostrel"); end != std::u16string::npos; end = folder.find(u'\\', end + 1))
    CreateDirectoryW(folder.substr(0, end).c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + u"\\cleaner_rollback.bin";
}

// The stored path wins. An unreadable record or an empty path in it falls back to the default, and
// only then are the default's folders created.
std::u16string CKvRegCleaner::RollbackFilePath() {
  AgentSettingsRecord record;
  if (FAILED(LoadSettingsRecord(record))) return DefaultRollbackFilePath();
  const std::u16string path = record.GetRollbackPath();
  return path.empty() ? DefaultRollbackFilePath() : path;
}

// The busy status an operation starts under (an analysis followed by a
// clean-up moves on to cleaning itself).
LONG CKvRegCleaner::StartingBusyStatus(LONG operation) {
  // The default branch covers both kOperationAnalyze and kOperationAnalyzeAndClean, since the
  // latter begins with its analysis.
  switch (operation) {
    case kOperationClean:
      return kBusyCleaning;
    case kOperationRollBack:
    case kOperationRestore:
      return kBusyRestoring;
    case kOperationBackUp:
      return kBusyBackingUp;
    default:
      return kBusyAnalyzing;
  }
}

// Common end of every operation that starts a run. With when_idle set, the worker's StartWhenIdle
// is used and op_priority is ignored, which is why those callers pass 0.
HRESULT CKvRegCleaner::StartRun(LONG op_priority, RunInput input, bool when_idle) {
  // Read before input is moved from below.
  const LONG busy = StartingBusyStatus(input.operation);
  // RunInput owns its advice through a unique_ptr and cannot be copied. Holding it in a shared_ptr
  // keeps the body copyable, and the input lives as long as the last copy of the body.
  auto run = std::make_shared<RunInput>(std::move(input));
  auto body = [this, run] { WorkerMain(*run); };
  return when_idle ? m_worker.StartWhenIdle(busy, body) : m_worker.Start(op_priority, busy, body);
}

// The caller check comes first here, as in each method that starts or stops a run or stores a
// setting, so a refused caller changes nothing. The reading methods do not make it.
HRESULT CKvRegCleaner::Analyze(LONG op_priority) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  RunInput input;
  input.operation = kOperationAnalyze;
  return StartRun(op_priority, std::move(input), false);
}

// Differs from Analyze only in the operation. No selection comes from the client, so the filtering
// that Fix does has no place here.
HRESULT CKvRegCleaner::AnalyzeAndFix(LONG op_priority) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  RunInput input;
  input.operation = kOperationAnalyzeAndClean;
  return StartRun(op_priority, std::move(input), false);
}

// Order matters: the selection is parsed, cut down to the category scope, then cut down to issues
// of the last advice, all before the run starts. If a client sends five issues and two are not in
// the last advice, the run gets three. The number dropped is not reported, and a selection left
// empty still starts a run.
HRESULT CKvRegCleaner::Fix(BSTR serialized_advice, LONG op_priority) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  // A selection that does not parse starts nothing and stops nothing.
  RunInput input;
  input.operation = kOperationClean;
  input.advice = std::make_unique<CRegCleanerAdvice>();
  // Every parse failure is answered with E_FAIL, whatever the parser returned.
  if (FAILED(CRegCleanerAdvice::FromBstr(serialized_advice, *input.advice))) return E_FAIL;
  KeepIssuesInCategoryScope(*input.advice);
  CKvCleanerModule::Instance().KeepIssuesOfLastAdvice(*input.advice);
  return StartRun(op_priority, std::move(input), false);
}

// Takes no path from the caller, so there is nothing to validate before the run.
HRESULT CKvRegCleaner::RollBack() {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  RunInput input;
  input.operation = kOperationRollBack;
  return StartRun(0, std::move(input), true);
}

// The two paths have different rules: the file must lie below the product's data folder, while the
// registry path may be empty and is otherwise only checked with IsAcceptablePath. Both checks come
// before StartRun, so a bad argument never reaches the worker.
HRESULT CKvRegCleaner::BackUp(BSTR regpath_from, BSTR filepath_to) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  RunInput input;
  input.operation = kOperationBackUp;
  input.registry_path = win::TextOf(regpath_from);
  input.file_path = win::TextOf(filepath_to);
  // Both become quoted arguments of the registry editor's command line.
  if (!IsBelowProductDataFolder(input.file_path)) return E_INVALIDARG;
  if (!input.registry_path.empty() && !IsAcceptablePath(input.registry_path)) return E_INVALIDARG;
  return StartRun(0, std::move(input), true);
}

HRESULT CKvRegCleaner::Restore(BSTR filepath_from) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  RunInput input;
  input.operation = kOperationRestore;
  input.file_path = win::TextOf(filepath_from);
  // Refuses network paths, relative paths and a bare "C:\" before a run is started.
  if (!IsDrivePath(input.file_path)) return E_INVALIDARG;
  return StartRun(0, std::move(input), true);
}

HRESULT CKvRegCleaner::Stop(LONG op_priority) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  return m_worker.Stop(op_priority);
}

// The advice is kept by CKvCleanerModule, which has its own lock, so the worker's lock is not
// taken here.
HRESULT CKvRegCleaner::GetAdvice(BSTR* serialized_data) {
  if (!serialized_data) return E_POINTER;
  return CKvCleanerModule::Instance().SerializeAdvice(serialized_data);
}

HRESULT CKvRegCleaner::GetResults(BSTR* serialized_data) {
  if (!serialized_data) return E_POINTER;
  return CKvCleanerModule::Instance().SerializeResults(serialized_data);
}

HRESULT CKvRegCleaner::Subscribe(BSTR computer_name, BSTR connection_id) {
  return CKvCleanerModule::Instance().Subscribe(win::TextOf(computer_name), win::TextOf(connection_id));
}

HRESULT CKvRegCleaner::UnSubscribe(BSTR computer_name, BSTR connection_id) {
  CKvCleanerModule::Instance().UnSubscribe(win::TextOf(computer_name), win::TextOf(connection_id));
  return S_OK;
}

HRESULT CKvRegCleaner::get_BusyStatus(LONG* status_flags) {
  if (!status_flags) return E_POINTER;
  // BusyStatus is read under the worker's lock, so callers of m_worker.BusyStatus must hold it.
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  *status_flags = m_worker.BusyStatus();
  return S_OK;
}

// Tests only that something exists at the path, not that its content can be restored.
HRESULT CKvRegCleaner::IsRollBackAvailable(VARIANT_BOOL* is_available) {
  if (!is_available) return E_POINTER;
  // Worked out before the lock is taken, so that reading the settings and perhaps creating folders
  // does not hold up the worker.
  const std::u16string path = RollbackFilePath();
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  *is_available = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CKvRegCleaner::get_CleanOptions(LONG* options) {
  if (!options) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  *options = static_cast<LONG>(m_options);
  return S_OK;
}

// The lock is held through the registry write as well. Otherwise two calls at once could leave one
// caller's options in m_options and the other's in the registry.
HRESULT CKvRegCleaner::put_CleanOptions(LONG options) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_options = static_cast<DWORD>(options);
  win::UniqueKey key;
  // Opens the product key, or creates it when missing, so options can be stored before any other
  // setting exists.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, key.Put(), nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const DWORD value = static_cast<DWORD>(options);
  status =
      RegSetValueExW(key.Get(), u"KvCleanerOptions", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// Gives the path in effect: the default when none is stored, so a client cannot tell from the
// answer which of the two it got.
HRESULT CKvRegCleaner::get_BackupPath(BSTR* file_path) {
  if (!file_path) return E_POINTER;
  return CopyText(RollbackFilePath(), file_path);
}

// The whole record is loaded, one field changed and the record saved, so the other settings keep
// their values. A missing record is no obstacle, because LoadSettingsRecord answers S_FALSE for
// it. The path is checked before anything is read or written.
HRESULT CKvRegCleaner::put_BackupPath(BSTR file_path) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string path = win::TextOf(file_path);
  // Empty goes back to the default path.
  if (!path.empty() && !IsBelowProductDataFolder(path)) return E_INVALIDARG;
  AgentSettingsRecord record;
  HRESULT hr = LoadSettingsRecord(record);
  if (FAILED(hr)) return hr;
  record.SetRollbackPath(path);
  win::UniqueKey key;
  // The handle is not passed on. The call makes sure the product key exists before the record is
  // saved, and ends with its error if the key cannot be opened for writing.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_READ | KEY_SET_VALUE, nullptr, key.Put(), nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  return SaveAgentSettingsRecord(record);
}

// Ignores any stored path, and like every use of the default it creates the missing folders.
HRESULT CKvRegCleaner::get_DefaultBackupPath(BSTR* file_path) {
  if (!file_path) return E_POINTER;
  return CopyText(DefaultRollbackFilePath(), file_path);
}
