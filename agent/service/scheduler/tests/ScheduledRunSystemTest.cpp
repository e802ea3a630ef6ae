// Scheduled runs driving the real engine (Nq2Engine.exe, started through
// COM) on two fragmented FAT32 image volumes, with the agent service
// running beside it as on an installed machine: it lists the computer's
// volumes and hosts the temporary-file cleaner of Nq2State.dll. A timed
// optimisation defragments both drives one after the other and waits for
// them, and the images end clean (fsck.fat -n) with fewer fragmented files;
// with the boot-time pass and Stratify each drive gets its offline pass,
// then its Stratify pass, one drive after the other; an analysis run with a
// cancel request pending stops the engine's work with priority 1 at its
// first wait and returns 1, consuming the request; the resumable run takes
// the cleaner and the drives in turn. The waits poll every few milliseconds
// through the test setting of the poll interval.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/service/scheduler/NextRunsDatabase.h"
#include "agent/service/scheduler/ResumableOptimization.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/ScheduleRuns.h"
#include "agent/service/scheduler/ScheduleTask.h"
#include "agent/service/scheduler/ScheduleTaskSteps.h"
#include "agent/service/scheduler/Scheduler.h"
#include "agent/service/scheduler/SystemActivityMonitor.h"
#include "agent/service/scheduler/TriggerWatch.h"
#include "agent/service/scheduler/tests/AgentServiceControl.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/support/include/BuildTree.h"
#include "tests/system/EngineClientSupport.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/winsock.h"

