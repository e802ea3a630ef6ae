// The Defrag functions on volumes and files: the driver's version, opening a
// volume for moves, the NTFS volume data, the allocation bitmap, a file's
// extents, moving clusters and the file-identity requests.
#include <cstring>
#include <string>

#include "engine/volume/defragapi/DriverTransport.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/uniquehandle.h"

using namespace defragapi;

namespace {

// A mount probe passes when the request succeeds with exactly 4 bytes that
// hold the driver's answer to the probe.
bool MountProbePasses(HANDLE volume) {
  std::uint32_t probe = trevfs::kMountProbeValue;
  std::uint32_t answer = 0;
  ULONG_PTR returned = 0;
  const NTSTATUS status = SendRequest(volume, true, trevfs::FSCTL_TREVFS_MOUNT_PROBE, &probe, sizeof probe, &answer,
                                      sizeof answer, &returned);
  return NT_SUCCESS(status) && returned == 4 && answer == trevfs::MountProbeAnswer(probe);
}

NTSTATUS OpenForMount(HANDLE device, HANDLE volume, DWORD options, DWORD check_value) {
  trevfs::OpenVolumeRequest request{};
  request.VolumeHandle = reinterpret_cast<std::uintptr_t>(volume);
  request.KeepMounted = (options & kOpenKeepMounted) != 0 ? 1 : 0;
  request.CheckValue = check_value;
  return SendRequest(device, false, trevfs::IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT, &request, sizeof request, nullptr, 0,
                     nullptr);
}

// The answer of one step of DefragOpenVolumeEx: the step reached goes back
// through `options`, whether the open succeeded there or failed.
DWORD EndAtStep(DWORD* options, DWORD step, DWORD error) {
  *options = step;
  return error;
}

// The second open, on a volume that its own file system may still hold:
// with the driver already mounted and the lock granted the volume is ready
// (`ready` set, the handle in `volume`); with the lock refused because
// others hold it, and the caller asking for it, the file system is asked to
// let go. Otherwise the step that failed.
DWORD LockOrDismount(LPCWSTR nt_path, DWORD asked, DWORD* options, win::UniqueHandle* second, bool* ready) {
  *ready = false;
  NTSTATUS status =
      OpenObject(nt_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, second->Put());
  if (!NT_SUCCESS(status)) return EndAtStep(options, kStepSecondOpen, ToError(status));
  const bool mounted = MountProbePasses(second->Get());
  status = SendRequest(second->Get(), true, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr);
  if (NT_SUCCESS(status)) {
    if (mounted) {
      *ready = true;
      return EndAtStep(options, kStepLockedMounted, ERROR_SUCCESS);
    }
  } else if (mounted || status != STATUS_ACCESS_DENIED || (asked & kOpenDismountWhenDenied) == 0) {
    // Someone else has the volume open: for the caller that is a sharing
    // violation, not a missing right.
    if (status == STATUS_ACCESS_DENIED) status = STATUS_SHARING_VIOLATION;
    return EndAtStep(options, kStepLockRefused, ToError(status));
  }
  // Not yet the driver's: take the volume from its file system.
  status = SendRequest(second->Get(), true, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) {
    status = SendRequest(second->Get(), true, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr);
    if (!NT_SUCCESS(status) && status != STATUS_NOT_LOCKED) return EndAtStep(options, kStepUnlock, ToError(status));
  }
  return ERROR_SUCCESS;
}

// The third open: the driver must have mounted the volume, and the lock
// keeps every other opener out.
DWORD OpenMountedAndLock(LPCWSTR nt_path, DWORD* options, HANDLE* volume) {
  win::UniqueHandle third;
  NTSTATUS status = OpenObject(nt_path, GENERIC_READ, 0, third.Put());
  if (!NT_SUCCESS(status)) return EndAtStep(options, kStepThirdOpen, ToError(status));
  if (!MountProbePasses(third.Get())) return EndAtStep(options, kStepNotMounted, ERROR_UNRECOGNIZED_VOLUME);
  status = SendRequest(third.Get(), true, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return EndAtStep(options, kStepFinalLock, ToError(status));
  *volume = third.Release();
  return EndAtStep(options, kStepMounted, ERROR_SUCCESS);
}

}  // namespace

extern "C" {

DWORD DefragQueryDllVersion(DWORD* major, DWORD* minor) {
  if (major != nullptr) *major = trevfs::kVersionMajor;
  if (minor != nullptr) *minor = trevfs::kVersionMinor;
  return ERROR_SUCCESS;
}

DWORD DefragQueryDriverVersion(DWORD* major, DWORD* minor, DWORD* load_stamp, HANDLE* control_device) {
  if (control_device == nullptr) return ERROR_INVALID_PARAMETER;
  trevfs::DriverVersionReply version{};
  const NTSTATUS status = OpenControlDevice(control_device, &version);
  if (!NT_SUCCESS(status)) return ToError(status);
  if (major != nullptr) *major = version.Major;
  if (minor != nullptr) *minor = version.Minor;
  if (load_stamp != nullptr) *load_stamp = version.LoadStamp;
  return ERROR_SUCCESS;
}

DWORD DefragOpenVolume(char drive_letter, DWORD check_value, DWORD* options, HANDLE* volume) {
  char16_t path[] = u"\\DosDevices\\c:";
  path[12] = static_cast<char16_t>(static_cast<unsigned char>(drive_letter));
  return DefragOpenVolumeEx(path, check_value, options, volume);
}

DWORD DefragOpenVolumeEx(LPCWSTR nt_path, DWORD check_value, DWORD* options, HANDLE* volume) {
  if (options == nullptr || volume == nullptr || nt_path == nullptr) return ERROR_INVALID_PARAMETER;
  *volume = INVALID_HANDLE_VALUE;
  const DWORD asked = *options;
  win::UniqueHandle device;
  trevfs::DriverVersionReply version{};
  NTSTATUS status = OpenControlDevice(device.Put(), &version);
  if (!NT_SUCCESS(status)) return EndAtStep(options, kStepVersion, ToError(status));
  if (version.Major != trevfs::kVersionMajor) return EndAtStep(options, kStepVersionRefused, ERROR_REVISION_MISMATCH);
  if ((asked & kOpenPlainRead) != 0) {
    device.Reset();
    return ToError(OpenObject(nt_path, GENERIC_READ | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, volume));
  }
  if ((asked & kOpenForMoves) == 0) return EndAtStep(options, kStepNoMode, ERROR_INVALID_PARAMETER);

  // The driver mounts a volume only for a caller that holds it open for
  // reading, so the first open asks for read access.
  {
    win::UniqueHandle first;
    status = OpenObject(nt_path, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, first.Put());
    if (!NT_SUCCESS(status)) return EndAtStep(options, kStepFirstOpen, ToError(status));
    status = OpenForMount(device.Get(), first.Get(), asked, check_value);
  }
  if (!NT_SUCCESS(status)) return EndAtStep(options, kStepOpenForMount, ToError(status));
  {
    win::UniqueHandle second;
    bool ready = false;
    if (const DWORD error = LockOrDismount(nt_path, asked, options, &second, &ready); error != ERROR_SUCCESS || ready) {
      if (ready) *volume = second.Release();
      return error;
    }
    status = OpenForMount(device.Get(), second.Get(), asked, check_value);
    if (!NT_SUCCESS(status)) return EndAtStep(options, kStepSecondOpenForMount, ToError(status));
    device.Reset();
  }
  return OpenMountedAndLock(nt_path, options, volume);
}

DWORD DefragQueryNtfsInfo(HANDLE volume, NTFS_VOLUME_DATA_BUFFER* data) {
  if (data == nullptr) return ERROR_INVALID_PARAMETER;
  return ToError(SendRequest(volume, true, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, sizeof *data, nullptr));
}

DWORD DefragQueryAllocationBitmap(HANDLE volume, ULONGLONG first_cluster, DWORD buffer_size, void* buffer,
                                  DWORD* bytes_returned) {
  STARTING_LCN_INPUT_BUFFER input{};
  input.StartingLcn.QuadPart = static_cast<LONGLONG>(first_cluster);
  ULONG_PTR returned = 0;
  const NTSTATUS status =
      SendRequest(volume, true, FSCTL_GET_VOLUME_BITMAP, &input, sizeof input, buffer, buffer_size, &returned);
  if (buffer != nullptr && bytes_returned != nullptr && !IsErrorStatus(status)) {
    *bytes_returned = static_cast<DWORD>(returned);
  }
  return ToError(status);
}

DWORD DefragOnlineQueryExtentInformation(HANDLE file, ULONGLONG first_vcn, DWORD buffer_size, void* buffer,
                                         DWORD* bytes_returned) {
  if (bytes_returned == nullptr) return ERROR_INVALID_PARAMETER;
  STARTING_VCN_INPUT_BUFFER input{};
  input.StartingVcn.QuadPart = static_cast<LONGLONG>(first_vcn);
  ULONG_PTR returned = 0;
  const NTSTATUS status =
      SendRequest(file, true, FSCTL_GET_RETRIEVAL_POINTERS, &input, sizeof input, buffer, buffer_size, &returned);
  if (!IsErrorStatus(status)) {
    *bytes_returned = static_cast<DWORD>(returned);
    if (status == STATUS_SUCCESS && returned == 0) *bytes_returned = 16;
  }
  return ToError(status);
}

DWORD DefragOnlineMoveFile(HANDLE volume, HANDLE file, ULONGLONG vcn, ULONGLONG target_lcn, DWORD cluster_count) {
  MOVE_FILE_DATA move{};
  move.FileHandle = file;
  move.StartingVcn.QuadPart = static_cast<LONGLONG>(vcn);
  move.StartingLcn.QuadPart = static_cast<LONGLONG>(target_lcn);
  move.ClusterCount = cluster_count;
  NTSTATUS status = SendRequest(volume, true, FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return ToError(status);
  // Confirm: the moved virtual cluster must now lie at the target.
  std::uint8_t extents[64] = {};
  DWORD returned = 0;
  const DWORD error = DefragOnlineQueryExtentInformation(file, vcn, sizeof extents, extents, &returned);
  if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return error;
  if (returned < 32) return ERROR_INVALID_PARAMETER;
  std::uint64_t start = 0, lcn = 0;
  std::memcpy(&start, extents + 8, 8);
  std::memcpy(&lcn, extents + 24, 8);
  return lcn != trevfs::kNoLcn && lcn + (vcn - start) == target_lcn ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD DefragOpenFile(HANDLE control_device, HANDLE volume, ULONGLONG file_reference, HANDLE* file) {
  if (file == nullptr) return ERROR_INVALID_PARAMETER;
  *file = INVALID_HANDLE_VALUE;
  trevfs::OpenFileByIdRequest request{};
  request.FileReference = file_reference;
  request.VolumeHandle = reinterpret_cast<std::uintptr_t>(volume);
  std::uint64_t opened = 0;
  ULONG_PTR returned = 0;
  const NTSTATUS status = SendRequest(control_device, false, trevfs::IOCTL_TREVFS_OPEN_FILE_BY_ID, &request,
                                      sizeof request, &opened, sizeof opened, &returned);
  if (!NT_SUCCESS(status)) return ToError(status);
  if (returned != sizeof opened) return ERROR_INVALID_PARAMETER;
  *file = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(opened));
  return ERROR_SUCCESS;
}

DWORD DefragQueryFileId(HANDLE volume, HANDLE file, ULONGLONG* file_reference) {
  if (file_reference == nullptr) return ERROR_INVALID_PARAMETER;
  const std::uint64_t handle = reinterpret_cast<std::uintptr_t>(file);
  std::uint64_t reference = 0;
  ULONG_PTR returned = 0;
  const NTSTATUS status = SendRequest(volume, true, trevfs::FSCTL_TREVFS_QUERY_FILE_ID, &handle, sizeof handle,
                                      &reference, sizeof reference, &returned);
  if (status < 0) {
    // Not a volume of the driver: the file system's own file index.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return GetLastError();
    *file_reference = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return ERROR_SUCCESS;
  }
  if (returned == sizeof reference) *file_reference = reference;
  return ERROR_SUCCESS;
}

DWORD DefragZeroFile(HANDLE volume, HANDLE file) {
  const std::uint64_t handle = reinterpret_cast<std::uintptr_t>(file);
  return ToError(
      SendRequest(volume, true, trevfs::FSCTL_TREVFS_ZERO_FILE, &handle, sizeof handle, nullptr, 0, nullptr));
}

}  // extern "C"
