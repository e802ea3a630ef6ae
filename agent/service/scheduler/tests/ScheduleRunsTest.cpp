// Schedule runs in this process against a fresh machine, with tasks that
// need neither the engine nor the tools (every part of their definition
// off): run-now's choice of item, the busy and disabled answers, the
// online-part companion, the task factory; the timer thread's missed-
// schedule scan by SchedulesFlag and its timer with the machine's clock
// moved forward.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "agent/service/scheduler/ResumableOptimization.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/ScheduleRuns.h"
#include "agent/service/scheduler/ScheduleTask.h"
#include "agent/service/scheduler/ScheduleTaskSteps.h"
#include "agent/service/scheduler/Scheduler.h"
#include "tests/support/include/TestSupport.h"
#include "win/prefix.h"
#include "win/registry.h"

namespace {

using namespace std::chrono_literals;

bool WaitForCondition(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

constexpr char16_t kNothingToDo[] = u"rcon=0&fson=0&eton=0&odon=0";
constexpr char16_t kOfflineAndDefrag[] =
    u"rcon=0&fson=0&eton=0&odon=1&odvolumes=ALLDRIVES&odmethod=offline&odmethod=defrag";

class ScheduleRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefix = std::make_unique<TestPrefix>("schedule-runs");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0"), 0);
  }
  void TearDown() override { m_prefix.reset(); }

  static void SetSchedulesFlag(DWORD flag) {
    std::vector<BYTE> record(20 + 16, 0);
    const DWORD numbers[5] = {1, 1, flag, 3, 0};
    std::memcpy(record.data(), numbers, sizeof numbers);
    ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"Security",
                                       record.data(), record.size()),
              0);
  }

  // A schedule with items (name, next run, period, flags).
  struct ItemSpec {
    std::u16string name;
    double nextRun;
    DWORD period;
    DWORD flags;
  };
  static void Plant(const std::u16string& name, std::int32_t kind, const std::u16string& data,
                    const std::vector<ItemSpec>& items, std::int32_t disabled = 0) {
    ASSERT_EQ(CScheduleList::ChangeStore([&](CScheduleList& list) {
                CSchedule& schedule = list.schedules[name];
                schedule.name = name;
                schedule.kind = kind;
                schedule.data = data;
                schedule.disabled = disabled;
                for (const ItemSpec& spec : items) {
                  CScheduleItem& item = schedule.items[spec.name];
                  item.name = spec.name;
                  item.start = spec.nextRun - 30;
                  item.nextRun = spec.nextRun;
                  item.period = spec.period;
                  item.flags = spec.flags;
                }
                return S_OK;
              }),
              S_OK);
  }

  static std::size_t Runs(const std::u16string& schedule, const std::u16string& item) {
    CScheduleList list;
    EXPECT_EQ(list.Load(), S_OK);
    const auto found = list.runs.find({schedule, item});
    return found == list.runs.end() ? 0 : found->second.size();
  }

  static const CScheduleItem Item(const std::u16string& schedule, const std::u16string& item) {
    CScheduleList list;
    EXPECT_EQ(list.Load(), S_OK);
    const CScheduleItem* found = list.FindItem(schedule, item);
    return found ? *found : CScheduleItem();
  }

  std::unique_ptr<TestPrefix> m_prefix;
};

TEST_F(ScheduleRunsTest, RunNowPicksTheSmallestNextRunAndAnswersBusyAndDisabled) {
  const double tomorrow = GetLocalNow() + 1;
  Plant(u"Split", 502, kNothingToDo, {{u"X", tomorrow, 86400, 0}, {u"X.online-part", 0, 0, 0}});
  EXPECT_EQ(RunScheduleNow(u"Split", true), S_OK);
  EXPECT_EQ(Runs(u"Split", u"X.online-part"), 1u);
  EXPECT_EQ(Runs(u"Split", u"X"), 0u);
  Plant(u"Split", 502, kNothingToDo, {{u"X.online-part", tomorrow + 1, 0, 0}});
  // X runs; its companion cannot be armed without the boot-time pass and
  // an online method in the definition.
  EXPECT_EQ(RunScheduleNow(u"Split", true), E_INVALIDARG);
  EXPECT_EQ(Runs(u"Split", u"X"), 1u);

  // A schedule that runs already: nothing runs, the start is recorded, and
  // the answer says it was busy.
  CScheduler scheduler;
  ASSERT_TRUE(scheduler.MarkScheduleRunning(u"Split"));
  EXPECT_EQ(RunScheduleNow(u"Split", true), S_FALSE);
  EXPECT_EQ(Runs(u"Split", u"X"), 2u);
  scheduler.ClearScheduleRunning(u"Split");

  Plant(u"Off", 502, kNothingToDo, {{u"Item", tomorrow, 86400, 0}}, -1);
  EXPECT_EQ(RunScheduleItem(u"Off", u"Item", true, false), S_FALSE);
  EXPECT_EQ(Runs(u"Off", u"Item"), 0u);
  EXPECT_EQ(RunScheduleNow(u"Off", true), S_OK) << "run-now forces a disabled schedule";
  EXPECT_EQ(Runs(u"Off", u"Item"), 1u);
  EXPECT_EQ(RunScheduleNow(u"No such schedule", true), E_INVALIDARG);
  Plant(u"Empty", 502, kNothingToDo, {});
  EXPECT_EQ(RunScheduleNow(u"Empty", true), E_INVALIDARG);
  EXPECT_EQ(RunScheduleItem(u"Off", u"No such item", true, true), E_INVALIDARG);
}

