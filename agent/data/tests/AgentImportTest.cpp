// The agent's policy and config.ini imports against a fresh machine: the
// policy key and its schedule subkeys imported from a .reg file, the
// agent's real scheduler object (in this process), and a configuration
// and console that record what they are given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "agent/data/AgentImportSink.h"
#include "agent/data/KvAgentGP.h"
#include "agent/service/scheduler/KvSchedulerOp.h"
#include "common/schedule/ScheduleOptions.h"
#include "common/settings/ProductKey.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/time.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

// The configuration object as the imports use it, recording every write.
class CRecordingConfiguration {
 public:
  // The count is fixed because the object is a member of CTestTargets: smart pointers may come and
  // go, but none of them may delete it.
  ULONG AddRef() { return 1; }
  ULONG Release() { return 1; }
  HRESULT put_AutoUpdateUrl(BSTR v) { return Put("AutoUpdateUrl", v); }
  HRESULT put_AutoUpdateInstallFlag(LONG v) { return Put("AutoUpdateInstallFlag", v); }
  HRESULT put_ProxyServerName(BSTR v) { return Put("ProxyServerName", v); }
  HRESULT put_ProxyUserName(BSTR v) { return Put("ProxyUserName", v); }
  HRESULT put_ProxyPassword(BSTR v) { return Put("ProxyPassword", v); }
  HRESULT get_SchedulesFlag(LONG* v) {
    *v = schedulesFlag;
    return S_OK;
  }
  HRESULT put_SchedulesFlag(LONG v) {
    schedulesFlag = v;
    return Put("SchedulesFlag", v);
  }
  // Every index answers with the same group, so an import that compares before it writes finds
  // Pictures already there.
  HRESULT get_FileGroupName(LONG, BSTR* v) {
    *v = SysAllocString(u"Pictures");
    return S_OK;
  }
  HRESULT get_FileGroupMask(LONG, BSTR* v) {
    *v = SysAllocString(u"*.jpg;*.png");
    return S_OK;
  }
  HRESULT put_FileGroupName(LONG i, BSTR v) { return Put("FileGroupName" + std::to_string(i), v); }
  HRESULT put_FileGroupMask(LONG i, BSTR v) { return Put("FileGroupMask" + std::to_string(i), v); }

  // A multimap keeps repeated writes of one property as separate entries, and count shows whether
  // a property was written at all.
  std::multimap<std::string, std::string> writes;
  // Starts with a bit other than the run-missed one, so a test can tell one bit being added (4
  // becomes 5) from the whole value being replaced.
  LONG schedulesFlag = 4;

 private:
  // The two typed overloads turn the value into text, a null BSTR into an empty one, and both end
  // in the overload that stores it.
  HRESULT Put(const std::string& name, BSTR v) { return Put(name, win::ToUtf8(v ? v : u"")); }
  HRESULT Put(const std::string& name, LONG v) { return Put(name, std::to_string(v)); }
  HRESULT Put(const std::string& name, const std::string& v) {
    writes.emplace(name, v);
    return S_OK;
  }
};

// The agent's side: its real scheduler object, the recording
// configuration, the console calls and the warnings.
struct CTestTargets {
  HRESULT GetAgentScheduler(CComPtr<INQ2Scheduler>& scheduler) {
    CComPtr<INQ2SchedulerOp> op;
    HRESULT hr = CreateSchedulerOp(&op);
    scheduler = op;
    return hr;
  }
  HRESULT GetAgentConfiguration(CComPtr<CRecordingConfiguration>& out) {
    out = &configuration;
    return S_OK;
  }
  void SetUpdateVersionFile(const std::u16string& name) { versionFile = name; }
  // A start is noted as its port and a stop as -1. The list holds long long, so even the largest
  // DWORD port stays distinct from the stop mark.
  void StartConsoleServer(DWORD port) { consoleCalls.push_back(static_cast<long long>(port)); }
  void StopConsoleServer() { consoleCalls.push_back(-1); }
  void LogWarning(const std::u16string& text) { warnings.push_back(win::ToUtf8(text)); }

