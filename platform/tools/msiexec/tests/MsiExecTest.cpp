// The machine's installer program on a small package built here with
// wixl: files, registry values and a deferred custom action installed and
// removed again; a failing custom action or a killed run rolled back whole,
// files in use included; two products sharing a component; and the
// sequence conditions it reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/tools/msiexec/InstallCondition.h"
#include "tests/support/include/MachineProgram.h"
#include "tests/support/include/TestMachine.h"
#include "tests/support/include/TestSupport.h"
#include "tests/support/include/XvfbServer.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char16_t* kInstalledFile = u"C:\\Program Files\\CvxTest\\alpha.txt";
constexpr const char16_t* kTestKey = u"Software\\CvxMsiTest";

TEST(InstallConditionTest, ConditionsReadAsTheInstallerReadsThem) {
  const auto property = [](const std::string& name) -> std::string {
    if (name == "Installed") return "";
    if (name == "REMOVE") return "All";
    if (name == "VersionNT") return "601";
    if (name == "$Main") return "2";
    if (name == "$Shared") return "-1";
    return "";
  };
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {"", true},
      {"NOT Installed", true},
      {"Installed", false},
      {"REMOVE~=\"ALL\"", true},
      {"REMOVE=\"ALL\"", false},
      {"VersionNT >= 600 AND NOT Installed", true},
      {"VersionNT < 600 OR (Installed AND REMOVE)", false},
      {"NOT (Installed OR VersionNT = 500)", true},
      {"VersionNT = ", std::nullopt},
      {"(NOT Installed", std::nullopt},
      {"REMOVE~=\"ALL\" AND $Main=2", true},
      {"REMOVE~=\"ALL\" AND $Shared=2", false},
      // Nesting a package may hold reads; far deeper nesting is refused,
      // not read until the stack runs out.
      {std::string(100, '(') + "NOT Installed" + std::string(100, ')'), true},
      {std::string(50000, '(') + "Installed" + std::string(50000, ')'), std::nullopt},
      {[] {
         std::string text;
         for (int i = 0; i < 50000; ++i) text += "NOT ";
         return text + "Installed";
       }(),
       std::nullopt},
  };
  for (const auto& [condition, expected] : cases)
    EXPECT_EQ(EvaluateCondition(condition, property), expected) << condition.substr(0, 80);
}

class MsiExecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const stdfs::path folder = stdfs::path(std::getenv("CALVORIX_PREFIX")) / "package";
    stdfs::create_directories(folder);
    std::ofstream(folder / "alpha.txt") << "alpha";
    // A program the tests run from its installed place.
    stdfs::copy_file("/bin/sleep", folder / "sleeper.exe", stdfs::copy_options::overwrite_existing);
    // wixl takes the files' paths relative to the source file.
    stdfs::copy_file(stdfs::read_symlink("/proc/self/exe").parent_path() / "CvxMsiTestActions.dll",
                     folder / "CvxMsiTestActions.dll", stdfs::copy_options::overwrite_existing);
    std::ofstream(folder / "test.wxs") << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="CvxTest" Manufacturer="Tests" Version="1.0.0.0" Language="1033"
           UpgradeCode="0B6A4E2C-1D3F-4A5B-8C7D-9E0F1A2B3C4D">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="test.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="SystemFolder">
        <Component Id="Legacy" Guid="1A2B3C4D-5E6F-4A0B-9C8D-7E6F5A4B3C2E">
          <File Id="beta.txt" Name="cvxtest-beta.txt" Source="alpha.txt" KeyPath="yes"/>
          <RegistryValue Root="HKLM" Key="Software\CvxMsiTest" Name="Legacy" Type="string" Value="[SystemFolder]"/>
        </Component>
      </Directory>
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="CvxTest">
          <Component Id="Main" Guid="1A2B3C4D-5E6F-4A0B-9C8D-7E6F5A4B3C2D" Win64="yes">
            <File Id="alpha.txt" Name="alpha.txt" Source="alpha.txt" KeyPath="yes"/>
            <File Id="sleeper.exe" Name="sleeper.exe" Source="sleeper.exe"/>
            <RegistryValue Root="HKLM" Key="Software\CvxMsiTest" Name="Dir" Type="string" Value="[INSTALLDIR]"/>
            <RegistryValue Root="HKLM" Key="Software\CvxMsiTest" Name="Count" Type="integer" Value="7"/>
          </Component>
          <Component Id="Kept" Guid="3C4D5E6F-7A8B-4C9D-8E0F-1A2B3C4D5E6F" Win64="yes">
            <File Id="kept.db" Name="kept.db" Source="alpha.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Main"/><ComponentRef Id="Legacy"/><ComponentRef Id="Kept"/></Feature>
    <Binary Id="TestActions" SourceFile="CvxMsiTestActions.dll"/>
    <CustomAction Id="SetRecordData" Property="RecordData" Value="[INSTALLDIR]alpha.txt"/>
    <CustomAction Id="RecordData" BinaryKey="TestActions" DllEntry="RecordData" Execute="deferred" Return="check"/>
    <CustomAction Id="FailWhenAsked" BinaryKey="TestActions" DllEntry="Fail" Execute="deferred" Return="check"/>
    <CustomAction Id="SetRecordRemoval" Property="RecordRemoval" Value="removed"/>
    <CustomAction Id="RecordRemoval" BinaryKey="TestActions" DllEntry="RecordData" Execute="deferred" Return="check"/>
    <CustomAction Id="SwapPackage" BinaryKey="TestActions" DllEntry="SwapPackage" Return="check"/>
    <CustomAction Id="WaitForWord" BinaryKey="TestActions" DllEntry="WaitForWord" Execute="deferred" Return="check"/>
    <InstallExecuteSequence>
      <Custom Action="SwapPackage" Sequence="3000">SWAPFROM</Custom>
      <Custom Action="SetRecordRemoval" Sequence="3010">REMOVE~="ALL"</Custom>
      <Custom Action="RecordRemoval" Sequence="3020">REMOVE~="ALL" AND $$Main=2 AND RECORDREMOVAL</Custom>
      <Custom Action="SetRecordData" Sequence="4010">NOT Installed</Custom>
      <Custom Action="RecordData" Sequence="4020">NOT Installed</Custom>
      <Custom Action="WaitForWord" Sequence="5400">WAIT = "1"</Custom>
      <Custom Action="FailWhenAsked" Sequence="5500">FAIL = "1"</Custom>
    </InstallExecuteSequence>
  </Product>
</Wix>
)";
    ASSERT_EQ(RunProgram("/usr/bin/wixl",
                         {"-a", "x64", "-o", (folder / "test.msi").string(), (folder / "test.wxs").string()}),
              0);
    // A file never overwritten: one there before stays as it is (256, 64-bit,
    // and 128).
    ASSERT_EQ(RunProgram("/usr/bin/msibuild", {(folder / "test.msi").string(), "-q",
                                               "UPDATE `Component` SET `Attributes` = 384 WHERE `Component` = 'Kept'"}),
              0);
    // The description the installer's window shows for the waiting action.
    ASSERT_EQ(RunProgram("/usr/bin/msibuild",
                         {(folder / "test.msi").string(), "-q",
                          "CREATE TABLE `ActionText` (`Action` CHAR(72) NOT NULL, `Description` CHAR(0) LOCALIZABLE, "
                          "`Template` CHAR(0) LOCALIZABLE PRIMARY KEY `Action`)"}),
              0);
    ASSERT_EQ(RunProgram("/usr/bin/msibuild", {(folder / "test.msi").string(), "-q",
                                               "INSERT INTO `ActionText` (`Action`, `Description`) VALUES "
                                               "('WaitForWord', 'Waiting for the test')"}),
              0);
    // The same package again: a second product (its own code) whose one
    // component is the first one's.
    ASSERT_EQ(RunProgram("/usr/bin/wixl",
                         {"-a", "x64", "-o", (folder / "other.msi").string(), (folder / "test.wxs").string()}),
              0);
    ASSERT_EQ(win::fs::AttachDrive('P', folder), 0u);
  }

  static DWORD Installer(const std::u16string& arguments) {
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return RunMachineProgram(std::u16string(system) + u"\\msiexec.exe", arguments);
  }

  // The value in the registry view `view` names (the native one by default).
  static std::u16string Value(const char16_t* name, REGSAM view = 0) {
    win::UniqueKey key;
    std::u16string value;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ | view, key.Put()) != 0 ||
        win::registry::ReadString(key.Get(), name, value) != 0)
      return u"<none>";
    return value;
  }
  static bool KeyIn(REGSAM view) {
    win::UniqueKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ | view, key.Put()) == 0;
  }
};

