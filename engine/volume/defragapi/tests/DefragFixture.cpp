// The stand-in for the support driver and the prefix of the Defrag tests.
#include "engine/volume/defragapi/tests/DefragFixture.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace defragtest {

namespace {

// Hands back the status it stores in the request, so a dispatch routine can end with one return.
// The request must not be touched after this call, since completing it gives it up.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The device extension holds a pointer to the fake, not the fake itself, hence the double
// indirection. The fake must therefore outlive each device made for it.
NTSTATUS DispatchToFake(PDEVICE_OBJECT device, PIRP irp) {
  return (*static_cast<IFakeDevice**>(device->DeviceExtension))->Dispatch(device, irp);
}

// Sets the same routine for every major function, so opens, cleanups and closes reach the fakes as
// well; each fake completes the kinds it does not handle with success.
NTSTATUS FakeDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (auto& dispatch : driver->MajorFunction) dispatch = DispatchToFake;
  return STATUS_SUCCESS;
}

// A device of the stand-in driver whose requests `fake` answers.
PDEVICE_OBJECT CreateFakeDevice(PDRIVER_OBJECT driver, const char16_t* name, DEVICE_TYPE type, IFakeDevice* fake) {
  UNICODE_STRING text{};
  if (name) RtlInitUnicodeString(&text, name);
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(driver, sizeof fake, name ? &text : nullptr, type, 0, FALSE, &device))) return nullptr;
  *static_cast<IFakeDevice**>(device->DeviceExtension) = fake;
  // The I/O manager clears this flag itself only for devices created inside a driver's entry
  // routine. These are created later, and opens are refused while it is set.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return device;
}

std::vector<std::uint8_t> Bytes(const void* data, ULONG length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return bytes ? std::vector<std::uint8_t>(bytes, bytes + length) : std::vector<std::uint8_t>{};
}

}  // namespace

// Joins the threads that complete delayed requests; destroying a std::thread that is still
// joinable would end the process.
CFakeControlDevice::~CFakeControlDevice() {
  for (auto& t : m_later) t.join();
}

NTSTATUS CFakeControlDevice::Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (location->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(irp, STATUS_SUCCESS, 0);
  std::lock_guard<std::mutex> guard(lock);
  // Every control code of the device is buffered: input and output share
  // the system buffer.
  const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
  const ULONG in_length = location->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out_length = location->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  const std::uint8_t* in = in_length ? buffer : nullptr;
  // The code and input are recorded before any check, so requests refused below appear in the
  // lists too. The input is copied now because a reply overwrites the same buffer.
  codes.push_back(code);
  last_input[code] = Bytes(in, in_length);
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  switch (code) {
    case trevfs::IOCTL_TREVFS_QUERY_VERSION: {
      if (out_length < 16) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      const trevfs::DriverVersionReply reply{0, major, minor, load_stamp};
      std::memcpy(buffer, &reply, sizeof reply);
      // The reported length is set apart from the bytes copied, so a test can pair a full reply
      // and a success status with a short count, such as 15 instead of 16.
      information = version_bytes;
      break;
    }
    case trevfs::IOCTL_TREVFS_OPEN_FILE_BY_ID: {
      if (in_length < 16 || out_length < 8) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      // A fixed value for the open-by-id test to compare against; no file is opened.
      const std::uint64_t handle = 0x4242;
      std::memcpy(buffer, &handle, 8);
      information = open_file_bytes;
      break;
    }
    case trevfs::IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT: {
      trevfs::OpenVolumeRequest request{};
      if (in_length < sizeof request) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      std::memcpy(&request, in, sizeof request);
      // The expected value follows the current load stamp, so a caller must derive its check value
      // from the stamp this device reports. With any other value the open fails with access
      // denied.
      if (request.CheckValue != trevfs::CheckValueFromLoadStamp(load_stamp)) status = STATUS_ACCESS_DENIED;
      break;
    }
    case trevfs::IOCTL_TREVFS_UNLOAD_INTENT:
    case trevfs::IOCTL_TREVFS_REBOOT:
    case trevfs::IOCTL_TREVFS_BOOT_PASS_COMPLETE:
      break;
    case trevfs::IOCTL_TREVFS_SET_DEBUG_FILE:
      if (in_length < sizeof(trevfs::DebugFileRequest)) status = STATUS_BUFFER_TOO_SMALL;
      break;
    case trevfs::IOCTL_TREVFS_VOLUME_STATE:
      if (in_length < sizeof(trevfs::VolumeStateRequest) || out_length < sizeof state) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      std::memcpy(buffer, &state, sizeof state);
      information = state_bytes;
      break;
    case trevfs::IOCTL_TREVFS_DEBUG_MESSAGE: {
      // The driver's own checks: 2 to 512 bytes, one zero, at the end.
      if (in_length < trevfs::kDebugMessageMinBytes || in_length > trevfs::kDebugMessageMaxBytes ||
          in[in_length - 1] != 0 || std::memchr(in, 0, in_length - 1) != nullptr) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      // Stored without the terminating zero: an input of 512 bytes becomes a message of 511
      // characters.
      messages.emplace_back(reinterpret_cast<const char*>(in), in_length - 1);
      break;
    }
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
  }
  if (!answer_later) return Complete(irp, status, information);
  // The request is marked pending before the thread starts, because from then on it may complete
  // at any moment. For the same reason only STATUS_PENDING is returned and the request is not read
  // again; the thread gets its values by copy.
  IoMarkIrpPending(irp);
  m_later.emplace_back([irp, status, information] { Complete(irp, status, information); });
  return STATUS_PENDING;
}

