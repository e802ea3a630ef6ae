// CDriveManager's threads: start-up with the firmware flag, the monitor
// thread (priority class, I/O throttling of the runs) and series runs.
#include <vector>

#include "common/access/CallerAccess.h"
#include "common/settings/RegistryStream.h"
#include "engine/drives/DriveManager.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/EngineSettings.h"
#include "engine/server/KeptModels.h"
#include "engine/server/ProgressRelay.h"
#include "win/oleauto.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kEngineServiceKey[] = u"System\\CurrentControlSet\\Services\\KvEngine";
constexpr char16_t kSystemDescriptionKey[] = u"Hardware\\Description\\System";
constexpr DWORD kMaxProcesses = 1024;

}  // namespace

// A text that is too short, or has no digits at positions 6 and 7, gives 0, which then fails the
// caller's year test. The month, the day and the separators are not checked.
int BiosDateYear(const std::u16string& date) {
  // "MM/DD/YY": only the two year digits count; a longer tail is not a
  // date this rule reads.
  if (date.size() < 8) return 0;
  const char16_t tens = date[6], ones = date[7];
  if (tens < u'0' || tens > u'9' || ones < u'0' || ones > u'9') return 0;
  // Two digits need a pivot: 60 to 99 fall in the 1900s, 00 to 59 in the 2000s. "01/15/99" gives
  // 1900 + 90 + 9 = 1999, and "03/07/05" gives 2000 + 0 + 5 = 2005.
  const int century = tens >= u'6' ? 1900 : 2000;
  return century + (tens - u'0') * 10 + (ones - u'0');
}

// A key or value that can't be read, or a text over 512 units, counts as not capable, the same as
// a date before 1999.
std::uint32_t ReadBiosDateCapability() {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSystemDescriptionKey, KEY_READ) != ERROR_SUCCESS) return 0;
  std::u16string date;
  if (win::registry::ReadString(key.Get(), u"SystemBiosDate", date) != ERROR_SUCCESS || date.size() > 512) return 0;
  return BiosDateYear(date) >= 1999 ? 1 : 0;
}

// Adds up the transfer counters of the running processes. They are running totals since each
// process started, so one sample says nothing about load; MonitorLoop takes two and uses the
// difference.
DWORD SampleIoTransfer(IoSample* sample) {
  *sample = IoSample{};
  // The buffer bounds the sample: processes beyond kMaxProcesses are not counted.
  std::vector<DWORD> ids(kMaxProcesses);
  DWORD bytes = 0;
  if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return 0;
  ids.resize(bytes / sizeof(DWORD));
  const DWORD self = GetCurrentProcessId();
  for (DWORD id : ids) {
    // Zeroed for each process, so one that can't be opened or queried adds 0 instead of the
    // previous process's figures.
    IO_COUNTERS counters{};
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
    if (process) {
      GetProcessIoCounters(process, &counters);
      CloseHandle(process);
    }
    const double sum = static_cast<double>(counters.ReadTransferCount) +
                       static_cast<double>(counters.WriteTransferCount) +
                       static_cast<double>(counters.OtherTransferCount);
    sample->all += sum;
    if (id == self) sample->own = sum;
  }
  return 0;
}

HRESULT CDriveManager::StartMonitor() {
  // The BIOS date only supplies the default. A stored KvBiosGT8GBCapable value replaces it in
  // either direction: a 2005 date gives 1, but a stored 0 turns that back to 0.
  BiosBeyond8GB = ReadBiosDateCapability();
  win::UniqueKey key;
  DWORD capable = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, kEngineServiceKey, KEY_READ) == ERROR_SUCCESS &&
      win::registry::ReadDword(key.Get(), u"KvBiosGT8GBCapable", capable) == ERROR_SUCCESS)
    BiosBeyond8GB = capable != 0 ? 1 : 0;
  // Both events are auto-reset: a signal stays until one wait takes it, and that wait uses it up.
  m_monitorStop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_monitorStop) return HRESULT_FROM_WIN32(GetLastError());
  m_monitorWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_monitorWake) m_monitorThread = CreateThread(nullptr, 0, &CDriveManager::MonitorThreadProc, this, 0, nullptr);
  if (!m_monitorThread) {
    // The error is read before the CloseHandle calls, which could overwrite it. When the wake
    // event is what failed, no thread was tried and this is that event's error.
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(m_monitorStop);
    if (m_monitorWake) CloseHandle(m_monitorWake);
    m_monitorStop = m_monitorWake = nullptr;
    return hr;
  }
  return S_OK;
}

// Does nothing when no thread runs, so a second call is harmless. Don't call it while holding
// m_lock: the monitor thread takes that lock, and the wait below would never end.
void CDriveManager::StopMonitor() {
  if (!m_monitorThread) return;
  SetEvent(m_monitorStop);
  // The thread must be gone before the events are closed, since it waits on both. It may first
  // finish a tick's Sleep.
  WaitForSingleObject(m_monitorThread, INFINITE);
  CloseHandle(m_monitorThread);
  CloseHandle(m_monitorStop);
  CloseHandle(m_monitorWake);
  m_monitorThread = m_monitorStop = m_monitorWake = nullptr;
}