TEST_F(MsiExecTest, InstallsAndRemovesFilesValuesAndActions) {
  ASSERT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u);
  EXPECT_NE(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Value(u"Dir"), u"C:\\Program Files\\CvxTest\\");
  DWORD count = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kTestKey, u"Count", &count), 0);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(Value(u"Data"), std::u16string(kInstalledFile)) << "the deferred action's data";
  // The 64-bit component wrote the 64-bit view; the other one is a 32-bit
  // component: its value lands in the 32-bit view, its system folder is
  // the 32-bit one.
  EXPECT_EQ(Value(u"Dir", KEY_WOW64_64KEY), u"C:\\Program Files\\CvxTest\\");
  EXPECT_EQ(Value(u"Dir", KEY_WOW64_32KEY), u"<none>");
  EXPECT_EQ(Value(u"Legacy", KEY_WOW64_32KEY), u"C:\\Windows\\SysWOW64\\");
  EXPECT_EQ(Value(u"Legacy", KEY_WOW64_64KEY), u"<none>");
  EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\SysWOW64\\cvxtest-beta.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\system32\\cvxtest-beta.txt"), INVALID_FILE_ATTRIBUTES);

  // Installed now: the action conditioned on a new installation is left out.
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kTestKey, u"Data");
  ASSERT_EQ(Installer(u"/x P:\\test.msi /qn"), 0u);
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Value(u"Dir"), u"<none>");
  EXPECT_EQ(Value(u"Data"), u"<none>");
  EXPECT_FALSE(KeyIn(KEY_WOW64_32KEY)) << "the 32-bit view's key goes with its value";
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\SysWOW64\\cvxtest-beta.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MsiExecTest, AFailingActionRollsTheInstallationBack) {
  win::registry::SetString(HKEY_LOCAL_MACHINE, kTestKey, u"Dir", u"before");
  EXPECT_EQ(Installer(u"/i P:\\test.msi /qn FAIL=1"), ERROR_INSTALL_FAILURE);
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Value(u"Dir"), u"before") << "a value that was there comes back";
  DWORD count = 0;
  EXPECT_NE(win::registry::GetDword(HKEY_LOCAL_MACHINE, kTestKey, u"Count", &count), 0);
  // Nothing was registered: the product is not installed.
  EXPECT_EQ(Installer(u"/x P:\\test.msi /qn"), 1605u);
}

