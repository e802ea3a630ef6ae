// CDriveManager (see DriveManager.h): the may-start rule, the runs, stop,
// the end of a run and the queries forwarded to the service module.
#include "engine/drives/DriveManager.h"

#include <algorithm>

#include "common/access/CallerAccess.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/settings/AgentSettingsRecord.h"
#include "common/text/StringSplit.h"
#include "common/translation/FormatArg.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/EngineServiceModule.h"
#include "engine/server/OperationFileList.h"
#include "engine/server/ProgressRelay.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/time.h"

namespace {

// Event id of the entry CheckMayStart logs when it refuses a start for lack of AC power.
constexpr int kAcPowerEventId = 0x40000010;
// WaitForVolume probes once more than this count and sleeps only between probes: 21 probes, 20
// sleeps of 100 ms, so a volume that stays away costs at least 2 seconds.
constexpr int kWaitForVolumeRetries = 20;
constexpr DWORD kWaitForVolumeStepMs = 100;

using win::TextOf;

// Reads the name under which runs are recorded and looked up. On failure `volume` keeps its old
// value, so callers return the error before using it.
HRESULT ReadVolumeGuid(IDrive* drive, std::u16string& volume) {
  win::atl::CComBSTR guid;
  HRESULT hr = drive->get_VolumeGuid(&guid);
  if (SUCCEEDED(hr)) volume = guid.str();
  return hr;
}

// May be null, so each use in this file tests the pointer first and skips the notification when
// there is none.
IVolumeOpMonitor* Monitor() { return GetEngineVolumeOpMonitor(); }

// A started notification is paired with one NotifyFinished: from StartRequest if the run can't be
// launched, from UpdateDriveStatus at a reported end, or from FinishUnreportedRun otherwise.
void NotifyStarted(const std::u16string& volume) {
  if (IVolumeOpMonitor* monitor = Monitor()) monitor->OperationStarted(win::atl::CComBSTR(volume));
}

void NotifyFinished(const std::u16string& volume) {
  if (IVolumeOpMonitor* monitor = Monitor()) monitor->OperationFinished(win::atl::CComBSTR(volume));
}

// The creation result is dropped and a failure shows as a null pointer, which callers must test.
// The standard table is one per process, so a cookie registered through one returned pointer is
// valid through another.
win::atl::CComPtr<IGlobalInterfaceTable> GlobalTable() {
  win::atl::CComPtr<IGlobalInterfaceTable> table;
  table.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER);
  return table;
}

// The operation code and class of a strategy; false for an unknown one.
bool StrategyOperation(int strategy, int* code, const CLSID** operation_class) {
  // An unknown strategy leaves both outputs untouched; DefragOnline turns the false into
  // E_INVALIDARG.
  switch (strategy) {
    case DefragStrategy_Stratify:
      *code = Operation_DefragStratify;
      *operation_class = &CLSID_Stratify;
      return true;
    case DefragStrategy_DefragOnly:
      *code = Operation_DefragOnly;
      *operation_class = &CLSID_DefragOnly;
      return true;
    case DefragStrategy_ConsolidateFreeSpace:
      *code = Operation_ConsolidateFreeSpace;
      *operation_class = &CLSID_ConsolidateFreeSpace;
      return true;
    default:
      return false;
  }
}

// Packs raw bytes into a BSTR by byte length, so zero bytes inside the data survive. A reader must
// take the size from the byte length, not from a terminator. No bytes give an empty BSTR and S_OK.
HRESULT BytesToBstr(const std::vector<BYTE>& bytes, BSTR* out) {
  *out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes.data()), static_cast<UINT>(bytes.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

std::atomic<std::uint32_t> BiosBeyond8GB{0};

bool WaitForVolume(const std::u16string& volume) {
  // GetVolumeInformationW wants a root path with a final backslash, while volume names are kept
  // here without one.
  const std::u16string root = volume + u"\\";
  for (int tries = 0; tries <= kWaitForVolumeRetries; ++tries) {
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) return true;
    // No sleep after the last probe, since nothing would be tried after it.
    if (tries < kWaitForVolumeRetries) Sleep(kWaitForVolumeStepMs);
  }
  return false;
}

CDriveManager::CDriveManager() : CTranslatable("Nq2Engine") {}

HRESULT CDriveManager::FinalConstruct() { return StartMonitor(); }

void CDriveManager::FinalRelease() { StopMonitor(); }