TEST_F(ScheduleRunsTest, TheTaskFactoryAndTheOnlinePartCompanion) {
  std::unique_ptr<CKvScheduleData> task;
  CSchedule schedule;
  schedule.data = kNothingToDo;
  for (std::int32_t kind : {301, 401, 501, 502, 503, 504, 505}) {
    schedule.kind = kind;
    if (kind == 504) schedule.data = std::u16string(kNothingToDo) + u"&interval=5";
    if (kind == 505) schedule.data = std::u16string(kNothingToDo) + u"&interval=5&timeout=5&processes=busy.exe";
    EXPECT_EQ(CreateScheduleTask(&schedule, &task), S_OK) << kind;
    EXPECT_TRUE(task && task->Clone()) << kind;
  }
  schedule.kind = 302;
  EXPECT_EQ(CreateScheduleTask(&schedule, &task), E_INVALIDARG);
  EXPECT_EQ(CreateScheduleTask(nullptr, &task), E_POINTER);

  const double tomorrow = GetLocalNow() + 1;
  Plant(u"Boot", 502, kOfflineAndDefrag, {{u"X", tomorrow, 86400, 0}, {u"X.online-part", tomorrow + 2, 0, 0}});
  Plant(u"Offline only", 502, u"rcon=0&fson=0&eton=0&odon=1&odvolumes=C:&odmethod=offline",
        {{u"X", tomorrow, 86400, 0}, {u"X.online-part", tomorrow + 2, 0, 0}});
  CScheduleList list;
  ASSERT_EQ(list.Load(), S_OK);
  const double before = GetLocalNow();
  EXPECT_EQ(list.ArmOnlinePart(*list.FindSchedule(u"Boot"), u"X"), S_OK);
  const CScheduleItem armed = Item(u"Boot", u"X.online-part");
  EXPECT_GE(armed.nextRun, before);
  EXPECT_LE(armed.nextRun, GetLocalNow());
  EXPECT_EQ(armed.flags & CScheduleItem::kDueRunFlag, CScheduleItem::kDueRunFlag);
  EXPECT_EQ(list.ArmOnlinePart(*list.FindSchedule(u"Offline only"), u"X"), E_INVALIDARG);
  EXPECT_EQ(Item(u"Offline only", u"X.online-part").nextRun, tomorrow + 2);
  EXPECT_EQ(list.ArmOnlinePart(*list.FindSchedule(u"Boot"), u"Y"), S_FALSE);
}

TEST_F(ScheduleRunsTest, DriveNamesMatchByLetterOrWholeName) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool match;
  } cases[] = {{u"c:", u"C:\\", true},
               {u"C", u"c:", true},
               {u"D:", u"C:\\", false},
               {u"", u"C:", false},
               {u"C:", u"C:\\Mount", false},
               {u"E:\\Mount", u"e:\\mount", true},
               {u"E:\\Mount", u"E:\\Other", false}};
  for (const Case& c : cases) EXPECT_EQ(DriveNamesMatch(c.a, c.b), c.match) << int(c.a[0]) << " " << int(c.b[0]);
  CVolumeSelection selection;
  ASSERT_EQ(selection.Parse(u"c:;D:"), S_OK);
  EXPECT_TRUE(selection.Contains(u"C:"));
  EXPECT_FALSE(selection.Contains(u"E:"));
}

TEST(ResumableRotation, TasksAndDrivesComeInTurn) {
  CNqScheduleBase options;
  options.regCleaner.on = 1;
  options.optimize.on = 1;
  int task = 0;
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) order.push_back(task = NextTask(task, options));
  EXPECT_EQ(order, (std::vector<int>{1, 4, 1, 4}));
  options.freeSpace.on = 1;
  EXPECT_EQ(NextTask(1, options), 2);
  EXPECT_EQ(NextTask(0, CNqScheduleBase()), 0) << "no task on";
  const std::vector<std::u16string> drives = {u"C:\\", u"D:\\", u"E:\\"};
  EXPECT_EQ(NextDrive(u"", drives), u"C:\\");
  EXPECT_EQ(NextDrive(u"c:\\", drives), u"D:\\");
  EXPECT_EQ(NextDrive(u"E:\\", drives), u"C:\\");
  EXPECT_EQ(NextDrive(u"Z:\\", drives), u"");
}

