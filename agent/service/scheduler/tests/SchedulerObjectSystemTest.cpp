// The scheduler object of a running agent service, reached through COM
// from this process: changes land in SchedulerSettings (read back through
// the prefix tool's .reg export) and in the agent's log with their event
// ids; the refusals; next runs from a stale stored next run; the rights of
// an ordinary account; and eight threads changing schedules at once
// through their own objects without losing a change.
//
// The eight threads run for CALVORIX_SCHEDULER_STRESS_SECONDS (3 by
// default); scripts/scheduler-stress runs them for a minute.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Nq2Agent.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/tests/AgentServiceControl.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/RegExport.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"
#include "win/uniquehandle.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using win::atl::CComBSTR;
using win::atl::CComPtr;

// Path below HKEY_LOCAL_MACHINE, as the registry calls take it. kStoreKey spells out the root as
// well because the .reg export names keys in full. Both must stay on the same product key, or the
// tests would read a store the agent does not write.
constexpr char16_t kProductKey[] = u"Software\\Ostrel\\Calvorix\\2.0";
const std::string kStoreKey = "HKEY_LOCAL_MACHINE\\Software\\Ostrel\\Calvorix\\2.0\\SchedulerSettings";
// Filled by CAgentMachine::SetUp and reset at the end of its TearDown. StoreExport dereferences it
// without a check, so it may be called only between the two.
std::optional<TestPrefix> g_prefix;

int RunAgent(const std::vector<std::string>& args) { return RunProgram(BuildProgram("Nq2Agent.exe"), args); }

// Polls every 50 ms. The last call after the deadline catches a condition that came true during
// the final sleep, and means that even a limit of zero tests it once.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Builds one machine for all tests of the program: prefix, registry and drives first, then the
// registered servers, then the running service. An ASSERT leaves SetUp at the first failed step,
// and googletest still calls TearDown then, so TearDown has to cope with a half-built machine.
class CAgentMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("scheduler-object-system");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    // Milliseconds the service control manager waits for a started service to connect: two minutes
    // here. It has to be set before ControlAgent(true) starts the service.
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout",
                                      120000),
              0);
    ASSERT_EQ(win::fs::AttachDrive('T', BuildProgramsDir()), 0u);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey), 0);
    ::chmod(g_prefix->path().c_str(), 0755);
    // The log object of the utilities library, through which the agent logs.
    void* utilities = ::dlopen(BuildProgram("Nq2Utils.dll").c_str(), RTLD_NOW);
    ASSERT_NE(utilities, nullptr) << ::dlerror();
    // dlsym gives null when the export is missing; the next line turns that into E_FAIL instead of
    // calling through a null pointer.
    auto register_server = reinterpret_cast<HRESULT (*)()>(::dlsym(utilities, "DllRegisterServer"));
    ASSERT_EQ(register_server ? register_server() : E_FAIL, S_OK);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The update server beside the agent, as on an installed machine.
    ASSERT_EQ(RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/RegServer"}), 0);
    ASSERT_EQ(RunAgent({"/Service"}), 0);
    ASSERT_TRUE(ControlAgent(true));
  }
  // Undoes SetUp in reverse. Results are not asserted, so one failed step does not keep the later
  // ones from running. The prefix goes last because the unregistering programs still work on its
  // registry.
  void TearDown() override {
    if (AgentState() == SERVICE_RUNNING) ControlAgent(false);
    RunAgent({"/UnregServer"});
    RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/UnregServer"});
    CoUninitialize();
    g_prefix.reset();
  }
};

// The initializer is what matters: it registers the environment during static initialization,
// before any test runs. Googletest owns the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new CAgentMachine());

// Activates the agent anew on each call, which gives each stress thread an object of its own. The
// result holds its own reference and outlives the agent pointer. A null result stands for any
// failure, so callers test it first.
CComPtr<INQ2SchedulerOp> SchedulerObject() {
  CComPtr<INQ2AgentOp> agent;
  CComPtr<INQ2SchedulerOp> scheduler;
  if (SUCCEEDED(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER)))
    agent->get_SchedulerOp(&scheduler);
  return scheduler;
}

