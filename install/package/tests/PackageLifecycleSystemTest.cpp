// The suite's package through the machine's installer over a whole life:
// installed, installed again and repaired while the suite runs, failed at
// its last step, killed at chosen steps of an installation or a removal and
// installed again, upgraded by a later release built from the same source,
// refused when older, and removed. After each removal the machine holds
// exactly what it held before the first installation: every file of drive
// C (the installers' logs aside) and every registry key and value. A
// driver service of the suite's name there before is taken over for the
// suite's driver and put back; the local database comes with the
// installation, and one there before is kept.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "install/tests/InstallMachineTest.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/RegExport.h"
#include "tests/support/include/ServiceControl.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/svc.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char16_t* kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char16_t* kPackage = u"T:\\x64\\Calvorix_x64.msi";
constexpr const char16_t* kLaterPackage = u"L:\\Calvorix_x64.msi";
// A product no machine has: a run given it only settles what killed runs
// left, then answers that the product is unknown.
constexpr const char16_t* kNoProduct = u"{00000000-0000-0000-0000-000000000000}";
constexpr DWORD kUnknownProduct = 1605;

std::string ReadAll(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lines of `a` that `b` lacks, each marked with `mark`.
std::string Missing(const std::set<std::string>& a, const std::set<std::string>& b, const char* mark) {
  std::string out;
  for (const auto& line : a)
    if (!b.count(line)) out += std::string(mark) + line + "\n";
  return out;
}

class PackageLifecycleTest : public InstallMachineTest {
 protected:
  PackageLifecycleTest() : InstallMachineTest("package-lifecycle") {}
  void SetUp() override {
    InstallMachineTest::SetUp();
    if (HasFatalFailure()) return;
    // The installer's scratch folders in a folder of this test's own, for
    // this test only: the next test's machine is made in the host's.
    if (const char* host_temp = std::getenv("TMPDIR")) m_hostTemp = host_temp;
    m_temp = m_prefix.root() / "tmp";
    stdfs::create_directories(m_temp);
    setenv("TMPDIR", m_temp.c_str(), 1);
    m_before = Machine();
  }
  void TearDown() override {
    InstallMachineTest::TearDown();
    unsetenv("CALVORIX_MSIEXEC_KILL_BEFORE");
    if (m_hostTemp)
      setenv("TMPDIR", m_hostTemp->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  // Every file of drive C with its bytes, and the registry's machine and
  // users' hives, one line an entry; the installers' logs left out, and,
  // unless `database_bytes`, the bytes of the local database, which the
  // running suite writes (an installation leaves one that is there as it
  // is), with the journal of a write under way. A run undone leaves the
  // database there before byte for byte: `database_bytes` compares them.
  std::set<std::string> Machine(bool database_bytes = false) {
    std::set<std::string> lines;
    const stdfs::path drive_c = m_prefix.root() / "drive_c";
    for (auto it = stdfs::recursive_directory_iterator(drive_c); it != stdfs::recursive_directory_iterator(); ++it) {
      const std::string relative = stdfs::relative(it->path(), drive_c).string();
      if (relative == "Windows/Temp") {
        it.disable_recursion_pending();
        continue;
      }
      constexpr std::string_view kDatabase = "ProgramData/Ostrel/Calvorix/2.0/kv_local.db";
      if (relative.size() > kDatabase.size() && relative.rfind(std::string(kDatabase) + "-", 0) == 0) continue;
      const bool bytes = it->is_regular_file() && (database_bytes || relative != kDatabase);
      lines.insert("file " + relative +
                   (bytes ? " " + std::to_string(std::hash<std::string>()(ReadAll(it->path()))) : ""));
    }
    for (const char* hive : {"HKEY_LOCAL_MACHINE", "HKEY_USERS"}) {
      std::istringstream exported(RegExport(m_prefix.root(), hive));
      std::string key;
      for (std::string line; std::getline(exported, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[", 0) == 0) key = line;
        if (!line.empty()) lines.insert(key + " " + line);
      }
    }
    return lines;
  }

  // What differs from the machine before the first installation, or from
  // `before`.
  std::string ChangesSinceStart() { return ChangesSince(m_before); }
  std::string ChangesSince(const std::set<std::string>& before, bool database_bytes = false) {
    const auto now = Machine(database_bytes);
    return Missing(now, before, "+ ") + Missing(before, now, "- ");
  }

  // The next run of the machine's installer, which settles what a killed
  // run left before anything else, and nothing more.
  void SettleKilledRuns() { EXPECT_EQ(Msiexec(u"/x " + std::u16string(kNoProduct)), kUnknownProduct); }

  bool AttachLaterPackage() {
    const char* later = std::getenv("CALVORIX_LATER_PACKAGE");
    return later && win::fs::AttachDrive('L', stdfs::path(later).parent_path()) == 0;
  }

  // The installed folder's files and their bytes.
  std::map<std::string, std::string> InstalledFiles() {
    std::map<std::string, std::string> files;
    stdfs::path folder;
    win::fs::HostPathOf(u"C:\\Program Files\\Ostrel\\Calvorix", &folder);
    std::error_code ec;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder, ec))
      if (entry.is_regular_file()) files[stdfs::relative(entry.path(), folder).string()] = ReadAll(entry.path());
    return files;
  }

  // The driver and the agent run; the engine, which ends itself when idle,
  // runs or starts on request.
  void ExpectSuiteRunning(const char* when) {
    for (const char16_t* service : {u"TrevFS", u"Nq2Agent"})
      EXPECT_EQ(TestServiceState(service), SERVICE_RUNNING) << win::ToUtf8(service) << " " << when;
    EXPECT_TRUE(TestServiceState(u"Nq2Engine") == SERVICE_RUNNING || ControlTestService(u"Nq2Engine", true))
        << "Nq2Engine " << when;
  }

  // Every in-process class the installed libraries register comes into
  // being (none answers that it is not registered).
  void ExpectClassesActivate(const char* when) {
    std::vector<std::u16string> classes;
    win::UniqueKey root;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID", 0, KEY_READ, root.Put()), 0);
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD size = 256;
      if (RegEnumKeyExW(root.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
      std::u16string server;
      win::registry::GetString(HKEY_LOCAL_MACHINE,
                               u"SOFTWARE\\Classes\\CLSID\\" + std::u16string(name, size) + u"\\InprocServer32", u"",
                               &server);
      if (win::ToUtf8(server).find("Ostrel\\Calvorix\\") != std::string::npos) classes.emplace_back(name, size);
    }
    EXPECT_FALSE(classes.empty()) << when;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const auto& text : classes) {
      CLSID clsid{};
      IUnknown* object = nullptr;
      ASSERT_EQ(CLSIDFromString(text.c_str(), &clsid), S_OK);
      EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
                S_OK)
          << win::ToUtf8(text) << " " << when;
      if (object) object->Release();
    }
    CoUninitialize();
  }

  // Scratch folders of runs that ended without clearing them.
  std::vector<std::string> ScratchFolders() {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(m_temp))
      if (entry.path().filename().string().rfind("cvx-msiexec-", 0) == 0)
        names.push_back(entry.path().filename().string());
    return names;
  }

  stdfs::path m_temp;
  std::optional<std::string> m_hostTemp;
  std::set<std::string> m_before;
};

TEST_F(PackageLifecycleTest, InstallingAgainOverTheRunningSuiteKeepsItWhole) {
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  ExpectSuiteRunning("after the installation");
  const auto installed = InstalledFiles();
  ASSERT_FALSE(installed.empty());

  EXPECT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  ExpectSuiteRunning("after the second installation");
  EXPECT_EQ(InstalledFiles(), installed);
  EXPECT_EQ(InstalledProducts().size(), 1u);

  // What the suite's programs wrote in the common application data folder
  // (the registry cleaner's report and rollback file) goes with it.
  WCHAR common[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
  stdfs::path data;
  ASSERT_EQ(win::fs::HostPathOf(std::u16string(common) + u"\\Ostrel\\Calvorix\\2.0", &data), 0u);
  stdfs::create_directories(data);
  std::ofstream(data / "cleaner_log.log") << "report";
  std::ofstream(data / "cleaner_rollback.bin") << "rollback";

  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
  EXPECT_TRUE(InstalledProducts().empty());
  EXPECT_EQ(ChangesSinceStart(), "");
  EXPECT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 1605u) << "the product is no longer installed";
}

// A repair asked for either way: the package again with REINSTALL=ALL, or
// /fa with the product's code.
class RepairTest : public PackageLifecycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RepairTest, ARepairPutsDamagedFilesBackAndLeavesTheSuiteRunning) {
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto installed = InstalledFiles();
  const auto products = InstalledProducts();
  ASSERT_EQ(products.size(), 1u);
  stdfs::path library;
  win::fs::HostPathOf(u"C:\\Program Files\\Ostrel\\Calvorix\\Nq2Cleaner.dll", &library);

