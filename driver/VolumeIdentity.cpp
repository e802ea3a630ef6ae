// Identification of a volume: the partition's place and length and the
// disk's signature asked of the storage device, and the test that a sector
// is an NTFS boot sector this driver can mount.
#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr ULONG kPartitionInformationBytes = 32;
inline constexpr ULONG kPartitionInformationExBytes = 144;
// The layout has one entry for each partition, so the buffer is far larger than a single entry
// needs.
inline constexpr ULONG kDriveLayoutBytes = 65536;

// Sends one disk control code to the storage device and waits for it.
NTSTATUS AskDevice(PDEVICE_OBJECT target, ULONG code, PVOID output, ULONG length) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK io_status{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, target, nullptr, 0, output, length, FALSE, &done, &io_status);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // Without this flag a device that is waiting for a verify would answer STATUS_VERIFY_REQUIRED,
  // and a mount may run in just that state.
  IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  // The I/O manager frees a request built this way when it completes, so irp must not be touched
  // after this call. The answer is read from io_status, and done must stay on this stack until the
  // wait ends.
  NTSTATUS status = IoCallDriver(target, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = io_status.Status;
  } else {
    status = io_status.Status;
  }
  return status;
}

// A positive byte counts clusters and must be a power of two up to 64. A negative one is an
// exponent: 0xF6 is -10 and means 1 << 10 = 1024 bytes, and -9 is the smallest size taken, 512
// bytes. Zero fails both tests.
bool IsSizeByte(UCHAR byte) {
  const auto value = static_cast<signed char>(byte);
  if (value >= -31 && value <= -9) return true;
  return value > 0 && value <= 64 && (value & (value - 1)) == 0;
}

}  // namespace

// Asks up to three questions and takes the first answer. The plain partition query fails on GPT
// disks, so the extended one follows; a device that knows neither is treated as one extent from
// offset 0. The results are written only on success.
NTSTATUS QueryPartitionExtent(PDEVICE_OBJECT target, PLONGLONG offset, PLONGLONG length) {
  static_assert(sizeof(PARTITION_INFORMATION) == kPartitionInformationBytes);
  static_assert(sizeof(PARTITION_INFORMATION_EX) == kPartitionInformationExBytes);
  PARTITION_INFORMATION partition{};
  NTSTATUS status = AskDevice(target, IOCTL_DISK_GET_PARTITION_INFO, &partition, sizeof partition);
  if (NT_SUCCESS(status)) {
    *offset = partition.StartingOffset.QuadPart;
    *length = partition.PartitionLength.QuadPart;
    return status;
  }
  PARTITION_INFORMATION_EX extended{};
  status = AskDevice(target, IOCTL_DISK_GET_PARTITION_INFO_EX, &extended, sizeof extended);
  if (NT_SUCCESS(status)) {
    *offset = extended.StartingOffset.QuadPart;
    *length = extended.PartitionLength.QuadPart;
    return status;
  }
  GET_LENGTH_INFORMATION whole{};
  status = AskDevice(target, IOCTL_DISK_GET_LENGTH_INFO, &whole, sizeof whole);
  if (NT_SUCCESS(status)) {
    *offset = 0;
    *length = whole.Length.QuadPart;
  }
  return status;
}

NTSTATUS QueryDiskSignature(PDEVICE_OBJECT target, PULONG signature) {
  auto* layout = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, kDriveLayoutBytes, kPoolTag));
  if (!layout) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS status = AskDevice(target, IOCTL_DISK_GET_DRIVE_LAYOUT, layout, kDriveLayoutBytes);
  // The signature follows the 32-bit partition count at the start of the layout. On failure the
  // caller's value stays as it was.
  if (NT_SUCCESS(status)) *signature = Get32(layout + 4);
  ExFreePoolWithTag(layout, kPoolTag);
  return status;
}

bool IsNtfsBootSector(const UCHAR* sector, ULONGLONG partition_sectors, ULONG sector_size) {
  if (std::memcmp(sector + 3, "NTFS    ", 8) != 0) return false;
  // Bytes 11 and 12 are the little-endian sector size: 0x00 and 0x02 give 2 * 256 = 512.
  if (sector[11] != 0 || sector[12] * 256u != sector_size) return false;
  const ULONG per_cluster = sector[13];
  if (per_cluster == 0 || per_cluster > 128 || (per_cluster & (per_cluster - 1)) != 0) return false;
  // These are BIOS parameter block fields that FAT uses and NTFS keeps zero; byte 21, the media
  // type, is left out.
  for (ULONG i : {14u, 15u, 16u, 17u, 18u, 19u, 20u, 22u, 23u, 32u, 33u, 34u, 35u})
    if (sector[i] != 0) return false;
  const ULONGLONG total = Get64(sector + 0x28);
  const ULONGLONG mft = Get64(sector + 0x30);
  const ULONGLONG mirror = Get64(sector + 0x38);
  // Compared without multiplying, so that no product can wrap.
  if (total > partition_sectors || mft > partition_sectors / per_cluster || mirror > partition_sectors / per_cluster)
    return false;
  return IsSizeByte(sector[0x40]) && IsSizeByte(sector[0x44]);
}

}  // namespace trevfs
