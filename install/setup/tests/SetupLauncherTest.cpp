// The setup launcher as a user starts it: from a folder with blanks in its
// name, with arguments it must ignore, and with a program of the
// installer's name planted beside it that must not run; its manifest asking
// for the administrator's rights; and without its packages, the failure
// the installer shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/include/BuildTree.h"
#include "tests/support/include/MachineProgram.h"
#include "tests/support/include/TestMachine.h"
#include "tests/support/include/TestSupport.h"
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
    const stdfs::path root =
        stdfs::path(std::getenv("CALVORIX_PREFIX")) /
        ("launcher-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    m_setup = root / "Setup Files";
    stdfs::create_directories(m_setup);
    for (const char* file : {"Nq2Setup.exe", "Nq2Setup.exe.manifest"})
      stdfs::copy_file(BuildProgram(file), m_setup / file, stdfs::copy_options::overwrite_existing);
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
  EXPECT_EQ(Recorded(),
            "\"" + win::ToUtf8(m_system) + "\\msiexec.exe\" /i \"S:\\Setup Files\\x64\\Calvorix_x64.msi\"\n");
}

TEST_F(SetupLauncherTest, AFailedStartIsTheExitCode) {
  // Only the planted one: the system's is gone.
  DeleteFileW((m_system + u"\\msiexec.exe").c_str());
  PlaceInstaller(u"S:\\Setup Files\\msiexec.exe");
  EXPECT_EQ(RunLauncher(u""), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Recorded(), "");
}

TEST_F(SetupLauncherTest, ItsManifestAsksForTheAdministratorsRights) {
  EXPECT_TRUE(win::process::RequiresAdministrator(m_setup / "Nq2Setup.exe"));
  std::ifstream in(m_setup / "Nq2Setup.exe.manifest");
  const std::string manifest(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(manifest.find("name=\"Install\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("<description>Installer Launcher for Calvorix 2.0</description>"), std::string::npos);
}

// What a program started from here writes to its error output.
class CCapturedErrorOutput {
 public:
  explicit CCapturedErrorOutput(const stdfs::path& file) : m_file(file) {
    std::fflush(stderr);
    m_saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CCapturedErrorOutput() { Restore(); }
  std::string Text() {
    Restore();
    std::ifstream in(m_file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
  }
  stdfs::path m_file;
  int m_saved = -1;
};

TEST_F(SetupLauncherTest, MissingPackagesAreShownByTheInstallerAndTheLauncherStillEndsWithZero) {
  // The machine's own installer program, and no package beside the launcher.
  stdfs::path installer;
  ASSERT_EQ(win::fs::HostPathOf(m_system + u"\\msiexec.exe", &installer), 0u);
  stdfs::create_directories(installer.parent_path());
  stdfs::copy_file(BuildProgram("msiexec.exe"), installer, stdfs::copy_options::overwrite_existing);
  CCapturedErrorOutput output(m_setup.parent_path() / "errors.txt");
  EXPECT_EQ(RunLauncher(u""), 0u);
  EXPECT_NE(output.Text().find("Windows Installer: This installation package could not be opened."), std::string::npos);
}

}  // namespace