// The key's .reg export, continuation lines joined.
std::string StoreExport() {
  std::string joined = RegExport(g_prefix->root(), kStoreKey);
  // The export wraps long hex values with a backslash, CR LF and two spaces, five characters in
  // all. Removing them puts each value on one line, which ExportedValue needs because it reads up
  // to the next CR LF.
  for (std::size_t at; (at = joined.find("\\\r\n  ")) != std::string::npos;) joined.erase(at, 5);
  return joined;
}

// The hex bytes of one value in the export, empty when it is not there.
std::string ExportedValue(const std::string& exported, const std::string& name) {
  // The leading CR LF ties the name to the start of a line, and "=hex:" matches binary values
  // only. A value of another type, or a binary value without bytes, therefore looks the same as a
  // missing one.
  const std::string head = "\r\n\"" + name + "\"=hex:";
  const std::size_t at = exported.find(head);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + head.size();
  return exported.substr(begin, exported.find("\r\n", begin) - begin);
}

// The texts the agent wrote under an event id, oldest first.
std::vector<std::string> AgentEvents(DWORD event_id) {
  std::vector<std::string> texts;
  for (const auto& entry : win::eventlog::ReadLog(u"Application"))
    if (entry.source == u"Nq2Agent" && entry.event_id == event_id)
      texts.push_back(entry.strings.empty() ? std::string() : win::ToUtf8(entry.strings[0]));
  return texts;
}

// Compares only the beginning of a text, so a caller can leave out a tail it cannot know, such as
// the time after "set to run on ".
bool Logged(DWORD event_id, const std::string& text) {
  for (const std::string& logged : AgentEvents(event_id))
    if (logged.rfind(text, 0) == 0) return true;
  return false;
}