namespace {

using namespace engineclient;
using win::atl::CComBSTR;
using win::atl::CComPtr;

[[maybe_unused]] ::testing::Environment* const g_environment = AddMachineEnvironment("scheduled-runs");

// A roomy FAT32 image whose three large files fill the holes of the
// earlier ones in pieces.
std::filesystem::path FragmentedImage(const std::string& name) {
  const auto image = Images() / name;
  std::vector<volumetest::FatFile> first;
  std::vector<std::string> remove;
  for (int i = 0; i < 38; ++i) first.push_back({"::/f" + std::to_string(i) + ".bin", 1000000});
  for (int i = 0; i < 38; i += 4) remove.push_back("::/f" + std::to_string(i) + ".bin");
  volumetest::MakeFatImage(image, 32, 56, 1, first, remove, {});
  volumetest::ForgetNextFreeHint(image, 32);
  for (int i = 0; i < 3; ++i) volumetest::MakeFragmentedFile(image, "::/big" + std::to_string(i) + ".bin", 2600000);
  return image;
}

int FragmentedFiles(const std::filesystem::path& image) {
  int fragmented = 0;
  for (int i = 0; i < 3; ++i)
    if (volumetest::RunsOf(volumetest::FatChain(image, "::/big" + std::to_string(i) + ".bin")).size() > 1) ++fragmented;
  return fragmented;
}

// A schedule with one item due now; the screen-saver and QuietWatch kinds
// have none.
void Plant(const std::u16string& name, std::int32_t kind, const std::u16string& data) {
  ASSERT_EQ(CScheduleList::ChangeStore([&](CScheduleList& list) {
              CSchedule& schedule = list.schedules[name];
              schedule.name = name;
              schedule.kind = kind;
              schedule.data = data;
              if (kind == ScheduleKind_ScreenSaver || kind == ScheduleKind_QuietWatch) return S_OK;
              CScheduleItem& item = schedule.items[u"Item"];
              item.name = u"Item";
              item.start = GetLocalNow() + 1;
              item.nextRun = item.start;
              return S_OK;
            }),
            S_OK);
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

// Registers (or unregisters) the classes of a library of the program folder.
HRESULT RegisterLibrary(const char* file, const char* entry) {
  void* library = ::dlopen(BuildProgram(file).c_str(), RTLD_NOW);
  if (!library) return E_FAIL;
  auto call = reinterpret_cast<HRESULT (*)()>(::dlsym(library, entry));
  return call ? call() : E_FAIL;
}

// The engine's records of a run, read until none comes for a while: the
// passes as (drive letter, 'B' boot-time or 'S' Stratify) in the order
// they reported their phases, a repeated pair counted once.
std::string PassOrder(CNotificationSlot& slot) {
  std::string order;
  for (int quiet = 0; quiet < 10;) {
    NotificationRecord received;
    if (!slot.Next(&received)) {
      ++quiet;
      continue;
    }
    quiet = 0;
    EngineNotification notification;
    if (!DecodeEngineNotification(received, &notification) || notification.type != kNotifyStatus ||
        notification.volume.empty())
      continue;
    char pass = 0;
    if (notification.status == Status_DefragOnline) pass = 'S';
    if (notification.status >= Status_DefragOfflineVerifyDrive && notification.status <= Status_DefragOfflinePagefile)
      pass = 'B';
    if (!pass) continue;
    const std::string step{static_cast<char>(std::toupper(notification.volume[0])), pass};
    if (order.size() < 2 || order.compare(order.size() - 2, 2, step) != 0) order += step;
  }
  return order;
}

// Stops the engine's runs on F: and G: and waits until neither works: the
// images are checked by other tests.
void StopImageDrives() {
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  for (const char16_t* letter : {u"F:", u"G:"}) {
    CComPtr<IDrive> drive;
    ASSERT_EQ(manager->GetDrive(CComBSTR(letter), &drive), S_OK);
    manager->Stop(drive, ePriorityManual);
    EXPECT_TRUE(WaitFor([&] {
      CComPtr<IDrive> now;
      EDriveStatus status = Status_DefragOnline;
      return SUCCEEDED(manager->GetDrive(CComBSTR(letter), &now)) && SUCCEEDED(now->get_Status(&status)) &&
             status != Status_Analyze && status != Status_DefragOnline;
    }));
  }
}

// Waits until the engine reports work on the drive with `letter`.
bool WorkOn(CNotificationSlot& slot, char letter) {
  // Other drives' records keep coming: the wait is bounded by the clock.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < give_up) {
    NotificationRecord received;
    if (!slot.Next(&received)) continue;
    EngineNotification notification;
    if (DecodeEngineNotification(received, &notification) && notification.type == kNotifyStatus &&
        (notification.status == Status_Analyze || notification.status == Status_DefragOnline) &&
        !notification.volume.empty() && std::toupper(notification.volume[0]) == letter)
      return true;
  }
  return false;
}

class ScheduledRunSystemTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (AgentState() == SERVICE_RUNNING) ControlAgent(false);
    std::system((BuildProgram("Nq2Agent.exe") + " /UnregServer").c_str());
    RegisterLibrary("Nq2State.dll", "DllUnregisterServer");
    RegisterLibrary("Nq2Utils.dll", "DllUnregisterServer");
  }
  static void SetUpTestSuite() {
    // The agent service as installed, with the libraries whose objects it
    // hosts (the log, the temporary-file cleaner).
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout",
                                      120000),
              0);
    ASSERT_EQ(RegisterLibrary("Nq2Utils.dll", "DllRegisterServer"), S_OK);
    ASSERT_EQ(RegisterLibrary("Nq2State.dll", "DllRegisterServer"), S_OK);
    ASSERT_EQ(std::system((BuildProgram("Nq2Agent.exe") + " /Service").c_str()), 0);
    ASSERT_TRUE(ControlAgent(true));
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0",
                                      u"TestSchedulerPollInterval", 200),
              0);
    // Sockets are ready in the agent's process, as here.
    WSADATA wsa{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    s_first = FragmentedImage("first.img");
    s_second = FragmentedImage("second.img");
    ASSERT_EQ(win::fs::AttachDrive('F', s_first), 0u);
    ASSERT_EQ(win::fs::AttachDrive('G', s_second), 0u);
  }

  static std::filesystem::path s_first, s_second;
  CScheduler m_scheduler;
};

std::filesystem::path ScheduledRunSystemTest::s_first;
std::filesystem::path ScheduledRunSystemTest::s_second;

TEST_F(ScheduledRunSystemTest, ACancelRequestStopsTheEnginesWorkAtTheFirstWait) {
  Plant(u"Analysis", 401, u"rcon=0&fson=0&eton=0&odon=1&odvolumes=f:;G:\\&odmethod=analyze");
  CScheduleList list;
  ASSERT_EQ(list.Load(), S_OK);
  const CSchedule* schedule = list.FindSchedule(u"Analysis");
  std::unique_ptr<CKvScheduleData> task;
  ASSERT_EQ(CreateScheduleTask(schedule, &task), S_OK);
  ASSERT_EQ(m_scheduler.RequestCancel(u"Analysis"), S_OK);
  EXPECT_EQ(task->Run(list, *schedule, schedule->items.at(u"Item"), true), 1);
  EXPECT_FALSE(m_scheduler.ConsumeCancelRequest(u"Analysis")) << "the run consumed the request";
}

