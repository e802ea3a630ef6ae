// The Defrag functions that talk to the support driver's control device,
// against its stand-in: version checks, buffer layouts and sizes, the
// debug-message limits, the volume state, and the boot-mount intent values.
#include <cstring>

#include "engine/volume/defragapi/tests/DefragFixture.h"
#include "win/handles.h"
#include "win/registry.h"

using namespace defragtest;

namespace {

std::vector<ULONG> Sent(CFakeControlDevice& device) {
  std::lock_guard<std::mutex> guard(device.lock);
  return device.codes;
}

TEST_F(DefragTest, OwnAndDriverVersions) {
  DWORD major = 0, minor = 0, stamp = 0;
  EXPECT_EQ(DefragQueryDllVersion(&major, &minor), 0u);
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 10u);

  HANDLE device = nullptr;
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), 0u);
  EXPECT_EQ(stamp, m_control->load_stamp);
  EXPECT_NE(device, INVALID_HANDLE_VALUE);
  // The handle stays open for the caller: other requests go through it.
  EXPECT_EQ(DefragDebugMessage(device, "kept"), 0u);
  NtClose(device);

  // A reply of any length but 16 bytes fails, even with a success status
  // (the I/O manager never reports more than the caller's buffer, so only
  // short replies reach the engine).
  for (ULONG bytes : {15u, 12u, 0u}) {
    m_control->version_bytes = bytes;
    EXPECT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), 24u) << bytes;
    EXPECT_EQ(device, INVALID_HANDLE_VALUE);
  }
  m_control->version_bytes = 16;

  // A pending answer is waited for on the handle.
  m_control->answer_later = true;
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), 0u);
  EXPECT_EQ(stamp, m_control->load_stamp);
  NtClose(device);
}