TEST(SchedulerObjectSystemTest, ChangesReachTheStoreAndTheLogAndRefusalsHold) {
  CComPtr<INQ2SchedulerOp> scheduler = SchedulerObject();
  ASSERT_TRUE(scheduler);
  // The service reports running before its run starts the scheduler.
  EXPECT_TRUE(WaitFor([] { return Logged(0, "Calvorix Scheduler started."); }, 30s));

  ASSERT_EQ(scheduler->Create(CComBSTR(u"Nightly"), 4, 502, CComBSTR(u"odon=1&odvolumes=ALLDRIVES")), S_OK);
  // The start is a DATE counted in days, so + 1 is this time tomorrow and the item does not fall
  // due during the test. The period is in seconds: 86400 is one day.
  ASSERT_EQ(scheduler->AddItem(CComBSTR(u"Nightly"), CComBSTR(u"Item"), GetLocalNow() + 1, 86400, 0, 2), S_OK);
  ASSERT_EQ(scheduler->Create(CComBSTR(u"Other"), 4, 401, nullptr), S_OK);
  std::string exported = StoreExport();
  EXPECT_FALSE(ExportedValue(exported, "Nightly").empty()) << exported;
  EXPECT_FALSE(ExportedValue(exported, "Other").empty()) << exported;
  EXPECT_EQ(ExportedValue(exported, "Runs"), "00,00,00,00") << exported;

  ASSERT_EQ(scheduler->Rename(CComBSTR(u"Other"), CComBSTR(u"Weekly")), S_OK);
  ASSERT_EQ(scheduler->put_Disabled(CComBSTR(u"Weekly"), VARIANT_TRUE), S_OK);
  EXPECT_EQ(scheduler->put_Disabled(CComBSTR(u"Weekly"), VARIANT_TRUE), S_FALSE);
  exported = StoreExport();
  EXPECT_TRUE(ExportedValue(exported, "Other").empty()) << exported;
  // Name "Weekly", owner 4, kind 401, empty data, then disabled = -1.
  EXPECT_NE(ExportedValue(exported, "Weekly").find("04,00,00,00,91,01,00,00,02,00,00,00,00,00,ff,ff,ff,ff"),
            std::string::npos)
      << exported;
  ASSERT_EQ(scheduler->Delete(CComBSTR(u"Weekly")), S_OK);
  ASSERT_EQ(scheduler->DeleteItem(CComBSTR(u"Nightly"), CComBSTR(u"Item")), S_OK);
  ASSERT_EQ(scheduler->put_data(CComBSTR(u"Nightly"), CComBSTR(u"odon=0")), S_OK);
  // Both requests are accepted for a name that no schedule has, and are logged below like any
  // other. Using such a name keeps a real schedule from running.
  ASSERT_EQ(scheduler->RunNow(CComBSTR(u"No such schedule")), S_OK);
  ASSERT_EQ(scheduler->CancelNow(CComBSTR(u"No such schedule")), S_OK);
  exported = StoreExport();
  EXPECT_TRUE(ExportedValue(exported, "Weekly").empty()) << exported;

  EXPECT_TRUE(Logged(0x40000030, "Schedule (Nightly) created."));
  EXPECT_TRUE(Logged(0x40000031, "Schedule (Weekly) deleted."));
  EXPECT_TRUE(Logged(0x40000032, "Schedule (Weekly) disabled."));
  // Counts the events of the whole log, so this test must run before the eight threads, which
  // disable schedules too. The S_FALSE above marks a call that found the wanted state already
  // there.
  EXPECT_EQ(AgentEvents(0x40000032).size(), 1u) << "the second disable logs nothing";
  EXPECT_TRUE(Logged(0x40000034, "Added item (Nightly)(Item)."));
  EXPECT_TRUE(Logged(0x40000035, "Schedule (Nightly)(Item) deleted."));
  EXPECT_TRUE(Logged(0x40000036, "Schedule (Other) renamed to (Weekly)."));
  EXPECT_TRUE(Logged(0x40000037, "Changed Data of the Schedule (Nightly)."));
  EXPECT_TRUE(Logged(0x40000038, "Schedule (No such schedule) started by request."));
  EXPECT_TRUE(Logged(0x40000039, "Schedule (No such schedule) cancelled by request."));
  EXPECT_TRUE(Logged(0x4000003e, "Schedule (Nightly)(Item) set to run on "));
  ASSERT_EQ(scheduler->put_Disabled(CComBSTR(u"Nightly"), VARIANT_FALSE), S_FALSE);

  // The store keeps a value "Runs" beside the schedules' own values, and registry value names
  // ignore case, so a schedule with any spelling of it would share that value. Rename has to
  // refuse it just as Create does.
  for (const char16_t* reserved : {u"Runs", u"RUNS", u"runs"})
    EXPECT_EQ(scheduler->Create(CComBSTR(reserved), 4, 502, nullptr), E_INVALIDARG);
  EXPECT_EQ(scheduler->Rename(CComBSTR(u"Nightly"), CComBSTR(u"rUNS")), E_INVALIDARG);
  ASSERT_EQ(scheduler->Create(CComBSTR(u"Saver"), 4, 504, nullptr), S_OK);
  // The name is new, so the refusal comes from the kind: only one schedule of kind 504 may exist.
  EXPECT_EQ(scheduler->Create(CComBSTR(u"Saver 2"), 4, 504, nullptr), E_INVALIDARG);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                     u"ProductType", u"ServerNT"),
            0);
  // "Saver" still exists here, yet the answer is the product type's own error, so that check comes
  // first. The type is put back afterwards because all tests share this registry.
  EXPECT_EQ(scheduler->Create(CComBSTR(u"Saver"), 4, 504, nullptr), static_cast<HRESULT>(0x80110449u));
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                     u"ProductType", u"WinNT"),
            0);
  ASSERT_EQ(scheduler->Delete(CComBSTR(u"Saver")), S_OK);
  ASSERT_EQ(scheduler->Delete(CComBSTR(u"Nightly")), S_OK);
}

