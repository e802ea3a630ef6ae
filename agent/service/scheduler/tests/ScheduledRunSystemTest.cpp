// Scheduled runs driving the real engine (Nq2Engine.exe, started through
// COM) on two fragmented FAT32 image volumes: a timed optimisation
// defragments both drives one after the other and waits for them, and the
// images end clean (fsck.fat -n) with fewer fragmented files; an analysis
// run with a cancel request pending stops the engine's work with priority 1
// at its first wait and returns 1, consuming the request. The waits poll
// every few milliseconds through the test setting of the poll interval.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "EngineClientSupport.h"
#include "ScheduleList.h"
#include "ScheduleRuns.h"
#include "NextRunsDatabase.h"
#include "ResumableOptimization.h"
#include "ScheduleTask.h"
#include "SystemActivityMonitor.h"
#include "Scheduler.h"
#include "VolumeTestSupport.h"
#include "win/fs.h"
#include "win/registry.h"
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

void Plant(const std::u16string& name, std::int32_t kind, const std::u16string& data) {
  ASSERT_EQ(CScheduleList::ChangeStore([&](CScheduleList& list) {
              CSchedule& schedule = list.schedules[name];
              schedule.name = name;
              schedule.kind = kind;
              schedule.data = data;
              CScheduleItem& item = schedule.items[u"Item"];
              item.name = u"Item";
              item.start = GetLocalNow() + 1;
              item.nextRun = item.start;
              return S_OK;
            }),
            S_OK);
}

class ScheduledRunSystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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
  // Let the engine's runs end before the images are checked by another test.
  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  for (const char16_t* letter : {u"F:", u"G:"}) {
    CComPtr<IDrive> drive;
    ASSERT_EQ(manager->GetDrive(CComBSTR(letter), &drive), S_OK);
    manager->Stop(drive, ePriorityManual);
  }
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
  const std::string rows = Sql("SELECT VolumeName, NextRun FROM Volumes WHERE ComputerId = 'localhost' ORDER BY VolumeName;");
  std::map<char, double> next;
  std::stringstream lines(rows);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) next[static_cast<char>(std::toupper(line[0]))] = std::stod(line.substr(line.find('|') + 1));
  EXPECT_DOUBLE_EQ(next['F'], base + 0.25) << rows;
  EXPECT_DOUBLE_EQ(next['G'], base + 0.75) << rows;
  EXPECT_DOUBLE_EQ(Number(Sql("SELECT NextRun FROM Computers WHERE ComputerId = 'localhost';")), base + 0.25);
  // Every schedule disabled: no next run anywhere.
  plant(u"Early", 502, u"F:", base + 0.25, -1);
  plant(u"Late", 503, u"ALLDRIVES", base + 0.75, -1);
  ASSERT_EQ(UpdateNextRunsInDatabase(), S_OK);
  EXPECT_EQ(Sql("SELECT DISTINCT NextRun FROM Volumes WHERE ComputerId = 'localhost';"), "0.0\n");
  EXPECT_EQ(Number(Sql("SELECT NextRun FROM Computers WHERE ComputerId = 'localhost';")), 0);
}

}  // namespace