void CDriveManager::SetIoSampler(std::function<IoSample()> sampler) {
  std::lock_guard<std::mutex> guard(m_samplerLock);
  m_sampler = std::move(sampler);
}

DWORD CDriveManager::MonitorThreadProc(LPVOID parameter) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const HRESULT hr = static_cast<CDriveManager*>(parameter)->MonitorLoop();
  CoUninitialize();
  return static_cast<DWORD>(hr);
}

bool CDriveManager::AnyRunningOperation() {
  Lock lock(m_lock);
  return !m_runningOperations.empty();
}

// Sleeps until a stop, a wake, a settings change or the next expiry of a kept analysis. True means
// stop, and the caller must then leave, because the wait has used up the stop signal. False means
// carry on with the loop.
bool CDriveManager::MonitorIdleWait(HKEY settings, HANDLE settingsChanged, bool* watching) {
  // The notification is one-shot: asked again once it has fired. Without
  // it the sleep still ends when a run starts, and the settings are read then.
  if (!*watching)
    *watching =
        settings && settingsChanged &&
        RegNotifyChangeKeyValue(settings, FALSE, REG_NOTIFY_CHANGE_LAST_SET, settingsChanged, TRUE) == ERROR_SUCCESS;
  // Tested after the watch is set up and before sleeping. A wake signalled between this test and
  // the wait is not lost, as the event stays signalled.
  if (AnyRunningOperation()) return false;
  // The order matters: settingsChanged comes last so that a count of 2 leaves it out when no watch
  // is set, and stop comes first so that it wins when several are signalled.
  const HANDLE events[] = {m_monitorStop, m_monitorWake, settingsChanged};
  const DWORD woken =
      WaitForMultipleObjects(*watching ? 3 : 2, events, FALSE, CKeptModels::Instance().MsUntilNextExpiry());
  if (woken == WAIT_OBJECT_0 + 2) *watching = false;
  return woken == WAIT_OBJECT_0;
}

HRESULT CDriveManager::MonitorLoop() {
  bool throttling = true;
  // Between runs there is nothing to throttle, and the settings and kept
  // analyses change only by events: the thread sleeps until one comes
  // rather than ticking, and reads the settings again when it wakes.
  win::UniqueKey settings;
  settings.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_NOTIFY);
  win::UniqueHandle settingsChanged(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  bool watching = false;
  for (unsigned tick = 0;; ++tick) {
    if (WaitForSingleObject(m_monitorStop, 0) == WAIT_OBJECT_0) return S_OK;
    // The first pass skips the idle wait, so the settings are applied once even if no run ever
    // starts.
    if (tick > 0 && !AnyRunningOperation()) {
      if (MonitorIdleWait(settings.Get(), settingsChanged.Get(), &watching)) return S_OK;
      // Back to 0 so that the test below reads the settings on this very pass.
      tick = 0;
    }
    if (tick % kSettingsEveryTicks == 0) {
      // An analysis kept for a run that never came is let go.
      CKeptModels::Instance().ForgetExpired();
      CEngineSettings settings;
      const HRESULT hr = settings.LoadSettings();
      if (FAILED(hr)) return hr;
      SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(settings.GetProcessPriority()));
      throttling = settings.GetIoThrottling() != 0;
    }
    if (throttling) {
      std::function<IoSample()> sampler;
      {
        // The sampler is copied under the lock and called outside it, so SetIoSampler never has to
        // wait for a sample or the Sleep between two.
        std::lock_guard<std::mutex> guard(m_samplerLock);
        sampler = m_sampler;
      }
      IoSample a, b;
      if (sampler)
        a = sampler();
      else
        SampleIoTransfer(&a);
      Sleep(kMonitorTickMs);
      if (sampler)
        b = sampler();
      else
        SampleIoTransfer(&b);
      // The rates are per second over the nominal tick. Were the tick 500 ms, growth of 6,000,000
      // in all and 2,000,000 in own would give 12,000,000 and 4,000,000, so 8,000,000 a second
      // belongs to other processes, and that is what is compared with kThrottleRate.
      const double interval = kMonitorTickMs * 0.001;
      const double total_rate = (b.all - a.all) / interval;
      const double own_rate = (b.own - a.own) / interval;
      if (total_rate - own_rate > kThrottleRate) {
        // The runs are not suspended, only lowered to idle priority for the length of the pause.
        SetOperationThreadsPriority(THREAD_PRIORITY_IDLE);
        // The pause ends early when the manager stops; the auto-reset event
        // is signalled again for the loop's own test.
        if (WaitForSingleObject(m_monitorStop, kThrottlePauseMs) == WAIT_OBJECT_0) SetEvent(m_monitorStop);
        SetOperationThreadsPriority(THREAD_PRIORITY_NORMAL);
      }
    } else {
      Sleep(kMonitorTickMs);
    }
    ++m_monitorTicks;
  }
}

// Holds m_lock for the whole walk so that the list can't change under it. Runs without a usable
// thread handle are passed over.
void CDriveManager::SetOperationThreadsPriority(int priority) {
  Lock lock(m_lock);
  for (const RunningOperation& run : m_runningOperations)
    if (run.thread && run.thread != INVALID_HANDLE_VALUE) SetThreadPriority(run.thread, priority);
}