// S_FALSE tells the client that error descriptions are offered for IDriveManager alone.
HRESULT CDriveManager::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID_IDriveManager ? S_OK : S_FALSE; }

void CDriveManager::ReportError(const std::u16string& text) { ReportDriveManagerError(IID_IDriveManager, text); }

HRESULT CDriveManager::get_DiskBitmapArraySize(ULONG* size) {
  if (!size) return E_POINTER;
  *size = kDiskBitmapArraySize;
  return S_OK;
}

// ---------------------------------------------------------------- the run records

RunningOperation* CDriveManager::FindRunLocked(const std::u16string& volume) {
  // The caller must hold m_lock, and the returned pointer goes into the vector: it is good only
  // until the lock is released or a record is added or erased.
  for (RunningOperation& run : m_runningOperations)
    if (SameVolume(run.volume, volume)) return &run;
  return nullptr;
}

// Returns a copy, so the caller can read it without the lock, though the run may have ended by
// then. With no run the record is a default one, which Stop recognises by its empty volume.
RunningOperation CDriveManager::FindRunningOperation(const std::u16string& volume) {
  Lock lock(m_lock);
  RunningOperation* run = FindRunLocked(volume);
  return run ? *run : RunningOperation{};
}

// Names of one to three characters compare by first letter only: "n" and "N:\" match. Longer names
// need equal length and equal text without case, so a GUID path with a final backslash differs
// from the same path without it. Two empty names match; an empty and a non-empty one don't.
bool SameVolume(const std::u16string& a, const std::u16string& b) {
  // A drive got by its letter is named "N", "N:" or "N:\\" by its callers
  // and "N:" by its object: all one volume.
  if (!a.empty() && !b.empty() && a.size() <= 3 && b.size() <= 3) return towupper(a[0]) == towupper(b[0]);
  return a.size() == b.size() && (a.empty() || _wcsicmp(a.c_str(), b.c_str()) == 0);
}

// Fetches the run's drive from the global table as a pointer usable in the calling thread's
// apartment. E_INVALIDARG means that no run is recorded for the volume. The lock is recursive, so
// UpdateDriveStatus can call this while holding it.
HRESULT CDriveManager::GetRunningDrive(const std::u16string& volume, IDrive** drive) {
  Lock lock(m_lock);
  RunningOperation* run = FindRunLocked(volume);
  if (!run) return E_INVALIDARG;
  auto table = GlobalTable();
  if (!table) return E_FAIL;
  return table->GetInterfaceFromGlobal(run->driveCookie, IID_IDrive, reinterpret_cast<void**>(drive));
}

HRESULT CDriveManager::GetRunningOperation(const std::u16string& volume, IOperation** operation) {
  Lock lock(m_lock);
  RunningOperation* run = FindRunLocked(volume);
  if (!run) return E_INVALIDARG;
  auto table = GlobalTable();
  if (!table) return E_FAIL;
  return table->GetInterfaceFromGlobal(run->operationCookie, IID_IOperation, reinterpret_cast<void**>(operation));
}

// Only ever raises: a weaker request can't make a run easier to preempt. A volume with no run is
// ignored.
void CDriveManager::RaisePriority(const std::u16string& volume, int priority) {
  Lock lock(m_lock);
  if (RunningOperation* run = FindRunLocked(volume); run && priority > run->priority) run->priority = priority;
}

// The record goes even when a revocation fails: a record kept after its
// run has ended would read the volume busy for good.
void CDriveManager::RemoveRunningOperation(const std::u16string& volume) {
  // Takes no lock of its own, so the caller must hold m_lock. A volume with no record is left
  // alone.
  auto it = std::find_if(m_runningOperations.begin(), m_runningOperations.end(),
                         [&](const RunningOperation& run) { return SameVolume(run.volume, volume); });
  if (it == m_runningOperations.end()) return;
  // Revoking the cookies drops the references that the global table holds on the drive and the
  // operation.
  if (auto table = GlobalTable()) {
    table->RevokeInterfaceFromGlobal(it->driveCookie);
    table->RevokeInterfaceFromGlobal(it->operationCookie);
  }
  // Closing the handle doesn't end the thread, which may well be the one executing this line.
  if (it->thread && it->thread != INVALID_HANDLE_VALUE) CloseHandle(it->thread);
  m_runningOperations.erase(it);
}