std::string ReadAll(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

stdfs::path HostOf(const std::u16string& path) {
  stdfs::path host;
  win::fs::HostPathOf(path, &host);
  return host;
}

// The basic interface on a display of the test's own: the user closes the
// installer's window while an action runs (the close box, which the window
// takes as its Cancel); the run ends before its next action and undoes
// everything it did.
TEST_F(MsiExecTest, CancelInTheWindowRollsTheInstallationBack) {
  if (RunProgram("/bin/sh", {"-c", "command -v Xvfb >/dev/null"}) != 0) GTEST_SKIP() << "needs Xvfb";
  CXvfbServer screen;
  std::string error;
  ASSERT_TRUE(screen.Start(&error, "1024x768")) << error;
  ::setenv("DISPLAY", screen.Display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  win::registry::SetString(HKEY_LOCAL_MACHINE, kTestKey, u"Dir", u"before");
  const win::UniqueHandle waiting(CreateEventW(nullptr, TRUE, FALSE, u"CvxMsiTestWaiting"));
  const win::UniqueHandle word(CreateEventW(nullptr, TRUE, FALSE, u"CvxMsiTestWord"));
  ASSERT_TRUE(waiting.Valid() && word.Valid());

  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::u16string program = std::u16string(system) + u"\\msiexec.exe";
  std::u16string line = u"\"" + program + u"\" /i P:\\test.msi /qb WAIT=1 /l*v P:\\cancel.log";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
  CloseHandle(started.hThread);
  const win::UniqueHandle installer(started.hProcess);
  ASSERT_EQ(WaitForSingleObject(waiting.Get(), 300000), WAIT_OBJECT_0) << "the waiting action did not start";
  const HWND window = FindWindowW(nullptr, u"CvxTest");
  ASSERT_NE(window, nullptr) << "the installer's window";
  if (const char* pictures = std::getenv("CALVORIX_SCREENSHOT_DIR"); pictures && *pictures) {
    const stdfs::path picture = stdfs::path(pictures) / "msiexec" / "waiting-action.png";
    stdfs::create_directories(picture.parent_path());
    RunProgram("/bin/sh", {"-c", "import -window root '" + picture.string() + "'"});
  }
  // Queued in the installer's window before the action ends.
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  SetEvent(word.Get());
  ASSERT_EQ(WaitForSingleObject(installer.Get(), 300000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(installer.Get(), &code);
  ::unsetenv("DISPLAY");
  EXPECT_EQ(code, 1602u) << "the user ended the installation";
  // Heard before the next action began: none started after the one that
  // was running when the user cancelled.
  const std::string log = ReadAll(HostOf(u"P:\\cancel.log"));
  const std::size_t waiting_at = log.find("Action start: WaitForWord");
  ASSERT_NE(waiting_at, std::string::npos) << log;
  EXPECT_EQ(log.find("Action start:", waiting_at + 1), std::string::npos) << log.substr(waiting_at);
  EXPECT_NE(log.find("Cancelled by the user before: ", waiting_at), std::string::npos) << log.substr(waiting_at);
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Value(u"Dir"), u"before") << "a value that was there comes back";
  EXPECT_EQ(Installer(u"/x P:\\test.msi /qn"), 1605u) << "nothing was registered";
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kTestKey, u"Dir");
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kTestKey, u"Data");
}

TEST_F(MsiExecTest, ARepairReplacesFilesInUseAndAFailedOnePutsThemBack) {
  ASSERT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u);
  const stdfs::path sleeper = HostOf(u"C:\\Program Files\\CvxTest\\sleeper.exe");
  const stdfs::path alpha = HostOf(kInstalledFile);
  const std::string program = ReadAll(sleeper);
  // The installed program runs while it is replaced.
  const pid_t running = ::fork();
  if (running == 0) {
    ::execl(sleeper.c_str(), "sleeper.exe", "600", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(running, 0);

  std::ofstream(alpha, std::ios::trunc) << "damaged";
  EXPECT_EQ(Installer(u"/fa P:\\test.msi /qn"), 0u);
  EXPECT_EQ(ReadAll(alpha), "alpha");
  EXPECT_EQ(ReadAll(sleeper), program);

  // A repair that fails leaves every file as it found it.
  std::ofstream(alpha, std::ios::trunc) << "changed by the user";
  EXPECT_EQ(Installer(u"/i P:\\test.msi /qn REINSTALL=ALL FAIL=1"), ERROR_INSTALL_FAILURE);
  EXPECT_EQ(ReadAll(alpha), "changed by the user");
  EXPECT_EQ(ReadAll(sleeper), program);
  int status = 0;
  EXPECT_EQ(::waitpid(running, &status, WNOHANG), 0) << "the program in use kept running";
  ::kill(running, SIGKILL);
  ::waitpid(running, &status, 0);

  ASSERT_EQ(Installer(u"/x P:\\test.msi /qn"), 0u);
  EXPECT_FALSE(stdfs::exists(sleeper));
  EXPECT_FALSE(stdfs::exists(alpha.parent_path())) << "the product's folder goes with it";
}

// Killed before its registration, and while it copied the package it
// keeps (a part of that copy written): either way the next run leaves no
// trace of it, in the registry or among the kept packages.
TEST_F(MsiExecTest, AKilledInstallationIsRolledBackByTheNextRun) {
  const auto kept_packages = [] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(HostOf(u"C:\\Windows\\Installer"), ec))
      names.push_back(entry.path().filename().string());
    return names;
  };
  const auto kept_before = kept_packages();
  for (const char* step : {"RegisterProduct", "CopyLocalPackage"}) {
    SCOPED_TRACE(step);
    win::registry::SetString(HKEY_LOCAL_MACHINE, kTestKey, u"Dir", u"before");
    setenv("CALVORIX_MSIEXEC_KILL_BEFORE", step, 1);
    EXPECT_NE(Installer(u"/i P:\\test.msi /qn"), 0u);
    unsetenv("CALVORIX_MSIEXEC_KILL_BEFORE");
    EXPECT_EQ(Value(u"Dir"), u"C:\\Program Files\\CvxTest\\") << "the killed run got this far";

    // Any next run undoes it first; the product was never installed.
    EXPECT_EQ(Installer(u"/x P:\\test.msi /qn"), 1605u);
    EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Value(u"Dir"), u"before");
    DWORD count = 0;
    EXPECT_NE(win::registry::GetDword(HKEY_LOCAL_MACHINE, kTestKey, u"Count", &count), 0);
    EXPECT_FALSE(KeyIn(KEY_WOW64_32KEY)) << "the 32-bit view's value and key are undone";
    EXPECT_FALSE(stdfs::exists(HostOf(u"C:\\Config.Msi"))) << "the rollback store is cleared";
    EXPECT_EQ(kept_packages(), kept_before) << "a package copy begun is gone with the rest";
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kTestKey, u"Dir");
  }
}

