// The control device's ten codes through the I/O manager: buffer checks,
// the answers and state changes of each, the refusals of the faults mended
// (rights for state-changing codes, the read right for opening a volume, a
// refused unload intent that leaves no mark, volume state only for the
// driver's own volumes), and the restart after the boot-time pass.
#include <cstring>

#include "driver/tests/DriverFixture.h"

using namespace trevfs;

namespace trevfstest {
namespace {

// Every test begins with a started driver and an open control device, held in m_control. Requests
// go through the native call, so a test can tell apart refusals by their exact NTSTATUS;
// ControlAsNobody, by contrast, is compared with Win32 error codes.
class ControlDeviceTest : public DriverTest {
 protected:
  // The device can be opened only once the driver has started, hence the order. A fatal failure
  // here keeps the test body from running.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
    ASSERT_NE(OpenControl(), INVALID_HANDLE_VALUE);
  }
  // Sends one request with no event and no completion routine and returns the raw status. The
  // status block starts zeroed, so a request that fails without filling it in reports 0 bytes of
  // information.
  NTSTATUS NtControl(ULONG code, const void* in, ULONG in_length, void* out, ULONG out_length,
                     ULONG_PTR* information = nullptr) {
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = NtDeviceIoControlFile(m_control, nullptr, nullptr, nullptr, &iosb, code,
                                                  const_cast<void*>(in), in_length, out, out_length);
    if (information) *information = iosb.Information;
    return status;
  }
  // OPEN_ALWAYS creates a file that does not exist yet, and the sharing mode lets a test hold
  // several handles with different rights on one file. The caller checks for INVALID_HANDLE_VALUE
  // and closes the handle.
  HANDLE OpenHostFile(const char16_t* name, DWORD access, DWORD flags = 0) {
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, flags, nullptr);
  }
};

TEST_F(ControlDeviceTest, VersionAnswersFourTenAndTheLoadStamp) {
  // The buffer is 4 bytes larger than the reply, so an information value of 16 shows that the
  // driver reports what it wrote and not the room it was given. A length of 15 is one byte short
  // of the reply.
  std::uint8_t out[20] = {};
  EXPECT_EQ(NtControl(IOCTL_TREVFS_QUERY_VERSION, nullptr, 0, out, 15), STATUS_BUFFER_TOO_SMALL);
  ULONG_PTR information = 0;
  ASSERT_EQ(NtControl(IOCTL_TREVFS_QUERY_VERSION, nullptr, 0, out, 20, &information), STATUS_SUCCESS);
  EXPECT_EQ(information, 16u);
  DriverVersionReply reply;
  std::memcpy(&reply, out, sizeof reply);
  EXPECT_EQ(reply.Zero, 0u);
  EXPECT_EQ(reply.Major, 4u);
  EXPECT_EQ(reply.Minor, 10u);
  EXPECT_EQ(reply.LoadStamp, DriverState.LoadStamp);
  // The comparison above would also hold if neither stamp had been set, so zero is ruled out
  // separately.
  EXPECT_NE(reply.LoadStamp, 0u);
}

