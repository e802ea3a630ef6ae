// Volume verification: before anything moves on a volume the driver
// mounted, its metadata must agree with itself. Every record in use is
// marked in the MFT's own bitmap and no other; every cluster a record maps
// is allocated in the volume bitmap and mapped by no other record; every
// allocated cluster belongs to some record. A volume that passes becomes
// Verified and keeps a map of its base records in use, which the engine
// reads next.
#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr ULONG kRecordsPerBatch = 1024;
inline constexpr ULONG kMftBitmapType = 0xB0;

// The working buffers of one run; whatever is still held at the end is
// freed.
struct VerifyBuffers {
  PULONG base_records = nullptr;  // becomes the verified record map
  PULONG mft_bitmap = nullptr;    // the MFT's bitmap as read from disk
  PULONG unclaimed = nullptr;     // the volume bitmap less every cluster a record maps
  PULONG found = nullptr;         // the clusters records map
  PUCHAR batch = nullptr;         // kRecordsPerBatch records
  ~VerifyBuffers() {
    for (PVOID block : {static_cast<PVOID>(base_records), static_cast<PVOID>(mft_bitmap), static_cast<PVOID>(unclaimed),
                        static_cast<PVOID>(found), static_cast<PVOID>(batch)})
      if (block) ExFreePoolWithTag(block, kPoolTag);
  }
};

bool VerifyStillActive(VolumeControlBlock* volume) {
  // A cancel clears the bits without the volume resource.
  return (__atomic_load_n(&volume->VolumeFlags, __ATOMIC_SEQ_CST) & VolumeFlag::VerifyActive) ==
         VolumeFlag::VerifyActive;
}

PULONG AllocateCleared(POOL_TYPE pool, ULONGLONG bytes) {
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return nullptr;
  auto* block = static_cast<PULONG>(ExAllocatePoolWithTag(pool, static_cast<SIZE_T>(bytes), kPoolTag));
  if (block) std::memset(block, 0, static_cast<SIZE_T>(bytes));
  return block;
}

NTSTATUS AllocateBuffers(VolumeControlBlock* volume, ULONG map_bytes, VerifyBuffers* buffers) {
  const ULONGLONG cluster_bytes = ((volume->TotalClusters + 31) / 32) * 4;
  buffers->base_records = AllocateCleared(PagedPool, map_bytes);
  buffers->unclaimed = AllocateCleared(PagedPool, cluster_bytes);
  buffers->found = AllocateCleared(PagedPool, cluster_bytes);
  buffers->mft_bitmap = AllocateCleared(NonPagedPoolCacheAligned, map_bytes);
  if (!buffers->base_records || !buffers->unclaimed || !buffers->found || !buffers->mft_bitmap)
    return STATUS_INSUFFICIENT_RESOURCES;
  const ULONGLONG held = (static_cast<ULONGLONG>(volume->VolumeBitmapBytes) + 3) / 4 * 4;
  std::memcpy(buffers->unclaimed, volume->VolumeBitmap.Buffer,
              static_cast<SIZE_T>(held < cluster_bytes ? held : cluster_bytes));
  return STATUS_SUCCESS;
}