// Searches by cookie, not by volume: once this run has reported its end, a newer run may already
// be recorded for the same volume, and a search by name would remove that one.
void CDriveManager::FinishUnreportedRun(DWORD operation_cookie) {
  std::u16string volume;
  {
    Lock lock(m_lock);
    auto it = std::find_if(m_runningOperations.begin(), m_runningOperations.end(),
                           [&](const RunningOperation& run) { return run.operationCookie == operation_cookie; });
    if (it == m_runningOperations.end()) return;  // the run reported its end
    // Copied first, because RemoveRunningOperation erases the record that the iterator points to,
    // and the notifications below still need the name.
    volume = it->volume;
    RemoveRunningOperation(volume);
    RemoveOfflineSnapshot(volume);
  }
  if (IVolumeOpMonitor* monitor = Monitor()) monitor->StatusChanged(win::atl::CComBSTR(volume), Status_Stopped, 100);
  NotifyFinished(volume);
}

// ---------------------------------------------------------------- may start

HRESULT CDriveManager::CheckMayStart(const std::u16string& volume, int code, int priority) {
  // Checked before the run records, so a request without AC power neither raises a running
  // operation's priority nor stops a run. Any answer but S_OK refuses.
  if (CheckAcPower() != S_OK) {
    LogEngineEvent(kEngineEventSuccess, kAcPowerEventId,
                   Translate("Defragmentation is not allowed due to the loss of AC power."));
    return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  }
  {
    // The scope ends before StopAndWait, which must be entered without the lock.
    Lock lock(m_lock);
    RunningOperation* run = FindRunLocked(volume);
    if (!run) return S_OK;
    // The same operation isn't restarted; the running one takes over the higher priority. A run at
    // 1 asked for again at 3 goes on at 3, and the caller gets S_FALSE.
    if (run->operationCode == code) {
      if (priority > run->priority) run->priority = priority;
      return S_FALSE;
    }
    // A different operation needs a strictly higher priority to preempt. Against a run at 2, a
    // request at 2 is refused as busy, while one at 3 goes on to stop it.
    if (run->priority >= priority) return HRESULT_FROM_WIN32(ERROR_BUSY);
  }
  return StopAndWait(volume);
}

// ---------------------------------------------------------------- stop

HRESULT CDriveManager::StopAndWait(const std::u16string& volume) {
  // The calling thread is raised while it stops the run, and each way out puts its old priority
  // back.
  HANDLE self = GetCurrentThread();
  const int old_priority = GetThreadPriority(self);
  SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
  win::atl::CComPtr<IOperation> operation;
  HANDLE wait_on = nullptr;
  {
    Lock lock(m_lock);
    // Failing to get the operation, as when the run has just ended, counts as nothing to stop and
    // gives S_OK.
    if (FAILED(GetRunningOperation(volume, &operation))) {
      SetThreadPriority(self, old_priority);
      return S_OK;
    }
    // The run closes its own handle when it reports its end, possibly while
    // this thread still waits: the wait uses a copy of it.
    RunningOperation* run = FindRunLocked(volume);
    // A run executed on its caller's thread has no handle in its record; it is told to stop but
    // not waited for.
    if (run && run->thread && run->thread != INVALID_HANDLE_VALUE)
      DuplicateHandle(GetCurrentProcess(), run->thread, GetCurrentProcess(), &wait_on, 0, FALSE, DUPLICATE_SAME_ACCESS);
  }
  operation->Stop();
  if (wait_on) {
    // Waits without a time limit for the run's thread to exit, not merely for its end report. A
    // run's own thread must therefore never call this for its own volume, or it would wait for
    // itself.
    WaitForSingleObject(wait_on, INFINITE);
    CloseHandle(wait_on);
  }
  SetThreadPriority(self, old_priority);
  return S_OK;
}

HRESULT CDriveManager::Stop(IDrive* drive, EOperationPriority priority) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (!drive) return E_POINTER;
  std::u16string volume;
  HRESULT hr = ReadVolumeGuid(drive, volume);
  if (FAILED(hr)) return hr;
  const RunningOperation run = FindRunningOperation(volume);
  // Nothing runs on the volume: S_FALSE, a success code.
  if (run.volume.empty()) return S_FALSE;
  // Equal priority is enough to stop a run, unlike in CheckMayStart, where a new operation must
  // exceed it.
  if (priority < run.priority) return HRESULT_FROM_WIN32(ERROR_INVALID_PRIORITY);
  return StopAndWait(volume);
}