// A file the package never overwrites is left as it is, and an
// installation undone puts it back byte for byte, whatever was written
// into it while the installation ran (as the installed services write
// into a database kept this way).
TEST_F(MsiExecTest, AFileKeptAsItIsComesBackAsItWasWhenTheInstallationIsUndone) {
  const stdfs::path kept = HostOf(u"C:\\Program Files\\CvxTest\\kept.db");
  stdfs::create_directories(kept.parent_path());
  std::ofstream(kept, std::ios::binary) << "the machine's own";
  const win::UniqueHandle waiting(CreateEventW(nullptr, TRUE, FALSE, u"CvxMsiTestWaiting"));
  const win::UniqueHandle word(CreateEventW(nullptr, TRUE, FALSE, u"CvxMsiTestWord"));
  ASSERT_TRUE(waiting.Valid() && word.Valid());
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::u16string program = std::u16string(system) + u"\\msiexec.exe";
  std::u16string line = u"\"" + program + u"\" /i P:\\test.msi /qn WAIT=1 FAIL=1";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
  CloseHandle(started.hThread);
  const win::UniqueHandle installer(started.hProcess);
  ASSERT_EQ(WaitForSingleObject(waiting.Get(), 300000), WAIT_OBJECT_0) << "the waiting action did not start";
  EXPECT_EQ(ReadAll(kept), "the machine's own") << "not overwritten";
  std::ofstream(kept, std::ios::binary | std::ios::app) << ", and rows written during the installation";
  SetEvent(word.Get());
  ASSERT_EQ(WaitForSingleObject(installer.Get(), 300000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(installer.Get(), &code);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(ReadAll(kept), "the machine's own");
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  std::error_code ignored;
  stdfs::remove(kept, ignored);
  stdfs::remove(kept.parent_path(), ignored);
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kTestKey, u"Data");
}

TEST_F(MsiExecTest, AKilledRemovalIsCompletedByTheNextRun) {
  ASSERT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u);
  setenv("CALVORIX_MSIEXEC_KILL_BEFORE", "RemoveFiles", 1);
  EXPECT_NE(Installer(u"/x P:\\test.msi /qn"), 0u);
  unsetenv("CALVORIX_MSIEXEC_KILL_BEFORE");
  ASSERT_EQ(Value(u"Dir"), u"<none>") << "the killed run got this far";
  ASSERT_NE(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);

  // Any next run removes the rest first: the product is gone.
  EXPECT_EQ(Installer(u"/x P:\\test.msi /qn"), 1605u);
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\SysWOW64\\cvxtest-beta.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(stdfs::exists(HostOf(u"C:\\Config.Msi"))) << "the rollback store is cleared";
  ASSERT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u) << "and can be installed again";
  ASSERT_EQ(Installer(u"/x P:\\test.msi /qn"), 0u);
}

