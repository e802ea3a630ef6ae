// The file-system control requests on a mounted volume: the standard volume
// requests the driver answers itself (lock, unlock, dismount, set
// compression, the verify question), the mount probe, and the hand-over of
// the private requests to their handlers.
#include <cstring>

#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

NTSTATUS LockVolume(VolumeControlBlock* volume, PFILE_OBJECT file) {
  FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_LOCK);
  const bool free_to_lock = volume->OpenCount == 1 || (volume->VolumeFlags & VolumeFlag::MountedAtBoot);
  if (!(volume->VolumeFlags & VolumeFlag::Locked) && free_to_lock) {
    volume->VolumeFlags |= VolumeFlag::Locked;
    return STATUS_SUCCESS;
  }
  FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_LOCK_FAILED);
  return STATUS_ACCESS_DENIED;
}

NTSTATUS UnlockVolume(VolumeControlBlock* volume, PFILE_OBJECT file) {
  if (!(volume->VolumeFlags & VolumeFlag::Locked)) return STATUS_NOT_LOCKED;
  volume->VolumeFlags &= ~VolumeFlag::Locked;
  FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_UNLOCK);
  return STATUS_SUCCESS;
}

NTSTATUS DismountVolume(VolumeControlBlock* volume, PFILE_OBJECT file) {
  FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_DISMOUNT);
  if (volume->VolumeFlags & VolumeFlag::Locked) {
    volume->VolumeFlags |= VolumeFlag::Dismounted;
    return STATUS_SUCCESS;
  }
  FsRtlNotifyVolumeEvent(file, FSRTL_VOLUME_DISMOUNT_FAILED);
  return STATUS_ACCESS_DENIED;
}

NTSTATUS AnswerMountProbe(PIRP irp, PIO_STACK_LOCATION location) {
  if (location->Parameters.FileSystemControl.InputBufferLength != 4 ||
      location->Parameters.FileSystemControl.OutputBufferLength != 4)
    return STATUS_INVALID_PARAMETER;
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  Put32(buffer, MountProbeAnswer(Get32(buffer)));
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}

// Compression is never done; a request to leave a file uncompressed is
// accepted.
NTSTATUS SetCompression(PIRP irp, PIO_STACK_LOCATION location) {
  VolumeControlBlock* volume = nullptr;
  ControlBlock* block = nullptr;
  OpenContext* open = nullptr;
  if (DecodeFileObject(location->FileObject, &volume, &block, &open) != FileKind ||
      location->Parameters.FileSystemControl.InputBufferLength != 2 ||
      Get16(irp->AssociatedIrp.SystemBuffer) != COMPRESSION_FORMAT_NONE)
    return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// The verify question: the driver never confirms a volume, so the system
// mounts it afresh; a volume the pass is done with goes away here.
NTSTATUS VerifyVolume(VolumeControlBlock* volume, bool* resource_held) {
  if (volume->Vpb && volume->Vpb->RealDevice) volume->Vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  if ((volume->VolumeFlags & VolumeFlag::TearDownOnLastClose) && CanReleaseVpb(volume, 0))
    TearDownVolume(volume, resource_held);
  return STATUS_WRONG_VOLUME;
}

}  // namespace

NTSTATUS FileSystemControlOnVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location,
                                   bool* resource_held) {
  irp->IoStatus.Information = 0;
  if (location->MinorFunction == IRP_MN_VERIFY_VOLUME) return VerifyVolume(volume, resource_held);
  if (location->MinorFunction != IRP_MN_USER_FS_REQUEST) return STATUS_INVALID_DEVICE_REQUEST;
  const ULONG code = location->Parameters.FileSystemControl.FsControlCode;
  switch (code) {
    case FSCTL_REQUEST_OPLOCK_LEVEL_1:
    case FSCTL_REQUEST_OPLOCK_LEVEL_2:
    case FSCTL_OPLOCK_BREAK_ACKNOWLEDGE:
    case FSCTL_OPBATCH_ACK_CLOSE_PENDING:
    case FSCTL_TREVFS_NOT_IMPLEMENTED:
      return STATUS_NOT_IMPLEMENTED;
    case FSCTL_LOCK_VOLUME:
      return LockVolume(volume, location->FileObject);
    case FSCTL_UNLOCK_VOLUME:
      return UnlockVolume(volume, location->FileObject);
    case FSCTL_DISMOUNT_VOLUME:
      return DismountVolume(volume, location->FileObject);
    case FSCTL_TREVFS_MOUNT_PROBE:
      return AnswerMountProbe(irp, location);
    case FSCTL_SET_COMPRESSION:
      return SetCompression(irp, location);
    case FSCTL_TREVFS_CANCEL_VERIFY:
      // The dispatcher cleared the verify bits and waited for the volume.
      return STATUS_SUCCESS;
    case FSCTL_GET_NTFS_VOLUME_DATA:
    case FSCTL_GET_VOLUME_BITMAP:
    case FSCTL_MARK_HANDLE:
    case FSCTL_TREVFS_QUERY_MFT_BITMAP:
    case FSCTL_TREVFS_QUERY_EXTENTS:
    case FSCTL_TREVFS_QUERY_NAMES:
    case FSCTL_TREVFS_OFFLINE_MOVE:
    case FSCTL_TREVFS_QUERY_ATTRIBUTE_DEFINITIONS:
    case FSCTL_TREVFS_QUERY_NONRESIDENT_ATTRIBUTES:
    case FSCTL_TREVFS_QUERY_FILE_ID:
    case FSCTL_TREVFS_ZERO_FILE:
      return MountedVolumeRequest(volume, irp, location, code);
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

}  // namespace trevfs
