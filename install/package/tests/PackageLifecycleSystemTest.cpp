// The suite's package through the machine's installer over a whole life:
// installed, installed again and repaired while the suite runs, killed at
// chosen steps of an installation and installed again, upgraded by a later
// release built from the same source, refused when older, and removed.
// After each removal the machine holds exactly what it held before the
// first installation: every file of drive C (the installers' logs aside)
// and every registry key and value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BuildTree.h"
#include "MachineProgram.h"
#include "RegExport.h"
#include "ServiceControl.h"
#include "TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char16_t* kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char16_t* kPackage = u"T:\\x64\\Calvorix_x64.msi";
constexpr const char16_t* kLaterPackage = u"L:\\Calvorix_x64.msi";

std::string ReadAll(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The installed products' codes.
std::vector<std::u16string> Products() {
  std::vector<std::u16string> codes;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_READ, &key) != 0) return codes;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    codes.emplace_back(name, size);
  }
  RegCloseKey(key);
  return codes;
}

// Lines of `a` that `b` lacks, each marked with `mark`.
std::string Missing(const std::set<std::string>& a, const std::set<std::string>& b, const char* mark) {
  std::string out;
  for (const auto& line : a)
    if (!b.count(line)) out += std::string(mark) + line + "\n";
  return out;
}

class PackageLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    // A loaded machine may take long to start a service.
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control",
                                      u"ServicesPipeTimeout", 120000),
              0);
    ASSERT_EQ(win::fs::AttachDrive('T', BuildProgramsDir()), 0u);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\Windows\\Installer",
                                       u"Logging", u"voicewarmup"),
              0);
    // The installer's scratch folders in a folder of this test's own.
    m_temp = m_prefix.root() / "tmp";
    stdfs::create_directories(m_temp);
    setenv("TMPDIR", m_temp.c_str(), 1);
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    m_msiexec = std::u16string(system) + u"\\msiexec.exe";
    m_before = Machine();
  }
  void TearDown() override {
    if (HasFailure()) std::cout << Logs();
    for (const char16_t* service : {u"Nq2Agent", u"Nq2Engine"})
      if (TestServiceState(service) == SERVICE_RUNNING) ControlTestService(service, false);
    unsetenv("CALVORIX_MSIEXEC_KILL_BEFORE");
  }

  DWORD Msiexec(const std::u16string& arguments) { return RunMachineProgram(m_msiexec, arguments + u" /qn"); }

  // Every file of drive C with its bytes, and the registry's machine and
  // users' hives, one line an entry; the installers' logs left out.
  std::set<std::string> Machine() {
    std::set<std::string> lines;
    const stdfs::path drive_c = m_prefix.root() / "drive_c";
    for (auto it = stdfs::recursive_directory_iterator(drive_c); it != stdfs::recursive_directory_iterator(); ++it) {
      const std::string relative = stdfs::relative(it->path(), drive_c).string();
      if (relative == "Windows/Temp") {
        it.disable_recursion_pending();
        continue;
      }
      lines.insert("file " + relative +
                   (it->is_regular_file() ? " " + std::to_string(std::hash<std::string>()(ReadAll(it->path()))) : ""));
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

  // What differs from the machine before the first installation.
  std::string ChangesSinceStart() {
    const auto now = Machine();
    return Missing(now, m_before, "+ ") + Missing(m_before, now, "- ");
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

  // A copy of `package` on drive F: with one more step, after the
  // services' start, that ends the installation when `condition` holds.
  bool FailingCopy(const stdfs::path& package, const std::string& condition) {
    const stdfs::path media = m_prefix.root() / "media";
    stdfs::create_directories(media);
    const stdfs::path copy = media / "Calvorix_x64.msi";
    stdfs::copy_file(package, copy, stdfs::copy_options::overwrite_existing);
    const std::string msibuild = "msibuild '" + copy.string() + "' -q ";
    return std::system((msibuild + "\"INSERT INTO \\`CustomAction\\` (\\`Action\\`, \\`Type\\`, \\`Source\\`, "
                                   "\\`Target\\`) VALUES ('EndHere', 19, '', 'The last step failed')\"").c_str()) == 0 &&
           std::system((msibuild + "\"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Condition\\`, "
                                   "\\`Sequence\\`) VALUES ('EndHere', '" + condition + "', 5200)\"").c_str()) == 0 &&
           win::fs::AttachDrive('F', media) == 0;
  }

  std::string Logs() {
    stdfs::path temp;
    win::fs::HostPathOf(u"C:\\Windows\\Temp", &temp);
    std::ostringstream logs;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(temp, ec))
      logs << "---- " << entry.path().filename() << "\n" << ReadAll(entry.path()) << "\n";
    return logs.str();
  }

  // Scratch folders of runs that ended without clearing them.
  std::vector<std::string> ScratchFolders() {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(m_temp))
      if (entry.path().filename().string().rfind("cvx-msiexec-", 0) == 0) names.push_back(entry.path().filename().string());
    return names;
  }

  TestPrefix m_prefix{"package-lifecycle"};
  stdfs::path m_temp;
  std::u16string m_msiexec;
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
  EXPECT_EQ(Products().size(), 1u);

  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
  EXPECT_TRUE(Products().empty());
  EXPECT_EQ(ChangesSinceStart(), "");
  EXPECT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 1605u) << "the product is no longer installed";
}

