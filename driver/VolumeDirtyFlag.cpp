// The volume-dirty flag: bit 0 of the flags word of $VOLUME_INFORMATION in
// record 3. A checker that finds it set examines the whole volume, so the
// driver sets it before it changes metadata in several places and clears
// it once all of them agree again. The record is rewritten through the
// MFT's run map (and then the mirror's), so the flag follows the MFT when a
// move has relocated it.
#include "VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr ULONG kVolumeRecord = 3;
inline constexpr ULONG kVolumeFlagsAt = 10;  // in the $VOLUME_INFORMATION value
inline constexpr USHORT kVolumeIsDirty = 0x1;

NTSTATUS SetDirtyBit(VolumeControlBlock* volume, bool dirty) {
  const ULONG size = volume->FileRecordSize;
  auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kPoolTag));
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  // A private copy: a failed write must not leave a changed record in the
  // cache.
  PUCHAR record = copy;
  NTSTATUS status = ReadFileRecord(volume, kVolumeRecord, true, &record);
  if (NT_SUCCESS(status) && record != copy) std::memcpy(copy, record, size);
  if (NT_SUCCESS(status)) status = CheckRecordHeader(volume, copy);
  PUCHAR flags = nullptr;
  if (NT_SUCCESS(status)) {
    const ULONG in_use = Get32(copy + kRecordBytesInUse);
    for (ULONG at = Get16(copy + kRecordFirstAttribute); at + 4 <= in_use && Get32(copy + at) != EndMarkerType;) {
      PUCHAR attribute = copy + at;
      if (!IsAttributeHeaderValid(volume, copy, attribute)) break;
      if (Get32(attribute) == VolumeInformationType && attribute[kAttrForm] == 0) {
        flags = attribute + Get16(attribute + kAttrValueOffset) + kVolumeFlagsAt;
        break;
      }
      at += Get32(attribute + kAttrLength);
    }
    if (!flags) status = STATUS_FILE_CORRUPT_ERROR;
  }
  if (NT_SUCCESS(status)) {
    const USHORT old_flags = Get16(flags);
    const USHORT new_flags = dirty ? (old_flags | kVolumeIsDirty) : (old_flags & ~kVolumeIsDirty);
    if (new_flags != old_flags) {
      Put16(flags, new_flags);
      status = WriteFileRecord(volume, kVolumeRecord, copy);
    }
  }
  ExFreePoolWithTag(copy, kPoolTag);
  return status;
}

}  // namespace

NTSTATUS MarkVolumeDirty(VolumeControlBlock* volume) { return SetDirtyBit(volume, true); }

NTSTATUS ClearVolumeDirty(VolumeControlBlock* volume) { return SetDirtyBit(volume, false); }

}  // namespace trevfs