// ---------------------------------------------------------------- series runs

namespace {
// Allocated by DefragOnlineInSeries and owned by the series thread once that has started. It
// carries volume names instead of the caller's interface pointers, so none of those cross threads.
struct SeriesRequest {
  std::vector<std::u16string> volumes;
  int strategy = 0;
  int priority = 0;
  CDriveManager* manager = nullptr;
};
}  // namespace

// Returns as soon as the thread is started: S_OK does not mean that any volume's run has begun.
// Elements that are null, are not drives or give no volume GUID are left out.
HRESULT CDriveManager::DefragOnlineInSeries(VARIANT drives, EDefragStrategy strategy, EOperationPriority priority) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  // Only arrays of drive objects: each element is queried for IDrive, so
  // an array of texts or numbers can never be used as one.
  const VARTYPE element = drives.vt & ~VT_ARRAY;
  // Masking off VT_ARRAY leaves the element type: 0x2009 gives 9, VT_DISPATCH. Any other flag,
  // such as VT_BYREF, stays in and is refused. One dimension is required because elements are
  // fetched with a single index.
  if (!(drives.vt & VT_ARRAY) || (element != VT_UNKNOWN && element != VT_DISPATCH) || !drives.parray ||
      SafeArrayGetDim(drives.parray) != 1)
    return E_INVALIDARG;
  auto* request = new SeriesRequest{{}, strategy, priority, this};
  LONG low = 0;
  const ULONG count = ArrayElementCount(drives.parray, &low);
  for (ULONG n = 0; n < count; ++n) {
    // Added in 64 bits because the lower bound may be negative: with low -2 and n 3 the index is
    // 1.
    LONG i = static_cast<LONG>(low + static_cast<int64_t>(n));
    IUnknown* item = nullptr;
    if (FAILED(SafeArrayGetElement(drives.parray, &i, &item)) || !item) continue;
    win::atl::CComQIPtr<IDrive> drive(item);
    // SafeArrayGetElement returned a counted reference; the query pointer holds its own.
    item->Release();
    win::atl::CComBSTR guid;
    if (drive && SUCCEEDED(drive->get_VolumeGuid(&guid))) request->volumes.push_back(guid.str());
  }
  // Taken before CreateThread, since the new thread may finish and release its reference before
  // that call returns.
  static_cast<IDriveManager*>(this)->AddRef();  // the series thread holds the manager
  HANDLE thread = CreateThread(nullptr, 0, &CDriveManager::SeriesThreadProc, request, 0, nullptr);
  if (!thread) {
    static_cast<IDriveManager*>(this)->Release();
    delete request;
    return E_FAIL;
  }
  CloseHandle(thread);
  return S_OK;
}

// Works through the volumes in the order given. One that may not start, or fails on the way, is
// skipped and the rest still get their turn.
DWORD CDriveManager::SeriesThreadProc(LPVOID parameter) {
  auto* request = static_cast<SeriesRequest*>(parameter);
  if (!request) return static_cast<DWORD>(E_POINTER);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CDriveManager* manager = request->manager;
  // The class here and the code below must be chosen alike; any strategy other than the two named
  // falls through to stratify in both.
  const CLSID* operation_class = request->strategy == DefragStrategy_DefragOnly ? &CLSID_DefragOnly
                                 : request->strategy == DefragStrategy_ConsolidateFreeSpace
                                     ? &CLSID_ConsolidateFreeSpace
                                     : &CLSID_Stratify;
  const int code = request->strategy == DefragStrategy_DefragOnly             ? Operation_DefragOnly
                   : request->strategy == DefragStrategy_ConsolidateFreeSpace ? Operation_ConsolidateFreeSpace
                                                                              : Operation_DefragStratify;
  for (const std::u16string& volume : request->volumes) {
    if (manager->CheckMayStart(volume, code, request->priority) != S_OK) continue;
    win::atl::CComPtr<IDrive> drive;
    if (FAILED(manager->GetDriveByName(volume, &drive)) ||
        FAILED(drive->put_Operation(static_cast<EDriveOperation>(code))))
      continue;
    win::atl::CComPtr<IOperation> operation;
    if (FAILED(CoCreateInstance(*operation_class, nullptr, CLSCTX_INPROC_SERVER, IID_IOperation,
                                reinterpret_cast<void**>(&operation))))
      continue;
    if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor()) monitor->OperationStarted(win::atl::CComBSTR(volume));
    // The start was already announced, so a run that fails here must be reported as finished.
    // After a successful call this loop reports nothing.
    if (FAILED(manager->RunOperation(drive, operation, code, request->priority, true))) {
      if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor())
        monitor->OperationFinished(win::atl::CComBSTR(volume));
    }
  }
  delete request;
  // Comes after the last use of the manager, which this may destroy, and before CoUninitialize,
  // while COM is still up on this thread.
  static_cast<IDriveManager*>(manager)->Release();
  CoUninitialize();
  return 0;
}