HRESULT CDriveManager::StopAll(EOperationPriority priority) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  std::vector<std::u16string> volumes;
  {
    Lock lock(m_lock);
    // Names are collected first because every stopped run removes its record from this vector, and
    // needs the lock to do so. Runs above the given priority are passed over and go on.
    for (const RunningOperation& run : m_runningOperations)
      if (run.priority <= priority) volumes.push_back(run.volume);
  }
  // One volume after another, each waited for. A run that ended in the meantime returns at once.
  for (const std::u16string& volume : volumes) StopAndWait(volume);
  return S_OK;
}

// ---------------------------------------------------------------- runs

HRESULT CDriveManager::RegisterOperation(IDrive* drive, IOperation* operation, int code, int priority,
                                         RunningOperation* record) {
  // Records a run and makes its drive and operation reachable from other threads through cookies.
  // The busy check and the insertion share one lock, so a volume has at most one record.
  auto table = GlobalTable();
  if (!table) return E_FAIL;
  std::u16string volume;
  HRESULT hr = ReadVolumeGuid(drive, volume);
  if (FAILED(hr)) return hr;
  Lock lock(m_lock);
  // Two requests may both have passed the may-start rule; only the first
  // one registers.
  if (FindRunLocked(volume)) return HRESULT_FROM_WIN32(ERROR_BUSY);
  RunningOperation run;
  run.volume = volume;
  run.operationCode = code;
  run.priority = priority;
  run.thread = nullptr;
  hr = table->RegisterInterfaceInGlobal(drive, IID_IDrive, &run.driveCookie);
  if (FAILED(hr)) return hr;
  hr = table->RegisterInterfaceInGlobal(operation, IID_IOperation, &run.operationCookie);
  // Undoes the first registration, which would otherwise keep the drive object referenced with no
  // record left to revoke it.
  if (FAILED(hr)) {
    table->RevokeInterfaceFromGlobal(run.driveCookie);
    return hr;
  }
  m_runningOperations.push_back(run);
  if (m_monitorWake) SetEvent(m_monitorWake);  // a run to throttle now
  *record = run;
  return S_OK;
}

namespace {
struct RunThreadStart {
  CDriveManager* manager;
  ThreadStartParameter parameter;
};
}  // namespace

// The stream serves one unmarshalling: OperationThreadProc consumes it, or RunOperation releases
// it if registration fails.
HRESULT CDriveManager::MarshalDriveManager(IStream** stream) {
  return CoMarshalInterThreadInterfaceInStream(IID_IDriveManager, static_cast<IDriveManager*>(this), stream);
}

HRESULT CDriveManager::RunOperation(IDrive* drive, IOperation* operation, int code, int priority, bool runHere) {
  if (!drive || !operation) return E_POINTER;
  // Prepared before anything is registered, so a failure here leaves no record or stream to undo.
  HRESULT hr = operation->Prepare(drive, kDiskBitmapArraySize);
  if (FAILED(hr)) {
    // The operation's own description is what the client reads.
    win::atl::CComPtr<IErrorInfo> info;
    // Takes the calling thread's error object and clears it; S_FALSE means there was none. Its
    // text is then reported again under this manager's interface.
    HRESULT got = GetErrorInfo(0, &info);
    if (FAILED(got)) return got;
    if (got == S_OK && info) {
      win::atl::CComBSTR description;
      info->GetDescription(&description);
      ReportError(description.str());
    }
    return hr;
  }
  IStream* stream = nullptr;
  hr = MarshalDriveManager(&stream);
  if (FAILED(hr)) return hr;
  RunningOperation run;
  hr = RegisterOperation(drive, operation, code, priority, &run);
  if (FAILED(hr)) {
    // Marshalled data that nobody unmarshals keeps its reference on the manager, so it is released
    // before the stream itself.
    CoReleaseMarshalData(stream);
    stream->Release();
    return hr;
  }
  // Owned by OperationThreadProc, which deletes it; only when no thread could be created is it
  // deleted here.
  auto* start = new RunThreadStart{this, ThreadStartParameter(run.operationCookie, stream)};
  // Runs to the end on the calling thread. S_OK then says that the run took place, not that the
  // operation succeeded.
  if (runHere) {
    OperationThreadProc(start);
    return S_OK;
  }
  Lock lock(m_lock);
  // Created suspended and under the lock, so the handle is in the record before the run can report
  // its end. Otherwise a very short run could remove its record first, and nobody would close the
  // handle.
  HANDLE thread = CreateThread(nullptr, 0, &CDriveManager::OperationThreadProc, start, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    // Read at once, before the clean-up calls can overwrite the thread's last error.
    const HRESULT failed = HRESULT_FROM_WIN32(GetLastError());
    delete start;
    RemoveRunningOperation(run.volume);
    // A last error of 0 would convert to S_OK, so E_FAIL stands in for it.
    return FAILED(failed) ? failed : E_FAIL;
  }
  if (RunningOperation* record = FindRunLocked(run.volume)) record->thread = thread;
  ResumeThread(thread);
  return S_OK;
}