TEST_F(MsiExecTest, RemovingOneOfTwoProductsKeepsTheComponentTheOtherUses) {
  ASSERT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u);
  ASSERT_EQ(Installer(u"/i P:\\other.msi /qn"), 0u);
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kTestKey, u"Data");
  // The removal's action on the component is left out while the other
  // product holds it.
  ASSERT_EQ(Installer(u"/x P:\\test.msi /qn RECORDREMOVAL=1"), 0u);
  EXPECT_NE(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Value(u"Dir"), u"C:\\Program Files\\CvxTest\\");
  EXPECT_EQ(Value(u"Data"), u"<none>");
  ASSERT_EQ(Installer(u"/x P:\\other.msi /qn RECORDREMOVAL=1"), 0u);
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Value(u"Dir"), u"<none>");
  EXPECT_EQ(Value(u"Data"), u"removed");
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kTestKey, u"Data");
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, 0);
}

// A removal killed at its last steps, once with its product's kept package
// gone as well: the next run completes it, and nothing of the product is
// left, its kept package included.
TEST_F(MsiExecTest, ARemovalKilledAtItsEndIsCompletedByTheNextRun) {
  const std::pair<const char*, bool> cases[] = {
      {"UnregisterProduct", false}, {"UnregisterProduct", true}, {"RemoveLocalPackage", false}};
  for (const auto& [step, package_gone] : cases) {
    SCOPED_TRACE(std::string(step) + (package_gone ? ", its package gone" : ""));
    ASSERT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u);
    const stdfs::path kept = HostOf(u"C:\\Windows\\Installer");
    ASSERT_FALSE(stdfs::is_empty(kept));
    setenv("CALVORIX_MSIEXEC_KILL_BEFORE", step, 1);
    EXPECT_NE(Installer(u"/x P:\\test.msi /qn"), 0u);
    unsetenv("CALVORIX_MSIEXEC_KILL_BEFORE");
    if (package_gone)
      for (const auto& entry : stdfs::directory_iterator(kept)) stdfs::remove(entry.path());

    EXPECT_EQ(Installer(u"/x P:\\test.msi /qn"), 1605u);
    EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(stdfs::is_empty(kept)) << "the kept package goes with the product";
    EXPECT_FALSE(stdfs::exists(HostOf(u"C:\\Config.Msi"))) << "the rollback store is cleared";
    EXPECT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u) << "and can be installed again";
    EXPECT_EQ(Installer(u"/x P:\\test.msi /qn"), 0u);
  }
}

// A product whose kept package was lost (by an earlier installer's removal
// cut short) gets it back from its package installed again, and can then
// be removed by its code.
TEST_F(MsiExecTest, AProductWithoutItsKeptPackageGetsItBackFromItsPackage) {
  ASSERT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u);
  const stdfs::path kept = HostOf(u"C:\\Windows\\Installer");
  ASSERT_EQ(std::distance(stdfs::directory_iterator(kept), stdfs::directory_iterator()), 1);
  const std::string name = stdfs::directory_iterator(kept)->path().stem().string();
  for (const auto& entry : stdfs::directory_iterator(kept)) stdfs::remove(entry.path());
  EXPECT_EQ(Installer(u"/x " + win::FromUtf8(name) + u" /qn"), 1619u);

  EXPECT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u);
  EXPECT_EQ(Installer(u"/x " + win::FromUtf8(name) + u" /qn"), 0u);
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(stdfs::is_empty(kept));
}