TEST_F(ScheduledRunSystemTest, ATimedOptimisationDefragmentsBothDrivesAndWaitsForThem) {
  ASSERT_GT(FragmentedFiles(s_first), 0);
  ASSERT_GT(FragmentedFiles(s_second), 0);
  Plant(u"Nightly", 502, u"rcon=0&fson=0&eton=0&odon=1&odvolumes=F:;G:;Q:&odmethod=defrag");
  // Q: does not exist: it is left out and the others are done.
  EXPECT_EQ(RunScheduleItem(u"Nightly", u"Item", true, false), S_OK);
  EXPECT_EQ(FragmentedFiles(s_first), 0);
  EXPECT_EQ(FragmentedFiles(s_second), 0);
  for (const auto& image : {s_first, s_second}) {
    const std::string check = Shell("fsck.fat -n '" + image.string() + "' 2>&1; echo status=$?");
    EXPECT_NE(check.find("status=0"), std::string::npos) << check;
  }
  CScheduleList list;
  ASSERT_EQ(list.Load(), S_OK);
  EXPECT_EQ(list.runs[CScheduleList::RunKey(u"Nightly", u"Item")].size(), 1u);
}

TEST_F(ScheduledRunSystemTest, TheBootTimePassRunsOnEachDriveAndLeavesItClean) {
  // A wait takes a drive that has not yet begun its pass for done after its
  // grace polls: on a loaded machine 11 polls of 200 ms can pass before a
  // boot-time pass begins, so this run polls every second.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0",
                                    u"TestSchedulerPollInterval", 1000),
            0);
  struct PollAgain {
    ~PollAgain() {
      win::registry::SetDword(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"TestSchedulerPollInterval",
                              200);
    }
  } poll_again;
  // The boot-time pass of system files is an NTFS pass: two NTFS images.
  const auto first = Images() / "offline-first.img";
  const auto second = Images() / "offline-second.img";
  ntfstest::BuildRichImage(first, 4096);
  ntfstest::BuildRichImage(second, 4096);
  ASSERT_EQ(win::fs::AttachDrive('N', first), 0u);
  ASSERT_EQ(win::fs::AttachDrive('O', second), 0u);
  Plant(u"Weekly", 503, u"rcon=0&fson=0&eton=0&odon=1&odvolumes=N:;O:&odmethod=offline&odmethod=sp");
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CNotificationSlot slot(200);
  ASSERT_EQ(manager->Subscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId())), S_OK);
  const double offline_rows = Number(Sql("SELECT COUNT(*) FROM StatsDefragOffline;"));
  EXPECT_EQ(RunScheduleItem(u"Weekly", u"Item", true, false), S_OK);
  // The run returned after its final wait: both drives idle.
  for (char letter : {'N', 'O'}) {
    CComPtr<IDrive> drive;
    ASSERT_EQ(manager->GetDrive(CComBSTR(VolumeOf(letter)), &drive), S_OK);
    EDriveStatus status = Status_DefragOnline;
    ASSERT_EQ(drive->get_Status(&status), S_OK);
    EXPECT_EQ(status, Status_Idle) << letter;
  }
  // Both drives had their boot-time pass, the first one first.
  const std::string order = PassOrder(slot);
  EXPECT_EQ(order.substr(0, 2), "NB") << order;
  EXPECT_NE(order.find("OB"), std::string::npos) << order;
  EXPECT_EQ(manager->UnSubscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId())), S_OK);
  EXPECT_EQ(Number(Sql("SELECT COUNT(*) FROM StatsDefragOffline;")), offline_rows + 2);
  for (const auto& image : {first, second}) {
    std::string report;
    EXPECT_TRUE(volumetest::NtfsCheckersClean(image, report)) << report;
  }
}