  CRecordingConfiguration configuration;
  std::u16string versionFile;
  std::vector<long long> consoleCalls;
  std::vector<std::string> warnings;
};

// The sink the agent uses, counting the schedules handed to the writer.
class CCountingSink : public CAgentImportSink<INQ2Scheduler, CRecordingConfiguration, CTestTargets> {
 public:
  using CAgentImportSink::CAgentImportSink;
  // Notes the name, then lets the real sink do the write, so a test can check both what was handed
  // over and what the scheduler stored.
  void WriteSchedule(const ImportedSchedule& schedule) override {
    written.push_back(win::ToUtf8(schedule.name));
    CAgentImportSink::WriteSchedule(schedule);
  }
  std::vector<std::string> written;
};

class AgentImportTest : public ::testing::Test {
 protected:
  // The prefix comes first, since config.ini and the .reg texts are written below its path. The
  // importer comes last, as it needs the sink and the name of the file on drive C:.
  void SetUp() override {
    m_prefix = std::make_unique<TestPrefix>("agent-import");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(m_targets.GetAgentScheduler(m_scheduler), S_OK);
    m_prefix->MapDriveC();
    // The same file under two names: the test writes it through this path, and the importer reads
    // it as C:\config.ini.
    m_ini = m_prefix->path() / "drive_c" / "config.ini";
    m_importer = std::make_unique<CKvAgentGP>(m_sink, u"C:\\config.ini");
  }
  // Takes things down in the reverse order of SetUp. The scheduler reference must go before
  // CoUninitialize, and the prefix goes last because the others were set up on top of it.
  void TearDown() override {
    m_importer.reset();
    m_scheduler.Release();
    CoUninitialize();
    m_prefix.reset();
  }
  void ImportReg(const std::string& text) {
    const auto file = m_prefix->path() / "policy.reg";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ImportRegFile opens it.
    std::ofstream(file) << "Windows Registry Editor Version 5.00\r\n\r\n" << text;
    std::string message;
    // A failed ASSERT leaves only this helper; the calling test records the failure and carries
    // on.
    ASSERT_EQ(win::registry::ImportRegFile(file.string(), &message), ERROR_SUCCESS) << message;
  }
  // Any failed lookup counts as "does not exist", so a false result does not tell why the name was
  // not found.
  bool Exists(const char16_t* name) {
    LONG index = 0;
    return SUCCEEDED(FindScheduleIndex(static_cast<INQ2Scheduler*>(m_scheduler), name, index));
  }
  // The owner is read by index, hence the lookup by name first. The start value -1 matches no
  // owner the tests expect.
  LONG Owner(const char16_t* name) {
    LONG index = 0, owner = -1;
    EXPECT_EQ(FindScheduleIndex(static_cast<INQ2Scheduler*>(m_scheduler), name, index), S_OK);
    m_scheduler->get_owner(index, &owner);
    return owner;
  }
  bool Disabled(const char16_t* name) {
    VARIANT_BOOL disabled = VARIANT_FALSE;
    EXPECT_EQ(m_scheduler->get_Disabled(CComBSTR(name), &disabled), S_OK);
    return disabled == VARIANT_TRUE;
  }
  // Sorted, so the expected lists do not depend on the order in which the scheduler hands out its
  // items.
  std::vector<std::u16string> Items(const char16_t* name) {
    LONG count = 0;
    m_scheduler->get_ItemCount(CComBSTR(name), &count);
    std::vector<std::u16string> items;
    for (LONG i = 0; i < count; ++i) {
      // Declared inside the loop so that each call gets an empty string to fill.
      CComBSTR item;
      m_scheduler->get_ItemName(CComBSTR(name), i, &item);
      items.push_back(item.str());
    }
    std::sort(items.begin(), items.end());
    return items;
  }
  std::u16string Data(const char16_t* name) {
    CComBSTR data;
    EXPECT_EQ(m_scheduler->get_data(CComBSTR(name), &data), S_OK);
    return data.str();
  }

