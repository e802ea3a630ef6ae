// MFT file records: the update sequence (fix-ups) that protects each
// sector, the header checks of records and attributes, the 16-slot record
// cache and what makes it forget, reading a record and writing it to the
// MFT and its mirror, the write-back of the allocation bitmap, and the
// valid-data-length advance of the boot log file.
#include <algorithm>
#include <utility>

#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr char kFileSignature[4] = {'F', 'I', 'L', 'E'};
inline constexpr ULONG kResidentMinimum = 24;
// The sizes of a non-resident attribute end at byte 64; a run-list offset
// below that would let them lie outside the attribute.
inline constexpr ULONG kNonResidentMinimum = 64;
inline constexpr ULONG kMaxAttributeListBytes = 0x40000;

RecordCache::Slot* FindSlot(VolumeControlBlock* volume, ULONG record_number) {
  RecordCache& cache = volume->Cache;
  for (ULONG i = 0; i < cache.NextFreeSlot; ++i)
    if (cache.Slots[i].Record == record_number) return &cache.Slots[i];
  return nullptr;
}

void Touch(VolumeControlBlock* volume, RecordCache::Slot* slot) { slot->LastUse = ++volume->Cache.UseClock; }

// Takes a slot out of the cache; the last used slot takes its place, so the
// used slots stay the first NextFreeSlot and each keeps its own buffer.
void DropSlot(RecordCache& cache, ULONG index) {
  const ULONG last = --cache.NextFreeSlot;
  if (index != last) std::swap(cache.Slots[index], cache.Slots[last]);
}

// Whether any sector of the record lies in [first, end). A record whose
// place the MFT's run map does not give (a hole, or the map not read yet)
// counts as lying there: forgetting it costs one read, keeping it could
// hand out a stale copy.
bool RecordLiesOn(VolumeControlBlock* volume, ULONG record_number, ULONGLONG first, ULONGLONG end) {
  ULONGLONG byte = static_cast<ULONGLONG>(record_number) * volume->FileRecordSize;
  ULONG left = volume->FileRecordSize;
  while (left > 0) {
    const ULONGLONG vcn = byte >> volume->ClusterShift;
    const ULONG within = static_cast<ULONG>(byte & (volume->ClusterSize - 1));
    const ULONG piece = std::min(left, volume->ClusterSize - within);
    LBN lbn = 0;
    ULONG clusters = 0;
    if (vcn > 0xFFFFFFFFull ||
        !FsRtlLookupMcbEntry(&volume->MftRunMap, static_cast<VBN>(vcn), &lbn, &clusters, nullptr) || lbn == 0)
      return true;
    const ULONGLONG sector = ((static_cast<ULONGLONG>(lbn) << volume->ClusterShift) + within) >> volume->SectorShift;
    if (sector < end && first < sector + (piece >> volume->SectorShift)) return true;
    byte += piece;
    left -= piece;
  }
  return false;
}

inline constexpr ULONG kNoListRecord = 0xFFFFFFFF;  // no record has this number

// The record's bytes from the MFT's data; record 0 may be read from the
// MFT's first cluster while the run map is still empty (the mount).
NTSTATUS ReadRecordBytes(VolumeControlBlock* volume, ULONG record_number, PUCHAR buffer) {
  const ULONG per_record = volume->FileRecordSize >> volume->SectorShift;
  const ULONGLONG first = static_cast<ULONGLONG>(record_number) * per_record;
  const ULONGLONG vcn = (first << volume->SectorShift) >> volume->ClusterShift;
  LBN lbn;
  ULONG count;
  if (vcn <= 0xFFFFFFFFull && FsRtlLookupMcbEntry(&volume->MftRunMap, static_cast<VBN>(vcn), &lbn, &count, nullptr))
    return ReadThroughRunMap(volume, &volume->MftRunMap, first, per_record, buffer);
  if (record_number != 0) return STATUS_INVALID_PARAMETER;
  PVOID target = buffer;
  return ReadSectors(volume->TargetDevice, volume->MftLcn << (volume->ClusterShift - volume->SectorShift), per_record,
                     &target, volume->SectorShift);
}

bool ValueAtLeast(const UCHAR* attribute, ULONG minimum) {
  return attribute[kAttrNonResident] == 0 && Get32(attribute + kAttrValueLength) >= minimum;
}

