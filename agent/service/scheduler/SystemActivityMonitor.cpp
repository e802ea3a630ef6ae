// QuietWatch's activity monitor (see SystemActivityMonitor.h).
#include "agent/service/scheduler/SystemActivityMonitor.h"

#include <algorithm>

#include "common/settings/ProductKey.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/uniquehandle.h"

namespace {

// Decides whether the computer is idle by comparing two process snapshots taken about a second
// apart. IsSystemIdle takes them, ComputeProcessActivity turns their counter differences into
// rates and CPU shares, and Judge holds these against the thresholds and remembers when it last
// found heavy use. With a time-out, recent input or that remembered moment still counts as busy.
// Follow stores the watched names and the time-out that the next Trigger works with. The lock
// guards this shared state but is not held while sampling.
constexpr ULONGLONG kOneSecond = 10'000'000;

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool SameName(const std::u16string& a, const std::u16string& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

bool Listed(const std::vector<std::u16string>& names, const std::u16string& name) {
  for (const std::u16string& listed : names)
    if (SameName(listed, name)) return true;
  return false;
}

// Every process id, however many there are: the buffer grows until the
// list fits with room to spare.
std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids(1024);
  for (;;) {
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return {};
    // A completely filled buffer may mean that the list was cut off, so only a smaller count is
    // accepted: 1024 ids take 4096 bytes, and an answer of exactly 4096 leads to another try with
    // 2048 ids.
    if (bytes < ids.size() * sizeof(DWORD)) {
      ids.resize(bytes / sizeof(DWORD));
      return ids;
    }
    ids.resize(ids.size() * 2);
  }
}

}  // namespace

void SnapshotProcesses(const std::vector<std::u16string>& own_programs, ProcessSnapshot& snapshot) {
  snapshot.clear();
  // The sampling process itself is not the user's activity (the agent's own
  // names are listed too; this also holds for any other caller).
  const DWORD self = GetCurrentProcessId();
  for (DWORD id : ProcessIds()) {
    if (id == self) continue;
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    // A process that cannot be opened, or whose module or name cannot be read, stays out of the
    // snapshot and so counts neither as busy nor as watched.
    if (!process.Get()) continue;
    HMODULE module = nullptr;
    DWORD needed = 0;
    // Room for one handle is enough, as the first module listed is the program's own executable.
    if (!EnumProcessModules(process.Get(), &module, sizeof module, &needed)) continue;
    WCHAR name[512] = {};
    if (!GetModuleBaseNameW(process.Get(), module, name, 512)) continue;
    if (Listed(own_programs, name)) continue;
    ProcessSample sample;
    sample.processId = id;
    sample.name = name;
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (GetProcessTimes(process.Get(), &creation, &exit, &kernel, &user)) {
      sample.creationTime = Ticks(creation);
      sample.kernelTime = Ticks(kernel);
      sample.userTime = Ticks(user);
    }
    IO_COUNTERS io{};
    if (GetProcessIoCounters(process.Get(), &io)) {
      sample.readOperations = io.ReadOperationCount;
      sample.writeOperations = io.WriteOperationCount;
      sample.otherOperations = io.OtherOperationCount;
      sample.readBytes = io.ReadTransferCount;
      sample.writeBytes = io.WriteTransferCount;
      sample.otherBytes = io.OtherTransferCount;
    }
    snapshot[id] = sample;
  }
}

void ComputeProcessActivity(const ProcessSnapshot& earlier, const ProcessSnapshot& later, ULONGLONG elapsed,
                            std::vector<ProcessActivity>& activity) {
  activity.clear();
  if (elapsed == 0) return;
  const double span = static_cast<double>(elapsed);
  for (const auto& [id, after] : later) {
    const auto found = earlier.find(id);
    // A process that began between the snapshots has no earlier counters to subtract; one that
    // ended is not in the later snapshot and is never visited.
    if (found == earlier.end()) continue;
    const ProcessSample& before = found->second;
    ProcessActivity entry;
    entry.processId = before.processId;
    entry.name = before.name;
    // The span is in 100 ns units, hence the factor: 120000 bytes over 15,000,000 units (1.5 s)
    // give 80000 bytes per second.
    entry.readRate = static_cast<double>(after.readBytes - before.readBytes) / span * kOneSecond;
    entry.writeRate = static_cast<double>(after.writeBytes - before.writeBytes) / span * kOneSecond;
    entry.otherRate = static_cast<double>(after.otherBytes - before.otherBytes) / span * kOneSecond;
    // Both times are in 100 ns units, so the quotient is a plain share: 2,000,000 of 10,000,000 is
    // 0.2. Threads on several processors can bring it above 1.
    entry.kernelShare = static_cast<double>(after.kernelTime - before.kernelTime) / span;
    entry.userShare = static_cast<double>(after.userTime - before.userTime) / span;
    activity.push_back(entry);
  }
}

SystemActivityMonitor::SystemActivityMonitor()
    : CTriggerWatch(ScheduleKind_QuietWatch, "QuietWatch schedule"),
      m_ownPrograms{u"Nq2Agent.exe", u"Nq2AgentS1.exe", u"Nq2Engine.exe", u"Calvorix.exe"} {
  DWORD value = 0;
  // A percentage becomes a share, 25 giving 0.25; a value that cannot be read leaves the default
  // in place.
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"KernelTimeThreshold", &value) == ERROR_SUCCESS)
    m_kernelThreshold = value / 100.0;
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"UserTimeThreshold", &value) == ERROR_SUCCESS)
    m_userThreshold = value / 100.0;
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"IoThreshold", &value) == ERROR_SUCCESS)
    m_ioThreshold = value;
}