  std::unique_ptr<TestPrefix> m_prefix;
  CTestTargets m_targets;
  // Must stay below m_targets, from which it is built, and above m_importer, which works through
  // it; members are constructed in this order and destroyed in reverse.
  CCountingSink m_sink{m_targets};
  CComPtr<INQ2Scheduler> m_scheduler;
  std::filesystem::path m_ini;
  std::unique_ptr<CKvAgentGP> m_importer;
};

constexpr char kPolicy[] = "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Ostrel\\Calvorix\\9.0]\r\n";

// The values of one schedule subkey. The weekly form adds the seven days, with Monday and Friday
// on, and a frequency of 2. The drive list "c,,d:" deliberately has an empty item and two
// spellings of a drive.
std::string ScheduleValues(bool weekly) {
  std::string values =
      "\"ScheduleEnabled\"=dword:00000001\r\n\"AllDrives\"=dword:00000000\r\n\"DriveLetters\"=\"c,,d:\"\r\n";
  if (weekly)
    values +=
        "\"Sunday\"=dword:0\r\n\"Monday\"=dword:1\r\n\"Tuesday\"=dword:0\r\n\"Wednesday\"=dword:0\r\n"
        "\"Thursday\"=dword:0\r\n\"Friday\"=dword:1\r\n\"Saturday\"=dword:0\r\n";
  values +=
      "\"ScheduleStartDate\"=\"12/31/2009\"\r\n\"ScheduleStartTime\"=\"23:30:15\"\r\n"
      "\"ScheduleMaxDuration\"=dword:00000002\r\n";
  if (weekly) values += "\"ScheduleFrequency\"=dword:00000002\r\n";
  values +=
      "\"ScheduleDrivesDefragSettings\"=dword:00000001\r\n\"ScheduleRunDrivesInSeries\"=dword:00000000\r\n"
      "\"ScheduleDefragmentOnline\"=dword:00000001\r\n\"ScheduleDefragmentOfflineOverrideDir\"=dword:1\r\n"
      "\"ScheduleDefragmentOfflineOverrideSys\"=dword:0\r\n\"ScheduleDefragmentOfflineOverridePage\"=dword:0\r\n"
      "\"ShutdownAfterCompletion\"=dword:00000001\r\n";
  return values;
}