TEST_F(ScheduledRunSystemTest, TheResumableRunTakesTheCleanerAndEachDriveInTurn) {
  CNqScheduleBase options;
  ASSERT_EQ(options.FromDataText(u"rcon=0&fson=1&fsvolumes=F:&fsoptions=1&eton=0&odon=1&odvolumes=F:;G:"
                                 u"&odmethod=defrag"),
            S_OK);
  CResumableOptimization run(options, 0, u"QuietWatch schedule");
  ASSERT_EQ(run.Prepare(), S_OK);
  CComPtr<ITempRecycleClean> cleaner;
  ASSERT_EQ(GetTempRecycleClean(&cleaner), S_OK) << "the agent hosts the cleaner";
  std::vector<std::pair<int, char16_t>> turns;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(run.StartNext(), S_OK);
    turns.emplace_back(run.CurrentTask(), run.CurrentTask() == CResumableOptimization::Task_Drives
                                              ? run.CurrentDrive().substr(0, 1)[0]
                                              : u'-');
    // The cleaner's pass ends before its next turn, and that turn comes
    // after its last run's second (with no days between runs it is due
    // again only then).
    if (run.CurrentTask() == CResumableOptimization::Task_FreeSpace) {
      EXPECT_TRUE(WaitFor([&] {
        LONG busy = 1;
        return SUCCEEDED(cleaner->get_BusyStatus(&busy)) && busy == 0;
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
  }
  const std::vector<std::pair<int, char16_t>> expected = {{CResumableOptimization::Task_FreeSpace, u'-'},
                                                          {CResumableOptimization::Task_Drives, u'F'},
                                                          {CResumableOptimization::Task_FreeSpace, u'-'},
                                                          {CResumableOptimization::Task_Drives, u'G'}};
  EXPECT_EQ(turns, expected);
  DATE last_run = 0;
  ASSERT_EQ(cleaner->get_LastRun(&last_run), S_OK);
  EXPECT_GT(last_run, 0) << "the cleaner ran";
  EXPECT_EQ(run.Suspend(IdleReason_UserActivity, u""), S_OK);
  StopImageDrives();
}

TEST_F(ScheduledRunSystemTest, TheResumableRunTakesTheDrivesInTurnAndGoesOnAfterASuspension) {
  CNqScheduleBase options;
  ASSERT_EQ(options.FromDataText(u"rcon=0&fson=0&eton=0&odon=1&odvolumes=F:;G:&odmethod=defrag"), S_OK);
  CResumableOptimization run(options, 0, u"QuietWatch schedule");
  ASSERT_EQ(run.Prepare(), S_OK);
  EXPECT_EQ(run.Suspend(IdleReason_UserActivity, u""), 1) << "nothing started yet";
  ASSERT_EQ(run.StartNext(), S_OK);
  EXPECT_EQ(run.CurrentTask(), CResumableOptimization::Task_Drives);
  EXPECT_EQ(run.CurrentDrive().substr(0, 1), u"F");
  EXPECT_EQ(run.Suspend(IdleReason_UserTime, u""), S_OK);
  // The next start goes on with the drive after the suspended one.
  ASSERT_EQ(run.StartNext(), S_OK);
  EXPECT_EQ(run.CurrentDrive().substr(0, 1), u"G");
  ASSERT_EQ(run.StartNext(), S_OK);
  EXPECT_EQ(run.CurrentDrive().substr(0, 1), u"F");
  EXPECT_EQ(run.Suspend(IdleReason_UserActivity, u""), S_OK);
  StopImageDrives();
}

TEST_F(ScheduledRunSystemTest, TheScreenSaverRunTakesUpAnEditedDefinition) {
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CNotificationSlot slot(200);
  ASSERT_EQ(manager->Subscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId())), S_OK);
  Plant(u"Saver", ScheduleKind_ScreenSaver, u"rcon=0&fson=0&eton=0&odon=1&odvolumes=F:&odmethod=defrag&interval=0");
  CScreenSaverWatch watch;
  watch.SetScreenSaverQuery([](bool& running) {
    running = true;
    return true;
  });
  ASSERT_EQ(watch.Start(), S_OK);
  EXPECT_TRUE(WorkOn(slot, 'F'));
  // Edited under the same name, as the main program saves it: the next
  // reading of the list builds the run for the new drive.
  ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              list.schedules[u"Saver"].data = u"rcon=0&fson=0&eton=0&odon=1&odvolumes=G:&odmethod=defrag&interval=0";
              return S_OK;
            }),
            S_OK);
  EXPECT_TRUE(WorkOn(slot, 'G'));
  watch.Stop();
  ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              list.schedules.erase(u"Saver");
              return S_OK;
            }),
            S_OK);
  EXPECT_EQ(manager->UnSubscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId())), S_OK);
  StopImageDrives();
}

