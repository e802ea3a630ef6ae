// The driver's test fixture (see DriverFixture.h).
#include "driver/tests/DriverFixture.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace trevfstest {

// Runs the driver inside the test process on a registry and drive C that belong to one test. SetUp
// prepares an automatic start, the test changes registry values, and StartDriver then calls
// DriverEntry, so values must be set before it. StopDriver undoes a start and can be called again
// without effect, which lets a test start the driver several times on the same prefix. Control
// requests share one cached handle that StopDriver closes first.
ULONG NowSince1980() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  ULONG seconds = 0;
  RtlTimeToSecondsSince1980(&now, &seconds);
  return seconds;
}

void DriverTest::SetUp() {
  m_prefix.emplace("trevfstest", "prefix");
  m_root = m_prefix->root();
  m_prefix->MapDriveC();
  std::filesystem::create_directories(m_prefix->path() / "drive_c" / "Windows");
  SetDword(kServiceKey, u"Start", 2);
  SetString(kServiceKey, u"ImagePath", u"System32\\drivers\\Trevfs.sys");
}

// The driver stops while the prefix with its registry and files still exists.
void DriverTest::TearDown() {
  StopDriver();
  m_prefix.reset();
}

namespace {
// Creates the key if it is not there yet. A failed ASSERT here leaves only this helper: the test
// is marked as failed but runs on.
void Set(const char16_t* key, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(opened);
}
}  // namespace

void DriverTest::SetDword(const char16_t* key, const char16_t* name, DWORD value) {
  Set(key, name, REG_DWORD, &value, 4);
}
void DriverTest::SetQword(const char16_t* key, const char16_t* name, ULONGLONG value) {
  Set(key, name, REG_QWORD, &value, 8);
}
void DriverTest::SetString(const char16_t* key, const char16_t* name, const std::u16string& value) {
  // The size is in bytes and counts the terminating zero: "C:" takes (2 + 1) * 2 = 6.
  Set(key, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2));
}
void DriverTest::SetMultiString(const char16_t* key, const char16_t* name, const std::u16string& data) {
  // Adds no terminator, so a test can store a malformed list.
  Set(key, name, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size() * 2));
}

// Rewrites all four values, so a test spoils one after this call and the next call repairs it.
// Other values under Parameters stay as they are.
void DriverTest::ArmBootMount() {
  SetDword(kServiceKey, u"Start", 0);
  SetDword(kParametersKey, u"BootMountTimestamp", NowSince1980());
  SetString(kParametersKey, u"SystemRoot", u"C:\\WINDOWS");
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk /p \\??\\C:", u"RUDIZE.EXE"}));
}

NTSTATUS DriverTest::StartDriver() {
  return win::kernel::CallDriverEntry(DriverEntry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TrevFS",
                                      &m_driver);
}

void DriverTest::StopDriver() {
  if (m_control != INVALID_HANDLE_VALUE) CloseHandle(m_control);
  m_control = INVALID_HANDLE_VALUE;
  if (!m_driver) return;
  using namespace trevfs;
  // A refused boot start leaves no control device, and then the registrations are not undone.
  if (DriverState.ControlDevice) {
    IoUnregisterFsRegistrationChange(m_driver, FileSystemChangeCallback);
    IoUnregisterFileSystem(DriverState.ControlDevice);
    DriverState.ControlDevice = nullptr;
  }
  // A boot start that has seen no request after the safe-write event can still have its guard.
  DropPageFileGuard();
  DriverUnload(m_driver);
  win::kernel::DestroyDriverObject(m_driver);
  m_driver = nullptr;
  // These switches live outside DriverState, so they are put back here; a test that needs one sets
  // it again before each start.
  KdDebuggerEnabled = FALSE;
  InitSafeBootMode = 0;
  win::kernel::SetDebugPrintSink(nullptr);
  win::kernel::SetDisplaySink(nullptr);
}

std::string DriverTest::LogText() const {
  using trevfs::DriverState;
  if (!DriverState.LogBuffer) return {};
  return std::string(DriverState.LogBuffer, DriverState.LogBufferUsed);
}

HANDLE DriverTest::OpenControl() {
  // A failed open leaves the member invalid, so the next call tries again.
  if (m_control == INVALID_HANDLE_VALUE)
    m_control =
        CreateFileW(u"\\\\.\\OstrelDunmarra", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return m_control;
}

DWORD DriverTest::Control(DWORD code, const void* in, DWORD in_length, void* out, DWORD out_length, DWORD* returned) {
  HANDLE device = OpenControl();
  if (device == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD bytes = 0;
  const BOOL ok = DeviceIoControl(device, code, const_cast<void*>(in), in_length, out, out_length, &bytes, nullptr);
  if (returned) *returned = bytes;
  return ok ? ERROR_SUCCESS : GetLastError();
}

// The parent opens the device before the fork, so only the request itself runs as "nobody", on the
// inherited handle. The child's error comes back through the pipe.
DWORD DriverTest::ControlAsNobody(DWORD code, const void* in, DWORD in_length, DWORD out_length) {
  HANDLE device = OpenControl();
  if (device == INVALID_HANDLE_VALUE) return GetLastError();
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return ERROR_GEN_FAILURE;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const passwd* nobody = getpwnam("nobody");
    DWORD error = ERROR_GEN_FAILURE;
    // The group changes first, because after setuid the process may no longer change it. Without
    // root this fails and ERROR_GEN_FAILURE is reported.
    if (nobody && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0) {
      // The extra byte gives a valid pointer even when out_length is 0.
      std::vector<std::uint8_t> out(out_length + 1);
      DWORD bytes = 0;
      error = DeviceIoControl(device, code, const_cast<void*>(in), in_length, out.data(), out_length, &bytes, nullptr)
                  ? ERROR_SUCCESS
                  : GetLastError();
    }
    if (write(pipe_ends[1], &error, sizeof error) != sizeof error) _exit(2);
    // _exit keeps the child from running the test program's exit handlers and flushing its copied
    // output.
    _exit(0);
  }
  // With the parent's write end closed, the read ends if the child dies without writing; otherwise
  // it would wait forever.
  close(pipe_ends[1]);
  DWORD error = ERROR_GEN_FAILURE;
  if (read(pipe_ends[0], &error, sizeof error) != sizeof error) error = ERROR_GEN_FAILURE;
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return error;
}

}  // namespace trevfstest