DWORD CDriveManager::OperationThreadProc(LPVOID parameter) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  // Keeps the system from going to sleep on idle while the run lasts.
  const EXECUTION_STATE previous = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  auto* start = static_cast<RunThreadStart*>(parameter);
  CDriveManager* manager = start->manager;
  const DWORD cookie = start->parameter.OperationCookie();
  IStream* stream = start->parameter.TakeDriveManagerStream();
  delete start;
  HRESULT hr = S_OK;
  {
    // This inner scope releases the interface pointers before CoUninitialize. Once obtained,
    // `held` also keeps the manager alive while the raw `manager` pointer is used below.
    win::atl::CComPtr<IDriveManager> held;
    hr = CoGetInterfaceAndReleaseStream(stream, IID_IDriveManager, reinterpret_cast<void**>(&held));
    win::atl::CComPtr<IOperation> operation;
    if (SUCCEEDED(hr)) {
      auto table = GlobalTable();
      hr = table ? table->GetInterfaceFromGlobal(cookie, IID_IOperation, reinterpret_cast<void**>(&operation)) : E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = operation->Start();
    // Called after success and failure alike; it does nothing when the run's record is already
    // gone.
    manager->FinishUnreportedRun(cookie);
  }
  // A previous state without the continuous flag can't be set back as a lasting one, so
  // ES_CONTINUOUS alone clears the sleep block.
  SetThreadExecutionState(previous & ES_CONTINUOUS ? previous : ES_CONTINUOUS);
  CoUninitialize();
  return static_cast<DWORD>(hr);
}

// The common path of the start requests: access check, may-start rule, fresh drive object,
// operation object, configuration, launch. The caller must have ruled out a null drive, as it is
// read here without a test.
HRESULT CDriveManager::StartRequest(IDrive* drive, int code, int priority, const CLSID& operation_class,
                                    const std::function<HRESULT(IDrive*, IOperation*)>& configure) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  std::u16string volume;
  HRESULT hr = ReadVolumeGuid(drive, volume);
  if (FAILED(hr)) return hr;
  hr = CheckMayStart(volume, code, priority);
  // Compares with S_OK rather than testing for failure, because S_FALSE (the same operation
  // already runs) must also end the request here.
  if (hr != S_OK) return hr;
  win::atl::CComPtr<IDrive> fresh;
  // The run works on a drive object of its own, not the caller's. This is the one registered with
  // the run, and UpdateDriveStatus writes its status and percentage.
  hr = GetDriveByName(volume, &fresh);
  if (FAILED(hr)) return hr;
  hr = fresh->put_Operation(static_cast<EDriveOperation>(code));
  if (FAILED(hr)) return hr;
  win::atl::CComPtr<IOperation> operation;
  hr = CoCreateInstance(operation_class, nullptr, CLSCTX_INPROC_SERVER, IID_IOperation,
                        reinterpret_cast<void**>(&operation));
  if (FAILED(hr)) return hr;
  // Comes after the may-start rule, so a refused request changes nothing, and before the launch,
  // so the operation starts fully configured. Analyze and DefragOnline pass none.
  if (configure) {
    hr = configure(fresh, operation);
    if (FAILED(hr)) return hr;
  }
  // Sent before the launch, since a quick run could otherwise report its finish ahead of its
  // start.
  NotifyStarted(volume);
  hr = RunOperation(fresh, operation, code, priority, false);
  if (FAILED(hr)) {
    // The service module's record of the start would otherwise stay open.
    RemoveOfflineSnapshot(volume);
    NotifyFinished(volume);
  }
  return hr;
}

HRESULT CDriveManager::Analyze(IDrive* drive, EOperationPriority priority) {
  if (!drive) return E_POINTER;
  return StartRequest(drive, Operation_Analyze, priority, CLSID_Analyze, nullptr);
}

