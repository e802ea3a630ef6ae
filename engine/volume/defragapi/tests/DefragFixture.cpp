// The stand-ins for the support driver and the prefix of the Defrag tests.
#include "DefragFixture.h"

#include <cstring>

#include "win/io.h"

using namespace win::io;

namespace defragtest {

CFakeControlDevice::~CFakeControlDevice() {
  for (auto& t : later_) t.join();
}

NTSTATUS CFakeControlDevice::Dispatch(CDeviceObject&, const IrpPtr& irp) {
  if (irp->major != EIrpMajor::kDeviceControl) return STATUS_SUCCESS;
  std::lock_guard<std::mutex> guard(lock);
  codes.push_back(irp->code);
  const auto* in = static_cast<const std::uint8_t*>(irp->in);
  last_input[irp->code] = std::vector<std::uint8_t>(in, in + (in ? irp->in_length : 0));
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  switch (irp->code) {
    case trevfs::IOCTL_TREVFS_QUERY_VERSION: {
      if (irp->out_length < 16) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      const trevfs::DriverVersionReply reply{0, major, minor, load_stamp};
      std::memcpy(irp->out, &reply, sizeof reply);
      information = version_bytes;
      break;
    }
    case trevfs::IOCTL_TREVFS_OPEN_FILE_BY_ID: {
      if (irp->in_length < 16 || irp->out_length < 8) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      const std::uint64_t handle = 0x4242;
      std::memcpy(irp->out, &handle, 8);
      information = open_file_bytes;
      break;
    }
    case trevfs::IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT: {
      trevfs::OpenVolumeRequest request{};
      if (irp->in_length < sizeof request) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      std::memcpy(&request, irp->in, sizeof request);
      if (request.CheckValue != trevfs::CheckValueFromLoadStamp(load_stamp)) status = STATUS_ACCESS_DENIED;
      break;
    }
    case trevfs::IOCTL_TREVFS_UNLOAD_INTENT:
    case trevfs::IOCTL_TREVFS_REBOOT:
    case trevfs::IOCTL_TREVFS_BOOT_PASS_COMPLETE:
      break;
    case trevfs::IOCTL_TREVFS_SET_DEBUG_FILE:
      if (irp->in_length < sizeof(trevfs::DebugFileRequest)) status = STATUS_BUFFER_TOO_SMALL;
      break;
    case trevfs::IOCTL_TREVFS_VOLUME_STATE:
      if (irp->in_length < sizeof(trevfs::VolumeStateRequest) || irp->out_length < sizeof state) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      std::memcpy(irp->out, &state, sizeof state);
      information = state_bytes;
      break;
    case trevfs::IOCTL_TREVFS_DEBUG_MESSAGE: {
      // The driver's own checks: 2 to 512 bytes, one zero, at the end.
      const ULONG length = irp->in_length;
      if (length < trevfs::kDebugMessageMinBytes || length > trevfs::kDebugMessageMaxBytes || in[length - 1] != 0 ||
          std::memchr(in, 0, length - 1) != nullptr) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      messages.emplace_back(reinterpret_cast<const char*>(in), length - 1);
      break;
    }
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
  }
  if (!answer_later) {
    irp->information = information;
    return status;
  }
  later_.emplace_back([irp, status, information] { CompleteRequest(irp, status, information); });
  return STATUS_PENDING;
}

NTSTATUS CFakeDriverFileSystem::Mount(const VolumeDevicePtr& volume, DevicePtr* device) {
  if (volume->letter != letter_ && volume->letter != letter_ - 'A' + 'a') return STATUS_UNRECOGNIZED_VOLUME;
  *device = std::make_shared<CDeviceObject>(u"\\Device\\FakeDriverVolume", FILE_DEVICE_DISK_FILE_SYSTEM,
                                            std::static_pointer_cast<IDriver>(shared_from_this()));
  return STATUS_SUCCESS;
}

NTSTATUS CFakeDriverFileSystem::Dispatch(CDeviceObject&, const IrpPtr& irp) {
  if (irp->major != EIrpMajor::kFileSystemControl) return STATUS_SUCCESS;
  std::lock_guard<std::mutex> guard(lock);
  codes.push_back(irp->code);
  const auto* in = static_cast<const std::uint8_t*>(irp->in);
  last_input[irp->code] = std::vector<std::uint8_t>(in, in + (in ? irp->in_length : 0));
  switch (irp->code) {
    case trevfs::FSCTL_TREVFS_MOUNT_PROBE: {
      std::uint32_t probe = 0;
      if (irp->in_length < 4 || irp->out_length < 4) return STATUS_BUFFER_TOO_SMALL;
      std::memcpy(&probe, irp->in, 4);
      const std::uint32_t answer_value = trevfs::MountProbeAnswer(probe);
      std::memcpy(irp->out, &answer_value, 4);
      irp->information = 4;
      return STATUS_SUCCESS;
    }
    case FSCTL_LOCK_VOLUME:
    case FSCTL_UNLOCK_VOLUME:
    case FSCTL_DISMOUNT_VOLUME:
      return STATUS_SUCCESS;
    case trevfs::FSCTL_TREVFS_VERIFY_VOLUME:
      verification = irp;
      return STATUS_PENDING;
    case trevfs::FSCTL_TREVFS_QUERY_EXTENTS: {
      // The driver writes the attribute information back into the request.
      auto* request = static_cast<trevfs::ExtentQueryRequest*>(const_cast<void*>(irp->in));
      request->Information.RecordNumber = static_cast<std::uint32_t>(request->RecordNumber);
      request->Information.NumberOfLinks = 3;
      [[fallthrough]];
    }
    default: {
      const ULONG take = std::min<ULONG>(irp->out_length, static_cast<ULONG>(reply.size()));
      if (take != 0) std::memcpy(irp->out, reply.data(), take);
      irp->information = take;
      return answer;
    }
  }
}

void CFakeDriverFileSystem::FinishVerification(NTSTATUS status) {
  IrpPtr irp;
  {
    std::lock_guard<std::mutex> guard(lock);
    irp.swap(verification);
  }
  if (irp) CompleteRequest(irp, status, 0);
}

void DefragTest::SetUp() {
  temp_ = std::make_unique<ntfstest::TempDir>();
  prefix_ = temp_->Path() / "prefix";
  std::filesystem::create_directories(prefix_ / "dosdevices");
  std::filesystem::create_directories(prefix_ / "drive_c");
  std::filesystem::create_directory_symlink(prefix_ / "drive_c", prefix_ / "dosdevices" / "c:");
  setenv("CALVORIX_PREFIX", prefix_.c_str(), 1);
  control_ = std::make_shared<CFakeControlDevice>();
  control_device_ = std::make_shared<CDeviceObject>(trevfs::kControlDeviceName, 0x8 /* disk file system */, control_);
  RegisterDevice(control_device_);
  CreateSymbolicLink(trevfs::kControlDeviceLink, trevfs::kControlDeviceName);
}

void DefragTest::TearDown() {
  for (auto& fs : file_systems_) {
    fs->FinishVerification(STATUS_CANCELLED);
    UnregisterFileSystem(fs);
  }
  file_systems_.clear();
  RemoveControlDevice();
  control_.reset();
  temp_.reset();
}

void DefragTest::RemoveControlDevice() {
  if (!control_device_) return;
  DeleteSymbolicLink(trevfs::kControlDeviceLink);
  UnregisterDevice(control_device_);
  control_device_.reset();
}

std::shared_ptr<CFakeDriverFileSystem> DefragTest::AddDriverFileSystem(char letter) {
  auto fs = std::make_shared<CFakeDriverFileSystem>(letter);
  RegisterFileSystem(fs);
  file_systems_.push_back(fs);
  return fs;
}

void DefragTest::Attach(char letter, const std::filesystem::path& image) {
  const std::string name = std::string(1, static_cast<char>(std::tolower(letter))) + ":";
  std::filesystem::create_symlink(image, prefix_ / "dosdevices" / name);
}

HANDLE DefragTest::Open(const std::u16string& nt_name, ACCESS_MASK access, ULONG share) {
  UNICODE_STRING text{static_cast<USHORT>(nt_name.size() * 2), static_cast<USHORT>(nt_name.size() * 2),
                      const_cast<PWSTR>(nt_name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                                       FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(status) ? handle : nullptr;
}

}  // namespace defragtest