  std::ofstream(library, std::ios::trunc) << "damaged";
  const std::u16string repair =
      GetParam() ? u"/i " + std::u16string(kPackage) + u" REINSTALL=ALL" : u"/fa " + products[0];
  EXPECT_EQ(Msiexec(repair), 0u);
  ExpectSuiteRunning("after the repair");
  EXPECT_EQ(InstalledFiles(), installed);
  EXPECT_EQ(InstalledProducts(), products);

  ASSERT_EQ(Msiexec(u"/x " + products[0]), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, RepairTest, ::testing::Bool());

// A first installation that fails after the driver's file was copied into
// the system's drivers folder, on a machine without one and on a machine
// holding an earlier release's copy: the machine is left as it was.
class FailedInstallationTest : public PackageLifecycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedInstallationTest, LeavesTheMachineAsItWas) {
  if (GetParam()) {
    stdfs::path earlier;
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\Windows\\System32\\drivers\\TrevFS.sys", &earlier), 0u);
    stdfs::create_directories(earlier.parent_path());
    std::ofstream(earlier, std::ios::binary) << "an earlier release's driver";
    m_before = Machine();
  }
  ASSERT_TRUE(FailingPackage(stdfs::path(BuildProgramsDir()) / "x64" / "Calvorix_x64.msi", "NOT Installed"));
  EXPECT_EQ(Msiexec(u"/i F:\\Calvorix_x64.msi"), ERROR_INSTALL_FAILURE);
  ASSERT_NE(InstallLogs().find("Action start: StartNq2Agent"), std::string::npos)
      << "the installation did not get that far";
  EXPECT_TRUE(InstalledProducts().empty());
  EXPECT_EQ(ChangesSinceStart(), "");
}