TEST_F(ScheduledRunSystemTest, NextRunsReachTheLocalDatabase) {
  // F: is taken in by an earlier enabled schedule, G: only by a disabled one
  // and by a later one; analyses never count.
  auto plant = [](const std::u16string& name, std::int32_t kind, const std::u16string& drives, double next,
                  std::int32_t disabled) {
    ASSERT_EQ(CScheduleList::ChangeStore([&](CScheduleList& list) {
                list.schedules.erase(name);
                CSchedule& schedule = list.schedules[name];
                schedule.name = name;
                schedule.kind = kind;
                schedule.disabled = disabled;
                schedule.data = u"rcon=0&fson=0&eton=0&odon=1&odmethod=defrag&odvolumes=" + drives;
                CScheduleItem& item = schedule.items[u"Item"];
                item.name = u"Item";
                item.start = item.nextRun = next;
                item.period = 86400;
                return S_OK;
              }),
              S_OK);
  };
  const double base = std::floor(GetLocalNow()) + 3;
  ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              list.schedules.clear();
              return S_OK;
            }),
            S_OK);
  plant(u"Early", 502, u"F:", base + 0.25, 0);
  plant(u"Late", 503, u"ALLDRIVES", base + 0.75, 0);
  plant(u"Off", 502, u"G:", base, -1);
  plant(u"Analysis", 401, u"G:", base - 1, 0);
  // The engine's runs may have written the computer's row: a new one is
  // the update's own.
  Sql("DELETE FROM Computers WHERE ComputerId = 'localhost';");
  ASSERT_EQ(UpdateNextRunsInDatabase(), S_OK);
  // The new row carries the computer's address and the engine's drives'
  // totals, which the volumes' rows give independently.
  const std::string address = Sql("SELECT IpAddress FROM Computers WHERE ComputerId = 'localhost';");
  EXPECT_TRUE(std::regex_match(address, std::regex(R"(\d+\.\d+\.\d+\.\d+\n)"))) << address;
  const double total = Number(Sql("SELECT TotalSize FROM Computers WHERE ComputerId = 'localhost';"));
  EXPECT_GT(total, 0);
  EXPECT_DOUBLE_EQ(total, Number(Sql("SELECT SUM(ClusterSize * ClusterCount) FROM Volumes "
                                     "WHERE ComputerId = 'localhost';")));
  const double free_space = Number(Sql("SELECT FreeSpace FROM Computers WHERE ComputerId = 'localhost';"));
  EXPECT_GT(free_space, 0);
  EXPECT_LT(free_space, total);
  const std::string rows =
      Sql("SELECT VolumeName, NextRun FROM Volumes WHERE ComputerId = 'localhost' ORDER BY VolumeName;");
  std::map<char, double> next;
  std::stringstream lines(rows);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) next[static_cast<char>(std::toupper(line[0]))] = std::stod(line.substr(line.find('|') + 1));
  EXPECT_DOUBLE_EQ(next['F'], base + 0.25) << rows;
  EXPECT_DOUBLE_EQ(next['G'], base + 0.75) << rows;
  EXPECT_DOUBLE_EQ(Number(Sql("SELECT NextRun FROM Computers WHERE ComputerId = 'localhost';")), base + 0.25);
  // One volume's row that refuses its update, then a computer's row that
  // cannot be inserted: the update goes on past both, and every other row
  // gets its next run.
  auto next_run_of = [](char letter) {
    return Number(Sql(std::string("SELECT NextRun FROM Volumes WHERE ComputerId = 'localhost' AND "
                                  "upper(substr(VolumeName, 1, 1)) = '") +
                      letter + "';"));
  };
  Sql("CREATE TRIGGER RefuseF BEFORE UPDATE OF NextRun ON Volumes "
      "WHEN upper(substr(NEW.VolumeName, 1, 1)) = 'F' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  plant(u"Early", 502, u"F:", base + 0.5, 0);
  plant(u"Late", 503, u"ALLDRIVES", base + 0.625, 0);
  EXPECT_EQ(UpdateNextRunsInDatabase(), S_OK);
  EXPECT_DOUBLE_EQ(next_run_of('F'), base + 0.25);
  EXPECT_DOUBLE_EQ(next_run_of('G'), base + 0.625);
  EXPECT_DOUBLE_EQ(Number(Sql("SELECT NextRun FROM Computers WHERE ComputerId = 'localhost';")), base + 0.5);
  Sql("DROP TRIGGER RefuseF;");
  Sql("DELETE FROM Computers WHERE ComputerId = 'localhost';");
  Sql("CREATE TRIGGER RefuseComputer BEFORE INSERT ON Computers BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  plant(u"Late", 503, u"ALLDRIVES", base + 0.875, 0);
  EXPECT_EQ(UpdateNextRunsInDatabase(), S_OK);
  EXPECT_DOUBLE_EQ(next_run_of('G'), base + 0.875);
  Sql("DROP TRIGGER RefuseComputer;");
  // Every schedule disabled: no next run anywhere.
  plant(u"Early", 502, u"F:", base + 0.25, -1);
  plant(u"Late", 503, u"ALLDRIVES", base + 0.75, -1);
  ASSERT_EQ(UpdateNextRunsInDatabase(), S_OK);
  EXPECT_EQ(Sql("SELECT DISTINCT NextRun FROM Volumes WHERE ComputerId = 'localhost';"), "0.0\n");
  EXPECT_EQ(Number(Sql("SELECT NextRun FROM Computers WHERE ComputerId = 'localhost';")), 0);
}

}  // namespace