TEST_F(DefragTest, NoDriverNoControlDevice) {
  RemoveControlDevice();
  DWORD major, minor, stamp;
  HANDLE device = nullptr;
  EXPECT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(device, INVALID_HANDLE_VALUE);
  DWORD options = 2;
  HANDLE volume = nullptr;
  EXPECT_EQ(DefragOpenVolumeEx(u"\\DosDevices\\c:", 0, &options, &volume), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(options, kStepVersion);
  EXPECT_EQ(volume, INVALID_HANDLE_VALUE);
  EXPECT_EQ(DefragReboot(), ERROR_FILE_NOT_FOUND);
}

// The unload intent takes any driver up to 4.10; every other check wants major 4.
TEST_F(DefragTest, VersionRefusals) {
  struct Case {
    std::uint32_t major, minor;
    DWORD unload, reboot, boot_pass, debug_file;
  };
  const Case cases[] = {
      {3, 9, 0, 1306, 1306, 1306},    {4, 0, 0, 0, 0, 0}, {4, 10, 0, 0, 0, 0}, {4, 11, 1306, 0, 0, 0},
      {5, 0, 1306, 1306, 1306, 1306},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    m_control->major = c.major;
    m_control->minor = c.minor;
    m_control->codes.clear();
    EXPECT_EQ(DefragUnloadIntent(), c.unload);
    EXPECT_EQ(DefragReboot(), c.reboot);
    EXPECT_EQ(DefragRuDizeComplete(), c.boot_pass);
    EXPECT_EQ(DefragSpecifyDebugFile(nullptr, 0, 0), c.debug_file);
    // A refused version sends nothing but the version request.
    std::size_t commands = 0;
    for (ULONG code : Sent(*m_control)) commands += code != trevfs::IOCTL_TREVFS_QUERY_VERSION;
    EXPECT_EQ(commands, std::size_t{c.unload == 0} + (c.reboot == 0) + (c.boot_pass == 0) + (c.debug_file == 0));
    DWORD options = kOpenForMoves;
    HANDLE volume = nullptr;
    const DWORD opened = DefragOpenVolumeEx(u"\\DosDevices\\q:", 0, &options, &volume);
    if (c.major != 4) {
      EXPECT_EQ(opened, ERROR_REVISION_MISMATCH);
      EXPECT_EQ(options, kStepVersionRefused);
    }
  }
}

TEST_F(DefragTest, DebugFileRequestLayout) {
  const HANDLE file = reinterpret_cast<HANDLE>(std::uintptr_t{0x77});
  ASSERT_EQ(DefragSpecifyDebugFile(file, 0xAABBCCDD, 0x1122334455667788ull), 0u);
  const auto& in = m_control->last_input[trevfs::IOCTL_TREVFS_SET_DEBUG_FILE];
  ASSERT_EQ(in.size(), 24u);
  trevfs::DebugFileRequest request;
  std::memcpy(&request, in.data(), 24);
  EXPECT_EQ(request.Reserved0, 0x1122334455667788ull);
  EXPECT_EQ(request.Reserved1, 0xAABBCCDDu);
  EXPECT_EQ(request.Zero, 0u);
  EXPECT_EQ(request.FileHandle, 0x77u);
}

// Lines of 1 to 511 characters go whole; 512 characters would be 513 bytes,
// which the driver refuses, so such a line is refused without sending, like
// longer ones: nothing is cut silently.
TEST_F(DefragTest, DebugMessageLimits) {
  DWORD major, minor, stamp;
  HANDLE device = nullptr;
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), 0u);
  EXPECT_EQ(DefragDebugMessage(device, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DefragDebugMessage(device, ""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DefragDebugMessage(device, "x"), 0u);
  const std::string line511(511, 'a'), line512(512, 'b'), line513(513, 'c');
  EXPECT_EQ(DefragDebugMessage(device, line511.c_str()), 0u);
  EXPECT_EQ(DefragDebugMessage(device, line512.c_str()), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(DefragDebugMessage(device, line513.c_str()), ERROR_FILENAME_EXCED_RANGE);
  ASSERT_EQ(m_control->messages.size(), 2u);
  EXPECT_EQ(m_control->messages[0], "x");
  EXPECT_EQ(m_control->messages[1], line511);
  EXPECT_EQ(m_control->last_input[trevfs::IOCTL_TREVFS_DEBUG_MESSAGE].size(), 512u);
  NtClose(device);
}

TEST_F(DefragTest, OpenFileByIdAndVolumeState) {
  DWORD major, minor, stamp;
  HANDLE device = nullptr;
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &device), 0u);
  const HANDLE volume = reinterpret_cast<HANDLE>(std::uintptr_t{0x99});
  HANDLE file = nullptr;
  ASSERT_EQ(DefragOpenFile(device, volume, 0x0005000000000040ull, &file), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(file), 0x4242u);
  trevfs::OpenFileByIdRequest request;
  std::memcpy(&request, m_control->last_input[trevfs::IOCTL_TREVFS_OPEN_FILE_BY_ID].data(), 16);
  EXPECT_EQ(request.FileReference, 0x0005000000000040ull);
  EXPECT_EQ(request.VolumeHandle, 0x99u);
  m_control->open_file_bytes = 4;
  EXPECT_EQ(DefragOpenFile(device, volume, 64, &file), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);

  DWORD flags = 0, examined = 0, total = 0;
  ASSERT_EQ(DefragQueryVolumeState(device, volume, &flags, &examined, &total), 0u);
  EXPECT_EQ(flags, 0x13u);
  EXPECT_EQ(examined, 40u);
  EXPECT_EQ(total, 100u);
  trevfs::VolumeStateRequest state;
  std::memcpy(&state, m_control->last_input[trevfs::IOCTL_TREVFS_VOLUME_STATE].data(), 16);
  EXPECT_EQ(state.VolumeHandle, 0x99u);
  EXPECT_EQ(state.Cancel, 0u);
  EXPECT_EQ(DefragCancelVerifyVolume(device, volume), 0u);
  std::memcpy(&state, m_control->last_input[trevfs::IOCTL_TREVFS_VOLUME_STATE].data(), 16);
  EXPECT_EQ(state.Cancel, 1u);
  m_control->state_bytes = 8;
  EXPECT_EQ(DefragQueryVolumeState(device, volume, &flags, &examined, &total), ERROR_INVALID_PARAMETER);
  NtClose(device);
}