void SystemActivityMonitor::SetWatchedProcesses(const std::vector<std::u16string>& names) {
  const CLockable::Guard lock(m_lock);
  m_watched = names;
}

void SystemActivityMonitor::SetLastInputQuery(std::function<bool(DWORD&)> query) {
  const CLockable::Guard lock(m_lock);
  m_lastInput = std::move(query);
}

int SystemActivityMonitor::Judge(const std::vector<ProcessActivity>& activity, std::u16string& name) {
  const CLockable::Guard lock(m_lock);
  name.clear();
  for (const ProcessActivity& entry : activity)
    if (Listed(m_watched, entry.name)) name = entry.name;
  // Returns without touching m_lastBusyTick, so a watched process holds idleness back only while
  // it is sampled, not for the time-out after it ends.
  if (!name.empty()) return IdleReason_WatchedProcess;
  for (const ProcessActivity& entry : activity) {
    int reason = IdleReason_None;
    // The order settles the reason when several limits are passed: kernel time before user time
    // before transfer. A value equal to its threshold is not busy.
    if (entry.kernelShare > m_kernelThreshold)
      reason = IdleReason_KernelTime;
    else if (entry.userShare > m_userThreshold)
      reason = IdleReason_UserTime;
    else if (entry.readRate > m_ioThreshold || entry.writeRate > m_ioThreshold || entry.otherRate > m_ioThreshold)
      reason = IdleReason_DiskTransfer;
    if (reason != IdleReason_None) {
      m_lastBusyTick = GetTickCount();
      if (m_lastBusyTick == 0) m_lastBusyTick = 1;  // 0 stands for "never"
      m_lastBusyReason = reason;
      return reason;
    }
  }
  return IdleReason_None;
}

bool SystemActivityMonitor::IsSystemIdle(DWORD timeout, int& reason, std::u16string& name) {
  reason = IdleReason_None;
  name.clear();
  std::vector<std::u16string> own;
  std::function<bool(DWORD&)> last_input;
  {
    // Copies are taken so that the lock is free during the sampling and the input query, and the
    // setters need not wait for them.
    const CLockable::Guard lock(m_lock);
    own = m_ownPrograms;
    last_input = m_lastInput;
  }
  ProcessSnapshot earlier, later;
  // The shares are taken over the time that really passed: on a loaded
  // machine the second's sleep runs long, and dividing by one second would
  // make every process look busier than it is.
  // Each snapshot is placed at the middle of the time it took.
  const ULONGLONG first_start = GetTickCount64();
  SnapshotProcesses(own, earlier);
  const ULONGLONG first_end = GetTickCount64();
  Sleep(1000);
  const ULONGLONG second_start = GetTickCount64();
  SnapshotProcesses(own, later);
  const ULONGLONG second_end = GetTickCount64();
  // The difference of the two midpoints: snapshots at 1000 to 1040 and 2100 to 2180 ms give (2100
  // + 2180 - 1000 - 1040) / 2 = 1120 ms. The minimum of 1 keeps the elapsed time from being zero.
  const ULONGLONG passed = std::max<ULONGLONG>((second_start + second_end - first_start - first_end) / 2, 1);
  std::vector<ProcessActivity> activity;
  ComputeProcessActivity(earlier, later, passed * (kOneSecond / 1000), activity);
  reason = Judge(activity, name);
  if (reason != IdleReason_None) return false;
  // With a time-out of 0 the sample alone decides, and earlier input or activity is not looked at.
  if (timeout > 0) {
    const DWORD limit = timeout * 60 * 1000;
    const DWORD now = GetTickCount();
    DWORD input = 0;
    // Unsigned differences stay right across the tick count's wrap.
    if (last_input && last_input(input) && input != 0 && static_cast<DWORD>(now - input) < limit) {
      reason = IdleReason_UserActivity;
      return false;
    }
    const CLockable::Guard lock(m_lock);
    // Across the wrap, a busy tick of 0xFFFFFFCE and a present tick of 100 still give 150 ms.
    if (m_lastBusyTick != 0 && static_cast<DWORD>(now - m_lastBusyTick) < limit) {
      reason = m_lastBusyReason;
      return false;
    }
  }
  return true;
}

HRESULT SystemActivityMonitor::ReadDefinition(const CSchedule& schedule, std::unique_ptr<CNqScheduleBase>& options,
                                              std::int32_t& interval) {
  auto data = std::make_unique<CNqFullAutoScheduleBase>();
  if (HRESULT hr = data->FromDataText(schedule.data); FAILED(hr)) return hr;
  // Must be read before the move below, which leaves data empty.
  interval = data->interval;
  options = std::move(data);
  return S_OK;
}

void SystemActivityMonitor::Follow(const CSchedule& schedule) {
  CNqFullAutoScheduleBase data;
  // A definition that cannot be read leaves the earlier names and time-out in force.
  if (FAILED(data.FromDataText(schedule.data))) return;
  const CLockable::Guard lock(m_lock);
  m_watched = data.processNames;
  // A negative time-out becomes 0; cast directly, -1 would turn into 4294967295 minutes.
  m_timeout = data.timeout > 0 ? static_cast<DWORD>(data.timeout) : 0;
}

// CTriggerWatch::Run calls this once before the first Follow, when the time-out is still 0. The
// lock is released before IsSystemIdle, which takes it again itself.
bool SystemActivityMonitor::Trigger(int& reason, std::u16string& process) {
  DWORD timeout = 0;
  {
    const CLockable::Guard lock(m_lock);
    timeout = m_timeout;
  }
  return IsSystemIdle(timeout, reason, process);
}
