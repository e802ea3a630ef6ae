// Driver services under the service manager: a driver whose entry makes a
// named control device and its link starts, runs until it is stopped, and
// starts again after its stop; a driver loaded already (a device of it was
// opened first) is running, and a start answers so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/kernel.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

constexpr const char16_t* kControlDevice = u"\\\\.\\CvxControlTest";

class DriverServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_.emplace("driver-service");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  }
  void TearDown() override {
    for (const auto& service : services_) win::kernel::UnloadDriver(service);
    prefix_.reset();
  }

  // A file-system driver service of demand start for the control-device
  // driver built beside this program; each test uses its own name, as a
  // process tries a driver for a missing device once only.
  win::UniqueServiceHandle MakeService(const std::u16string& name) {
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\" + name;
    const std::u16string image = win::FromUtf8(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "CvxControlDriver.sys").string());
    EXPECT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Type", SERVICE_FILE_SYSTEM_DRIVER), 0);
    EXPECT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Start", SERVICE_DEMAND_START), 0);
    EXPECT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"ErrorControl", SERVICE_ERROR_NORMAL), 0);
    EXPECT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", image), 0);
    services_.push_back(name);
    win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    return win::UniqueServiceHandle(OpenServiceW(manager.Get(), name.c_str(), SERVICE_ALL_ACCESS));
  }

  static DWORD State(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  }

  static bool ControlDeviceOpens() {
    HANDLE device = CreateFileW(kControlDevice, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return false;
    CloseHandle(device);
    return true;
  }

  std::optional<TestPrefix> prefix_;
  std::vector<std::u16string> services_;
};

TEST_F(DriverServiceTest, ADriverMakingItsControlDeviceStartsRunsAndStartsAgainAfterItsStop) {
  win::UniqueServiceHandle service = MakeService(u"CvxStartStop");
  ASSERT_NE(service.Get(), nullptr) << GetLastError();
  // The second round finds neither the device's name nor its link left by
  // the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr)) << GetLastError();
    EXPECT_EQ(State(service.Get()), SERVICE_RUNNING);
    EXPECT_TRUE(win::kernel::IsDriverLoaded(u"CvxStartStop"));
    EXPECT_TRUE(ControlDeviceOpens());
    EXPECT_FALSE(StartServiceW(service.Get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(State(service.Get()), SERVICE_STOPPED);
    EXPECT_FALSE(win::kernel::IsDriverLoaded(u"CvxStartStop"));
  }
}

TEST_F(DriverServiceTest, ADriverLoadedForItsDeviceIsRunningAndItsStartSaysSo) {
  win::UniqueServiceHandle service = MakeService(u"CvxOnDemand");
  ASSERT_NE(service.Get(), nullptr) << GetLastError();
  ASSERT_TRUE(ControlDeviceOpens());
  ASSERT_TRUE(win::kernel::IsDriverLoaded(u"CvxOnDemand"));
  EXPECT_FALSE(StartServiceW(service.Get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(State(service.Get()), SERVICE_RUNNING);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(State(service.Get()), SERVICE_STOPPED);
  EXPECT_FALSE(win::kernel::IsDriverLoaded(u"CvxOnDemand"));
}

// The restart runs in a process of its own, where no driver is loaded: an
// automatic driver that was running before is started again, and a file
// gone meanwhile shows in its record.
TEST_F(DriverServiceTest, ARestartStartsAnAutomaticDriverAgainWhateverItsRecordSaidBefore) {
  win::UniqueServiceHandle service = MakeService(u"CvxRestart");
  ASSERT_NE(service.Get(), nullptr) << GetLastError();
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\CvxRestart";
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Start", SERVICE_AUTO_START), 0);
  ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr)) << GetLastError();
  ASSERT_EQ(State(service.Get()), SERVICE_RUNNING);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", u"System32\\drivers\\Missing.sys"), 0);
  const std::string output = PrefixTool("boot");
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service.Get(), &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED) << output;
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_FILE_NOT_FOUND) << output;
}

// The programs of BootExecute run at the restart, each to its end, in the
// boot phase (which the tool itself is not in), found in the system folder
// only: a program of that name in the folder root restarts from (a folder
// another account can write) or on the machine's search path is not run,
// nor is one named by a path. The disk checker's entries run nothing, and a
// program that cannot start fails only its step.
TEST_F(DriverServiceTest, ARestartRunsTheBootExecuteProgramsOfTheSystemFolderInTheBootPhase) {
  const std::filesystem::path c = win::PrefixPath("drive_c");
  std::filesystem::path system;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\Windows\\System32", &system), 0u);
  std::filesystem::create_directories(system);
  std::filesystem::copy_file("/bin/sh", system / "bootsh.exe");
  // Another account's program, where root happens to be and on the path.
  const std::filesystem::path shared = c / "shared", planted = c / "planted";
  std::filesystem::create_directories(shared);
  std::ofstream(shared / "RUDIZE.EXE") << "#!/bin/sh\ntouch '" << planted.string() << "'\n";
  std::filesystem::permissions(shared / "RUDIZE.EXE", std::filesystem::perms::all);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const std::u16string entries = std::u16string(u"autocheck autochk *") + u'\0' +
                                 u"bootsh -c \"echo boot phase [$CALVORIX_BOOT_PHASE]\"" + u'\0' + u"RUDIZE" + u'\0' +
                                 u"C:\\shared\\RUDIZE.EXE" + u'\0' + u"NoSuchBootProgram" + u'\0' + u'\0';
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"BootExecute", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(entries.data()),
                           static_cast<DWORD>(entries.size() * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(shared);
  setenv("CALVORIX_PATH", "C:\\shared", 1);
  const std::string output = PrefixTool("boot");
  unsetenv("CALVORIX_PATH");
  std::filesystem::current_path(before);
  EXPECT_NE(output.find("boot phase [1]\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("autochk"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(planted)) << output;
  EXPECT_NE(output.find("cannot start \"RUDIZE\" (error 2)"), std::string::npos) << output;
  EXPECT_NE(output.find("\"C:\\shared\\RUDIZE.EXE\" names no program of the system folder"), std::string::npos)
      << output;
  EXPECT_NE(output.find("cannot start \"NoSuchBootProgram\" (error 2)"), std::string::npos) << output;
  EXPECT_NE(output.find("boot programs failed (error "), std::string::npos) << output;
  EXPECT_NE(output.find("services: done"), std::string::npos) << output;
}

}  // namespace