TEST_F(DefragTest, OpenVolumeOptionWords) {
  // Options 0: no mode.
  DWORD options = 0;
  HANDLE volume = nullptr;
  EXPECT_EQ(DefragOpenVolumeEx(u"\\DosDevices\\c:", 0, &options, &volume), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(options, kStepNoMode);
  EXPECT_EQ(volume, INVALID_HANDLE_VALUE);
  // A wrong check value: the driver refuses the open-volume request.
  const auto image = m_temp->Path() / "small.img";
  ASSERT_EQ(ntfstest::RunCommand("truncate -s 2M " + ntfstest::Quote(image) + " && mkfs.fat " + ntfstest::Quote(image))
                .exit_code,
            0);
  Attach('g', image);
  options = kOpenForMoves;
  EXPECT_EQ(DefragOpenVolumeEx(u"\\DosDevices\\G:", 12345, &options, &volume), ERROR_ACCESS_DENIED);
  EXPECT_EQ(options, kStepOpenForMount);
  // A volume that is not there.
  options = kOpenForMoves;
  EXPECT_NE(DefragOpenVolume('q', trevfs::CheckValueFromLoadStamp(m_control->load_stamp), &options, &volume), 0u);
  EXPECT_EQ(options, kStepFirstOpen);
}

class BootMountIntent : public DefragTest {
 protected:
  void SetUp() override {
    DefragTest::SetUp();
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\TrevFS\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_parameters, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\TrevFS", 0, KEY_ALL_ACCESS,
                            &m_service),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(m_parameters);
    RegCloseKey(m_service);
    DefragTest::TearDown();
  }
  bool Timestamp(DWORD* value) {
    DWORD type = 0, size = sizeof *value;
    return RegQueryValueExW(m_parameters, u"BootMountTimestamp", nullptr, &type, reinterpret_cast<BYTE*>(value),
                            &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
  }
  std::u16string LogName() {
    WCHAR text[260] = {};
    DWORD type = 0, size = sizeof text;
    if (RegQueryValueExW(m_parameters, u"BootErrorLogFile", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
        ERROR_SUCCESS) {
      return u"<none>";
    }
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size % 2, 0u);
    EXPECT_EQ(text[size / 2 - 1], u'\0');  // written with its terminating zero
    return text;
  }
  HKEY m_service = nullptr, m_parameters = nullptr;
};

TEST_F(BootMountIntent, ValuesWrittenAndCleared) {
  ASSERT_EQ(DefragSetBootMountIntent(m_service, u"rudize.log"), 0u);
  DWORD stamp = 0;
  ASSERT_TRUE(Timestamp(&stamp));
  // Seconds since 1980: well past 2020 (1262304000) and not in the far future.
  EXPECT_GT(stamp, 1262304000u);
  EXPECT_EQ(LogName(), u"rudize.log");

  // A name with a drive prefix is refused after the timestamp is written
  // and the old name deleted.
  EXPECT_EQ(DefragSetBootMountIntent(m_service, u"C:rudize.log"), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(Timestamp(&stamp));
  EXPECT_EQ(LogName(), u"<none>");
  EXPECT_EQ(DefragSetBootMountIntent(m_service, u"logs\\rudize.log"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DefragSetBootMountIntent(m_service, nullptr), 0u);
  EXPECT_EQ(LogName(), u"<none>");
  ASSERT_EQ(DefragSetBootMountIntent(m_service, u"again.log"), 0u);

  ASSERT_EQ(DefragClearBootMountIntent(m_service), 0u);
  ASSERT_TRUE(Timestamp(&stamp));
  EXPECT_EQ(stamp, 0u);
  EXPECT_EQ(LogName(), u"<none>");

  // Without a Parameters key the open's error comes back.
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\NoParameters", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(DefragSetBootMountIntent(other, u"x.log"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DefragClearBootMountIntent(other), ERROR_FILE_NOT_FOUND);
  RegCloseKey(other);
}

}  // namespace
