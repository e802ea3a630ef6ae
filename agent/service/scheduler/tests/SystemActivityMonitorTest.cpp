// QuietWatch's activity monitor: the judgement of a sample with its strict
// thresholds, the registry overrides, the rates between two snapshots, and
// real processes of the machine (a busy one, an idle one, a watched one)
// sampled from their /proc counters through the platform.
#include <gtest/gtest.h>

#include <memory>

#include "agent/service/scheduler/SystemActivityMonitor.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/time.h"

namespace {

// Gives each test a prefix and registry of its own, so the thresholds one test overrides do not
// reach the next.
class SystemActivityMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefix = std::make_unique<TestPrefix>("activity-monitor");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0"), 0);
  }
  void TearDown() override { m_prefix.reset(); }

  std::unique_ptr<TestPrefix> m_prefix;
};

// Shares are fractions, 0.10 being ten percent. The transfer goes into the write rate alone; the
// other fields keep their defaults.
ProcessActivity Entry(DWORD id, const std::u16string& name, double kernel, double user, double io) {
  ProcessActivity entry;
  entry.processId = id;
  entry.name = name;
  entry.kernelShare = kernel;
  entry.userShare = user;
  entry.writeRate = io;
  return entry;
}

TEST_F(SystemActivityMonitorTest, ASampleIsBusyOnlyBeyondTheThresholds) {
  SystemActivityMonitor monitor;
  monitor.SetWatchedProcesses({u"backup.exe", u"Render.exe"});
  // Values exactly at the limits (0.10, 0.10, 80000) are still idle; 0.11 or 80001 is busy. With
  // two busy processes the first in the list gives the reason. A watched process outranks any
  // load, matches without regard to case and is reported in its own spelling; of two, the later is
  // named.
  struct Case {
    std::vector<ProcessActivity> activity;
    int reason;
    std::u16string name;
  } cases[] = {
      {{Entry(10, u"a.exe", 0.10, 0.10, 80000)}, IdleReason_None, u""},
      {{Entry(10, u"a.exe", 0.11, 0, 0)}, IdleReason_KernelTime, u""},
      {{Entry(10, u"a.exe", 0, 0.11, 0)}, IdleReason_UserTime, u""},
      {{Entry(10, u"a.exe", 0, 0, 80001)}, IdleReason_DiskTransfer, u""},
      {{Entry(10, u"a.exe", 0, 0.5, 0), Entry(11, u"b.exe", 0.5, 0, 0)}, IdleReason_UserTime, u""},
      {{Entry(10, u"BACKUP.EXE", 0, 0, 0), Entry(12, u"render.exe", 0, 0, 0), Entry(11, u"x", 1, 1, 1e9)},
       IdleReason_WatchedProcess,
       u"render.exe"},
  };
  for (const Case& c : cases) {
    std::u16string name;
    EXPECT_EQ(monitor.Judge(c.activity, name), c.reason);
    EXPECT_EQ(name, c.name);
  }
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"KernelTimeThreshold", 25),
            0);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"IoThreshold", 1000), 0);
  // Created after the overrides were written. The kernel value is a percentage, so 25 becomes
  // 0.25, while the transfer limit is taken as it stands and the user limit keeps its default.
  SystemActivityMonitor overridden;
  EXPECT_EQ(overridden.KernelThreshold(), 0.25);
  EXPECT_EQ(overridden.UserThreshold(), 0.1);
  EXPECT_EQ(overridden.IoThreshold(), 1000);
}

TEST_F(SystemActivityMonitorTest, RatesBetweenTwoSnapshots) {
  ProcessSnapshot earlier, later;
  earlier[7] = ProcessSample{7, u"a.exe", 1, 100, 200, 0, 0, 0, 1000, 0, 0};
  later[7] = ProcessSample{7, u"renamed", 1, 100 + 5'000'000, 200 + 1'000'000, 0, 0, 0, 1000 + 40000, 0, 0};
  later[8] = ProcessSample{8, u"new.exe", 1, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<ProcessActivity> activity;
  // Times count 100 ns units. Kernel time grew by 5,000,000 over an interval of 5,000,000, a share
  // of 1.0; user time by 1,000,000, or 0.2; 40000 bytes read in half a second make 80000 a second.
  ComputeProcessActivity(earlier, later, 5'000'000, activity);  // half a second
  ASSERT_EQ(activity.size(), 1u) << "a process that started between the samples is not judged";
  EXPECT_EQ(activity[0].name, u"a.exe");
  EXPECT_DOUBLE_EQ(activity[0].kernelShare, 1.0);
  EXPECT_DOUBLE_EQ(activity[0].userShare, 0.2);
  EXPECT_DOUBLE_EQ(activity[0].readRate, 80000);
}

TEST_F(SystemActivityMonitorTest, RealProcessesOfTheMachine) {
  ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  ASSERT_EQ(win::fs::AttachDrive('B', "/bin"), 0u);
  auto start = [](const std::u16string& program, const std::u16string& command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to its command line, so it gets a copy that can be changed.
    std::u16string line = command;
    EXPECT_TRUE(
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    // The caller owns this handle and has to end the process and close it.
    return info.hProcess;
  };
  HANDLE idle = start(u"B:\\sleep", u"sleep 60");
  SystemActivityMonitor monitor;
  int reason = -1;
  std::u16string name;
  EXPECT_TRUE(monitor.IsSystemIdle(0, reason, name)) << reason;
  monitor.SetWatchedProcesses({u"SLEEP"});
  EXPECT_FALSE(monitor.IsSystemIdle(0, reason, name));
  EXPECT_EQ(reason, IdleReason_WatchedProcess);
  EXPECT_EQ(name, u"sleep");
  // Without this the sleeping process would go on being reported ahead of the processor load
  // tested next.
  monitor.SetWatchedProcesses({});

  // The loop uses only shell built-ins and starts no programs, so its load is user time and not
  // kernel time.
  HANDLE busy = start(u"B:\\sh", u"sh -c \"while :; do :; done\"");
  EXPECT_FALSE(monitor.IsSystemIdle(0, reason, name));
  EXPECT_EQ(reason, IdleReason_UserTime);
  TerminateProcess(busy, 1);
  WaitForSingleObject(busy, 10000);
  CloseHandle(busy);
  // Quiet now, but the busy sample is still inside a time-out of a minute.
  EXPECT_TRUE(monitor.IsSystemIdle(0, reason, name));
  // A time-out of 0 judges the present sample alone; 1 minute also looks back over the earlier
  // ones.
  EXPECT_FALSE(monitor.IsSystemIdle(1, reason, name));
  EXPECT_EQ(reason, IdleReason_UserTime);
  // User input 30 s ago, inside the time-out.
  SystemActivityMonitor quiet;
  // Replaces the real input query with a fixed answer: 30000 ms is less than the minute asked for.
  // The monitor is new, so the busy sample above is not in its history.
  quiet.SetLastInputQuery([](DWORD& tick) {
    tick = GetTickCount() - 30000;
    return true;
  });
  EXPECT_FALSE(quiet.IsSystemIdle(1, reason, name));
  EXPECT_EQ(reason, IdleReason_UserActivity);
  TerminateProcess(idle, 1);
  WaitForSingleObject(idle, 10000);
  CloseHandle(idle);
}

}  // namespace
