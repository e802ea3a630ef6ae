// The suite installed on a fresh machine as a user installs it: the setup
// launcher from the programs' folder starts the machine's installer on the
// package, which puts the files in place and runs the installer library's
// actions; the installed engine analyses a drive for a client; then the
// product is removed again by its code. A package whose
// driver file cannot be put in place is rolled back whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/tests/InstallMachineTest.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/MachineProgram.h"
#include "tests/support/include/RegExport.h"
#include "tests/support/include/ServiceControl.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/msi.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char16_t* kInstallDir = u"C:\\Program Files\\Ostrel\\Calvorix\\";
// The driver's catalog in the machine's catalog store.
constexpr const char16_t* kStoredCatalog =
    u"C:\\Windows\\System32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\trevfs.cat";

bool MachineFileExists(const std::u16string& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class SetupInstallTest : public InstallMachineTest {
 protected:
  SetupInstallTest() : InstallMachineTest("setup-install") {}
  void SetUp() override {
    InstallMachineTest::SetUp();
    ASSERT_TRUE(stdfs::exists(stdfs::path(BuildProgramsDir()) / "x86" / "Calvorix_x86.msi"));
  }

  std::string ServiceExport(const std::string& name) {
    return RegExport(m_prefix.root(), "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + name);
  }
};

TEST_F(SetupInstallTest, TheLauncherInstallsTheSuiteAndItsCodeRemovesItAgain) {
  // First a machine where the driver's file cannot be put in place (a
  // folder has its name): the installation fails after its files are in
  // and is rolled back whole; the launcher still ends with 0.
  stdfs::path blocker;
  ASSERT_EQ(win::fs::HostPathOf(m_system + u"\\drivers\\TrevFS.sys", &blocker), 0u);
  stdfs::create_directories(blocker);
  ASSERT_EQ(RunMachineProgram(u"T:\\Nq2Setup.exe", u""), 0u);
  EXPECT_TRUE(InstalledProducts().empty());
  EXPECT_FALSE(MachineFileExists(kInstallDir + std::u16string(u"Nq2Engine.exe")));
  EXPECT_FALSE(MachineFileExists(kInstallDir));
  stdfs::remove(blocker);

  ASSERT_EQ(RunMachineProgram(u"T:\\Nq2Setup.exe", u""), 0u);
  const auto products = InstalledProducts();
  ASSERT_EQ(products.size(), 1u) << "the installation did not complete";

  for (const char16_t* file :
       {u"Calvorix.exe", u"Nq2Engine.exe", u"Nq2Agent.exe", u"Nq2Install.dll", u"TrevFS\\TrevFS.sys"})
    EXPECT_TRUE(MachineFileExists(kInstallDir + std::u16string(file))) << win::ToUtf8(file);
  EXPECT_TRUE(MachineFileExists(m_system + u"\\drivers\\TrevFS.sys"));
  EXPECT_TRUE(MachineFileExists(kStoredCatalog));
  const std::string driver = ServiceExport("TrevFS");
  EXPECT_NE(driver.find("\"Type\"=dword:00000002"), std::string::npos) << driver;
  EXPECT_NE(driver.find("\"Start\"=dword:00000002"), std::string::npos) << driver;
  EXPECT_NE(driver.find("\"Group\"=\"file system\""), std::string::npos) << driver;
  // The installer's start of the freshly installed driver succeeded.
  EXPECT_EQ(TestServiceState(u"TrevFS"), SERVICE_RUNNING);
  EXPECT_EQ(InstallLogs().find("Function StartTrevFS"), std::string::npos) << "the driver's start failed";
  EXPECT_EQ(TestServiceState(u"Nq2Engine"), SERVICE_RUNNING);
  EXPECT_EQ(TestServiceState(u"Nq2Agent"), SERVICE_RUNNING);
  std::u16string protocol;
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings",
                                     u"Protocol", &protocol),
            0);
  EXPECT_EQ(protocol, u"http");
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE,
                                       u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles"));

  // The installed library's start of the agent, again: an agent that runs
  // already counts as started, at the first attempt.
  {
    const MSIHANDLE session = win::msi::OpenInstallSession({});
    UINT result = 99;
    ASSERT_EQ(
        win::msi::RunCustomAction(session, kInstallDir + std::u16string(u"Nq2Install.dll"), "StartNq2Agent", &result),
        0u);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(win::msi::SessionLog(session).empty());
    MsiCloseHandle(session);
  }

  // The installed engine analyses a fragmented NTFS drive for a client.
  const stdfs::path image = m_prefix.root() / "d.img";
  ASSERT_EQ(
      std::system((BuildProgram("calvorix_demo_image") + " make '" + image.string() + "' 200 >/dev/null").c_str()), 0);
  ASSERT_EQ(win::fs::AttachDrive('D', image), 0u);
  EXPECT_EQ(RunMachineProgram(u"T:\\Nq2DemoClient.exe", u"D: analyze"), 0u) << "the analysis did not end done at 100";

  ASSERT_EQ(Msiexec(u"/x " + products[0]), 0u);
  EXPECT_TRUE(InstalledProducts().empty());
  // The running driver was stopped and its service deleted without a failure.
  const std::string logs = InstallLogs();
  for (const char* action : {"Function StopTrevFS", "Function RemoveTrevFS"})
    EXPECT_EQ(logs.find(action), std::string::npos) << action;
  for (const char* service : {"TrevFS", "Nq2Engine", "Nq2Agent"}) EXPECT_EQ(ServiceExport(service), "") << service;
  EXPECT_FALSE(MachineFileExists(kInstallDir + std::u16string(u"Nq2Engine.exe")));
  EXPECT_FALSE(MachineFileExists(kStoredCatalog));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE,
                                        u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles"));
}

TEST_F(SetupInstallTest, AFailureAfterTheLastActionUndoesWhatTheActionsDid) {
  // The package with one more step after the agent's start that ends the
  // installation, as a failing step at the end would.
  ASSERT_TRUE(FailingPackage(stdfs::path(BuildProgramsDir()) / "x64" / "Calvorix_x64.msi", ""));

  EXPECT_EQ(Msiexec(u"/i \"F:\\Calvorix_x64.msi\""), ERROR_INSTALL_FAILURE);
  const std::string log = InstallLogs();
  ASSERT_NE(log.find("Action start: StartNq2Agent"), std::string::npos) << "the installation did not get that far";
  EXPECT_TRUE(InstalledProducts().empty());
  // The services the actions made, started and registered are stopped and
  // gone, and so are the settings they wrote outside the package's own.
  for (const char* service : {"TrevFS", "Nq2Engine", "Nq2Agent"}) EXPECT_EQ(ServiceExport(service), "") << service;
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE,
                                        u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles"));
  for (const char16_t* account : {u"S-1-5-18", u"S-1-5-19", u"S-1-5-20"})
    EXPECT_FALSE(win::registry::KeyExists(HKEY_USERS, std::u16string(account) + u"\\Software\\Ostrel\\Calvorix"))
        << win::ToUtf8(account);
  EXPECT_FALSE(MachineFileExists(kStoredCatalog));
  EXPECT_FALSE(MachineFileExists(m_system + u"\\drivers\\TrevFS.sys"));
  EXPECT_FALSE(MachineFileExists(kInstallDir));
}

}  // namespace