// Three imports against one registry: the first changes the schedules, the second finds nothing to
// write, and the third turns the automatic check off.
TEST_F(AgentImportTest, PolicyEnablesDisablesDeletesAndWritesRunnableSchedules) {
  // Before: a policy schedule whose subkey is gone, one that policy now
  // disables, and a console schedule that carries a policy name.
  ASSERT_EQ(m_scheduler->Create(CComBSTR(u"GP Schedule 1"), 2, 503, CComBSTR(u"odon=0")), S_OK);
  ASSERT_EQ(m_scheduler->Create(CComBSTR(u"GP Schedule 3"), 2, 503, CComBSTR(u"odon=0")), S_OK);
  // Like GP Schedule 1 it has a policy name and no subkey, but its owner is 4 instead of 2, and
  // that is what spares it.
  ASSERT_EQ(m_scheduler->Create(CComBSTR(u"GP OneTime Schedule 4"), 4, 501, CComBSTR(u"odon=0")), S_OK);
  // Port 1f90 is 8080 in hexadecimal. The extensions of group 1 are in upper case, while the
  // configuration answers in lower case, and group 2 has a name but no extensions.
  ImportReg(std::string(kPolicy) +
            "\"AUAutomaticCheck\"=dword:00000001\r\n\"AUFrequency\"=dword:00000002\r\n"
            "\"TimeToRun\"=dword:00000003\r\n\"DayOfWeek\"=dword:00000009\r\n"
            "\"RunMissedSchedules\"=dword:00000001\r\n\"ManageViaTCPIPEnable\"=dword:00000001\r\n"
            "\"ManageOnPort\"=dword:00001f90\r\n\"GPFileGroupName1\"=\"Pictures\"\r\n"
            "\"GPFileGroupExtensions1\"=\"*.JPG;*.PNG\"\r\n\"GPFileGroupName2\"=\"Music\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Ostrel\\Calvorix\\9.0\\GP OneTime Schedule 1]\r\n" +
            ScheduleValues(false) +
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Policies\\Ostrel\\Calvorix\\9.0\\GP Schedule 2]\r\n" +
            ScheduleValues(true) +
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Policies\\Ostrel\\Calvorix\\9.0\\GP Schedule 3]\r\n"
            "\"ScheduleEnabled\"=dword:00000000\r\n");

  m_importer->ImportPolicy();  // a policy day of 9 ends at once

  EXPECT_FALSE(Exists(u"GP Schedule 1"));
  EXPECT_EQ(Owner(u"GP OneTime Schedule 4"), 4);  // not policy's to delete
  EXPECT_TRUE(Disabled(u"GP Schedule 3"));
  // Written in the run's keys: drives C: and D:, the boot-time pass and
  // defragment-only; the boot-time item first, the online part after it.
  EXPECT_EQ(Owner(u"GP OneTime Schedule 1"), 2);
  EXPECT_EQ(Data(u"GP OneTime Schedule 1"),
            u"eton=0&fson=0&odmethod=offline&odmethod=defrag&odon=1&odvolumes=C%3a%5c%3bD%3a%5c&rcon=0");
  EXPECT_EQ(Items(u"GP OneTime Schedule 1"), (std::vector<std::u16string>{u"Once", u"Once.online-part"}));
  DATE start = 0, online_start = 0;
  LONG flags = 0, online_flags = 0, duration = 0;
  m_scheduler->get_ItemStart(CComBSTR(u"GP OneTime Schedule 1"), CComBSTR(u"Once"), &start);
  m_scheduler->get_ItemStart(CComBSTR(u"GP OneTime Schedule 1"), CComBSTR(u"Once.online-part"), &online_start);
  m_scheduler->get_ItemFlags(CComBSTR(u"GP OneTime Schedule 1"), CComBSTR(u"Once"), &flags);
  m_scheduler->get_ItemFlags(CComBSTR(u"GP OneTime Schedule 1"), CComBSTR(u"Once.online-part"), &online_flags);
  m_scheduler->get_ItemMaxDuration(CComBSTR(u"GP OneTime Schedule 1"), CComBSTR(u"Once"), &duration);
  DATE expected = 0;
  // The policy says 23:30:15, but the item is expected at 23:30 sharp: the seconds are dropped.
  ASSERT_EQ(ParseDateTime(u"12/31/2009", u"23:30", expected), S_OK);
  EXPECT_DOUBLE_EQ(start, expected);
  // A DATE counts days, so 10.0 / 1440 is ten minutes and the online part starts at 23:40. The
  // tolerance absorbs the rounding of a small fraction added to a large day number.
  EXPECT_NEAR(online_start - start, 10.0 / 1440, 1e-9);
  EXPECT_EQ(flags, 1);
  EXPECT_EQ(online_flags, 4);  // shut down after the run
  // ScheduleMaxDuration is 2 hours, and the item holds seconds: 2 * 3600.
  EXPECT_EQ(duration, 7200);
  // Each day that is on yields a pair of items; Friday stands before Monday because the names are
  // sorted as text.
  EXPECT_EQ(Items(u"GP Schedule 2"),
            (std::vector<std::u16string>{u"Friday", u"Friday.online-part", u"Monday", u"Monday.online-part"}));
  LONG period = 0;
  m_scheduler->get_ItemPeriod(CComBSTR(u"GP Schedule 2"), CComBSTR(u"Monday"), &period);
  // A week is 604800 seconds, and ScheduleFrequency 2 means every second week.
  EXPECT_EQ(period, 2 * 604800);
  EXPECT_EQ(Owner(u"AutoUpdate"), 2);
  m_scheduler->get_ItemPeriod(CComBSTR(u"AutoUpdate"), CComBSTR(u"AutoUpdate"), &period);
  // Two weeks again, this time from AUFrequency 2.
  EXPECT_EQ(period, 2 * 604800);

  // The console on 8080, the run-missed bit, a file group that differs
  // only in case is not written, one without its extensions is not read.
  EXPECT_EQ(m_targets.consoleCalls, (std::vector<long long>{8080}));
  // The starting 4 is kept and RunMissedSchedules adds 1.
  EXPECT_EQ(m_targets.configuration.schedulesFlag, 5);
  // Indexes 0 and 1 stand for the policy's groups 1 and 2.
  EXPECT_EQ(m_targets.configuration.writes.count("FileGroupName0"), 0u);
  EXPECT_EQ(m_targets.configuration.writes.count("FileGroupName1"), 0u);
  // With no entry up to here, the value looked up at the end of the test must come from a later
  // import.
  EXPECT_EQ(m_targets.configuration.writes.count("AutoUpdateInstallFlag"), 0u);

  // Nothing changed: the same schedules are not written again.
  m_sink.written.clear();
  m_importer->ImportPolicy();
  // The message is evaluated only when the check fails, so front is never called on an empty
  // vector.
  EXPECT_TRUE(m_sink.written.empty()) << m_sink.written.front();

  // The automatic check off disables every auto-update schedule.
  ImportReg(std::string(kPolicy) + "\"AUAutomaticCheck\"=dword:00000000\r\n");
  // The new .reg text names a single value and is merged into the registry, so the rest of the
  // first import's policy is still in force.
  m_importer->ImportPolicy();
  EXPECT_TRUE(Disabled(u"AutoUpdate"));
  EXPECT_EQ(m_targets.configuration.writes.find("AutoUpdateInstallFlag")->second, "0");
}