bool IsAttributeListHeaderValid(VolumeControlBlock* volume, const UCHAR* attribute) {
  if (attribute[kAttrNonResident] == 0) return true;
  const ULONGLONG allocated = Get64(attribute + kAttrAllocatedSize);
  const ULONGLONG data = Get64(attribute + kAttrDataSize);
  const ULONGLONG initialized = Get64(attribute + kAttrInitializedSize);
  return Get16(attribute + kAttrCompressionUnit) == 0 && Get64(attribute + kAttrLowestVcn) == 0 &&
         (static_cast<ULONG>(allocated) & (volume->ClusterSize - 1)) == 0 && data <= kMaxAttributeListBytes &&
         data <= allocated && data % 8 == 0 && initialized == data && data != 0;
}

}  // namespace

NTSTATUS ApplyUpdateSequence(VolumeControlBlock* volume, PUCHAR record, ULONG size, ULONG bound) {
  const ULONG sectors = size / volume->SectorSize;
  const ULONG array = Get16(record + kRecUsaOffset);
  if (sectors == 0 || Get16(record + kRecUsaCount) != sectors + 1) return STATUS_FILE_CORRUPT_ERROR;
  if (array + 2 * (sectors + 1) >= size || array + 2 * (sectors + 1) > bound) return STATUS_FILE_CORRUPT_ERROR;
  const USHORT sequence = Get16(record + array);
  for (ULONG i = 1; i <= sectors; ++i) {
    PUCHAR tail = record + i * volume->SectorSize - 2;
    if (Get16(tail) != sequence) return STATUS_FILE_CORRUPT_ERROR;
    Put16(tail, Get16(record + array + 2 * i));
    Put16(record + array + 2 * i, sequence);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CheckRecordHeader(VolumeControlBlock* volume, const UCHAR* record) {
  const ULONG in_use = Get32(record + kRecBytesInUse);
  const ULONG first = Get16(record + kRecFirstAttribute);
  if (std::memcmp(record, kFileSignature, 4) != 0 || Get32(record + kRecBytesAllocated) != volume->FileRecordSize ||
      in_use % 8 != 0 || in_use > volume->FileRecordSize || first % 8 != 0 || first > volume->FileRecordSize - 8)
    return STATUS_FILE_CORRUPT_ERROR;
  return STATUS_SUCCESS;
}

bool IsAttributeHeaderValid(VolumeControlBlock* volume, const UCHAR* record, const UCHAR* attribute) {
  const ULONG size = volume->FileRecordSize;
  const ULONGLONG offset = static_cast<ULONGLONG>(attribute - record);
  if (offset % 8 != 0 || offset + 24 >= size) return false;
  const LONG length = static_cast<LONG>(Get32(attribute + kAttrLength));
  if (length < 24 || length % 8 != 0 || offset + static_cast<ULONG>(length) >= size) return false;
  ULONG minimum;
  ULONG value_offset;
  ULONG value_length;
  if (attribute[kAttrNonResident] == 0) {
    minimum = kResidentMinimum;
    value_offset = Get16(attribute + kAttrValueOffset);
    value_length = Get32(attribute + kAttrValueLength);
  } else if (attribute[kAttrNonResident] == 1) {
    minimum = kNonResidentMinimum;
    value_offset = Get16(attribute + kAttrPairsOffset);
    value_length = 0;
  } else {
    return false;
  }
  if (offset + minimum >= size || value_offset < minimum || static_cast<LONG>(value_length) < 0 ||
      static_cast<ULONGLONG>(value_offset) + value_length > static_cast<ULONG>(length))
    return false;
  // The name must lie inside the attribute too: the walk compares it.
  const ULONG name_length = attribute[kAttrNameLength];
  if (name_length &&
      static_cast<ULONG>(Get16(attribute + kAttrNameOffset)) + 2 * name_length > static_cast<ULONG>(length))
    return false;
  switch (Get32(attribute + kAttrType)) {
    case kTypeStandardInformation:
      return ValueAtLeast(attribute, 40);
    case kTypeAttributeList:
      return IsAttributeListHeaderValid(volume, attribute);
    case kTypeFileName:
      return ValueAtLeast(attribute, 68) && value_length >= 66 + 2u * attribute[value_offset + 64];
    case kTypeVolumeInformation:
      return ValueAtLeast(attribute, 12);
    default:
      return true;
  }
}

NTSTATUS CheckAttributeSequence(VolumeControlBlock* volume, const UCHAR* record) {
  const ULONG in_use = Get32(record + kRecBytesInUse);
  ULONG previous = 0;
  ULONG at = Get16(record + kRecFirstAttribute);
  // Each attribute is at least 24 bytes and lies inside the record, so the
  // loop ends.
  while (at < in_use && at + 4 <= volume->FileRecordSize && Get32(record + at) != kAttrEnd) {
    const UCHAR* attribute = record + at;
    if (!IsAttributeHeaderValid(volume, record, attribute)) return STATUS_FILE_CORRUPT_ERROR;
    const ULONG type = Get32(attribute + kAttrType);
    if (type < previous) return STATUS_FILE_CORRUPT_ERROR;
    previous = type;
    at += Get32(attribute + kAttrLength);
  }
  // The end marker, filled up to the next multiple of 8, ends the used part.
  if (at + 4 > volume->FileRecordSize || Get32(record + at) != kAttrEnd || ((at + 11) & ~7u) != in_use)
    return STATUS_FILE_CORRUPT_ERROR;
  return STATUS_SUCCESS;
}

void ForgetRecordsOnSectors(VolumeControlBlock* volume, ULONGLONG first_sector, ULONGLONG count) {
  // The kept attribute list does not say where its clusters lie; any write
  // may have been to them.
  volume->ListCache.Record = kNoListRecord;
  RecordCache& cache = volume->Cache;
  const ULONGLONG end = first_sector + count < first_sector ? ~0ull : first_sector + count;
  for (ULONG i = 0; i < cache.NextFreeSlot;) {
    if (RecordLiesOn(volume, cache.Slots[i].Record, first_sector, end))
      DropSlot(cache, i);
    else
      ++i;
  }
}

void ForgetCachedRecords(VolumeControlBlock* volume) {
  volume->ListCache.Record = kNoListRecord;
  volume->Cache.NextFreeSlot = 0;
}

void CacheFileRecord(VolumeControlBlock* volume, ULONG record_number, const UCHAR* record) {
  RecordCache& cache = volume->Cache;
  if (!cache.Block) return;
  if (FindSlot(volume, record_number)) return;
  RecordCache::Slot* slot;
  if (cache.NextFreeSlot < RecordCacheSlots) {
    slot = &cache.Slots[cache.NextFreeSlot++];
  } else {
    slot = &cache.Slots[0];
    for (ULONG i = 1; i < RecordCacheSlots; ++i)
      if (cache.Slots[i].LastUse < slot->LastUse) slot = &cache.Slots[i];
  }
  slot->Record = record_number;
  Touch(volume, slot);
  if (slot->Buffer != record) std::memcpy(slot->Buffer, record, volume->FileRecordSize);
}

NTSTATUS ReadFileRecord(VolumeControlBlock* volume, ULONG record_number, bool base_only, PUCHAR* buffer) {
  if (record_number >= volume->MftRecordCount) return STATUS_NO_SUCH_FILE;
  if (RecordCache::Slot* slot = FindSlot(volume, record_number)) {
    Touch(volume, slot);
    if (slot->Buffer) {
      if (base_only && Get64(slot->Buffer + kRecBaseRecord) != 0) return STATUS_NO_SUCH_FILE;
      *buffer = slot->Buffer;
      volume->Scratch.LastReadRecord = record_number;
      volume->Scratch.LastReadBuffer = slot->Buffer;
      return STATUS_SUCCESS;
    }
  }
  PUCHAR record = *buffer;
  if (!record) return STATUS_INVALID_PARAMETER;
  // A pointer handed out by an earlier hit names a cache slot: reading
  // another record into it would leave that slot holding the wrong record.
  const PUCHAR block = volume->Cache.Block;
  if (block && record >= block && record < block + static_cast<SIZE_T>(RecordCacheSlots) * volume->FileRecordSize)
    return STATUS_INVALID_PARAMETER;
  if (NTSTATUS status = ReadRecordBytes(volume, record_number, record); !NT_SUCCESS(status)) return status;
  if (!(Get16(record + kRecFlags) & kRecFlagInUse) || (base_only && Get64(record + kRecBaseRecord) != 0))
    return STATUS_NO_SUCH_FILE;
  const NTSTATUS status =
      ApplyUpdateSequence(volume, record, volume->FileRecordSize, Get16(record + kRecFirstAttribute));
  if (!NT_SUCCESS(status)) return status;
  CacheFileRecord(volume, record_number, record);
  volume->Scratch.LastReadRecord = record_number;
  volume->Scratch.LastReadBuffer = record;
  return STATUS_SUCCESS;
}

NTSTATUS WriteFileRecord(VolumeControlBlock* volume, ULONG record_number, const UCHAR* record) {
  const ULONG size = volume->FileRecordSize;
  auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kPoolTag));
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(copy, record, size);
  const ULONG sectors = size >> volume->SectorShift;
  const ULONG array = Get16(copy + kRecUsaOffset);
  NTSTATUS status = STATUS_SUCCESS;
  if (array + 2 * (sectors + 1) >= size) status = STATUS_FILE_CORRUPT_ERROR;
  const USHORT sequence = NT_SUCCESS(status) ? Get16(copy + array) : 0;
  for (ULONG i = 1; NT_SUCCESS(status) && i <= sectors; ++i) {
    // Every entry holds the sequence number after the record was read.
    if (Get16(copy + array + 2 * i) != sequence) {
      status = STATUS_FILE_CORRUPT_ERROR;
      break;
    }
    PUCHAR tail = copy + i * volume->SectorSize - 2;
    Put16(copy + array + 2 * i, Get16(tail));
    Put16(tail, sequence);
  }
  if (NT_SUCCESS(status)) {
    const ULONGLONG first = static_cast<ULONGLONG>(record_number) * sectors;
    status = WriteThroughRunMap(volume, &volume->MftRunMap, first, sectors, copy);
    if (NT_SUCCESS(status) && record_number < volume->MftMirrBytes / size)
      status = WriteThroughRunMap(volume, &volume->MftMirrRunMap, first, sectors, copy);
  }
  ExFreePoolWithTag(copy, kPoolTag);
  if (!NT_SUCCESS(status)) return status;
  if (RecordCache::Slot* slot = FindSlot(volume, record_number); slot && slot->Buffer) {
    Touch(volume, slot);
    if (slot->Buffer != record) std::memcpy(slot->Buffer, record, size);
  } else {
    CacheFileRecord(volume, record_number, record);
  }
  return STATUS_SUCCESS;
}