HRESULT CDriveManager::DefragOnline(IDrive* drive, EDefragStrategy strategy, EOperationPriority priority) {
  if (!drive) return E_POINTER;
  int code = 0;
  const CLSID* operation_class = nullptr;
  if (!StrategyOperation(strategy, &code, &operation_class)) return E_INVALIDARG;
  return StartRequest(drive, code, priority, *operation_class, nullptr);
}

HRESULT CDriveManager::DefragFiles(IDrive* drive, BSTR file_list, EOperationPriority priority) {
  // Refused before the caller's drive object is called at all.
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (!drive) return E_POINTER;
  std::vector<std::u16string> names;
  // A null list is treated as an empty text.
  StringSplit(file_list != nullptr ? std::u16string(file_list) : std::u16string(), names, u"|");
  win::atl::CComBSTR root_text;
  HRESULT hr = drive->get_KvVolumeName(&root_text);
  if (FAILED(hr)) return hr;
  RootFileNames(root_text.str(), names);
  // Captures the names by reference, which holds because StartRequest calls the function before it
  // returns and doesn't keep it.
  return StartRequest(drive, Operation_DefragFiles, priority, CLSID_DefragFiles, [&](IDrive*, IOperation* operation) {
    win::atl::CComPtr<IOperationFileList> list;
    HRESULT set = operation->QueryInterface(IID_IOperationFileList, reinterpret_cast<void**>(&list));
    if (FAILED(set)) return set;
    return list->SetFileList(names);
  });
}

void RootFileNames(const std::u16string& root, std::vector<std::u16string>& names) {
  // More than two characters are needed: "D:\" counts as a drive path and leaves the names alone,
  // "D:" does not.
  const bool drive_path = root.size() > 2 && root[1] == u':';
  // The length test comes first, so a short root is never indexed past its end.
  const bool volume_path = root.size() >= 12 && root[2] == u'?';
  if (drive_path || volume_path) return;
  std::u16string base = root;
  // The rest of a full name brings its own backslash. Root "\Mount\" becomes "\Mount", and
  // "D:\a.txt" becomes "\Mount\a.txt".
  if (!base.empty() && base.back() == u'\\') base.pop_back();
  for (std::u16string& name : names) {
    // The name's drive part gives way to the root.
    const std::u16string rest = name.size() >= 2 && name[1] == u':' ? name.substr(2) : name;
    name = base + rest;
  }
}

HRESULT CDriveManager::DefragOffline(IDrive* drive, EOfflineFlags op_flags, EOperationPriority priority) {
  // Refused before the caller's drive object is called at all.
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (!drive) return E_POINTER;
  win::atl::CComBSTR file_system;
  HRESULT hr = drive->get_FileSystem(&file_system);
  if (FAILED(hr)) return hr;
  // A test for the beginning of the name, with case: "exFAT" followed by more text is refused too.
  if (file_system.str().rfind(u"exFAT", 0) == 0) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  EDriveType type = DriveType_Fixed;
  hr = drive->get_DriveType(&type);
  if (FAILED(hr)) return hr;
  std::u16string volume;
  if (FAILED(hr = ReadVolumeGuid(drive, volume))) return hr;
  // Volume and type are read before the request, because the snapshot is made from them once the
  // may-start rule has passed. It is dropped again at the end of the run or if the launch fails.
  return StartRequest(drive, Operation_DefragOffline, priority, CLSID_OfflineDefrag, [&](IDrive* fresh, IOperation*) {
    // With UseDriveDefault the fresh drive object keeps the flags it came with.
    if (op_flags != UseDriveDefault) fresh->put_OfflineDefragFlags(op_flags);
    AddOfflineSnapshot(volume, type);
    return S_OK;
  });
}

// ---------------------------------------------------------------- end of a run