// The MFT's $BITMAP into `buffer` (map_bytes long): a read that fills the
// buffer exactly is complete even when the attribute holds more.
NTSTATUS ReadMftBitmap(VolumeControlBlock* volume, PUCHAR buffer, ULONG map_bytes) {
  volume->Scratch = {};
  volume->Scratch.WantedType = kMftBitmapType;
  PUCHAR record = volume->ScratchRecord;
  NTSTATUS status = ReadFileRecord(volume, 0, true, &record);
  if (!NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  query.DataBuffer = buffer;
  query.DataCapacity = map_bytes;
  status = WalkAttributes(volume, record, &query, nullptr, nullptr, nullptr, nullptr);
  if (status == STATUS_BUFFER_OVERFLOW && query.DataFilled == map_bytes) return STATUS_SUCCESS;
  if (status != STATUS_SUCCESS) return NT_SUCCESS(status) ? STATUS_FILE_CORRUPT_ERROR : status;
  if (const UCHAR* resident = query.ResidentAttribute) {
    const ULONG length = Get32(resident + kAttrValueLength);
    std::memcpy(buffer, resident + Get16(resident + kAttrValueOffset), length < map_bytes ? length : map_bytes);
  }
  return STATUS_SUCCESS;
}

// One record of a batch against both bitmaps.
NTSTATUS CheckOneRecord(VolumeControlBlock* volume, ULONG number, PUCHAR record, PRTL_BITMAP mft_bitmap,
                        PRTL_BITMAP base_records, PRTL_BITMAP unclaimed, PRTL_BITMAP found) {
  const bool in_use = (Get16(record + kRecFlags) & kRecFlagInUse) != 0;
  const bool marked = RtlCheckBit(mft_bitmap, number) != 0;
  if (in_use != marked) return STATUS_DISK_CORRUPT_ERROR;
  if (!in_use) return STATUS_SUCCESS;
  NTSTATUS status = ApplyUpdateSequence(volume, record, volume->FileRecordSize, Get16(record + kRecFirstAttribute));
  if (NT_SUCCESS(status)) status = CheckRecordAgainstBitmaps(volume, record, number, unclaimed, found);
  if (!NT_SUCCESS(status)) return status;
  if (Get64(record + kRecBaseRecord) == 0) RtlSetBits(base_records, number, 1);
  return STATUS_SUCCESS;
}

NTSTATUS CheckAllRecords(VolumeControlBlock* volume, ULONG records, VerifyBuffers& buffers) {
  RTL_BITMAP mft_bitmap, base_records, unclaimed, found;
  RtlInitializeBitMap(&mft_bitmap, buffers.mft_bitmap, records);
  RtlInitializeBitMap(&base_records, buffers.base_records, records);
  RtlInitializeBitMap(&unclaimed, buffers.unclaimed, static_cast<ULONG>(volume->TotalClusters));
  RtlInitializeBitMap(&found, buffers.found, static_cast<ULONG>(volume->TotalClusters));
  const ULONG size = volume->FileRecordSize;
  volume->VerifyDone = 0;
  volume->VerifyTotal = records;
  for (ULONG i = 0; i < records; ++i) {
    if (!VerifyStillActive(volume)) return STATUS_CANCELLED;
    const ULONG slot = i % kRecordsPerBatch;
    if (slot == 0) {
      const ULONG batch = records - i < kRecordsPerBatch ? records - i : kRecordsPerBatch;
      if (NTSTATUS status = ReadMftRecords(volume, i, batch, buffers.batch); !NT_SUCCESS(status)) return status;
    }
    const NTSTATUS status = CheckOneRecord(volume, i, buffers.batch + static_cast<SIZE_T>(slot) * size, &mft_bitmap,
                                           &base_records, &unclaimed, &found);
    if (!NT_SUCCESS(status)) return status;
    __atomic_add_fetch(&volume->VerifyDone, 1, __ATOMIC_SEQ_CST);
  }
  // The boot sector's copy in the middle of volumes of the oldest layout
  // belongs to no record.
  const ULONG middle = static_cast<ULONG>(volume->TotalClusters / 2);
  if (RtlCheckBit(&unclaimed, middle) && volume->PartitionBytes >> volume->SectorShift ==
                                             static_cast<ULONGLONG>(volume->VolumeData.NumberSectors.QuadPart))
    RtlClearBits(&unclaimed, middle, 1);
  // An allocated cluster that no record maps.
  if (!RtlAreBitsClear(&unclaimed, 0, static_cast<ULONG>(volume->TotalClusters))) return STATUS_DISK_CORRUPT_ERROR;
  return STATUS_SUCCESS;
}

}  // namespace

void FreeVerifiedRecordMap(VolumeControlBlock* volume) {
  if (volume->VerifiedRecordMap.Buffer) ExFreePoolWithTag(volume->VerifiedRecordMap.Buffer, kPoolTag);
  volume->VerifiedRecordMap = {};
}

NTSTATUS VerifyVolume(VolumeControlBlock* volume, PIRP, PIO_STACK_LOCATION) {
  if (volume->VolumeFlags & VolumeFlag::Verified) {
    __atomic_and_fetch(&volume->VolumeFlags, ~static_cast<ULONG>(VolumeFlag::Verified), __ATOMIC_SEQ_CST);
    FreeVerifiedRecordMap(volume);
  }
  __atomic_or_fetch(&volume->VolumeFlags, static_cast<ULONG>(VolumeFlag::VerifyActive), __ATOMIC_SEQ_CST);
  // Records past the MFT's valid data length were never written; the
  // record bitmaps cover the valid part.
  const ULONGLONG valid_records =
      static_cast<ULONGLONG>(volume->VolumeData.MftValidDataLength.QuadPart) / volume->FileRecordSize;
  const ULONG records =
      static_cast<ULONG>(valid_records < volume->MftRecordCount ? valid_records : volume->MftRecordCount);
  const ULONGLONG map_bytes = ((static_cast<ULONGLONG>(records) + 7) / 8 + volume->ClusterSize - 1) &
                              ~static_cast<ULONGLONG>(volume->ClusterSize - 1);
  volume->VerifiedMapBytes = static_cast<ULONG>(map_bytes);
  VerifyBuffers buffers;
  NTSTATUS status =
      records == 0 ? STATUS_FILE_CORRUPT_ERROR : AllocateBuffers(volume, static_cast<ULONG>(map_bytes), &buffers);
  if (NT_SUCCESS(status))
    status = ReadMftBitmap(volume, reinterpret_cast<PUCHAR>(buffers.mft_bitmap), static_cast<ULONG>(map_bytes));
  if (NT_SUCCESS(status)) {
    buffers.batch = static_cast<PUCHAR>(ExAllocatePoolWithTag(
        NonPagedPoolCacheAligned, static_cast<SIZE_T>(kRecordsPerBatch) * volume->FileRecordSize, kPoolTag));
    if (!buffers.batch) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) status = CheckAllRecords(volume, records, buffers);
  __atomic_and_fetch(&volume->VolumeFlags, ~static_cast<ULONG>(VolumeFlag::VerifyActive), __ATOMIC_SEQ_CST);
  if (NT_SUCCESS(status)) {
    FreeVerifiedRecordMap(volume);
    RtlInitializeBitMap(&volume->VerifiedRecordMap, buffers.base_records, records);
    buffers.base_records = nullptr;
    __atomic_or_fetch(&volume->VolumeFlags, static_cast<ULONG>(VolumeFlag::Verified), __ATOMIC_SEQ_CST);
  }
  return status;
}

}  // namespace trevfs
