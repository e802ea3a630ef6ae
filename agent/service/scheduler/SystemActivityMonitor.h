// SystemActivityMonitor: QuietWatch's trigger. It samples every process of
// the machine twice, one second apart, and calls the computer busy when a
// watched process runs (reason 1), when one process used more kernel time
// (2), user time (3) or disk transfer (4) than the thresholds allow, or
// when the user (5) or such activity was seen within the schedule's
// time-out. The agent's own programs are never sampled.
//
// Thresholds: kernel and user share of one second 0.1, disk transfer 80000
// bytes per second; the product key's DWORDs KernelTimeThreshold and
// UserTimeThreshold (percent) and IoThreshold (bytes per second) override
// them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/service/scheduler/IdleReason.h"
#include "agent/service/scheduler/TriggerWatch.h"
#include "common/policy/Lockable.h"
#include "win/types.h"

// One process in one snapshot; times in 100 ns units.
struct ProcessSample {
  DWORD processId = 0;
  std::u16string name;
  ULONGLONG creationTime = 0, kernelTime = 0, userTime = 0;
  ULONGLONG readOperations = 0, writeOperations = 0, otherOperations = 0;
  ULONGLONG readBytes = 0, writeBytes = 0, otherBytes = 0;
};
using ProcessSnapshot = std::map<DWORD, ProcessSample>;

// One process present in both snapshots: bytes per second and CPU seconds
// per second (1.0 = one processor fully busy).
struct ProcessActivity {
  DWORD processId = 0;
  std::u16string name;
  double readRate = 0, writeRate = 0, otherRate = 0;
  double kernelShare = 0, userShare = 0;
};

// Every process of the machine but `own_programs` (names without case).
void SnapshotProcesses(const std::vector<std::u16string>& own_programs, ProcessSnapshot& snapshot);
// The activity of the processes in both snapshots over `elapsed` (100 ns
// units), in process-id order; counter differences unsigned.
void ComputeProcessActivity(const ProcessSnapshot& earlier, const ProcessSnapshot& later, ULONGLONG elapsed,
                            std::vector<ProcessActivity>& activity);

// Also the QuietWatch thread: the trigger is the computer being idle for
// the schedule's time-out; the watched processes come from its definition.
class SystemActivityMonitor : public CTriggerWatch {
 public:
  SystemActivityMonitor();  // defaults, own programs, registry overrides

  void SetWatchedProcesses(const std::vector<std::u16string>& names);
  // The tick of the user's last input, false when unknown (the per-session
  // agent answers it; none: unknown).
  void SetLastInputQuery(std::function<bool(DWORD&)> query);

  // True when idle; otherwise the reason (and the watched process's name).
  // Samples for one second. `timeout` in minutes.
  bool IsSystemIdle(DWORD timeout, int& reason, std::u16string& name);
  // The judgement of one sample: the reason of the first busy entry (a
  // watched process wins over every other; of several, the one with the
  // highest id), or IdleReason_None.
  int Judge(const std::vector<ProcessActivity>& activity, std::u16string& name);

  double KernelThreshold() const { return m_kernelThreshold; }
  double UserThreshold() const { return m_userThreshold; }
  double IoThreshold() const { return m_ioThreshold; }

 protected:
  HRESULT ReadDefinition(const CSchedule& schedule, std::unique_ptr<CNqScheduleBase>& options,
                         std::int32_t& interval) override;
  bool Trigger(int& reason, std::u16string& process) override;
  void Follow(const CSchedule& schedule) override;

 private:
  CLockable m_lock;     // guards everything below
  DWORD m_timeout = 0;  // minutes, from the QuietWatch definition
  DWORD m_lastBusyTick = 0;
  int m_lastBusyReason = IdleReason_None;
  double m_kernelThreshold = 0.1;
  double m_userThreshold = 0.1;
  double m_ioThreshold = 80000;
  std::vector<std::u16string> m_watched;
  std::vector<std::u16string> m_ownPrograms;
  std::function<bool(DWORD&)> m_lastInput;
};
