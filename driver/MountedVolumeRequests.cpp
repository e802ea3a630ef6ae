// The private and NTFS-style requests that a mounted volume answers from
// its own metadata (volume data, bitmaps, extents, names, moves). Until
// their handlers are wired in, each is refused as an unknown request.
#include "VolumeAccess.h"

namespace trevfs {

NTSTATUS QueueVolumeVerification(VolumeControlBlock*, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_DISK_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS MountedVolumeRequest(VolumeControlBlock*, PIRP, PIO_STACK_LOCATION, ULONG) {
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace trevfs