NTSTATUS WriteVolumeBitmapRange(VolumeControlBlock* volume, ULONGLONG first, ULONGLONG count) {
  if (count == 0 || first > volume->TotalClusters || count > volume->TotalClusters - first)
    return STATUS_INVALID_PARAMETER;
  const ULONGLONG bits_per_sector = 8ull * volume->SectorSize;
  const ULONGLONG first_sector = first / bits_per_sector;
  const ULONGLONG last_sector = (first + count - 1) / bits_per_sector;
  const ULONGLONG bytes = (last_sector - first_sector + 1) * volume->SectorSize;
  if (first_sector * volume->SectorSize + bytes > volume->VolumeBitmapBytes) return STATUS_INVALID_PARAMETER;
  const ULONGLONG bitmap_sectors = (volume->TotalClusters + bits_per_sector - 1) / bits_per_sector;
  if (volume->TotalClusters % 32 != 0 && last_sector == bitmap_sectors - 1) {
    // The last word's bits past the volume's end are kept as they were read.
    const ULONGLONG word = volume->TotalClusters / 32;
    const ULONG inside = static_cast<ULONG>(volume->TotalClusters % 32);
    const ULONG mask = (1u << inside) - 1;
    ULONG& last = volume->VolumeBitmap.Buffer[word];
    last = (last & mask) | (volume->BitmapTailBits & ~mask);
  }
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(bytes), kPoolTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, reinterpret_cast<const UCHAR*>(volume->VolumeBitmap.Buffer) + first_sector * volume->SectorSize,
              static_cast<std::size_t>(bytes));
  const NTSTATUS status = WriteThroughRunMap(volume, &volume->BitmapRunMap, first_sector,
                                             static_cast<ULONG>(last_sector - first_sector + 1), buffer);
  ExFreePoolWithTag(buffer, kPoolTag);
  return status;
}

