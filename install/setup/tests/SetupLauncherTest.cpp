// The setup launcher as a user starts it: from a folder with blanks in its
// name, with arguments it must ignore, and with a program of the
// installer's name planted beside it that must not run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BuildTree.h"
#include "MachineProgram.h"
#include "TestMachine.h"
#include "TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;

class SetupLauncherTest : public ::testing::Test {
 protected:
  // Each test a fresh setup folder as drive S: of the program's machine.
  void SetUp() override {
    const stdfs::path root = stdfs::path(std::getenv("CALVORIX_PREFIX")) /
                             ("launcher-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    m_setup = root / "Setup Files";
    stdfs::create_directories(m_setup);
    stdfs::copy_file(BuildProgram("Nq2Setup.exe"), m_setup / "Nq2Setup.exe", stdfs::copy_options::overwrite_existing);
    ASSERT_EQ(win::fs::AttachDrive('S', root), 0u);
    m_record = root / "installer.txt";
    stdfs::remove(m_record);
    ::setenv("CVX_INSTALLER_RECORD", m_record.c_str(), 1);
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    m_system = system;
  }
  void TearDown() override { ::unsetenv("CVX_INSTALLER_RECORD"); }

  void PlaceInstaller(const std::u16string& machine_path) {
    stdfs::path host;
    ASSERT_EQ(win::fs::HostPathOf(machine_path, &host), 0u);
    stdfs::create_directories(host.parent_path());
    stdfs::copy_file(stdfs::read_symlink("/proc/self/exe").parent_path() / "RecordingInstaller.exe", host,
                     stdfs::copy_options::overwrite_existing);
  }

  // Runs the launcher with `arguments`: its exit code.
  DWORD RunLauncher(const std::u16string& arguments) {
    return RunMachineProgram(u"S:\\Setup Files\\Nq2Setup.exe", arguments);
  }

  std::string Recorded() const {
    std::ifstream in(m_record);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  stdfs::path m_setup, m_record;
  std::u16string m_system;
};

TEST_F(SetupLauncherTest, StartsTheSystemsInstallerOnTheFittingPackageAndWaits) {
  PlaceInstaller(m_system + u"\\msiexec.exe");
  PlaceInstaller(u"S:\\Setup Files\\msiexec.exe");  // planted beside the launcher
  EXPECT_EQ(RunLauncher(u"/quiet /norestart"), 0u) << "the installer's own exit code is not passed on";
  // The launcher is a 64-bit program here, so the machine is a 64-bit one
  // (no process here runs under WOW64, and none needs to ask): the x64
  // package, quoted, without the launcher's arguments; the installer named
  // by its full path.
  EXPECT_EQ(Recorded(), "\"" + win::ToUtf8(m_system) +
                            "\\msiexec.exe\" /i \"S:\\Setup Files\\x64\\Calvorix_x64.msi\"\n");
}

TEST_F(SetupLauncherTest, AFailedStartIsTheExitCode) {
  // Only the planted one: the system's is gone.
  DeleteFileW((m_system + u"\\msiexec.exe").c_str());
  PlaceInstaller(u"S:\\Setup Files\\msiexec.exe");
  EXPECT_EQ(RunLauncher(u""), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Recorded(), "");
}

}  // namespace