// Takes one config.ini through to the stored schedules, reads two of them back with the classes
// the runs use, and then repeats the import to show that it happens once.
TEST_F(AgentImportTest, ConfigIniIsImportedOnceIntoRunnableSchedules) {
  std::ofstream(m_ini) << "[AutoUpdate]\nInstallOption=1\nUrl=ftp://updates.example/\nFtpProxyServer=proxy\n"
                          "Username=u\nPassword=secret\nFrequency=1\nDayOfTheWeek=-8\n\n"
                          "[Schedules]\nNumberOfSchedules=5\n\n"
                          "[Schedule1]\nScheduleName=Daily\nType=2\nFrequency=3\nVolumeList=c\n"
                          "StartDate=1/2/2030\nStartTime=04:05:06\n\n"
                          "[Schedule2]\nScheduleName=Weekly\nType=3\nFrequency=40\nDayOfTheWeek=2, 4\nOffline=1\n"
                          "Online=0\n\n"
                          "[Schedule4]\nScheduleName=Idle\nType=5\nImportantProcesses=a.exe,,b.exe\n\n"
                          "[Schedule5]\nScheduleName=NoSeconds\nType=1\nStartTime=23:00\n\n"
                          "[ManageFromConsole]\nManageOnPort=5\n";
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"UseConfigIni", 1), 0);

  ASSERT_EQ(m_importer->ImportConfigIniOnce(), S_OK);
  DWORD completed = 0;
  // This mark is what a later start finds, and the second import at the end of the test does
  // nothing because of it.
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ConfigIniAgentCompleted", &completed), 0);
  EXPECT_EQ(completed, 1u);
  // AutoUpdate comes first, then the schedules in the order of their numbers. Schedule3 has no
  // section, yet the gap does not keep Schedule4 from being read.
  EXPECT_EQ(m_sink.written, (std::vector<std::string>{"AutoUpdate", "Daily", "Weekly", "Idle"}));

  // Owner 1 marks a schedule from config.ini here, where those from policy have 2.
  EXPECT_EQ(Owner(u"Daily"), 1);
  EXPECT_EQ(Data(u"Daily"), u"eton=0&fson=0&odmethod=sp&odon=1&odvolumes=C%3a%5c&rcon=0");
  LONG period = 0;
  m_scheduler->get_ItemPeriod(CComBSTR(u"Daily"), CComBSTR(u"Item"), &period);
  // Frequency 3 of a daily schedule is three days of 86400 seconds.
  EXPECT_EQ(period, 3 * 86400);
  // The day numbers become part of the item names, and the blank in "2, 4" does not get into them.
  EXPECT_EQ(Items(u"Weekly"), (std::vector<std::u16string>{u"Items2", u"Items4"}));
  // Only the tail is compared. The empty name in "a.exe,,b.exe" is gone and semicolons join the
  // rest. Without an "&interval" part, find gives npos and substr throws, which fails the test as
  // well.
  EXPECT_EQ(Data(u"Idle").substr(Data(u"Idle").find(u"&interval")), u"&interval=5&timeout=5&processes=a.exe;b.exe");
  // What was stored is what the scheduled runs read.
  CNqScheduleBase daily;
  EXPECT_EQ(daily.FromDataText(Data(u"Daily")), S_OK);
  EXPECT_EQ(daily.optimize.method, static_cast<DWORD>(ScheduleMethod_Stratify));
  CNqFullAutoScheduleBase idle;
  EXPECT_EQ(idle.FromDataText(Data(u"Idle")), S_OK);
  EXPECT_EQ(idle.processNames, (std::vector<std::u16string>{u"a.exe", u"b.exe"}));
  // Its StartTime "23:00" lacks the seconds that Daily's "04:05:06" has, and such a schedule is
  // left out as a whole.
  EXPECT_FALSE(Exists(u"NoSeconds"));
  // Install option 1 becomes flag 5; the console is on without a port, so
  // it stops; the proxy and its password go to the configuration, and the
  // file's password is noted in the log.
  EXPECT_EQ(m_targets.configuration.writes.find("AutoUpdateInstallFlag")->second, "5");
  EXPECT_EQ(m_targets.configuration.writes.find("ProxyPassword")->second, "secret");
  EXPECT_EQ(m_targets.consoleCalls, (std::vector<long long>{-1}));
  ASSERT_EQ(m_targets.warnings.size(), 1u);
  // The warning may mention the password but must not quote it.
  EXPECT_EQ(m_targets.warnings[0].find("secret"), std::string::npos);

  // The next start does nothing.
  m_sink.written.clear();
  ASSERT_EQ(m_importer->ImportConfigIniOnce(), S_OK);
  EXPECT_TRUE(m_sink.written.empty());
}