HRESULT CDriveManager::UpdateDriveStatus(BSTR volume_guid, EDriveStatus status, ULONG percent) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  const std::u16string volume = TextOf(volume_guid);
  Lock lock(m_lock);
  win::atl::CComPtr<IDrive> running;
  HRESULT hr = GetRunningDrive(volume, &running);
  // A report for a volume with no recorded run ends here and changes nothing.
  if (FAILED(hr)) return hr;
  running->put_Status(status);
  running->put_CompletionPercent(std::min<ULONG>(percent, 100));
  // Idle is the fallback: if the operation can't be read, the run isn't taken for a finished
  // defragmentation.
  EDriveOperation operation = Operation_Idle;
  running->get_Operation(&operation);
  // Only a completed defragmentation of the whole volume sets the date; an analysis, a
  // selected-files run or a stopped run leaves it as it was.
  if (status == Status_Done && (operation == Operation_DefragStratify || operation == Operation_DefragOnly ||
                                operation == Operation_ConsolidateFreeSpace || operation == Operation_DefragOffline)) {
    win::atl::CComPtr<IDrive> stored;
    // The date goes to a newly fetched drive object, which is then saved, and not to the one the
    // run is using.
    hr = GetDriveByName(volume, &stored);
    if (SUCCEEDED(hr)) {
      SYSTEMTIME now{};
      GetLocalTime(&now);
      DATE when = 0;
      SystemTimeToVariantTime(&now, &when);
      stored->put_LastDefragged(when);
      SaveDrive(stored);
    }
  }
  if (IVolumeOpMonitor* monitor = Monitor()) monitor->StatusChanged(win::atl::CComBSTR(volume), status, percent);
  // The snapshot stays until the volume answers again or the wait gives up. The lock is held
  // throughout, so other requests that need it wait as well.
  if (status == Status_Done || status == Status_Stopped) {
    RemoveRunningOperation(volume);
    WaitForVolume(volume);
    RemoveOfflineSnapshot(volume);
    NotifyFinished(volume);
  }
  // May be the failure to fetch the drive for the date; the run has been ended all the same.
  return hr;
}

// ---------------------------------------------------------------- forwarded queries

// A refused address, an account past its limit and another account's
// subscription are answered, not swallowed: the caller learns why it will
// receive nothing.
HRESULT CDriveManager::Subscribe(BSTR computer_name, BSTR connection_id) {
  return _Module.Subscribe(TextOf(computer_name), TextOf(connection_id));
}

HRESULT CDriveManager::UnSubscribe(BSTR computer_name, BSTR connection_id) {
  return _Module.UnSubscribe(TextOf(computer_name), TextOf(connection_id));
}

HRESULT CDriveManager::GetVolumeBitmap(BSTR volume_guid, BSTR* data) {
  if (!data) return E_POINTER;
  std::vector<BYTE> bytes;
  HRESULT hr = _Module.GetVolumeBitmap(TextOf(volume_guid), &bytes);
  // The caller's output is written only on success of the query; a failure code is passed on
  // unchanged.
  return FAILED(hr) ? hr : BytesToBstr(bytes, data);
}

HRESULT CDriveManager::GetVolumeBitmapAsOf(BSTR volume_guid, DATE* as_of) {
  if (!as_of) return E_POINTER;
  return _Module.GetVolumeBitmapAsOf(TextOf(volume_guid), as_of);
}

HRESULT CDriveManager::GetStatisticsInfo(BSTR volume_guid, BSTR* data) {
  if (!data) return E_POINTER;
  std::vector<BYTE> bytes;
  HRESULT hr = _Module.GetStatisticsInfo(TextOf(volume_guid), &bytes);
  return FAILED(hr) ? hr : BytesToBstr(bytes, data);
}

HRESULT CDriveManager::GetUnmovableFiles(BSTR volume_guid, BSTR* data) {
  if (!data) return E_POINTER;
  std::vector<BYTE> bytes;
  HRESULT hr = _Module.GetUnmovableFiles(TextOf(volume_guid), &bytes);
  return FAILED(hr) ? hr : BytesToBstr(bytes, data);
}

HRESULT CDriveManager::get_BusyStatus(LONG* status_flags) {
  if (!status_flags) return E_POINTER;
  _Module.GetBusyStatus(status_flags);
  return S_OK;
}

// What the caller may do with the engine: read, and change state. The agent
// asks right after creating the manager and only a failure stops it.
HRESULT CDriveManager::CheckAccess(ULONG* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = 0;
  // A caller without read access gets the error and an answer of 0, already set above.
  if (HRESULT hr = CheckCallerMayRead(); FAILED(hr)) return hr;
  *capabilities = kCapabilityRead;
  // Lacking this right is not an error: such a caller gets S_OK and 1, while one with both rights
  // gets 1 | 2 = 3.
  if (SUCCEEDED(CheckCallerMayChangeState())) *capabilities |= kCapabilityChangeState;
  return S_OK;
}