// Serves both the registered file-system device, which receives mounts, and the volumes Mount
// creates, which receive the control codes. Other requests succeed, so a mounted volume can be
// opened.
NTSTATUS CFakeDriverFileSystem::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (location->MajorFunction != IRP_MJ_FILE_SYSTEM_CONTROL) return Complete(irp, STATUS_SUCCESS, 0);
  if (location->MinorFunction == IRP_MN_MOUNT_VOLUME) return Mount(device, irp);
  return Control(irp);
}

NTSTATUS CFakeDriverFileSystem::Mount(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  const std::u16string drive = u"\\??\\" + std::u16string(1, static_cast<char16_t>(std::toupper(m_letter))) + u":";
  PDEVICE_OBJECT storage = location->Parameters.MountVolume.DeviceObject;
  // Null is tested separately so that two null devices never count as a match. The status for an
  // unrecognized volume lets the I/O manager offer the drive to another file system.
  if (storage == nullptr || storage != win::kernel::StorageDeviceOf(drive))
    return Complete(irp, STATUS_UNRECOGNIZED_VOLUME, 0);
  PDEVICE_OBJECT volume = CreateFakeDevice(device->DriverObject, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, this);
  if (!volume) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  PVPB vpb = location->Parameters.MountVolume.Vpb;
  // The volume and its parameter block must point at each other: the block is how later opens of
  // the drive find this volume device.
  volume->Vpb = vpb;
  vpb->DeviceObject = volume;
  vpb->Flags |= VPB_MOUNTED;
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS CFakeDriverFileSystem::Control(PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = location->Parameters.FileSystemControl.FsControlCode;
  const ULONG in_length = location->Parameters.FileSystemControl.InputBufferLength;
  const ULONG out_length = location->Parameters.FileSystemControl.OutputBufferLength;
  // With METHOD_NEITHER the caller's input and output pointers arrive separately; the other codes
  // are taken to share the system buffer.
  const bool neither = METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER;
  void* in = neither ? location->Parameters.FileSystemControl.Type3InputBuffer : irp->AssociatedIrp.SystemBuffer;
  void* out = neither ? irp->UserBuffer : irp->AssociatedIrp.SystemBuffer;
  std::lock_guard<std::mutex> guard(lock);
  codes.push_back(code);
  last_input[code] = Bytes(in_length ? in : nullptr, in_length);
  switch (code) {
    case trevfs::FSCTL_TREVFS_MOUNT_PROBE: {
      std::uint32_t probe = 0;
      if (in_length < 4 || out_length < 4) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      // The probe is read into a local first, since the answer may be written over the same
      // memory.
      std::memcpy(&probe, in, 4);
      const std::uint32_t answer_value = trevfs::MountProbeAnswer(probe);
      std::memcpy(out, &answer_value, 4);
      return Complete(irp, STATUS_SUCCESS, 4);
    }
    case FSCTL_LOCK_VOLUME:
    case FSCTL_UNLOCK_VOLUME:
    case FSCTL_DISMOUNT_VOLUME:
      return Complete(irp, STATUS_SUCCESS, 0);
    case trevfs::FSCTL_TREVFS_VERIFY_VOLUME:
      IoMarkIrpPending(irp);
      // Kept so that FinishVerification can complete it later; there is room for one such request.
      verification = irp;
      return STATUS_PENDING;
    case trevfs::FSCTL_TREVFS_QUERY_EXTENTS: {
      // The driver writes the attribute information back into the request.
      auto* request = static_cast<trevfs::ExtentQueryRequest*>(in);
      // Keeps the low 32 bits, so 0x100000040 becomes 0x40. The copy in last_input was made
      // earlier and still shows the request as sent.
      request->Information.RecordNumber = static_cast<std::uint32_t>(request->RecordNumber);
      request->Information.NumberOfLinks = 3;
      [[fallthrough]];
    }
    default: {
      // Cuts the reply to the caller's room: 64 bytes prepared with room for 16 gives 16, and 16
      // is reported. The data is copied whatever status `answer` holds, so a test can combine an
      // error or warning with partial output.
      const ULONG take = std::min<ULONG>(out_length, static_cast<ULONG>(reply.size()));
      if (take != 0) std::memcpy(out, reply.data(), take);
      return Complete(irp, answer, take);
    }
  }
}

// Takes the request out under the lock, so it is completed once and a call with none pending does
// nothing. Completion happens after the lock is released, as it can let the waiting caller send a
// new request here.
void CFakeDriverFileSystem::FinishVerification(NTSTATUS status) {
  PIRP irp = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    std::swap(irp, verification);
  }
  if (irp) Complete(irp, status, 0);
}