// A repair asked for either way: the package again with REINSTALL=ALL, or
// /fa with the product's code.
class RepairTest : public PackageLifecycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RepairTest, ARepairPutsDamagedFilesBackAndLeavesTheSuiteRunning) {
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto installed = InstalledFiles();
  const auto products = Products();
  ASSERT_EQ(products.size(), 1u);
  stdfs::path library;
  win::fs::HostPathOf(u"C:\\Program Files\\Ostrel\\Calvorix\\Nq2Cleaner.dll", &library);

  std::ofstream(library, std::ios::trunc) << "damaged";
  const std::u16string repair =
      GetParam() ? u"/i " + std::u16string(kPackage) + u" REINSTALL=ALL" : u"/fa " + products[0];
  EXPECT_EQ(Msiexec(repair), 0u);
  ExpectSuiteRunning("after the repair");
  EXPECT_EQ(InstalledFiles(), installed);
  EXPECT_EQ(Products(), products);

  ASSERT_EQ(Msiexec(u"/x " + products[0]), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, RepairTest, ::testing::Bool());

TEST_F(PackageLifecycleTest, ARepairThatFailsLeavesTheSuiteAsItWas) {
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto installed = InstalledFiles();
  // The same package with one more step after the services' start that
  // ends a repair, as a failing last step would.
  ASSERT_TRUE(FailingCopy(stdfs::path(BuildProgramsDir()) / "x64" / "Calvorix_x64.msi", "REINSTALL"));
  EXPECT_EQ(Msiexec(u"/i F:\\Calvorix_x64.msi REINSTALL=ALL"), ERROR_INSTALL_FAILURE);
  ASSERT_NE(Logs().find("Action start: StartNq2Agent"), std::string::npos) << "the repair did not get that far";
  ExpectSuiteRunning("after the failed repair");
  EXPECT_EQ(InstalledFiles(), installed);
  EXPECT_EQ(Products().size(), 1u);

  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

// An installation killed just before the step named: the next installation
// undoes what it did, succeeds, and its removal leaves the machine as it was.
class KilledInstallationTest : public PackageLifecycleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledInstallationTest, TheNextInstallationUndoesItAndSucceeds) {
  setenv("CALVORIX_MSIEXEC_KILL_BEFORE", GetParam(), 1);
  EXPECT_NE(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  unsetenv("CALVORIX_MSIEXEC_KILL_BEFORE");
  EXPECT_FALSE(ScratchFolders().empty()) << "the killed run's scratch folder";

  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  EXPECT_NE(Logs().find("An interrupted installation is rolled back"), std::string::npos);
  EXPECT_TRUE(ScratchFolders().empty());
  ExpectSuiteRunning("after the installation");
  EXPECT_EQ(Products().size(), 1u);

  ASSERT_EQ(Msiexec(u"/x " + std::u16string(kPackage)), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledInstallationTest,
                         ::testing::Values("InstallTrevFS", "StartNq2Agent", "InstallFinalize"));

TEST_F(PackageLifecycleTest, ALaterReleaseReplacesTheSuiteAndAnEarlierOneRefuses) {
  const char* later = std::getenv("CALVORIX_LATER_PACKAGE");
  ASSERT_NE(later, nullptr);
  ASSERT_EQ(win::fs::AttachDrive('L', stdfs::path(later).parent_path()), 0u);
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto first = Products();
  ASSERT_EQ(first.size(), 1u);

  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kLaterPackage)), 0u);
  const auto products = Products();
  ASSERT_EQ(products.size(), 1u) << "one product registered";
  EXPECT_NE(products[0], first[0]);
  std::u16string version;
  win::registry::GetString(HKEY_LOCAL_MACHINE, std::u16string(kUninstall) + u"\\" + products[0], u"DisplayVersion",
                           &version);
  EXPECT_EQ(win::ToUtf8(version), std::getenv("CALVORIX_LATER_VERSION"));
  ExpectSuiteRunning("after the upgrade");
  EXPECT_FALSE(InstalledFiles().empty());

  EXPECT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), ERROR_INSTALL_FAILURE);
  EXPECT_NE(Logs().find("A newer version of Calvorix is already installed"), std::string::npos);
  EXPECT_EQ(Products(), products);
  ExpectSuiteRunning("after the refused installation");

  ASSERT_EQ(Msiexec(u"/x " + products[0]), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

TEST_F(PackageLifecycleTest, AnUpgradeThatFailsLeavesTheEarlierReleaseAsItWas) {
  const char* later = std::getenv("CALVORIX_LATER_PACKAGE");
  ASSERT_NE(later, nullptr);
  ASSERT_EQ(Msiexec(u"/i " + std::u16string(kPackage)), 0u);
  const auto installed = InstalledFiles();
  const auto products = Products();
  ASSERT_TRUE(FailingCopy(later, "WIX_UPGRADE_DETECTED"));

  EXPECT_EQ(Msiexec(u"/i F:\\Calvorix_x64.msi"), ERROR_INSTALL_FAILURE);
  ASSERT_NE(Logs().find("Action start: StartNq2Agent"), std::string::npos) << "the upgrade did not get that far";
  EXPECT_EQ(Products(), products);
  ExpectSuiteRunning("after the failed upgrade");
  EXPECT_EQ(InstalledFiles(), installed);

  ASSERT_EQ(Msiexec(u"/x " + products[0]), 0u);
  EXPECT_EQ(ChangesSinceStart(), "");
}

}  // namespace
