// The driver as the platform loads it (Trevfs.sys named by its service's
// ImagePath), answering the engine's Defrag functions end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "engine/volume/defragapi/include/DefragApi.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/kernel.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"

namespace {

// Loads the built Trevfs.sys through the platform by opening the control device, by starting the
// service or by LoadDriver, and then talks to it through the Defrag functions. TearDown drops only
// the prefix, so each test has to unload the driver itself. That takes two steps in order:
// DefragUnloadIntent, then UnloadDriver. Handles to the device are closed before that. SetUp
// registers an automatic start without a Type value; the tests that load by open or by service add
// it.
class DriverSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_prefix.emplace("trevfssys", "prefix");
    m_root = m_prefix->root();
    m_prefix->MapDriveC();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TrevFS", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD start = 2;
    RegSetValueExW(key, u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), 4);
    // The registry wants UTF-16, and the size passed below is in bytes with the terminating zero.
    const std::u16string image = win::FromUtf8(BuildProgram("Trevfs.sys"));
    RegSetValueExW(key, u"ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                   static_cast<DWORD>((image.size() + 1) * 2));
    RegCloseKey(key);
  }
  void TearDown() override { m_prefix.reset(); }
  std::optional<TestPrefix> m_prefix;
  std::filesystem::path m_root;  // holds the prefix (m_root / "prefix")
};

// First in the file: the driver must not be loaded yet in this process.
TEST_F(DriverSystemTest, OpeningTheControlDeviceLoadsTheRegisteredDriver) {
  ASSERT_FALSE(win::kernel::IsDriverLoaded(u"TrevFS"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TrevFS", 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  // 2 is the service type of a file system driver.
  const DWORD file_system_driver = 2;
  RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&file_system_driver), 4);
  RegCloseKey(key);

  DWORD major = 0, minor = 0, stamp = 0;
  HANDLE device = INVALID_HANDLE_VALUE;
  // Nothing has loaded the driver so far, so this open must do it. The function also hands back
  // the open device, which the caller has to close.
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), ERROR_SUCCESS);
  EXPECT_TRUE(win::kernel::IsDriverLoaded(u"TrevFS"));
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 10u);
  CloseHandle(device);
  ASSERT_EQ(DefragUnloadIntent(), ERROR_SUCCESS);
  EXPECT_EQ(win::kernel::UnloadDriver(u"TrevFS"), STATUS_SUCCESS);
}

TEST_F(DriverSystemTest, StartingTheDriversServiceLoadsIt) {
  // Skipped before anything is loaded, so nothing needs undoing.
  if (!win::CurrentUser().is_administrator) GTEST_SKIP() << "services need the administrator (root)";
  ASSERT_FALSE(win::kernel::IsDriverLoaded(u"TrevFS"));
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TrevFS", u"Type", 2),
            ERROR_SUCCESS);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, u"TrevFS", SERVICE_START);
  ASSERT_NE(service, nullptr) << GetLastError();
  // Starts the service without touching the control device, so the load is the service manager's
  // doing.
  EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(win::kernel::IsDriverLoaded(u"TrevFS"));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ASSERT_EQ(DefragUnloadIntent(), ERROR_SUCCESS);
  EXPECT_EQ(win::kernel::UnloadDriver(u"TrevFS"), STATUS_SUCCESS);
}

TEST_F(DriverSystemTest, DefragFunctionsReachTheLoadedDriver) {
  ASSERT_EQ(win::kernel::LoadDriver(u"TrevFS"), STATUS_SUCCESS);
  // The service name is matched without regard to case.
  EXPECT_TRUE(win::kernel::IsDriverLoaded(u"trevfs"));
  // Without the unload intent the driver cannot be stopped.
  EXPECT_EQ(win::kernel::UnloadDriver(u"TrevFS"), STATUS_INVALID_DEVICE_REQUEST);

  DWORD major = 0, minor = 0, stamp = 0;
  HANDLE device = INVALID_HANDLE_VALUE;
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), ERROR_SUCCESS);
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 10u);
  EXPECT_NE(stamp, 0u);
  // Uses the handle that the version query returned, so it must come before CloseHandle.
  EXPECT_EQ(DefragDebugMessage(device, "Engine: hello\r\n"), ERROR_SUCCESS);
  // Only the answer is checked; the driver stays loaded and the test goes on.
  EXPECT_EQ(DefragReboot(), ERROR_SUCCESS);
  CloseHandle(device);

  // The intent changes two answers: the version query that worked above now fails, and the unload
  // refused above now succeeds. Requests to the driver therefore belong before this line.
  ASSERT_EQ(DefragUnloadIntent(), ERROR_SUCCESS);
  EXPECT_NE(DefragQueryDriverVersion(&major, &minor, &stamp, &device), ERROR_SUCCESS);
  EXPECT_EQ(win::kernel::UnloadDriver(u"TrevFS"), STATUS_SUCCESS);
  EXPECT_FALSE(win::kernel::IsDriverLoaded(u"TrevFS"));
}

TEST_F(DriverSystemTest, DebugFileOfTheEngineReceivesTheHeldLinesAndItsMessages) {
  ASSERT_EQ(win::kernel::LoadDriver(u"TrevFS"), STATUS_SUCCESS);
  HANDLE file = CreateFileW(u"C:\\engine.log", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The driver was loaded before this file existed, so its start lines were held in memory. Naming
  // the file makes the driver write them there, ahead of later messages.
  ASSERT_EQ(DefragSpecifyDebugFile(file, 0, 0), ERROR_SUCCESS);
  DWORD major = 0, minor = 0, stamp = 0;
  HANDLE device = INVALID_HANDLE_VALUE;
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), ERROR_SUCCESS);
  ASSERT_EQ(DefragDebugMessage(device, "Engine: moved 3 files\r\n"), ERROR_SUCCESS);
  CloseHandle(device);
  // A null file ends the logging before the engine closes its handle.
  ASSERT_EQ(DefragSpecifyDebugFile(nullptr, 0, 0), ERROR_SUCCESS);
  CloseHandle(file);
  // Read through the host's path, in binary, so the \r\n endings count.
  std::FILE* in = std::fopen((m_root / "prefix" / "drive_c" / "engine.log").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char text[4096] = {};
  const std::size_t size = std::fread(text, 1, sizeof text, in);
  std::fclose(in);
  const std::string log(text, size);
  // Position 0 means that the first held line opens the file.
  EXPECT_EQ(log.rfind("Trevfs: build21.  NT Version: ", 0), 0u) << log;
  EXPECT_NE(log.find("Trevfs: AUTOMATIC start. Date: "), std::string::npos);
  // The message is 23 characters long, 21 of text plus \r\n, so nothing may follow it in the file.
  EXPECT_EQ(log.substr(log.size() - 23), "Engine: moved 3 files\r\n");
  ASSERT_EQ(DefragUnloadIntent(), ERROR_SUCCESS);
  EXPECT_EQ(win::kernel::UnloadDriver(u"TrevFS"), STATUS_SUCCESS);
}

}  // namespace