TEST(SchedulerObjectSystemTest, NextRunStepsByWholePeriodsFromAStaleNextRun) {
  CComPtr<INQ2SchedulerOp> scheduler = SchedulerObject();
  ASSERT_TRUE(scheduler);
  ASSERT_EQ(scheduler->Create(CComBSTR(u"Periodic"), 4, 502, nullptr), S_OK);
  // Items whose stored next run is two days old, planted in the store.
  const double stale = std::floor(GetLocalNow()) - 2 + 0.3;
  // Periods in seconds: an hour, a day and a half, a week. At noon the stored next run, 07:12 two
  // days earlier, is 2.2 days old; reaching the present then takes 53 hourly steps, two of 36
  // hours or one of a week.
  const std::map<std::u16string, DWORD> periods = {{u"Hourly", 3600}, {u"Every 36 h", 129600}, {u"Weekly", 604800}};
  ASSERT_EQ(CScheduleList::ChangeStore([&](CScheduleList& list) {
              for (const auto& [name, period] : periods) {
                // FindSchedule must not return null here, which the Create above ensures;
                // items[name] then adds the item.
                CScheduleItem& item = list.FindSchedule(u"Periodic")->items[name];
                item.name = name;
                // 21 days are a whole number of each period (504 hours, 14 times 36 hours, 3
                // weeks), so the stale next run lies on the grid that begins at the start.
                item.start = stale - 21;
                item.period = period;
                item.nextRun = stale;
              }
              return S_OK;
            }),
            S_OK);
  for (const auto& [name, period] : periods) {
    const double step = period / 86400.0;
    DATE next = 0;
    const double before = GetLocalNow();
    ASSERT_EQ(scheduler->get_ItemNextRun(CComBSTR(u"Periodic"), CComBSTR(name), &next), S_OK);
    const double after = GetLocalNow();
    // The clock is read before and after the call because a run may fall due in between; either
    // answer is then right. The step is added repeatedly, not multiplied, since the comparison is
    // exact and a product could round differently.
    double expected_before = stale, expected_after = stale;
    while (before > expected_before) expected_before += step;
    while (after > expected_after) expected_after += step;
    EXPECT_TRUE(next == expected_before || next == expected_after) << win::ToUtf8(name);
  }
  VARIANT_BOOL scheduled = VARIANT_FALSE;
  ASSERT_EQ(scheduler->get_IsScheduled(CComBSTR(u"Periodic"), &scheduled), S_OK);
  EXPECT_EQ(scheduled, VARIANT_TRUE);
  ASSERT_EQ(scheduler->Delete(CComBSTR(u"Periodic")), S_OK);
}

TEST(SchedulerObjectSystemTest, AnOrdinaryAccountListsButChangesNothing) {
  // The exit code is the number of the failed step, so a failure here tells where the client
  // stopped. Run as administrator, it deletes the schedule it creates and leaves the store as it
  // was.
  EXPECT_EQ(WaitHelper(SpawnHelper("SchedulerProbeClient.exe", {"rights"})), 0);
  if (UnprivilegedAccount())
    EXPECT_EQ(WaitHelper(SpawnHelper("SchedulerProbeClient.exe", {"--as-nobody", "rights"})), 0);
  else
    GTEST_LOG_(INFO) << "no unprivileged account: the refusal is not checked";
}

// What one thread has made of its own schedules.
struct Expected {
  std::u16string data;
  bool disabled = false;
  std::set<std::u16string> items;
};