TEST_F(ControlDeviceTest, CodesOutsideTheTenAreRefused) {
  std::uint8_t buffer[64] = {};
  // The low two bits of a code are its transfer method, so adding 1, 2 or 3 keeps a known function
  // number but changes the method. 0xC87D3944 is function 0xE51, just below the first code, and
  // 0xC87D3970 is 0xE5C, just above the last.
  for (ULONG code : {IOCTL_TREVFS_QUERY_VERSION + 1, IOCTL_TREVFS_QUERY_VERSION + 2, 0xC87D3944u, 0xC87D3970u,
                     IOCTL_TREVFS_BOOT_PASS_COMPLETE + 3})
    EXPECT_EQ(NtControl(code, buffer, 16, buffer, 16), STATUS_INVALID_DEVICE_REQUEST) << std::hex << code;
  // This code is one of the ten, so its status must differ from that of an unknown code.
  EXPECT_EQ(NtControl(IOCTL_TREVFS_NOT_IMPLEMENTED, buffer, 16, buffer, 16), STATUS_NOT_IMPLEMENTED);
  // From here each length is one byte under its minimum: 16 in and 8 out for an open by id, 16 in
  // for a volume, 24 in for the debug file, 12 out for the volume state.
  EXPECT_EQ(NtControl(IOCTL_TREVFS_OPEN_FILE_BY_ID, buffer, 15, buffer, 8), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(NtControl(IOCTL_TREVFS_OPEN_FILE_BY_ID, buffer, 16, buffer, 7), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(NtControl(IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT, buffer, 15, nullptr, 0), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(NtControl(IOCTL_TREVFS_SET_DEBUG_FILE, buffer, 23, nullptr, 0), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(NtControl(IOCTL_TREVFS_VOLUME_STATE, buffer, 16, buffer, 11), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(ControlDeviceTest, DebugMessagesOfTwoTo512BytesReachTheLogUnchanged) {
  const std::string longest(511, 'm');
  // The log may already hold text from the driver's start, so the new text is looked for from this
  // offset on.
  const std::size_t before = DriverState.LogBufferUsed;
  ASSERT_EQ(NtControl(IOCTL_TREVFS_DEBUG_MESSAGE, longest.c_str(), 512, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(LogText().substr(before), longest);
  ASSERT_EQ(NtControl(IOCTL_TREVFS_DEBUG_MESSAGE, "x", 2, nullptr, 0), STATUS_SUCCESS);
  // The terminating zero is not stored: the second message starts 511 characters after the first,
  // not 512.
  EXPECT_EQ(LogText().substr(before + 511), "x");

  const std::string too_long(512, 'm');  // 513 bytes with its zero
  const char inner_zero[] = {'a', 0, 'b', 0};
  const char no_final_zero[] = {'a', 'b'};
  // One case for each rule: too long, too short, a zero before the last byte, and a last byte that
  // is not zero.
  const struct {
    const char* text;
    ULONG length;
  } refused[] = {{too_long.c_str(), 513}, {"", 1}, {inner_zero, 4}, {no_final_zero, 2}};
  for (const auto& c : refused)
    EXPECT_EQ(NtControl(IOCTL_TREVFS_DEBUG_MESSAGE, c.text, c.length, nullptr, 0), STATUS_INVALID_PARAMETER)
        << c.length;
  // The accepted messages added 511 + 1 characters, and the refused ones nothing.
  EXPECT_EQ(DriverState.LogBufferUsed, before + 512);
}

TEST_F(ControlDeviceTest, OpenVolumeNeedsTheCheckValueAndAHandleOpenForReading) {
  HANDLE readable = OpenHostFile(u"C:\\volume", GENERIC_READ);
  // A valid handle, but without FILE_READ_DATA, which the driver demands of the volume handle.
  HANDLE attributes_only = OpenHostFile(u"C:\\volume", FILE_READ_ATTRIBUTES);
  ASSERT_NE(readable, INVALID_HANDLE_VALUE);
  ASSERT_NE(attributes_only, INVALID_HANDLE_VALUE);
  OpenVolumeRequest request{reinterpret_cast<std::uintptr_t>(readable), 0,
                            CheckValueFromLoadStamp(DriverState.LoadStamp) + 1};
  EXPECT_EQ(NtControl(IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT, &request, sizeof request, nullptr, 0), STATUS_ACCESS_DENIED);
  // A refused request must neither record a mount request nor touch the tear-down flag.
  EXPECT_EQ(DriverState.MountRequestThread, nullptr);
  EXPECT_FALSE(StateFlagsSet(TearDownOnLastClose));

  // With the check value now right, the next two refusals come from the handle alone.
  request.CheckValue = CheckValueFromLoadStamp(DriverState.LoadStamp);
  request.VolumeHandle = reinterpret_cast<std::uintptr_t>(attributes_only);
  EXPECT_EQ(NtControl(IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT, &request, sizeof request, nullptr, 0), STATUS_ACCESS_DENIED);
  EXPECT_EQ(DriverState.MountRequestThread, nullptr);
  request.VolumeHandle = 0x7FF0;  // no such handle
  EXPECT_EQ(NtControl(IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT, &request, sizeof request, nullptr, 0), STATUS_INVALID_HANDLE);

  request.VolumeHandle = reinterpret_cast<std::uintptr_t>(readable);
  ASSERT_EQ(NtControl(IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT, &request, sizeof request, nullptr, 0), STATUS_SUCCESS);
  // The accepted request is tied to the calling thread and the time of the call.
  EXPECT_EQ(DriverState.MountRequestThread, PsGetCurrentThread());
  EXPECT_NE(DriverState.MountRequestTime, 0);
  EXPECT_TRUE(StateFlagsSet(TearDownOnLastClose));
  // KeepMounted 0 set the tear-down flag and 1 clears it again, so the latest accepted request
  // decides.
  request.KeepMounted = 1;
  ASSERT_EQ(NtControl(IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT, &request, sizeof request, nullptr, 0), STATUS_SUCCESS);
  EXPECT_FALSE(StateFlagsSet(TearDownOnLastClose));
  CloseHandle(readable);
  CloseHandle(attributes_only);
}

TEST_F(ControlDeviceTest, VolumeStateRefusesVolumesOfOtherFileSystems) {
  HANDLE file = OpenHostFile(u"C:\\file", GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The handle is valid and both lengths fit, so what is refused is the volume the file lies on,
  // whether the request reports or cancels.
  VolumeStateRequest request{reinterpret_cast<std::uintptr_t>(file), 0, 0};
  std::uint8_t reply[12];
  EXPECT_EQ(NtControl(IOCTL_TREVFS_VOLUME_STATE, &request, sizeof request, reply, sizeof reply),
            STATUS_INVALID_PARAMETER);
  request.Cancel = 1;
  EXPECT_EQ(NtControl(IOCTL_TREVFS_VOLUME_STATE, &request, sizeof request, reply, sizeof reply),
            STATUS_INVALID_PARAMETER);
  CloseHandle(file);
}

TEST_F(ControlDeviceTest, DebugFileTakesTheBufferedTextAndLaterLines) {
  HANDLE read_only = OpenHostFile(u"C:\\debug.log", GENERIC_READ);
  // This handle can write, yet is refused for being asynchronous, with another status than the one
  // for missing write access.
  HANDLE overlapped = OpenHostFile(u"C:\\debug.log", GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
  HANDLE file = OpenHostFile(u"C:\\debug.log", GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DebugFileRequest request{0, 0, 0, reinterpret_cast<std::uintptr_t>(read_only)};
  EXPECT_EQ(NtControl(IOCTL_TREVFS_SET_DEBUG_FILE, &request, sizeof request, nullptr, 0), STATUS_ACCESS_DENIED);
  request.FileHandle = reinterpret_cast<std::uintptr_t>(overlapped);
  EXPECT_EQ(NtControl(IOCTL_TREVFS_SET_DEBUG_FILE, &request, sizeof request, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(DriverState.DebugFileObject, nullptr);

  // The copy must be taken before the file is handed over, because the accepted request gives up
  // the log buffer. Were it empty, the final comparison would not show that held text reaches the
  // file.
  const std::string held = LogText();
  ASSERT_FALSE(held.empty());
  request.FileHandle = reinterpret_cast<std::uintptr_t>(file);
  ASSERT_EQ(NtControl(IOCTL_TREVFS_SET_DEBUG_FILE, &request, sizeof request, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(DriverState.LogBuffer, nullptr);
  EXPECT_EQ(DriverState.LogBufferCapacity, 0u);
  // 13 characters and the terminating zero make 14 bytes.
  ASSERT_EQ(NtControl(IOCTL_TREVFS_DEBUG_MESSAGE, "engine line\r\n", 14, nullptr, 0), STATUS_SUCCESS);
  // Handle 0 detaches the file, so the line sent after it must be missing from the file below.
  request.FileHandle = 0;
  ASSERT_EQ(NtControl(IOCTL_TREVFS_SET_DEBUG_FILE, &request, sizeof request, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(DriverState.DebugFileObject, nullptr);
  ASSERT_EQ(NtControl(IOCTL_TREVFS_DEBUG_MESSAGE, "lost\r\n", 7, nullptr, 0), STATUS_SUCCESS);
  for (HANDLE h : {read_only, overlapped, file}) CloseHandle(h);
  std::FILE* in = std::fopen((m_root / "prefix" / "drive_c" / "debug.log").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // The held text and the engine line must fit in these 8192 bytes for the comparison to see them
  // whole.
  char text[8192] = {};
  const std::size_t size = std::fread(text, 1, sizeof text, in);
  std::fclose(in);
  EXPECT_EQ(std::string(text, size), held + "engine line\r\n");
}

TEST_F(ControlDeviceTest, RefusedUnloadIntentLeavesNoMark) {
  // An empty block in the volume list is enough to make the driver count a volume as present.
  VolumeControlBlock volume{};
  DriverState.VolumeList = &volume;
  // The second attempt shows that the first refusal did not change the outcome of the next.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(NtControl(IOCTL_TREVFS_UNLOAD_INTENT, nullptr, 0, nullptr, 0), STATUS_TOO_MANY_OPENED_FILES);
    EXPECT_FALSE(StateFlagsSet(UnloadIntent));
  }
  // The block lives on this stack, so it must leave the list before the test returns; an empty
  // list also lets the request succeed.
  DriverState.VolumeList = nullptr;
  ASSERT_EQ(NtControl(IOCTL_TREVFS_UNLOAD_INTENT, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_TRUE(StateFlagsSet(UnloadIntent));
  EXPECT_EQ(DriverState.ControlDevice, nullptr);
  // Windows unloads a driver only when it has an unload routine, so an accepted intent has to
  // leave one set.
  EXPECT_EQ(m_driver->DriverUnload, &DriverUnload);
  EXPECT_EQ(CreateFileW(u"\\\\.\\OstrelDunmarra", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST_F(ControlDeviceTest, RestartRequestOnLaterSystemsOnlySetsTheFlag) {
  ASSERT_GE(DriverState.NtBuild, 2600u);
  EXPECT_EQ(NtControl(IOCTL_TREVFS_REBOOT, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_TRUE(StateFlagsSet(RebootRequested));
}

// A keyboard whose key is already pressed: every read answers one record.
NTSTATUS PressedKeyboardDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  // Requests other than a long enough read succeed with no data. Twelve bytes is one
  // KEYBOARD_INPUT_DATA record, and its zeroed flags mean a key going down.
  if (location->MajorFunction == IRP_MJ_READ && location->Parameters.Read.Length >= 12) {
    // The device is created without buffered or direct I/O, so the data goes to the caller's own
    // buffer.
    std::memset(irp->UserBuffer, 0, 12);
    irp->IoStatus.Information = 12;
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

TEST_F(ControlDeviceTest, BootPassCompleteRestartsWhenAutochkIsMissing) {
  // With this flag set the request only marks the pass as complete and returns; cleared below, the
  // same request restarts the machine.
  DriverState.DriverStateFlags.fetch_or(AutochkInBootExecute);
  ASSERT_EQ(NtControl(IOCTL_TREVFS_BOOT_PASS_COMPLETE, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_TRUE(StateFlagsSet(BootPassComplete));
  DriverState.DriverStateFlags.fetch_and(~AutochkInBootExecute);
  // The number is padded to two places, so each line has the same length and, after the carriage
  // return, fully covers the one before.
  EXPECT_EQ(CountdownLine(10), u"Hit any key to restart immediately.  Restarting in 10 seconds.\r");
  EXPECT_EQ(CountdownLine(7), u"Hit any key to restart immediately.  Restarting in  7 seconds.\r");
  // The restart ends the process, so it runs in a child whose exit code and error output are
  // checked. The child exits with 0 only if the request returns, which fails the test.
  EXPECT_EXIT(
      {
        PDRIVER_OBJECT keyboard = nullptr;
        win::kernel::CallDriverEntry([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, u"\\k", &keyboard);
        for (auto& entry : keyboard->MajorFunction) entry = PressedKeyboardDispatch;
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\KeyboardClass0");
        PDEVICE_OBJECT device = nullptr;
        IoCreateDevice(keyboard, 0, &name, FILE_DEVICE_KEYBOARD, 0, FALSE, &device);
        NtControl(IOCTL_TREVFS_BOOT_PASS_COMPLETE, nullptr, 0, nullptr, 0);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(win::kernel::kRestartExitCode),
      "Your computer must be restarted.\r\nIgnore Windows Error Recovery screen after restart.(.|\n|\r)*"
      "Hit any key to restart immediately.  Restarting in 10 seconds.");
}

TEST_F(ControlDeviceTest, StateChangingCodesAreForAdministratorsOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a caller as nobody";
  // 24 bytes satisfy the longest input any of these codes needs, so no refusal can be about the
  // length.
  std::uint8_t request[24] = {};
  // The codes are defined with FILE_ANY_ACCESS, so the I/O manager does not check the handle's
  // rights and the driver must check the caller itself.
  for (DWORD code : {IOCTL_TREVFS_REBOOT, IOCTL_TREVFS_UNLOAD_INTENT, IOCTL_TREVFS_SET_DEBUG_FILE,
                     IOCTL_TREVFS_BOOT_PASS_COMPLETE, IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT})
    EXPECT_EQ(ControlAsNobody(code, request, sizeof request, 0), ERROR_ACCESS_DENIED) << std::hex << code;
  // Opening by id needs the backup privilege, which nobody lacks no less.
  EXPECT_EQ(ControlAsNobody(IOCTL_TREVFS_OPEN_FILE_BY_ID, request, 16, 8), ERROR_PRIVILEGE_NOT_HELD);
  // Asking for the version and writing a debug message stay open to every caller.
  EXPECT_EQ(ControlAsNobody(IOCTL_TREVFS_QUERY_VERSION, nullptr, 0, 16), ERROR_SUCCESS);
  EXPECT_EQ(ControlAsNobody(IOCTL_TREVFS_DEBUG_MESSAGE, "hello", 6, 0), ERROR_SUCCESS);
  EXPECT_FALSE(StateFlagsSet(RebootRequested | UnloadIntent | BootPassComplete));
}

}  // namespace
}  // namespace trevfstest