NTSTATUS AdvanceValidDataLength(VolumeControlBlock* volume, ULONG record_number, ULONG bytes) {
  if (!volume->BootLogRecord) {
    volume->BootLogRecord = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, volume->FileRecordSize, kPoolTag));
    if (!volume->BootLogRecord) return STATUS_INSUFFICIENT_RESOURCES;
  }
  PUCHAR record = volume->BootLogRecord;
  if (NTSTATUS status = ReadFileRecord(volume, record_number, true, &record); !NT_SUCCESS(status)) return status;
  // A hit hands out the cache's own copy; the change is made in the private
  // buffer, so that a record that is not written (its end reached, a failed
  // write) is never what the cache answers next.
  if (record != volume->BootLogRecord) {
    std::memcpy(volume->BootLogRecord, record, volume->FileRecordSize);
    record = volume->BootLogRecord;
  }
  const ULONG in_use = Get32(record + kRecBytesInUse);
  if (std::memcmp(record, kFileSignature, 4) != 0 || Get32(record + kRecBytesAllocated) != volume->FileRecordSize ||
      in_use > volume->FileRecordSize || Get16(record + kRecFirstAttribute) >= volume->FileRecordSize / 2)
    return STATUS_FILE_CORRUPT_ERROR;
  if (!(Get16(record + kRecFlags) & kRecFlagInUse)) return STATUS_NO_SUCH_FILE;
  for (ULONG at = Get16(record + kRecFirstAttribute); at + 4 <= in_use && Get32(record + at) != kAttrEnd;) {
    PUCHAR attribute = record + at;
    if (!IsAttributeHeaderValid(volume, record, attribute)) return STATUS_FILE_CORRUPT_ERROR;
    if (Get32(attribute) == kTypeData && attribute[kAttrNameLength] == 0 &&
        (attribute[kAttrNonResident] == 0 || Get64(attribute + kAttrLowestVcn) == 0)) {
      if (attribute[kAttrNonResident] == 0) return STATUS_NO_SUCH_FILE;  // resident data has no separate valid length
      const ULONGLONG data = Get64(attribute + kAttrDataSize);
      const ULONGLONG grown = Get64(attribute + kAttrInitializedSize) + bytes;
      if (grown > data) {
        Put64(attribute + kAttrInitializedSize, data);
        DriverState.BootLogOffset = static_cast<ULONG>(data);
        return STATUS_END_OF_FILE;
      }
      Put64(attribute + kAttrInitializedSize, grown);
      DriverState.BootLogOffset = static_cast<ULONG>(grown);
      return WriteFileRecord(volume, record_number, record);
    }
    at += Get32(attribute + kAttrLength);
  }
  return STATUS_NO_SUCH_FILE;
}

