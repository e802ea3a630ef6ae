// Synchronous transfers of whole sectors to the storage device under a
// volume: sectors, clusters split into pieces of at most MaxIoSize bytes,
// consecutive raw MFT records, and a stream's sectors through its run map.
// A write can never put anything but an NTFS boot sector into sector 0.
#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr char kNtfsIdentifier[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};

// Frees the request's memory descriptor lists and the request itself.
void FreeTransferRequest(PIRP irp) {
  while (PMDL mdl = irp->MdlAddress) {
    irp->MdlAddress = mdl->Next;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
  }
  if (irp->Flags & IRP_DEALLOCATE_BUFFER) {
    ExFreePool(irp->AssociatedIrp.SystemBuffer);
    irp->Flags &= ~IRP_DEALLOCATE_BUFFER;
  }
  IoFreeIrp(irp);
}

// Sends one read or write of `length` bytes at `offset` and waits for it.
NTSTATUS Transfer(PDEVICE_OBJECT device, UCHAR major, LONGLONG offset, ULONG length, PVOID buffer) {
  LARGE_INTEGER position;
  position.QuadPart = offset;
  IO_STATUS_BLOCK io_status{};
  PIRP irp = nullptr;
  try {
    irp = IoBuildAsynchronousFsdRequest(major, device, buffer, length, &position, &io_status);
  } catch (const NtStatusException& exception) {
    // Describing and locking the buffer may raise; an expected status is
    // the transfer's answer.
    return ExceptionFilter(exception, false);
  }
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
  next->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  if (major == IRP_MJ_WRITE) next->Flags |= SL_WRITE_THROUGH;
  IoCallDriver(device, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = irp->IoStatus.Status;
  FreeTransferRequest(irp);
  return status;
}

// The byte range of `count` sectors from `first`; false when it overflows.
bool SectorRange(ULONGLONG first, ULONG count, ULONG shift, ULONGLONG* offset, ULONG* length) {
  if (count == 0 || shift >= 32) return false;
  const ULONGLONG bytes = static_cast<ULONGLONG>(count) << shift;
  if (first > (~0ULL >> shift) || bytes > 0xFFFFFFFFull) return false;
  *offset = first << shift;
  if (*offset > 0x7FFFFFFFFFFFFFFFull - bytes) return false;
  *length = static_cast<ULONG>(bytes);
  return true;
}

// Moves `count` sectors from `first` of a stream through its run map. Reads
// fill holes with zeros; a write never goes to a hole (logical cluster 0 is
// the boot sector).
NTSTATUS TransferThroughRunMap(VolumeControlBlock* volume, PMCB map, ULONGLONG first, ULONG count, PUCHAR buffer,
                               bool write) {
  ULONGLONG position;
  ULONG length;
  if (!SectorRange(first, count, volume->SectorShift, &position, &length)) return STATUS_INVALID_PARAMETER;
  const ULONG per_cluster_shift = volume->ClusterShift - volume->SectorShift;
  while (length > 0) {
    const ULONGLONG vcn = position >> volume->ClusterShift;
    if (vcn > 0xFFFFFFFFull) return STATUS_INVALID_PARAMETER;
    LBN lbn = 0;
    ULONG clusters = 0;
    if (!FsRtlLookupMcbEntry(map, static_cast<VBN>(vcn), &lbn, &clusters, nullptr) || clusters == 0)
      return STATUS_INVALID_PARAMETER;
    const ULONG within = static_cast<ULONG>(position & (volume->ClusterSize - 1));
    const ULONGLONG run_bytes = (static_cast<ULONGLONG>(clusters) << volume->ClusterShift) - within;
    const ULONG piece = static_cast<ULONG>(run_bytes < length ? run_bytes : length);
    if (lbn == 0) {
      if (write) return STATUS_INVALID_PARAMETER;
      std::memset(buffer, 0, piece);
    } else {
      const ULONGLONG sector = (static_cast<ULONGLONG>(lbn) << per_cluster_shift) + (within >> volume->SectorShift);
      const ULONG sectors = piece >> volume->SectorShift;
      PVOID target = buffer;
      const NTSTATUS status = write ? WriteVolumeSectors(volume, sector, sectors, buffer)
                                    : ReadSectors(volume->TargetDevice, sector, sectors, &target, volume->SectorShift);
      if (!NT_SUCCESS(status)) return status;
    }
    buffer += piece;
    position += piece;
    length -= piece;
  }
  return STATUS_SUCCESS;
}

NTSTATUS TransferClusters(VolumeControlBlock* volume, ULONGLONG first, ULONG count, PUCHAR buffer, bool write) {
  const ULONG shift = volume->ClusterShift - volume->SectorShift;
  const ULONGLONG sectors = static_cast<ULONGLONG>(count) << shift;
  if (count == 0 || first > (~0ULL >> (shift + volume->SectorShift)) || sectors > 0xFFFFFFFFull)
    return STATUS_INVALID_PARAMETER;
  ULONGLONG sector = first << shift;
  ULONG left = static_cast<ULONG>(sectors);
  ULONG piece_sectors = DriverState.MaxIoSize >> volume->SectorShift;
  if (piece_sectors == 0) piece_sectors = 1;
  while (left > 0) {
    const ULONG piece = left < piece_sectors ? left : piece_sectors;
    PVOID target = buffer;
    const NTSTATUS status = write ? WriteVolumeSectors(volume, sector, piece, buffer)
                                  : ReadSectors(volume->TargetDevice, sector, piece, &target, volume->SectorShift);
    if (!NT_SUCCESS(status)) return status;
    buffer += static_cast<ULONGLONG>(piece) << volume->SectorShift;
    sector += piece;
    left -= piece;
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ReadSectors(PDEVICE_OBJECT device, ULONGLONG first, ULONG count, PVOID* buffer, ULONG sector_shift) {
  ULONGLONG offset;
  ULONG length;
  if (!SectorRange(first, count, sector_shift, &offset, &length)) return STATUS_INVALID_PARAMETER;
  const bool allocated = *buffer == nullptr;
  if (allocated) {
    *buffer = ExAllocatePoolWithTag(NonPagedPoolCacheAligned, length, kPoolTag);
    if (!*buffer) return STATUS_INSUFFICIENT_RESOURCES;
  }
  const NTSTATUS status = Transfer(device, IRP_MJ_READ, static_cast<LONGLONG>(offset), length, *buffer);
  if (!NT_SUCCESS(status) && allocated) {
    ExFreePoolWithTag(*buffer, kPoolTag);
    *buffer = nullptr;
  }
  return status;
}

NTSTATUS WriteSectors(PDEVICE_OBJECT device, ULONGLONG first, ULONG count, PVOID buffer, ULONG sector_shift) {
  ULONGLONG offset;
  ULONG length;
  if (!SectorRange(first, count, sector_shift, &offset, &length)) return STATUS_INVALID_PARAMETER;
  // Only an NTFS boot sector may ever replace the boot sector: anything else
  // there would make the volume unreadable, so the system stops first.
  if (first == 0 && std::memcmp(static_cast<const UCHAR*>(buffer) + 3, kNtfsIdentifier, 8) != 0)
    KeBugCheckEx(FILE_SYSTEM, reinterpret_cast<ULONG_PTR>(buffer), 0, 0, 0);
  return Transfer(device, IRP_MJ_WRITE, static_cast<LONGLONG>(offset), length, buffer);
}

NTSTATUS WriteVolumeSectors(VolumeControlBlock* volume, ULONGLONG first, ULONG count, PVOID buffer) {
  // Forgotten before the write: a write that fails half way has changed
  // sectors all the same.
  ForgetRecordsOnSectors(volume, first, count);
  return WriteSectors(volume->TargetDevice, first, count, buffer, volume->SectorShift);
}

NTSTATUS ReadClusters(VolumeControlBlock* volume, ULONGLONG first, ULONG count, PVOID buffer) {
  return TransferClusters(volume, first, count, static_cast<PUCHAR>(buffer), false);
}

NTSTATUS WriteClusters(VolumeControlBlock* volume, ULONGLONG first, ULONG count, PVOID buffer) {
  return TransferClusters(volume, first, count, static_cast<PUCHAR>(buffer), true);
}

NTSTATUS ReadMftRecords(VolumeControlBlock* volume, ULONG first, ULONG count, PVOID buffer) {
  if (count == 0 || first >= volume->MftRecordCount || count > volume->MftRecordCount - first)
    return STATUS_INVALID_PARAMETER;
  const ULONG per_record = volume->FileRecordSize >> volume->SectorShift;
  const ULONGLONG sectors = static_cast<ULONGLONG>(count) * per_record;
  if (sectors > 0xFFFFFFFFull) return STATUS_INVALID_PARAMETER;
  return TransferThroughRunMap(volume, &volume->MftRunMap, static_cast<ULONGLONG>(first) * per_record,
                               static_cast<ULONG>(sectors), static_cast<PUCHAR>(buffer), false);
}

NTSTATUS ReadThroughRunMap(VolumeControlBlock* volume, PMCB map, ULONGLONG first_sector, ULONG count, PVOID buffer) {
  return TransferThroughRunMap(volume, map, first_sector, count, static_cast<PUCHAR>(buffer), false);
}

NTSTATUS WriteThroughRunMap(VolumeControlBlock* volume, PMCB map, ULONGLONG first_sector, ULONG count, PVOID buffer) {
  return TransferThroughRunMap(volume, map, first_sector, count, static_cast<PUCHAR>(buffer), true);
}

}  // namespace trevfs
