// The scheduled update, end to end on a test machine: the agent service
// runs; an auto-update schedule made through its scheduler object comes
// due; the agent starts the update program (Nq2AutoUpdGui.exe beside it)
// with its scheduled-run command line; the program finds a newer version on
// a local update site, fetches the package, checks its digest and starts it
// silently. The package records its start with its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Nq2Agent.h"
#include "autoupdate/common/tests/UpdateSiteFiles.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/LocalSite.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using win::atl::CComBSTR;
using win::atl::CComPtr;

constexpr LONG kAutoUpdateKind = 301;
constexpr LONG kWeek = 7 * 24 * 3600;

int RunAgent(const std::vector<std::string>& args) { return RunProgram(BuildProgram("Nq2Agent.exe"), args); }

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return done();
}

// Now, and `seconds` later, as a local OLE date.
DATE LocalDateIn(int seconds) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  DATE date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date + seconds / 86400.0;
}

class ScheduledUpdateSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefix.emplace("autoupd-scheduled");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout",
                                      120000),
              0);
    // The suite's programs as drive T:, the update program beside the agent.
    ASSERT_EQ(win::fs::AttachDrive('T', BuildProgramsDir()), 0u);
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    fs::path temp_host;
    ASSERT_EQ(win::fs::HostPathOf(win::FromUtf8(temp), &temp_host), 0u);
    fs::create_directories(temp_host);

    // The installed version, and the site with a newer version and its
    // package.
    m_record = m_prefix->root() / "record.txt";
    ::setenv("AUTOUPD_TEST_RECORD", m_record.c_str(), 1);
    // A machine without a display: the program must run without a window.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(WriteInstalledVersion(100));
    m_site = m_prefix->root() / "site";
    ASSERT_TRUE(WriteUpdateSite(m_site, 101));

    ASSERT_EQ(RunAgent({"/Service"}), 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }

  void TearDown() override {
    if (TestServiceState(u"Nq2Agent") == SERVICE_RUNNING) ControlTestService(u"Nq2Agent", false);
    RunAgent({"/UnregServer"});
    CoUninitialize();
    m_prefix.reset();
  }

  std::optional<TestPrefix> m_prefix;
  fs::path m_site;
  fs::path m_record;
};

TEST_F(ScheduledUpdateSystemTest, TheAgentsScheduleInstallsTheNewerVersionSilently) {
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  ASSERT_TRUE(WriteUpdateSettings(site.port(), true));
  ASSERT_TRUE(ControlTestService(u"Nq2Agent", true));

  CComPtr<INQ2AgentOp> agent;
  ASSERT_EQ(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  CComPtr<INQ2SchedulerOp> scheduler;
  ASSERT_EQ(agent->get_SchedulerOp(&scheduler), S_OK);
  const CComBSTR name(u"AutoUpdate"), item(u"Auto Item 1");
  ASSERT_EQ(scheduler->Create(name, 0, kAutoUpdateKind, CComBSTR(u"")), S_OK);
  // Due in a few seconds, weekly after that.
  ASSERT_EQ(scheduler->AddItem(name, item, LocalDateIn(3), kWeek, 0, 0), S_OK);

  // The package ran, silently (the installer's silent switches), once.
  EXPECT_TRUE(WaitFor([&] { return !ReadFileBytes(m_record).empty(); }, std::chrono::seconds(120)));
  const std::string record = ReadFileBytes(m_record);
  const std::string tail = "\\pkg.exe /S /A /S\n";
  EXPECT_TRUE(record.size() > tail.size() && record.compare(record.size() - tail.size(), tail.size(), tail) == 0 &&
              record.find('\n') == record.size() - 1)
      << record;
  DATE last_run = 0, next_run = 0;
  ASSERT_EQ(scheduler->get_ItemLastRun(name, item, &last_run), S_OK);
  ASSERT_EQ(scheduler->get_ItemNextRun(name, item, &next_run), S_OK);
  EXPECT_GT(last_run, 0.0) << "the run was recorded";
  EXPECT_GT(next_run, LocalDateIn(kWeek - 60)) << "the next run is a week on";
}

}  // namespace