TEST(SchedulerObjectSystemTest, EightThreadsChangingSchedulesAtOnceLoseNoChange) {
  const char* configured = std::getenv("CALVORIX_SCHEDULER_STRESS_SECONDS");
  // Text that is not a number becomes 0 in atoi and is raised to one second, so the loop still
  // gets time to run.
  const auto duration = std::chrono::seconds(configured ? std::max(1, std::atoi(configured)) : 3);
  constexpr int kThreads = 8;
  // Sized before the threads start and never resized. Each thread touches only its own element, so
  // no lock is needed, and the main thread reads them after the joins.
  std::vector<std::map<std::u16string, Expected>> expected(kThreads);
  std::atomic<int> failures{0};
  std::atomic<long> changes{0};
  std::vector<std::thread> threads;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      {
        // The inner block releases this pointer before CoUninitialize, which must not come first.
        CComPtr<INQ2SchedulerOp> scheduler = SchedulerObject();
        if (!scheduler) ++failures;
        auto& mine = expected[t];
        for (int n = 0; scheduler && std::chrono::steady_clock::now() < deadline; ++n) {
          // Thread digit and letter, such as "T3 b". No two threads share a name, so each knows
          // exactly what its schedules should hold, while all of them change the same store.
          const std::u16string name =
              u"T" + std::u16string(1, char16_t(u'0' + t)) + u" " + std::u16string(1, char16_t(u'a' + n % 6));
          const CComBSTR bname(name);
          HRESULT hr = S_OK;
          auto found = mine.find(name);
          if (found == mine.end()) {
            hr = scheduler->Create(bname, 4, 502, CComBSTR(u"odon=1"));
            if (hr == S_OK) mine[name].data = u"odon=1";
          } else {
            // n % 6 and n % 4 agree in parity: schedules a, c and e get items and toggles, b, d
            // and f get new data and deletions. Round 72 adds item I2 to "a" again after round 12;
            // that must also answer S_OK, and the set keeps one.
            switch (n % 4) {
              case 0: {
                const std::u16string item = u"I" + std::u16string(1, char16_t(u'0' + n % 10));
                hr = scheduler->AddItem(bname, CComBSTR(item), 46000.5, 3600, 0, 0);
                if (hr == S_OK) found->second.items.insert(item);
                break;
              }
              case 1: {
                const std::u16string data = u"odon=" + std::u16string(1, char16_t(u'0' + n % 10));
                hr = scheduler->put_data(bname, CComBSTR(data));
                if (hr == S_OK) found->second.data = data;
                break;
              }
              case 2:
                // Asks for the opposite of the recorded state, so the call has something to
                // change; S_FALSE would count as a failure.
                hr = scheduler->put_Disabled(bname, found->second.disabled ? VARIANT_FALSE : VARIANT_TRUE);
                if (hr == S_OK) found->second.disabled = !found->second.disabled;
                break;
              default:
                // Deletes on every 28th round from 7 on: round 7 removes "b" and round 13 creates
                // it afresh. On the other rounds hr stays S_OK.
                if (n % 7 == 0) {
                  hr = scheduler->Delete(bname);
                  if (hr == S_OK) mine.erase(found);
                }
            }
          }
          if (hr != S_OK) ++failures;
          ++changes;
        }
      }
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  GTEST_LOG_(INFO) << changes.load() << " changes by " << kThreads << " threads";

  CScheduleList list;
  // Reads the store directly in this process, so the check does not rest on what the agent holds
  // in memory.
  ASSERT_EQ(list.Load(), S_OK);
  std::size_t total = 0;
  for (const auto& mine : expected) {
    total += mine.size();
    for (const auto& [name, wanted] : mine) {
      const CSchedule* stored = list.FindSchedule(name);
      ASSERT_NE(stored, nullptr) << win::ToUtf8(name);
      EXPECT_EQ(stored->data, wanted.data) << win::ToUtf8(name);
      EXPECT_EQ(stored->disabled != 0, wanted.disabled) << win::ToUtf8(name);
      std::set<std::u16string> items;
      for (const auto& [item, record] : stored->items) items.insert(item);
      EXPECT_EQ(items, wanted.items) << win::ToUtf8(name);
    }
  }
  // Finds deleted schedules that came back, which the loop above cannot see. It needs the earlier
  // tests to have deleted all of theirs.
  EXPECT_EQ(list.schedules.size(), total);
}

}  // namespace