TEST_F(ScheduleRunsTest, MissedSchedulesAreClearedRescheduledOrRunBySchedulesFlag) {
  const double now = GetLocalNow();
  Plant(u"Missed", 502, kNothingToDo,
        {{u"Once", now - 1, 0, 0},
         {u"Daily", now - 2.5, 86400, 0},
         {u"Due", now - 1, 86400, CScheduleItem::kDueRunFlag}});
  Plant(u"Disabled", 502, kNothingToDo, {{u"Once", now - 1, 0, 0}}, -1);
  SetSchedulesFlag(0);
  {
    CScheduler scheduler;
    ASSERT_EQ(scheduler.Start(), S_OK);
    // The once item is cleared in the pass after the due-run item's run.
    ASSERT_TRUE(
        WaitForCondition([&] { return Runs(u"Missed", u"Due") == 1 && Item(u"Missed", u"Once").nextRun == 0; }));
    scheduler.Stop();
  }
  EXPECT_EQ(Item(u"Missed", u"Once").nextRun, 0) << "a missed once item is cleared";
  EXPECT_EQ(Runs(u"Missed", u"Once"), 0u);
  const CScheduleItem daily = Item(u"Missed", u"Daily");
  EXPECT_GT(daily.nextRun, now);
  EXPECT_LT(daily.nextRun, now + 1);
  EXPECT_EQ(Runs(u"Missed", u"Daily"), 0u);
  EXPECT_GT(Item(u"Missed", u"Due").nextRun, now) << "the due-run item ran and moved on";
  EXPECT_EQ(Item(u"Disabled", u"Once").nextRun, now - 1) << "a disabled schedule is left alone";

  // With missed schedules run, every past-due item runs once and moves on.
  const double later = GetLocalNow();
  Plant(u"Run missed", 502, kNothingToDo,
        {{u"A", later - 3, 86400, 0}, {u"B", later - 1, 3600, 0}, {u"C", later - 2, 0, 0}});
  SetSchedulesFlag(1);
  {
    CScheduler scheduler;
    ASSERT_EQ(scheduler.Start(), S_OK);
    ASSERT_TRUE(WaitForCondition([&] {
      return Runs(u"Run missed", u"A") == 1 && Runs(u"Run missed", u"B") == 1 && Runs(u"Run missed", u"C") == 1;
    }));
    scheduler.Stop();
  }
  EXPECT_GT(Item(u"Run missed", u"A").nextRun, later);
  EXPECT_GT(Item(u"Run missed", u"B").nextRun, later);
  EXPECT_EQ(Item(u"Run missed", u"C").nextRun, 0);
  EXPECT_EQ(Runs(u"Disabled", u"Once"), 0u);
}

// Moves the machine's clock by replacing the offset file whole: the
// scheduler's thread may read it at any moment, and a file caught between
// its truncation and its write would read as no offset.
void SetClockOffset(long long seconds) {
  const std::filesystem::path path = win::PrefixPath("clock-offset");
  std::filesystem::path written = path;
  written += ".new";
  std::ofstream(written) << seconds << "\n";
  std::filesystem::rename(written, path);
}

TEST_F(ScheduleRunsTest, TheTimerFiresAndRearmsWhenTheMachinesClockMovesForward) {
  // Room for a loaded machine between moving the clock and the thread's
  // re-arming: were the run's time already past then, it would be missed.
  constexpr long long kLeadSeconds = 5;
  SetSchedulesFlag(0);
  const double due = std::floor(GetLocalNow() * 86400 + 3600) / 86400;  // in an hour, whole seconds
  Plant(u"Hourly", 502, kNothingToDo, {{u"Item", due, 3600, 0}});
  CScheduler scheduler;
  ASSERT_EQ(scheduler.Start(), S_OK);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Runs(u"Hourly", u"Item"), 0u);
  // The machine's clock moved on to a few seconds before the run (measured
  // now, not from when the test began, so a slow machine does not overshoot
  // it): the armed time is those seconds away once the thread arms again.
  const long long to_due = static_cast<long long>(std::floor((due - GetLocalNow()) * 86400));
  SetClockOffset(to_due - kLeadSeconds);
  scheduler.RequestReload();
  ASSERT_TRUE(WaitForCondition([&] { return Runs(u"Hourly", u"Item") == 1; }))
      << (due - GetLocalNow()) * 86400 << " s to go; next run " << (Item(u"Hourly", u"Item").nextRun - due) * 86400;
  EXPECT_NEAR(Item(u"Hourly", u"Item").nextRun, due + 3600 / 86400.0, 0.5 / 86400) << "re-armed one period on";
  // And again a few seconds before the next occurrence.
  const long long to_next =
      static_cast<long long>(std::floor((Item(u"Hourly", u"Item").nextRun - GetLocalNow()) * 86400));
  SetClockOffset(to_due - kLeadSeconds + to_next - kLeadSeconds);
  scheduler.RequestReload();
  ASSERT_TRUE(WaitForCondition([&] { return Runs(u"Hourly", u"Item") == 2; }));
  scheduler.Stop();
}

}  // namespace