// The package is read once: another package renamed over its name while
// the installation runs is neither kept for the product's removal nor put
// back as its kept package, and a package of the product's code that is
// not the one installed is refused as its kept package.
TEST_F(MsiExecTest, ThePackageKeptIsThePackageRead) {
  const stdfs::path folder = stdfs::path(std::getenv("CALVORIX_PREFIX")) / "package";
  const std::string original = ReadAll(folder / "test.msi");
  const std::string intruder = ReadAll(folder / "other.msi");
  const stdfs::path kept = HostOf(u"C:\\Windows\\Installer");
  const auto swap_during = [&](const std::u16string& arguments) {
    stdfs::copy_file(folder / "test.msi", folder / "swapped.msi", stdfs::copy_options::overwrite_existing);
    stdfs::copy_file(folder / "other.msi", folder / "intruder.msi", stdfs::copy_options::overwrite_existing);
    EXPECT_EQ(Installer(u"/i P:\\swapped.msi /qn SWAPFROM=P:\\intruder.msi SWAPTO=P:\\swapped.msi" + arguments), 0u);
    EXPECT_TRUE(ReadAll(folder / "swapped.msi") == intruder) << "the swap took place";
  };
  const auto kept_package = [&] {
    return stdfs::is_empty(kept) ? std::string() : ReadAll(stdfs::directory_iterator(kept)->path());
  };

  swap_during(u"");
  EXPECT_TRUE(kept_package() == original) << "the package read is kept";
  const std::string name = stdfs::directory_iterator(kept)->path().stem().string();

  // Its kept package lost, the product gets back the package read again.
  stdfs::remove(stdfs::directory_iterator(kept)->path());
  swap_during(u"");
  EXPECT_TRUE(kept_package() == original) << "the package read is put back";

  // Another package of the product's code is not it.
  stdfs::remove(stdfs::directory_iterator(kept)->path());
  stdfs::copy_file(folder / "test.msi", folder / "changed.msi", stdfs::copy_options::overwrite_existing);
  ASSERT_EQ(
      RunProgram("/usr/bin/msibuild", {(folder / "changed.msi").string(), "-q",
                                       "UPDATE `Property` SET `Value` = 'Others' WHERE `Property` = 'Manufacturer'"}),
      0);
  EXPECT_EQ(Installer(u"/i P:\\changed.msi /qn"), 0u);
  EXPECT_TRUE(stdfs::is_empty(kept)) << "a package that is not the product's is not kept";
  EXPECT_EQ(Installer(u"/x " + win::FromUtf8(name) + u" /qn"), 1619u);

  ASSERT_EQ(Installer(u"/i P:\\test.msi /qn"), 0u);
  EXPECT_TRUE(kept_package() == original) << "the product's own package is put back";
  ASSERT_EQ(Installer(u"/x " + win::FromUtf8(name) + u" /qn"), 0u);
  EXPECT_TRUE(stdfs::is_empty(kept));
}

// A condition nested too deep to read makes the package a bad one: refused
// before anything changes.
TEST_F(MsiExecTest, APackageWithAConditionTooDeepToReadIsRefused) {
  const stdfs::path folder = stdfs::path(std::getenv("CALVORIX_PREFIX")) / "package";
  stdfs::copy_file(folder / "test.msi", folder / "deep.msi", stdfs::copy_options::overwrite_existing);
  const std::string condition = std::string(300, '(') + "NOT Installed" + std::string(300, ')');
  ASSERT_EQ(RunProgram("/usr/bin/msibuild", {(folder / "deep.msi").string(), "-q",
                                             "UPDATE `InstallExecuteSequence` SET `Condition` = '" + condition +
                                                 "' WHERE `Action` = 'SetRecordData'"}),
            0);
  EXPECT_EQ(Installer(u"/i P:\\deep.msi /qn"), 1620u);
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Value(u"Dir"), u"<none>");
  EXPECT_EQ(Installer(u"/x P:\\deep.msi /qn"), 1605u) << "nothing was registered";
}