void DefragTest::SetUp() {
  m_temp = std::make_unique<ntfstest::TempDir>();
  m_prefix = m_temp->Path() / "prefix";
  std::filesystem::create_directories(m_prefix / "dosdevices");
  std::filesystem::create_directories(m_prefix / "drive_c");
  std::filesystem::create_directory_symlink(m_prefix / "drive_c", m_prefix / "dosdevices" / "c:");
  // Replaces the value left by an earlier test, and does so before the driver is loaded.
  setenv("CALVORIX_PREFIX", m_prefix.c_str(), 1);
  ASSERT_EQ(win::kernel::CallDriverEntry(
                FakeDriverEntry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TrevFS", &m_driver),
            STATUS_SUCCESS);
  m_control = std::make_shared<CFakeControlDevice>();
  m_controlDevice =
      CreateFakeDevice(m_driver, trevfs::kControlDeviceName, FILE_DEVICE_DISK_FILE_SYSTEM, m_control.get());
  ASSERT_NE(m_controlDevice, nullptr);
  UNICODE_STRING link, target;
  RtlInitUnicodeString(&link, trevfs::kControlDeviceLink);
  RtlInitUnicodeString(&target, trevfs::kControlDeviceName);
  ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
}

// The order matters: pending verifications end first, then the devices and the driver go, and only
// then the fakes their extensions point at. Releasing the control fake also joins its threads.
void DefragTest::TearDown() {
  for (auto& fs : m_fileSystems) {
    fs->FinishVerification(STATUS_CANCELLED);
    IoUnregisterFileSystem(fs->device);
  }
  RemoveControlDevice();
  // The volumes it mounted go with the driver.
  win::kernel::DestroyDriverObject(m_driver);
  m_driver = nullptr;
  m_fileSystems.clear();
  m_control.reset();
  m_temp.reset();
}

// May run twice: a test can call it to act out a missing driver, and TearDown calls it again. The
// link goes before the device it names.
void DefragTest::RemoveControlDevice() {
  if (!m_controlDevice) return;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, trevfs::kControlDeviceLink);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(m_controlDevice);
  m_controlDevice = nullptr;
}

std::shared_ptr<CFakeDriverFileSystem> DefragTest::AddDriverFileSystem(char letter) {
  auto fs = std::make_shared<CFakeDriverFileSystem>(letter);
  fs->device = CreateFakeDevice(m_driver, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, fs.get());
  EXPECT_NE(fs->device, nullptr);
  // Registered only once the extension is filled in, because mount requests can arrive from here
  // on. The fixture keeps its own reference, so the fake lives until TearDown even if the test
  // drops the returned one.
  if (fs->device) IoRegisterFileSystem(fs->device);
  m_fileSystems.push_back(fs);
  return fs;
}

void DefragTest::Attach(char letter, const std::filesystem::path& image) {
  // Drive links have lower-case names, so 'G' and 'g' both give "g:".
  const std::string name = std::string(1, static_cast<char>(std::tolower(letter))) + ":";
  std::filesystem::create_symlink(image, m_prefix / "dosdevices" / name);
}

HANDLE DefragTest::Open(const std::u16string& nt_name, ACCESS_MASK access, ULONG share) {
  // Lengths count bytes, two for each character, without a terminating zero.
  UNICODE_STRING text{static_cast<USHORT>(nt_name.size() * 2), static_cast<USHORT>(nt_name.size() * 2),
                      const_cast<PWSTR>(nt_name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // SYNCHRONIZE is added because a synchronous open is refused without it. A failed open gives
  // null and loses the status; otherwise the caller closes the handle.
  const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                                       FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(status) ? handle : nullptr;
}

}  // namespace defragtest