NTSTATUS PrepareVolumeMetadata(VolumeControlBlock* volume) {
  FsRtlInitializeMcb(&volume->MftRunMap, PagedPool);
  FsRtlInitializeMcb(&volume->MftMirrRunMap, PagedPool);
  FsRtlInitializeMcb(&volume->BitmapRunMap, PagedPool);
  volume->ScratchRecord = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, volume->FileRecordSize, kPoolTag));
  volume->Cache = {};
  volume->Cache.Block = static_cast<PUCHAR>(
      ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(RecordCacheSlots) * volume->FileRecordSize, kPoolTag));
  if (!volume->ScratchRecord || !volume->Cache.Block) {
    ReleaseVolumeMetadata(volume);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (ULONG i = 0; i < RecordCacheSlots; ++i)
    volume->Cache.Slots[i].Buffer = volume->Cache.Block + i * volume->FileRecordSize;
  return STATUS_SUCCESS;
}

void ReleaseVolumeMetadata(VolumeControlBlock* volume) {
  FsRtlUninitializeMcb(&volume->MftRunMap);
  FsRtlUninitializeMcb(&volume->MftMirrRunMap);
  FsRtlUninitializeMcb(&volume->BitmapRunMap);
  for (PUCHAR* block :
       {&volume->ScratchRecord, &volume->Cache.Block, &volume->ListCache.Buffer, &volume->BootLogRecord})
    if (*block) {
      ExFreePoolWithTag(*block, kPoolTag);
      *block = nullptr;
    }
  volume->Cache = {};
  volume->ListCache = {};
  if (volume->ShadowStoreRecords) ExFreePoolWithTag(volume->ShadowStoreRecords, kPoolTag);
  volume->ShadowStoreRecords = nullptr;
  volume->ShadowStoreCount = 0;
  FreeVerifiedRecordMap(volume);
}

}  // namespace trevfs