// A package whose tables cannot be read as the installer reads them (a
// table of the wrong columns, a table every package has gone missing) is a
// bad package: refused before anything changes, not installed as if the
// table were empty.
TEST_F(MsiExecTest, APackageWhoseTablesCannotBeReadIsRefused) {
  const stdfs::path folder = stdfs::path(std::getenv("CALVORIX_PREFIX")) / "package";
  const struct {
    const char* name;
    std::vector<std::string> queries;
  } cases[] = {
      {"columns.msi", {"DROP TABLE `File`", "CREATE TABLE `File` (`File` CHAR(72) NOT NULL PRIMARY KEY `File`)"}},
      {"nosequence.msi", {"DROP TABLE `InstallExecuteSequence`"}},
      {"noproperties.msi", {"DROP TABLE `Property`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::copy_file(folder / "test.msi", folder / c.name, stdfs::copy_options::overwrite_existing);
    std::vector<std::string> arguments = {(folder / c.name).string()};
    for (const std::string& query : c.queries) {
      arguments.push_back("-q");
      arguments.push_back(query);
    }
    ASSERT_EQ(RunProgram("/usr/bin/msibuild", arguments), 0);
    EXPECT_EQ(Installer(u"/i P:\\" + win::FromUtf8(c.name) + u" /qn"), 1620u);
    EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Value(u"Dir"), u"<none>");
  }
}

// Another account's run is refused for its rights, and says so, rather
// than being told that another installation is in progress.
TEST_F(MsiExecTest, AnOrdinaryAccountIsRefusedForItsRights) {
  const std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "needs an account \"nobody\" to play an ordinary user";
  ::chmod(std::getenv("CALVORIX_PREFIX"), 0755);
  const StagedProgram msiexec(HostOf(u"C:\\Windows\\System32\\msiexec.exe"));
  std::vector<std::string> environment = msiexec.Environment();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = msiexec.path().string();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::string output;
  std::thread reader([&] {
    char buffer[256];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  });
  const int status = RunAs(*nobody, [&] {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::execle(program.c_str(), program.c_str(), "/i", "P:\\test.msi", "/qn", static_cast<char*>(nullptr), envp.data());
    return 101;
  });
  ::close(pipe_fds[1]);
  reader.join();
  ::close(pipe_fds[0]);
  EXPECT_EQ(status, static_cast<int>(ERROR_ACCESS_DENIED & 0xFF)) << output;
  EXPECT_NE(output.find("administrator's rights"), std::string::npos) << output;
  EXPECT_EQ(output.find("in progress"), std::string::npos) << output;
  EXPECT_EQ(GetFileAttributesW(kInstalledFile), INVALID_FILE_ATTRIBUTES);
}

// Runs' folders whose removal was cut short: one without its lock, one
// with its lock but no journal. The next run clears both.
TEST_F(MsiExecTest, FoldersOfRunsCutShortWhileClearingAreRemoved) {
  const stdfs::path store = HostOf(u"C:\\Config.Msi");
  stdfs::create_directories(store / "run-AAAAAA");
  std::ofstream(store / "run-AAAAAA" / "file-1000") << "kept aside";
  stdfs::create_directories(store / "run-BBBBBB");
  std::ofstream(store / "run-BBBBBB" / "lock");
  std::ofstream(store / "run-BBBBBB" / "file-1001") << "kept aside";
  EXPECT_EQ(Installer(u"/x P:\\test.msi /qn"), 1605u);
  EXPECT_FALSE(stdfs::exists(store));
}

}  // namespace