INSTANTIATE_TEST_SUITE_P(DriverFileBefore, FailedInstallationTest, ::testing::Bool());

TEST_F(PackageLifecycleTest, ARepairThatFailsLeavesTheSuiteAsItWas) {
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto installed = InstalledFiles();
  // The same package with one more step after the services' start that
  // ends a repair, as a failing last step would.
  ASSERT_TRUE(FailingPackage(stdfs::path(BuildProgramsDir()) / "x64" / "Calvorix_x64.msi", "REINSTALL"));
  EXPECT_EQ(Msiexec(u"/i F:\\Calvorix_x64.msi REINSTALL=ALL"), ERROR_INSTALL_FAILURE);
  ASSERT_NE(InstallLogs().find("Action start: StartNq2Agent"), std::string::npos) << "the repair did not get that far";
  ExpectSuiteRunning("after the failed repair");
  EXPECT_EQ(InstalledFiles(), installed);
  EXPECT_EQ(InstalledProducts().size(), 1u);

  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

// An installation, or the removal of an installed suite, killed just
// before the step named: the next run undoes the one or completes the
// other first, which leaves the machine as it was before the installation
// (its custom actions' and services' settings gone with it); then the
// suite installs, and its removal leaves the machine as it was.
// With a driver service of the suite's name there before (demand start,
// a driver file of its own), an installation undone puts that service back
// as it was; the suite then installs over it, and its removal puts it back
// as it was too. With a local database there before, an installation
// undone after the suite's services ran (and wrote into it) puts it back
// byte for byte.
struct KilledRun {
  bool removal;
  const char* step;
  bool driver_service_before = false;
  bool database_before = false;
};

class KilledRunTest : public PackageLifecycleTest, public ::testing::WithParamInterface<KilledRun> {};

TEST_P(KilledRunTest, TheNextInstallationSettlesItAndSucceeds) {
  const auto [removal, step, driver_service_before, database_before] = GetParam();
  std::set<std::string> before_with_database;
  if (database_before) {
    stdfs::path database;
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\ProgramData\\Ostrel\\Calvorix\\2.0\\kv_local.db", &database), 0u);
    stdfs::create_directories(database.parent_path());
    stdfs::copy_file(stdfs::path(BuildProgramsDir()) / "kv_local.db", database);
    m_before = Machine();
    before_with_database = Machine(true);
  }
  if (driver_service_before) {
    win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    win::UniqueServiceHandle service(CreateServiceW(
        manager.Get(), u"TrevFS", u"An earlier TrevFS", SERVICE_ALL_ACCESS, SERVICE_FILE_SYSTEM_DRIVER,
        SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"\\SystemRoot\\System32\\drivers\\EarlierTrevFS.sys", nullptr,
        nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(service.Get(), nullptr);
    m_before = Machine();
  }
  if (removal) {
    ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  }
  setenv("CALVORIX_MSIEXEC_KILL_BEFORE", step, 1);
  EXPECT_NE(Msiexec((removal ? u"/x " : u"/i ") + std::u16string(kPackage)), 0u);
  unsetenv("CALVORIX_MSIEXEC_KILL_BEFORE");
  EXPECT_FALSE(ScratchFolders().empty()) << "the killed run's scratch folder";

  SettleKilledRuns();
  EXPECT_NE(InstallLogs().find(removal ? "An interrupted removal is completed"
                                       : "An interrupted installation is rolled back"),
            std::string::npos);
  EXPECT_TRUE(ScratchFolders().empty());
  EXPECT_TRUE(InstalledProducts().empty());
  EXPECT_EQ(ChangesSinceStart(), "");
  if (database_before) {
    EXPECT_EQ(ChangesSince(before_with_database, true), "") << "the database there before, byte for byte";
  }

  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  ExpectSuiteRunning("after the installation");
  EXPECT_EQ(InstalledProducts().size(), 1u);

  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
  // The removal takes the database with the product, and its folders.
  EXPECT_EQ(ChangesSinceStart(), database_before ? "- file ProgramData/Ostrel\n- file ProgramData/Ostrel/Calvorix\n"
                                                   "- file ProgramData/Ostrel/Calvorix/2.0\n"
                                                   "- file ProgramData/Ostrel/Calvorix/2.0/kv_local.db\n"
                                                 : std::string());
}

// Right after AutoUpdateDefaultSettings (RollbackExcludeFiles); a removal
// at its last two steps, once its product's registration went and once
// before; at its end, the services having run, over a database there
// before.
INSTANTIATE_TEST_SUITE_P(Steps, KilledRunTest,
                         ::testing::Values(KilledRun{false, "InstallTrevFS"}, KilledRun{false, "StartNq2Agent"},
                                           KilledRun{false, "InstallFinalize"}, KilledRun{true, "StopTrevFS"},
                                           KilledRun{true, "RemoveFiles"}, KilledRun{true, "InstallFinalize"},
                                           KilledRun{false, "RollbackExcludeFiles"},
                                           KilledRun{true, "UnregisterProduct"}, KilledRun{true, "RemoveLocalPackage"},
                                           KilledRun{false, "RollbackStartTrevFS", true},
                                           KilledRun{false, "InstallFinalize", false, true}));
// The rest of the steps, for the long rounds (scripts/install-crash-rounds).
INSTANTIATE_TEST_SUITE_P(DISABLED_MoreSteps, KilledRunTest,
                         ::testing::Values(KilledRun{false, "StopProcesses"}, KilledRun{false, "InstallFiles"},
                                           KilledRun{false, "CopyDriverFile"}, KilledRun{false, "StartTrevFS"},
                                           KilledRun{false, "SelfRegModules"}, KilledRun{false, "RegisterEngine"},
                                           KilledRun{false, "AutoUpdateDefaultSettings"}, KilledRun{false, "UsersReg"},
                                           KilledRun{false, "CopyRegistryKey"}, KilledRun{false, "StartNq2Engine"},
                                           KilledRun{false, "RegisterProduct"}, KilledRun{false, "CopyLocalPackage"},
                                           KilledRun{false, "RegisterProduct", false, true},
                                           KilledRun{true, "StopNq2Agent"}, KilledRun{true, "RemoveTrevFS"},
                                           KilledRun{true, "DeleteUsersReg"}, KilledRun{true, "SelfUnregModules"},
                                           KilledRun{true, "RemoveRegistryValues"}));

// An upgrade killed just before the step named. While it can still be
// undone (its servers registered over the earlier release's, its services
// started) the next run puts the earlier release back exactly as it was,
// its class registrations included; once it stands (after its
// InstallFinalize) the next run completes the earlier release's removal,
// leaving what the later release uses. Either way one product is
// registered and the suite runs; the later release then installs, and its
// removal leaves the machine as it was.
struct KilledUpgrade {
  const char* step;
  bool undone;
};

class KilledUpgradeTest : public PackageLifecycleTest, public ::testing::WithParamInterface<KilledUpgrade> {};

TEST_P(KilledUpgradeTest, TheNextRunSettlesItAndTheSuiteStaysWhole) {
  const auto [step, undone] = GetParam();
  ASSERT_TRUE(AttachLaterPackage());
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto first = InstalledProducts();
  ASSERT_EQ(first.size(), 1u);
  const auto earlier = Machine();

  setenv("CALVORIX_MSIEXEC_KILL_BEFORE", step, 1);
  EXPECT_NE(Msiexec(u"/i " + std::u16string(kLaterPackage)), 0u);
  unsetenv("CALVORIX_MSIEXEC_KILL_BEFORE");

  SettleKilledRuns();
  const auto products = InstalledProducts();
  ASSERT_EQ(products.size(), 1u) << "one product registered";
  if (undone) {
    EXPECT_EQ(products, first);
    EXPECT_EQ(ChangesSince(earlier), "");
  } else {
    EXPECT_NE(products[0], first[0]);
    stdfs::path kept;
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\Windows\\Installer", &kept), 0u);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(kept), stdfs::directory_iterator()), 1)
        << "the later release's package alone is kept";
  }
  EXPECT_TRUE(ScratchFolders().empty());
  ExpectSuiteRunning("after the next run");
  ExpectClassesActivate("after the next run");

  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kLaterPackage)), 0u);
  ExpectSuiteRunning("after the upgrade");
  const auto later = InstalledProducts();
  ASSERT_EQ(later.size(), 1u);
  ASSERT_EQ(Msiexec(u"/x " + later[0]), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

// After its libraries registered themselves (RegisterAutoUpd, SelfRegModules
// being just before it), with its services started, and at its end: its
// replacement of the earlier release written down, the earlier release's
// removal begun or at its end.
INSTANTIATE_TEST_SUITE_P(Steps, KilledUpgradeTest,
                         ::testing::Values(KilledUpgrade{"StartNq2Engine", true},
                                           KilledUpgrade{"RemoveExistingProducts", false},
                                           KilledUpgrade{"UnregisterProduct", false}));
INSTANTIATE_TEST_SUITE_P(DISABLED_MoreSteps, KilledUpgradeTest,
                         ::testing::Values(KilledUpgrade{"RegisterAutoUpd", true},
                                           KilledUpgrade{"RegisterProduct", true},
                                           KilledUpgrade{"InstallFinalize", true},
                                           KilledUpgrade{"RemoveLocalPackage", false}));

TEST_F(PackageLifecycleTest, ALaterReleaseReplacesTheSuiteAndAnEarlierOneRefuses) {
  const char* later = std::getenv("CALVORIX_LATER_PACKAGE");
  ASSERT_NE(later, nullptr);
  ASSERT_EQ(win::fs::AttachDrive('L', stdfs::path(later).parent_path()), 0u);
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto first = InstalledProducts();
  ASSERT_EQ(first.size(), 1u);

  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kLaterPackage)), 0u);
  const auto products = InstalledProducts();
  ASSERT_EQ(products.size(), 1u) << "one product registered";
  EXPECT_NE(products[0], first[0]);
  std::u16string version;
  win::registry::GetString(HKEY_LOCAL_MACHINE, std::u16string(kUninstall) + u"\\" + products[0], u"DisplayVersion",
                           &version);
  EXPECT_EQ(win::ToUtf8(version), std::getenv("CALVORIX_LATER_VERSION"));
  ExpectSuiteRunning("after the upgrade");
  EXPECT_FALSE(InstalledFiles().empty());

  EXPECT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), ERROR_INSTALL_FAILURE);
  EXPECT_NE(InstallLogs().find("A newer version of Calvorix is already installed"), std::string::npos);
  EXPECT_EQ(InstalledProducts(), products);
  ExpectSuiteRunning("after the refused installation");

  ASSERT_EQ(Msiexec(u"/x " + products[0]), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

TEST_F(PackageLifecycleTest, AnUpgradeThatFailsLeavesTheEarlierReleaseAsItWas) {
  const char* later = std::getenv("CALVORIX_LATER_PACKAGE");
  ASSERT_NE(later, nullptr);
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto installed = InstalledFiles();
  const auto products = InstalledProducts();
  ASSERT_TRUE(FailingPackage(later, "WIX_UPGRADE_DETECTED"));

  EXPECT_EQ(Msiexec(u"/i F:\\Calvorix_x64.msi"), ERROR_INSTALL_FAILURE);
  ASSERT_NE(InstallLogs().find("Action start: StartNq2Agent"), std::string::npos) << "the upgrade did not get that far";
  EXPECT_EQ(InstalledProducts(), products);
  ExpectSuiteRunning("after the failed upgrade");
  EXPECT_EQ(InstalledFiles(), installed);

  ASSERT_EQ(Msiexec(u"/x " + products[0]), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

// A driver service of the suite's name there before, with a driver file,
// a name and a setting of its own: an installation that fails puts it back
// as it was; one that succeeds takes it over for the suite's driver, which
// runs; the removal puts it back as it was.
TEST_F(PackageLifecycleTest, AnEarlierDriverServiceIsTakenOverAndPutBack) {
  {
    win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    win::UniqueServiceHandle service(CreateServiceW(manager.Get(), u"TrevFS", u"An earlier TrevFS", SERVICE_ALL_ACCESS,
                                                    SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                                    u"\\SystemRoot\\System32\\drivers\\EarlierTrevFS.sys",
                                                    u"Earlier group", nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(service.Get(), nullptr);
  }
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key + u"\\Parameters", u"Earlier", 1), 0);
  m_before = Machine();

  ASSERT_TRUE(FailingPackage(stdfs::path(BuildProgramsDir()) / "x64" / "Calvorix_x64.msi", "NOT Installed"));
  EXPECT_EQ(Msiexec(u"/i F:\\Calvorix_x64.msi"), ERROR_INSTALL_FAILURE);
  ASSERT_NE(InstallLogs().find("Action start: StartNq2Agent"), std::string::npos)
      << "the installation did not get that far";
  EXPECT_EQ(ChangesSinceStart(), "");

  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  ExpectSuiteRunning("after the installation over the earlier service");
  std::u16string text;
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", &text), ERROR_FILE_NOT_FOUND)
      << "the suite's driver loads from its own place";
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, key, u"DisplayName", &text), 0);
  EXPECT_EQ(text, u"TrevFS");
  EXPECT_EQ(InstallLogs().find("StartService failed"), std::string::npos);

  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

// The tables of the local database at `file` ("" when it cannot be read),
// and the number of rows of `table`.
std::string DatabaseTables(const stdfs::path& file, const char* table, int* rows) {
  sqlite3* db = nullptr;
  std::string tables;
  *rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &statement,
                           nullptr) == SQLITE_OK)
      while (sqlite3_step(statement) == SQLITE_ROW)
        tables += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + " ";
    sqlite3_finalize(statement);
    const std::string count = std::string("SELECT COUNT(*) FROM ") + table;
    if (sqlite3_prepare_v2(db, count.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      *rows = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return tables;
}

// A local database there before the installation, with a run's history:
// the installation keeps it, history and all; the removal takes it with
// the product; installed again, the suite has its database with every
// table again.
TEST_F(PackageLifecycleTest, TheLocalDatabaseIsThereAfterInstallRemoveInstall) {
  WCHAR common[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
  stdfs::path database;
  ASSERT_EQ(win::fs::HostPathOf(std::u16string(common) + u"\\Ostrel\\Calvorix\\2.0\\kv_local.db", &database), 0u);
  stdfs::create_directories(database.parent_path());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE Computers (ComputerId TEXT PRIMARY KEY NOT NULL, ComputerName TEXT);"
                           "INSERT INTO Computers VALUES ('localhost', 'earlier run')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  int rows = 0;

  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  DatabaseTables(database, "Computers", &rows);
  EXPECT_EQ(rows, 1) << "the database there before is kept with its history";
  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
  EXPECT_FALSE(stdfs::exists(database)) << "the removal takes it with the product";

  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  ExpectSuiteRunning("after the second installation");
  const std::string tables = DatabaseTables(database, "StatsAnalyze", &rows);
  EXPECT_EQ(rows, 0) << tables;
  for (const char* table : {"Computers", "Volumes", "StatsAnalyze", "StatsDefragOnline", "StatsDefragOffline", "Logs"})
    EXPECT_NE(tables.find(std::string(table) + " "), std::string::npos) << table << " in " << tables;
  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
}

}  // namespace