// One method at a time, and none at all: methods of 0 is no error but becomes an analyze run.
TEST(ImportedRunDefinitionTest, TheImportsMethodsBecomeTheRunsMethods) {
  const struct {
    std::uint32_t methods;
    const char16_t* text;
  } cases[] = {
      {ImportedOptimizeData::kBootTimePass, u"eton=0&fson=0&odmethod=offline&odon=1&odvolumes=ALLDRIVES&rcon=0"},
      {ImportedOptimizeData::kFullPlacement, u"eton=0&fson=0&odmethod=sp&odon=1&odvolumes=ALLDRIVES&rcon=0"},
      {ImportedOptimizeData::kConsolidateFreeSpace, u"eton=0&fson=0&odmethod=cfs&odon=1&odvolumes=ALLDRIVES&rcon=0"},
      {0, u"eton=0&fson=0&odmethod=analyze&odon=1&odvolumes=ALLDRIVES&rcon=0"},
  };
  for (const auto& c : cases) {
    // Only Methods is set, so odvolumes=ALLDRIVES and the other parts of the expected text come
    // from the defaults of a new object.
    ImportedOptimizeData data;
    data.Methods = c.methods;
    EXPECT_EQ(RunDefinitionText(data), c.text) << c.methods;
  }
}

}  // namespace
