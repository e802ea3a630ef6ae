// The mount of a volume under the driver's own file system: which volumes
// it takes (the boot volume once during a boot-time pass, and a volume the
// engine asked for), the trust checks an NTFS volume must pass before its
// volume device is published, the volume control block, the state block in
// the slack of MFT record 1, the volume's dirty flag and the boot log file.
//
// Every check reads; the only writes of a mount (the state block of a boot
// mount) come after all checks passed, inside a dirty bracket, so that a
// refused volume is left exactly as it was and a stop between two writes
// leaves at worst a volume that the disk checker will look at.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

constexpr LONGLONG kMountWindow = 20000000;  // two seconds in 100 ns units
// One two-byte entry for each of the 65536 UTF-16 code units.
constexpr ULONG kUpcaseBytes = 131072;
// Two restart pages of the smallest size CheckLogFileClean accepts, 2 * 4096 bytes.
constexpr ULONG kLogReadBytes = 8192;
constexpr ULONG kLogMaxPage = 65536;
constexpr ULONG kStateBlockCreated = 10;
constexpr USHORT kVolumeDirty = 0x1;
constexpr USHORT kVolumeChkdskScheduled = 0x4000;
constexpr ULONG kVolumeNameType = 0x60;
// The room for a label in a volume parameter block: 32 characters of two bytes.
// FindVolumeInformation cuts longer names to it.
constexpr ULONG kMaxLabelBytes = 64;

// Clears the caller's pointer as well, so null is accepted and freeing the same field a second
// time does nothing.
void FreePool(PVOID* block) {
  if (*block) ExFreePoolWithTag(*block, kPoolTag);
  *block = nullptr;
}
// A T** does not convert to PVOID*, so the pointer passes through a local copy and the caller's
// own pointer is cleared separately.
template <typename T>
void FreePoolAs(T** block) {
  PVOID raw = *block;
  FreePool(&raw);
  *block = nullptr;
}

// Turns a boot sector size byte into bytes. With 4096-byte clusters, 0x01 gives 4096, while 0xF6
// is -10 and gives 1 << 10 = 1024 whatever the cluster size. A byte below -31 gives 0, because the
// shift would not fit 32 bits; the size check in CreateVolumeControlBlock refuses such a record
// size.
ULONG SignedSize(UCHAR value, ULONG cluster_size) {
  const auto count = static_cast<signed char>(value);
  if (count > 0) return static_cast<ULONG>(count) * cluster_size;
  if (count < -31) return 0;
  return 1u << -count;
}

// Reads a record (base only) into the scratch buffer and walks it with the
// query, as record `number` of a fresh request.
NTSTATUS WalkRecord(VolumeControlBlock* volume, ULONG number, AttributeQuery* query, ULONG wanted_type = 0) {
  // The scratch state belongs to the volume and is shared by all walks, so what an earlier walk
  // left there must go before the record number and wanted type are set.
  volume->Scratch = {};
  volume->Scratch.CurrentRecord = number;
  volume->Scratch.WantedType = wanted_type;
  PUCHAR record = volume->ScratchRecord;
  // The record pointer is passed by address, and the walk uses whatever it points to afterwards.
  if (NTSTATUS status = ReadFileRecord(volume, number, true, &record); !NT_SUCCESS(status)) return status;
  return WalkAttributes(volume, record, query, nullptr, nullptr, nullptr, nullptr);
}

// Writes one sector of the MFT's data at `offset` to the MFT (when
// `to_mft`) or its mirror.
NTSTATUS WriteMftSector(VolumeControlBlock* volume, bool to_mft, ULONG offset, PUCHAR sector) {
  // One offset serves both copies because the mirror repeats the MFT's first records. It is simply
  // added to the start of the copy, so it must lie inside the mirrored bytes; CheckMftAndMirror
  // has made sure that these are contiguous in both places.
  const ULONGLONG lcn = to_mft ? volume->MftLcn : volume->MftMirrLcn;
  // With 4096-byte clusters, cluster 786432 and offset 1536 give byte 3221227008, which is sector
  // 6291459 of 512 bytes.
  const ULONGLONG byte = (lcn << volume->ClusterShift) + offset;
  return WriteVolumeSectors(volume, byte >> volume->SectorShift, 1, sector);
}

bool IsFirstNtfsPage(const UCHAR* page) { return std::memcmp(page, "RSTR", 4) == 0; }

bool AllBytesAre(const UCHAR* bytes, ULONG length, UCHAR value) {
  for (ULONG i = 0; i < length; ++i)
    if (bytes[i] != value) return false;
  return true;
}

// ---- The mount, step by step ----------------------------------------------------------

struct MountState {
  PIRP irp;
  PIO_STACK_LOCATION location;
  PVPB vpb;
  // The device whose flags and identity decide whether the volume is taken.
  PDEVICE_OBJECT real;
  // The device that all reads, writes and control codes of the mount are sent to.
  PDEVICE_OBJECT target;
  bool boot_volume;
  LONGLONG partition_offset;
  LONGLONG partition_length;
  UCHAR boot_sector[512];
  // Belongs to this state until FinishMount publishes it; before that AbandonMount deletes it.
  PDEVICE_OBJECT device;
  // Lies in the extension of device, so it ends with it. Null while there is no complete control
  // block to tear down.
  VolumeControlBlock* volume;
  // The state block already carried this pass's time stamp and the state kStateDiskCheckDue.
  bool state_four_seen;
  bool state_block_write;  // the state block must be written (boot volume)
  // The mount is to fail, but only after the state block has recorded that the disk check is due.
  bool refuse_after_state_write;
  bool flags_word_read;   // the volume's flags word is in VolumeFlagsSector, dirty bit clear
  PUCHAR mirror_compare;  // twice MftMirrBytes
  // Distance of the volume information value from the start of record 3.
  ULONG volume_information_offset;
};

// Steps 1 to 5: is this a volume the driver takes?
NTSTATUS DecideToTake(MountState* m) {
  // The I/O manager may already have marked the boot partition; the comparison further down serves
  // the case where it has not.
  if (m->real->Flags & DO_SYSTEM_BOOT_PARTITION) m->boot_volume = true;
  if (NTSTATUS status = QueryPartitionExtent(m->target, &m->partition_offset, &m->partition_length);
      !NT_SUCCESS(status))
    return STATUS_UNRECOGNIZED_VOLUME;
  // While the boot pass is armed and the device carries no mark, the boot volume is known by its
  // disk signature together with its partition offset. The signature alone would match every
  // partition of that disk.
  if (!m->boot_volume && StateFlagsSet(BootStart) && StateFlagsSet(BootMountArmed) && !StateFlagsSet(ReinitDone)) {
    BOOTDISK_INFORMATION boot{};
    ULONG signature = 0;
    if (NT_SUCCESS(GetBootDiskInformation(&boot, sizeof boot)) &&
        NT_SUCCESS(QueryDiskSignature(m->target, &signature)) && signature == boot.BootDeviceSignature &&
        m->partition_offset == boot.BootPartitionOffset)
      m->boot_volume = true;
  }
  if (!m->boot_volume) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // Both times are in 100 ns units. A request counts when it is at most 20000000 units old and
    // does not lie in the future.
    const LONGLONG asked = DriverState.MountRequestTime;
    const bool same_device = DriverState.MountRequestDevice == m->real;
    // A requested mount must match in thread, time and device. The I/O manager sends the mount in
    // the context of the thread whose open caused it, so the thread tells the requester's open
    // from others.
    if (DriverState.MountRequestThread == PsGetCurrentThread() && asked >= now.QuadPart - kMountWindow &&
        asked <= now.QuadPart && same_device) {
      // Even the requester gets the volume only through an open for which the I/O manager allows a
      // raw mount.
      if (!(m->location->Flags & SL_ALLOW_RAW_MOUNT)) return STATUS_OBJECT_NAME_INVALID;
      return STATUS_SUCCESS;
    }
    // Another thread inside the requester's window would take the volume
    // from under it: fail its open rather than let NTFS mount it.
    if (same_device && asked > now.QuadPart - kMountWindow && asked < now.QuadPart) return STATUS_OBJECT_NAME_INVALID;
    // Nobody asked for this volume lately, so other file systems may try it.
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  // A boot volume is taken only in an armed boot pass and only once.
  if (!StateFlagsSet(BootStart) || !StateFlagsSet(BootMountArmed) || StateFlagsSet(BootVolumeMounted))
    return STATUS_UNRECOGNIZED_VOLUME;
  // Set before any of the later checks, and AbandonMount does not take it back, so a boot volume
  // refused further on is not tried again while the flag stands.
  SetStateFlags(BootVolumeMounted);
  return STATUS_SUCCESS;
}

// Steps 6 to 8: a 512-byte-sector NTFS volume of fewer than 2^32 - 1
// clusters gets its volume device and control block.
NTSTATUS CreateVolume(MountState* m) {
  // The mount works with this size as a constant from here on: a 512-byte boot sector buffer and a
  // sector shift of 9.
  if (m->real->SectorSize != 512 || m->target->SectorSize != 512) return STATUS_UNRECOGNIZED_VOLUME;
  PVOID sector = nullptr;
  // Given a null pointer, ReadSectors allocates the buffer itself and frees it again when the read
  // fails. Only a successful read leaves something to free here.
  if (!NT_SUCCESS(ReadSectors(m->target, 0, 1, &sector, 9))) return STATUS_UNRECOGNIZED_VOLUME;
  std::memcpy(m->boot_sector, sector, 512);
  ExFreePoolWithTag(sector, kPoolTag);
  const ULONGLONG partition_sectors = static_cast<ULONGLONG>(m->partition_length) >> 9;
  if (!IsNtfsBootSector(m->boot_sector, partition_sectors, 512)) return STATUS_UNRECOGNIZED_VOLUME;
  const ULONGLONG total_sectors = Get64(m->boot_sector + 0x28);
  // Cluster counts go into 32-bit fields such as the size of the allocation bitmap. With 8 sectors
  // to a cluster, 34359738360 sectors make exactly 0xFFFFFFFF clusters and are refused.
  if (m->boot_sector[0x0D] == 0 || total_sectors / m->boot_sector[0x0D] >= 0xFFFFFFFFull)
    return STATUS_UNRECOGNIZED_VOLUME;

  // The control block is the device's extension. IoCreateDevice leaves DO_DEVICE_INITIALIZING set,
  // which keeps opens away until FinishMount clears it.
  NTSTATUS status = IoCreateDevice(DriverState.DriverObject, kVolumeControlBlockSize, nullptr,
                                   FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &m->device);
  if (!NT_SUCCESS(status)) return status;
  PDEVICE_OBJECT device = m->device;
  // Alignment requirements are masks of low bits, so the larger value is the stricter one and
  // satisfies both devices.
  device->AlignmentRequirement = std::max(device->AlignmentRequirement, m->target->AlignmentRequirement);
  device->SectorSize = m->target->SectorSize;
  // One stack location more than the target needs, for this device's own level above it.
  device->StackSize = static_cast<CCHAR>(m->target->StackSize + 1);
  device->Flags |= DO_DIRECT_IO;
  m->volume = static_cast<VolumeControlBlock*>(device->DeviceExtension);
  // Building the control block may raise; the exception becomes a status here so that the device
  // is still deleted on the way out.
  try {
    status = CreateVolumeControlBlock(m->volume, m->target, m->vpb, 9, m->boot_sector);
  } catch (const NtStatusException& exception) {
    status = ExceptionFilter(exception, false);
  }
  if (!NT_SUCCESS(status)) {
    // A failed control block is not in the volume list and its locks are deleted or were never set
    // up. AbandonMount must therefore delete only the device and not pass the block to
    // DeleteVolumeControlBlock.
    m->volume = nullptr;
    return status;
  }
  // Set only now, because CreateVolumeControlBlock begins by zeroing the whole block.
  m->volume->VolumeDevice = device;
  m->volume->PartitionBytes = static_cast<ULONGLONG>(m->partition_length);
  if (m->boot_volume) m->volume->VolumeFlags |= VolumeFlag::MountedAtBoot;
  return STATUS_SUCCESS;
}

// Step 9: the backup boot sector in the partition's last sector.
void NoteBackupBootSector(MountState* m) {
  // Nothing in this step can refuse the mount: if the copy is absent, unreadable or not a boot
  // sector, BackupBootSector keeps its zero.
  VolumeControlBlock* volume = m->volume;
  const ULONGLONG partition_sectors = volume->PartitionBytes >> volume->SectorShift;
  const ULONGLONG total = Get64(m->boot_sector + 0x28);
  // NTFS does not count the backup's sector in its own total. A partition of 2048000 sectors
  // usually holds a volume of 2047999, with the copy in sector 2047999. If the partition is no
  // longer than the volume, there is no such place to look at.
  if (partition_sectors <= total) return;
  PVOID sector = nullptr;
  if (!NT_SUCCESS(ReadSectors(volume->TargetDevice, partition_sectors - 1, 1, &sector, volume->SectorShift))) return;
  if (IsNtfsBootSector(static_cast<const UCHAR*>(sector), partition_sectors, volume->SectorSize))
    volume->BackupBootSector = partition_sectors - 1;
  ExFreePoolWithTag(sector, kPoolTag);
}

// Steps 10 to 14: the MFT's and the mirror's runs, and the mirror equal to
// the MFT's first records.
NTSTATUS CheckMftAndMirror(MountState* m) {
  VolumeControlBlock* volume = m->volume;
  const ULONGLONG record_size = volume->FileRecordSize;
  // Provisional limits for reading record 0, whose data attribute holds the real ones. They come
  // from the size of the partition: 1 GiB with 1024-byte records allows 1048576 records. Beyond
  // 32-bit record numbers the count is capped.
  if (volume->PartitionBytes < record_size << 32) {
    volume->MftDataBytes = volume->PartitionBytes;
    volume->MftRecordCount = static_cast<ULONG>(volume->PartitionBytes / record_size);
  } else {
    volume->MftRecordCount = 0xFFFFFFFF;
    volume->MftDataBytes = record_size * 0xFFFFFFFFull;
  }
  AttributeQuery mft{};
  // The walk enters the runs it finds into this map, which later reads of MFT records go through.
  mft.WindowMap = &volume->MftRunMap;
  if (!NT_SUCCESS(WalkRecord(volume, 0, &mft))) return STATUS_UNRECOGNIZED_VOLUME;
  // The initialized size is used, not the allocated one, because space behind it holds no written
  // records yet.
  volume->MftDataBytes = mft.InitializedSize;
  if (mft.InitializedSize / record_size > 0xFFFFFFFFull) return STATUS_UNRECOGNIZED_VOLUME;
  volume->MftRecordCount = static_cast<ULONG>(mft.InitializedSize / record_size);
  volume->VolumeData.MftValidDataLength.QuadPart = static_cast<LONGLONG>(mft.InitializedSize);

  AttributeQuery mirror{};
  mirror.WindowMap = &volume->MftMirrRunMap;
  if (!NT_SUCCESS(WalkRecord(volume, 1, &mirror))) return STATUS_UNRECOGNIZED_VOLUME;
  // The mount writes into records 1 and 3 of both copies, so the mirror must hold at least records
  // 0 to 3. With 1024-byte records that is 4096 bytes.
  if (mirror.InitializedSize > 0xFFFFFFFFull || mirror.InitializedSize < 4 * record_size)
    return STATUS_UNRECOGNIZED_VOLUME;
  volume->MftMirrBytes = static_cast<ULONG>(mirror.InitializedSize);

  VBN vbn = 0;
  LBN lbn = 0;
  ULONG count = 0;
  // The MFT's first run must start where the boot sector says and cover everything the mirror
  // repeats. WriteMftSector and the read of the flags sector find their place by addition alone
  // and would hit foreign clusters otherwise.
  if (!FsRtlGetNextMcbEntry(&volume->MftRunMap, 0, &vbn, &lbn, &count) || vbn != 0 || lbn != volume->MftLcn ||
      (static_cast<ULONGLONG>(count) << volume->ClusterShift) < volume->MftMirrBytes)
    return STATUS_UNRECOGNIZED_VOLUME;
  // The mirror must be one single run for the same reason.
  if (FsRtlNumberOfRunsInMcb(&volume->MftMirrRunMap) != 1 ||
      !FsRtlGetNextMcbEntry(&volume->MftMirrRunMap, 0, &vbn, &lbn, &count) || vbn != 0 || lbn != volume->MftMirrLcn)
    return STATUS_UNRECOGNIZED_VOLUME;
  if (volume->MftMirrBytes % volume->FileRecordSize != 0) return STATUS_UNRECOGNIZED_VOLUME;

  const ULONG bytes = volume->MftMirrBytes;
  // The first half takes the MFT's records, the second half the mirror's. MountVolume frees the
  // buffer on success and failure alike, so the steps never do.
  m->mirror_compare = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, 2 * static_cast<SIZE_T>(bytes), kPoolTag));
  if (!m->mirror_compare) return STATUS_UNRECOGNIZED_VOLUME;
  const ULONG sectors = bytes >> volume->SectorShift;
  PVOID first = m->mirror_compare;
  PVOID second = m->mirror_compare + bytes;
  // The pointers are not null, so ReadSectors fills the two halves in place and allocates nothing.
  if (!NT_SUCCESS(ReadSectors(volume->TargetDevice, (volume->MftLcn << volume->ClusterShift) >> volume->SectorShift,
                              sectors, &first, volume->SectorShift)) ||
      !NT_SUCCESS(ReadSectors(volume->TargetDevice, (volume->MftMirrLcn << volume->ClusterShift) >> volume->SectorShift,
                              sectors, &second, volume->SectorShift)))
    return STATUS_UNRECOGNIZED_VOLUME;
  // Both copies are compared as they lie on disk, with the update sequence numbers still in the
  // sector ends.
  if (std::memcmp(m->mirror_compare, m->mirror_compare + bytes, bytes) != 0) return STATUS_UNRECOGNIZED_VOLUME;
  return STATUS_SUCCESS;
}

// Step 15: the state block's sector behind the bytes in use of record 1.
NTSTATUS LocateStateBlock(MountState* m) {
  VolumeControlBlock* volume = m->volume;
  // Record 1 is taken from the mirror's half, which has just been found equal to the MFT's.
  const PUCHAR record = m->mirror_compare + volume->MftMirrBytes + volume->FileRecordSize;
  const ULONG in_use = Get32(record + kRecBytesInUse);
  // Rounds up to the next sector. With 1024-byte records, 472 bytes in use become 512 and leave
  // the second sector free, so StateBlockOffset is 1024 + 512 = 1536. With 600 in use the result
  // is 1024, no sector is left and the volume is refused.
  const ULONG raised = (in_use + volume->SectorSize - 1) & ~(volume->SectorSize - 1);
  if (Get32(record + kRecBytesAllocated) != volume->FileRecordSize ||
      raised + volume->SectorSize > volume->FileRecordSize)
    return STATUS_UNRECOGNIZED_VOLUME;
  volume->StateBlockOffset = volume->FileRecordSize + raised;
  volume->StateBlockSector =
      static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, volume->SectorSize, kPoolTag));
  if (!volume->StateBlockSector) return STATUS_UNRECOGNIZED_VOLUME;
  // The whole sector is kept, since it is later written back whole: the bytes behind the state
  // block, including the update sequence number at its end, must return unchanged.
  std::memcpy(volume->StateBlockSector, m->mirror_compare + volume->StateBlockOffset, volume->SectorSize);
  return STATUS_SUCCESS;
}

// Step 16, the reading half: whether a boot mount may go on, and what the
// state block will say.
NTSTATUS DecideStateBlock(MountState* m) {
  // Only a boot mount uses the state block, so a requested mount leaves state_block_write false
  // and writes nothing to the volume.
  if (!m->boot_volume) return STATUS_SUCCESS;
  VolumeControlBlock* volume = m->volume;
  VolumeStateBlock* block = StateBlockOf(volume);
  if (IsStateBlockValid(volume)) {
    if (block->Timestamp == DriverState.BootMountTimestamp) {
      // This pass was started before: only a refusal for the disk check
      // lets it run again.
      if (block->State != kStateDiskCheckDue || !StateFlagsSet(AutochkCheckEntry)) return STATUS_UNRECOGNIZED_VOLUME;
      m->state_four_seen = true;
    }
    // Only the sector's image in memory changes here. It reaches the disk in WriteStateBlock,
    // which also renews the checksum.
    block->Timestamp = DriverState.BootMountTimestamp;
    block->State = kStatePassStarted;
  } else {
    // With no valid block in the slack, a new one is started in the image.
    CreateStateBlock(volume);
  }
  // From here on a refusal must still record the pass, which is why RunMountChecks switches to
  // RefuseStartedPass after this step.
  m->state_block_write = true;
  return STATUS_SUCCESS;
}

// Step 17: the allocation bitmap.
NTSTATUS LoadBitmap(MountState* m) {
  VolumeControlBlock* volume = m->volume;
  AttributeQuery query{};
  query.WindowMap = &volume->BitmapRunMap;
  query.DataBuffer = reinterpret_cast<PUCHAR>(volume->BitmapBuffer);
  query.DataCapacity = volume->VolumeBitmapBytes;
  NTSTATUS status = WalkRecord(volume, 6, &query);
  // The bitmap on disk may be longer than the buffer. An overflow is fine as long as the buffer
  // was filled to its end.
  if (status == STATUS_BUFFER_OVERFLOW && query.DataFilled == query.DataCapacity) status = STATUS_SUCCESS;
  // One bit for each cluster, rounded up to bytes: 100001 clusters need 12501 bytes.
  if (!NT_SUCCESS(status) || query.DataFilled < (volume->TotalClusters + 7) / 8) return STATUS_UNRECOGNIZED_VOLUME;
  // Keeps the last, only partly used word as it was read, including the bits behind the last
  // cluster.
  if (volume->TotalClusters % 32) volume->BitmapTailBits = volume->BitmapBuffer[volume->TotalClusters / 32];
  ULONGLONG clear = 0;
  // Whole words are counted first and the remaining bits one by one. For 100 clusters that is
  // three words and then bits 96 to 99; the bits from 100 on belong to no cluster and must not
  // count as free.
  for (ULONGLONG word = 0; word < volume->TotalClusters / 32; ++word)
    clear += 32 - static_cast<ULONG>(__builtin_popcount(volume->BitmapBuffer[word]));
  for (ULONGLONG bit = volume->TotalClusters & ~31ull; bit < volume->TotalClusters; ++bit)
    clear += !RtlCheckBit(&volume->VolumeBitmap, static_cast<ULONG>(bit));
  volume->VolumeData.FreeClusters.QuadPart = static_cast<LONGLONG>(clear);
  return STATUS_SUCCESS;
}

// Steps 18 to 20: version and dirty bit, the disk check of a boot volume,
// the sector of the flags word, the log file.
NTSTATUS CheckVolumeInformation(MountState* m) {
  VolumeControlBlock* volume = m->volume;
  volume->Scratch = {};
  volume->Scratch.CurrentRecord = 3;
  PUCHAR record = volume->ScratchRecord;
  // Read here and not through WalkRecord, because the position of the value inside the record is
  // needed below.
  if (!NT_SUCCESS(ReadFileRecord(volume, 3, true, &record))) return STATUS_UNRECOGNIZED_VOLUME;
  const UCHAR* value = nullptr;
  if (!NT_SUCCESS(FindVolumeInformation(volume, record, &value))) return STATUS_UNRECOGNIZED_VOLUME;
  // The value holds the major version at byte 8 and the flags at bytes 10 and 11;
  // FindVolumeInformation returns only values long enough for both.
  const UCHAR major = value[8];
  const USHORT flags = Get16(value + 10);
  // A dirty volume is refused, so its structures are not relied on before a disk check. It also
  // means that the dirty bit was clear before MarkVolumeDirty sets it.
  if ((major != 1 && major != 3) || (flags & kVolumeDirty)) return STATUS_UNRECOGNIZED_VOLUME;
  if (m->boot_volume && StateFlagsSet(AutochkCheckEntry)) {
    if (flags & kVolumeChkdskScheduled) {
      // Lets CheckLogFileClean accept a log with clients still in use.
      volume->VolumeFlags |= VolumeFlag::ChkdskExpected;
    } else {
      // The disk check is due but not marked on the volume: note that in
      // the state block (once) and leave the volume to NTFS.
      if (m->state_four_seen) return STATUS_UNRECOGNIZED_VOLUME;
      // Only the image changes here; RunMountChecks sees refuse_after_state_write and has it
      // written before it refuses.
      StateBlockOf(volume)->State = kStateDiskCheckDue;
      m->refuse_after_state_write = true;
    }
  }
  m->volume_information_offset = static_cast<ULONG>(value - record);
  // With 1024-byte records and the value at byte 424 of record 3, this is 3072 + 424 + 10 = 3506.
  // The flags sector then starts at 3072 and the word lies 434 bytes into it.
  volume->VolumeFlagsOffset = 3 * volume->FileRecordSize + m->volume_information_offset + 10;
  volume->VolumeFlagsSector =
      static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, volume->SectorSize, kPoolTag));
  if (!volume->VolumeFlagsSector) return STATUS_UNRECOGNIZED_VOLUME;
  const ULONG sector_offset = volume->VolumeFlagsOffset & ~(volume->SectorSize - 1);
  PVOID sector = volume->VolumeFlagsSector;
  // The first MFT run is contiguous from MftLcn (checked above).
  if (!NT_SUCCESS(ReadSectors(volume->TargetDevice,
                              ((volume->MftLcn << volume->ClusterShift) + sector_offset) >> volume->SectorShift, 1,
                              &sector, volume->SectorShift)))
    return STATUS_UNRECOGNIZED_VOLUME;
  // Points into the sector buffer, so changing the word through it prepares the very sector that
  // is written back.
  volume->VolumeFlagsWord = volume->VolumeFlagsSector + (volume->VolumeFlagsOffset - sector_offset);
  // The word must be the one read through the record (not a sector's
  // update-sequence place, which holds something else on disk).
  if ((volume->VolumeFlagsOffset & (volume->SectorSize - 1)) >= volume->SectorSize - 2 ||
      Get16(volume->VolumeFlagsWord) != flags)
    return STATUS_UNRECOGNIZED_VOLUME;
  // Set before the log file is checked, so that a refusal by the log still writes the state block
  // inside the dirty bracket.
  m->flags_word_read = true;
  // The volume will be refused anyway, so the log no longer matters.
  if (m->refuse_after_state_write) return STATUS_SUCCESS;
  return NT_SUCCESS(CheckLogFileClean(volume)) ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME;
}

// Step 21: the upcase table.
NTSTATUS LoadUpcaseTable(MountState* m) {
  VolumeControlBlock* volume = m->volume;
  auto* table = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, kUpcaseBytes, kPoolTag));
  if (!table) return STATUS_UNRECOGNIZED_VOLUME;
  // Handed to the control block at once: DeleteVolumeControlBlock frees it, so the failing returns
  // below need no cleanup.
  volume->UpcaseCopy = table;
  AttributeQuery query{};
  query.DataBuffer = table;
  query.DataCapacity = kUpcaseBytes;
  volume->Scratch = {};
  // Record 10 is the upcase file, and its unnamed data is the table.
  volume->Scratch.CurrentRecord = 10;
  volume->Scratch.WantedType = kTypeData;
  volume->Scratch.WantedOrdinal = 0;
  PUCHAR record = volume->ScratchRecord;
  if (!NT_SUCCESS(ReadFileRecord(volume, 10, true, &record))) return STATUS_UNRECOGNIZED_VOLUME;
  NTSTATUS status = WalkAttributes(volume, record, &query, nullptr, nullptr, nullptr, nullptr);
  // A longer stream also ends with a full buffer and an overflow; the test of InitializedSize
  // below is what refuses it.
  if (status == STATUS_BUFFER_OVERFLOW && query.DataFilled == kUpcaseBytes) status = STATUS_SUCCESS;
  if (!NT_SUCCESS(status) || query.InitializedSize != kUpcaseBytes || query.DataFilled != kUpcaseBytes)
    return STATUS_UNRECOGNIZED_VOLUME;
  const auto* entries = reinterpret_cast<const WCHAR*>(table);
  // A spot check with the plain letters: entry 0x61 must hold 0x41, and so on to z. A table that
  // fails it would make name lookups go wrong.
  for (WCHAR c = u'a'; c <= u'z'; ++c)
    if (entries[c] != c - 0x20) return STATUS_UNRECOGNIZED_VOLUME;
  // Published only after the checks; until then UpcaseTable stays null.
  volume->UpcaseTable = entries;
  return STATUS_SUCCESS;
}

// Step 22: the root directory and the system-volume-information scan.
NTSTATUS BuildRoot(MountState* m) {
  VolumeControlBlock* volume = m->volume;
  volume->Scratch = {};
  if (!NT_SUCCESS(BuildDirectoryBlock(volume, nullptr, kRootDirectoryRecord, nullptr, &volume->RootDirectory)))
    return STATUS_UNRECOGNIZED_VOLUME;
  if (DriverState.NtBuild >= 2600) {
    volume->Scratch = {};
    const NTSTATUS status = ScanSystemVolumeInformation(volume, volume->RootDirectory);
    // A volume without that directory is accepted; any other failure refuses the mount.
    if (!NT_SUCCESS(status) && status != STATUS_OBJECT_NAME_NOT_FOUND) return STATUS_UNRECOGNIZED_VOLUME;
  }
  return STATUS_SUCCESS;
}

// The state block's writes of a boot mount, inside a dirty bracket: marked
// dirty, both copies written, then clean again.
NTSTATUS WriteStateBlockBracketed(VolumeControlBlock* volume) {
  // Each step runs only if the one before succeeded. If writing the state block fails, the dirty
  // flag is deliberately not cleared, so the disk checker will look at the volume.
  if (NTSTATUS status = MarkVolumeDirty(volume); !NT_SUCCESS(status)) return status;
  if (NTSTATUS status = WriteStateBlock(volume); !NT_SUCCESS(status)) return status;
  return ClearVolumeDirty(volume);
}

// Steps 23 to 25: the boot log, encryption, and the binding.
void FinishMount(MountState* m) {
  VolumeControlBlock* volume = m->volume;
  if (m->boot_volume && DriverState.BootLogFileId) {
    volume->Scratch = {};
    // A boot log that cannot be set up only switches logging to file off; the mount goes on.
    if (!NT_SUCCESS(SetUpBootLogFile(volume))) DriverState.BootLogFileId = 0;
  }
  // From build 6000 on, a volume that is not the boot volume is marked when its disk signature and
  // partition offset are those of the system partition in the saved boot disk information.
  if (DriverState.NtBuild >= 6000 && !m->boot_volume && StateFlagsSet(BootDiskInfoValid) &&
      StateFlagsSet(EncryptionSeen)) {
    ULONG signature = 0;
    const BOOTDISK_INFORMATION& boot = DriverState.BootDiskInformation;
    if (NT_SUCCESS(QueryDiskSignature(volume->TargetDevice, &signature)) && signature == boot.SystemDeviceSignature &&
        m->partition_offset == boot.SystemPartitionOffset)
      volume->VolumeFlags |= VolumeFlag::EncryptedVolume;
  }
  volume->VolumeFlags |= VolumeFlag::BootReady;
  // Nothing can fail from here on. The parameter block is bound to the device first, and
  // DO_DEVICE_INITIALIZING is cleared last, since the I/O manager lets no one open the device
  // while it is set.
  m->vpb->DeviceObject = m->device;
  m->vpb->Flags |= VPB_MOUNTED;
  // The parameter block has room only for the low 32 bits: 0x1234567890ABCDEF becomes 0x90ABCDEF.
  m->vpb->SerialNumber = static_cast<ULONG>(volume->VolumeData.VolumeSerialNumber.QuadPart);
  m->device->Vpb = m->vpb;
  m->device->Flags &= ~DO_DEVICE_INITIALIZING;
}

// The control block lies inside the device's extension, so it must be torn down before the device
// is deleted.
void AbandonMount(MountState* m) {
  if (m->volume) DeleteVolumeControlBlock(m->volume);
  if (m->device) IoDeleteDevice(m->device);
  m->volume = nullptr;
  m->device = nullptr;
}

// A boot mount refused by a check after its state block was decided still
// ends its request: the block records the pass as started for this time
// stamp, so a later boot does not try the same request again. The block's
// sector was found through the checked MFT and mirror; the writes are
// bracketed by the dirty flag only where the flags word was read and
// found clean (a write failure changes nothing about the refusal).
NTSTATUS RefuseStartedPass(MountState* m) {
  // False for a requested mount, which is then refused without a write.
  if (m->state_block_write) {
    if (m->flags_word_read)
      WriteStateBlockBracketed(m->volume);
    else
      WriteStateBlock(m->volume);
  }
  return STATUS_UNRECOGNIZED_VOLUME;
}

NTSTATUS RunMountChecks(MountState* m) {
  NoteBackupBootSector(m);
  // The order is binding: the first step reads the two copies, the second finds the state block's
  // sector in them, and the third judges that sector. A refusal here writes nothing, so a pass
  // that was already recorded stays as it is on disk.
  for (NTSTATUS (*step)(MountState*) : {CheckMftAndMirror, LocateStateBlock, DecideStateBlock}) {
    if (!NT_SUCCESS(step(m))) return STATUS_UNRECOGNIZED_VOLUME;
  }
  // The bitmap and the volume information are checked once the state block has been decided, so
  // from here on a refusal records the pass.
  for (NTSTATUS (*step)(MountState*) : {LoadBitmap, CheckVolumeInformation}) {
    if (!NT_SUCCESS(step(m))) return RefuseStartedPass(m);
  }
  if (m->refuse_after_state_write) {
    // The disk check is due: record it.
    return RefuseStartedPass(m);
  }
  for (NTSTATUS (*step)(MountState*) : {LoadUpcaseTable, BuildRoot}) {
    if (!NT_SUCCESS(step(m))) return RefuseStartedPass(m);
  }
  // The last step that can fail, placed after all checks so that a volume is written to for a
  // successful mount only when nothing else can refuse it.
  if (m->state_block_write && !NT_SUCCESS(WriteStateBlockBracketed(m->volume))) return STATUS_UNRECOGNIZED_VOLUME;
  return STATUS_SUCCESS;
}

}  // namespace

// ---- Control block ----------------------------------------------------------------

NTSTATUS CreateVolumeControlBlock(VolumeControlBlock* volume, PDEVICE_OBJECT target, PVPB vpb, ULONG sector_shift,
                                  const UCHAR* boot) {
  // Every pointer and count starts as zero, which the cleanup code relies on to tell what exists.
  std::memset(static_cast<void*>(volume), 0, sizeof *volume);
  volume->NodeType = kVolumeNodeType;
  volume->NodeSize = kVolumeControlBlockSize;
  volume->VolumeFlags = VolumeFlag::Mounted;
  if (StateFlagsSet(TearDownOnLastClose)) volume->VolumeFlags |= VolumeFlag::TearDownOnLastClose;
  volume->TargetDevice = target;
  volume->Vpb = vpb;
  volume->SectorShift = sector_shift;
  volume->SectorSize = 1u << sector_shift;
  // With 8 sectors to a cluster this is 512 * 8 = 4096, and the loop below raises the shift from 9
  // to 12. The loop finds an exact shift only for a power of two, which IsNtfsBootSector has
  // demanded.
  volume->ClusterSize = volume->SectorSize * boot[0x0D];
  volume->ClusterShift = sector_shift;
  while ((1u << volume->ClusterShift) < volume->ClusterSize) ++volume->ClusterShift;
  volume->FileRecordSize = SignedSize(boot[0x40], volume->ClusterSize);
  volume->IndexBufferSize = SignedSize(boot[0x44], volume->ClusterSize);
  const ULONGLONG total_sectors = Get64(boot + 0x28);
  volume->TotalClusters = total_sectors >> (volume->ClusterShift - volume->SectorShift);
  volume->MftLcn = Get64(boot + 0x30);
  volume->MftMirrLcn = Get64(boot + 0x38);
  // Returns before any lock is set up. From the initializations below on, a failure has to go
  // through the cleanup at the end.
  if (volume->FileRecordSize < volume->SectorSize || volume->FileRecordSize > 65536) return STATUS_UNRECOGNIZED_VOLUME;

  NTFS_VOLUME_DATA_BUFFER& data = volume->VolumeData;
  data.VolumeSerialNumber.QuadPart = static_cast<LONGLONG>(Get64(boot + 0x48));
  data.NumberSectors.QuadPart = static_cast<LONGLONG>(total_sectors);
  data.TotalClusters.QuadPart = static_cast<LONGLONG>(volume->TotalClusters);
  data.BytesPerSector = volume->SectorSize;
  data.BytesPerCluster = volume->ClusterSize;
  data.BytesPerFileRecordSegment = volume->FileRecordSize;
  const auto per_record = static_cast<signed char>(boot[0x40]);
  // Records smaller than a cluster are given as a negative exponent and have no whole number of
  // clusters, so the field is then 0.
  data.ClustersPerFileRecordSegment = per_record > 0 ? static_cast<DWORD>(per_record) : 0;
  data.MftStartLcn.QuadPart = static_cast<LONGLONG>(volume->MftLcn);
  data.Mft2StartLcn.QuadPart = static_cast<LONGLONG>(volume->MftMirrLcn);
  const ULONGLONG zone_start = volume->MftLcn & ~31ull;
  data.MftZoneStart.QuadPart = static_cast<LONGLONG>(zone_start);
  // The zone is as many eighths of the volume as MftZoneReservation says, with its start rounded
  // down and its end rounded up to 32 clusters. For 1000000 clusters, a reservation of 1 and a
  // start of 786432, the sum 911432 becomes 911456.
  data.MftZoneEnd.QuadPart =
      static_cast<LONGLONG>(((volume->TotalClusters / 8) * DriverState.MftZoneReservation + zone_start + 31) & ~31ull);

  ExInitializeResourceLite(&volume->Resource);
  ExInitializeResourceLite(&volume->SecondResource);
  ExInitializeFastMutex(&volume->HeaderMutex);
  KeInitializeEvent(&volume->Event, NotificationEvent, FALSE);
  InitializeListHead(&volume->Blocks);
  InitializeListHead(&volume->MarkedFiles);
  if (target) ObReferenceObject(target);

  NTSTATUS status = PrepareVolumeMetadata(volume);
  if (NT_SUCCESS(status)) {
    // One bit for each cluster, rounded up to bytes and then to whole clusters: 1000000 clusters
    // need 125000 bytes, which become 126976 with 4096-byte clusters. The 1ull keeps the mask 64
    // bits wide; a 32-bit mask would cut off the upper half.
    const ULONGLONG bytes = ((volume->TotalClusters + 7) / 8 + volume->ClusterSize - 1) & ~(volume->ClusterSize - 1ull);
    volume->VolumeBitmapBytes = static_cast<ULONG>(bytes);
    // Allocated only; the bits are read later by LoadBitmap.
    volume->BitmapBuffer = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, volume->VolumeBitmapBytes, kPoolTag));
    if (!volume->BitmapBuffer)
      status = STATUS_INSUFFICIENT_RESOURCES;
    else
      RtlInitializeBitMap(&volume->VolumeBitmap, volume->BitmapBuffer, static_cast<ULONG>(volume->TotalClusters));
  }
  // Undoes what was set up above. The bitmap pointer may still be null, which FreePoolAs accepts.
  if (!NT_SUCCESS(status)) {
    ReleaseVolumeMetadata(volume);
    FreePoolAs(&volume->BitmapBuffer);
    ExDeleteResourceLite(&volume->Resource);
    ExDeleteResourceLite(&volume->SecondResource);
    ExDeleteFastMutexPlatform(&volume->HeaderMutex);
    return status;
  }
  // Linked in as the last step, so that whoever walks the list under the global lock meets only
  // complete control blocks.
  ExAcquireFastMutex(&DriverState.GlobalLock);
  volume->Next = DriverState.VolumeList;
  DriverState.VolumeList = volume;
  ExReleaseFastMutex(&DriverState.GlobalLock);
  return STATUS_SUCCESS;
}

// The caller must have closed everything first. Remaining references, handles or blocks stop the
// system, because freeing memory that is still in use would do worse; the second bug check
// argument tells a busy root directory (1) from a busy volume (2).
void DeleteVolumeControlBlock(VolumeControlBlock* volume) {
  if (volume->RootDirectory) {
    DirectoryControlBlock* root = volume->RootDirectory;
    // A null Flink means that the list head was never initialized, and IsListEmpty would misread
    // it as not empty.
    if (root->ReferenceCount || root->HandleCount || (root->Children.Flink && !IsListEmpty(&root->Children)))
      KeBugCheckEx(FILE_SYSTEM, reinterpret_cast<ULONG_PTR>(root), 1, 0, 0);
    volume->RootDirectory = nullptr;
    DeleteDirectoryControlBlock(root);
  }
  if (volume->OpenCount || volume->HandleCount || !IsListEmpty(&volume->Blocks))
    KeBugCheckEx(FILE_SYSTEM, reinterpret_cast<ULONG_PTR>(volume), 2, volume->OpenCount, volume->HandleCount);
  ExDeleteResourceLite(&volume->Resource);
  ExDeleteResourceLite(&volume->SecondResource);
  ExDeleteFastMutexPlatform(&volume->HeaderMutex);
  ReleaseVolumeMetadata(volume);
  // The flag tells whether the run map was initialized; it may be uninitialized only once for each
  // time it was set up.
  if (volume->BootLogRunsReady) FsRtlUninitializeMcb(&volume->BootLogRuns);
  volume->BootLogRunsReady = FALSE;
  FreePoolAs(&volume->BitmapBuffer);
  FreePool(&volume->UpcaseCopy);
  volume->UpcaseTable = nullptr;
  FreePoolAs(&volume->VolumeFlagsSector);
  FreePoolAs(&volume->StateBlockSector);
  ExAcquireFastMutex(&DriverState.GlobalLock);
  // Walks the links and not the blocks, so that removing the head of the list needs no special
  // case. A volume not in the list changes nothing.
  for (VolumeControlBlock** link = &DriverState.VolumeList; *link; link = &(*link)->Next) {
    if (*link == volume) {
      *link = volume->Next;
      break;
    }
  }
  // Cleared under the same lock under which SetUpBootLogFile set it, so that no later log write
  // finds a volume that is going away.
  if (DriverState.BootLogVolume == volume) DriverState.BootLogVolume = nullptr;
  ExReleaseFastMutex(&DriverState.GlobalLock);
  if (volume->TargetDevice) ObDereferenceObject(volume->TargetDevice);
  // The memory no longer passes as a volume control block in a check of its node type.
  volume->NodeType = 0;
}

// ---- State block and dirty flag ------------------------------------------------------

ULONG StateBlockChecksum(const VolumeStateBlock& block) {
  // Adds up the block as twelve 32-bit words, wrapping at 2^32. Word 3 counts as zero, so the sum
  // is the same before and after the checksum is stored. The words are a copy; the block itself
  // does not change.
  ULONG words[12];
  std::memcpy(words, &block, sizeof words);
  words[3] = 0;
  ULONG sum = 0;
  for (ULONG word : words) sum += word;
  return sum;
}

// Slack can hold arbitrary bytes, so signature, size, version, the zero fields, the range of the
// state and finally the checksum must all agree before any field is used.
bool IsStateBlockValid(VolumeControlBlock* volume) {
  VolumeStateBlock block;
  std::memcpy(&block, volume->StateBlockSector, sizeof block);
  return block.Signature == kStateBlockSignature && block.Size == sizeof block && block.Version == kStateBlockVersion &&
         block.Zero1 == 0 && block.Zero2 == 0 && block.Zero3 == 0 && block.State <= 7 &&
         block.Checksum == StateBlockChecksum(block);
}

// Replaces only the start of the sector's image and leaves the rest as read. The checksum stays
// zero until WriteStateBlock computes it.
void CreateStateBlock(VolumeControlBlock* volume) {
  VolumeStateBlock block{};
  block.Signature = kStateBlockSignature;
  block.Size = sizeof block;
  block.Version = kStateBlockVersion;
  block.Created = kStateBlockCreated;
  block.State = kStatePassStarted;
  block.Timestamp = DriverState.BootMountTimestamp;
  std::memcpy(volume->StateBlockSector, &block, sizeof block);
}

NTSTATUS WriteStateBlock(VolumeControlBlock* volume) {
  VolumeStateBlock* block = StateBlockOf(volume);
  // The checksum works on whole 32-bit words, and the last two bytes of the sector belong to the
  // record's update sequence. In a 512-byte sector the block may therefore take at most 510 bytes.
  if (block->Size % 4 != 0 || block->Size > volume->SectorSize - 2) return STATUS_INVALID_PARAMETER;
  // Computed just before the write, so that callers can change fields such as State without
  // renewing it.
  block->Checksum = StateBlockChecksum(*block);
  // The MFT's copy goes first. If this write fails, the mirror is left alone.
  if (NTSTATUS status = WriteMftSector(volume, true, volume->StateBlockOffset, volume->StateBlockSector);
      !NT_SUCCESS(status))
    return status;
  return WriteMftSector(volume, false, volume->StateBlockOffset, volume->StateBlockSector);
}

// Setting the flag writes the MFT's copy first, clearing it the mirror's
// first: a stop between the two writes leaves the MFT's copy (the one every
// reader trusts) dirty, never clean over a dirty mirror.
NTSTATUS MarkVolumeDirty(VolumeControlBlock* volume) {
  // Null until CheckVolumeInformation has found and read the flags sector.
  if (!volume->VolumeFlagsWord) return STATUS_INVALID_PARAMETER;
  // Changes the word inside VolumeFlagsSector. The image stays changed even if one of the writes
  // below fails.
  Put16(volume->VolumeFlagsWord, static_cast<USHORT>(Get16(volume->VolumeFlagsWord) | kVolumeDirty));
  const ULONG offset = volume->VolumeFlagsOffset & ~(volume->SectorSize - 1);
  if (NTSTATUS status = WriteMftSector(volume, true, offset, volume->VolumeFlagsSector); !NT_SUCCESS(status))
    return status;
  return WriteMftSector(volume, false, offset, volume->VolumeFlagsSector);
}

NTSTATUS ClearVolumeDirty(VolumeControlBlock* volume) {
  if (!volume->VolumeFlagsWord) return STATUS_INVALID_PARAMETER;
  // Only the dirty bit goes: 0x4001 becomes 0x4000, so a scheduled disk check remains scheduled.
  Put16(volume->VolumeFlagsWord, static_cast<USHORT>(Get16(volume->VolumeFlagsWord) & ~kVolumeDirty));
  const ULONG offset = volume->VolumeFlagsOffset & ~(volume->SectorSize - 1);
  if (NTSTATUS status = WriteMftSector(volume, false, offset, volume->VolumeFlagsSector); !NT_SUCCESS(status))
    return status;
  return WriteMftSector(volume, true, offset, volume->VolumeFlagsSector);
}

// ---- Log file, volume information, boot log ---------------------------------------------

NTSTATUS CheckLogFileClean(VolumeControlBlock* volume) {
  // Enough for both restart pages of the largest log page size.
  const ULONG capacity =
      std::max<ULONG>(2 * kLogMaxPage, (kLogReadBytes + volume->ClusterSize - 1) & ~(volume->ClusterSize - 1));
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, capacity, kPoolTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  // Frees the buffer on every one of the many returns below.
  struct Free {
    PUCHAR block;
    ~Free() { ExFreePoolWithTag(block, kPoolTag); }
  } free_buffer{buffer};
  AttributeQuery query{};
  query.DataBuffer = buffer;
  query.DataCapacity = capacity;
  NTSTATUS status = WalkRecord(volume, 2, &query, kTypeData);
  // A log file is usually larger than the buffer, so an overflow is the normal case and only the
  // start of the file is looked at.
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return status;
  if (query.DataFilled < kLogReadBytes) return STATUS_FILE_CORRUPT_ERROR;
  // A log never written since the volume was made holds only 0xFF bytes:
  // there is nothing to replay.
  if (AllBytesAre(buffer, kLogReadBytes, 0xFF)) return STATUS_SUCCESS;
  PUCHAR first = buffer;
  if (!IsFirstNtfsPage(first)) return STATUS_FILE_CORRUPT_ERROR;
  // The restart page header gives the log page size at byte 20 and the place of the restart area
  // at byte 24. The second restart page begins one log page after the first, so both must lie
  // within the bytes read.
  const ULONG page = Get32(first + 20);
  if (page < 4096 || page > kLogMaxPage || (page & (page - 1)) != 0 || 2 * page > query.DataFilled)
    return STATUS_FILE_CORRUPT_ERROR;
  PUCHAR second = buffer + page;
  const ULONG area = Get16(first + 24);
  if (std::memcmp(first, second, 30) != 0 || area > page / 2) return STATUS_FILE_CORRUPT_ERROR;
  for (PUCHAR restart : {first, second}) {
    // Pages that name no update sequence are given one right behind the 30-byte header. Its count
    // is one entry for each sector plus the number itself: 4096 / 512 + 1 = 9.
    if (Get16(restart + 4) == 0 && Get16(restart + 6) == 0) {
      Put16(restart + 4, 30);
      Put16(restart + 6, static_cast<USHORT>(page / volume->SectorSize + 1));
    }
    // Puts the real bytes back into the sector ends. Until that is done the restart areas can be
    // neither read nor compared.
    if (NTSTATUS applied = ApplyUpdateSequence(volume, restart, page, area); !NT_SUCCESS(applied)) return applied;
  }
  // Builds before 2600 are held to a stricter rule: both restart areas must agree to the end of
  // the page.
  if (DriverState.NtBuild < 2600 && std::memcmp(first + area, second + area, page - area) != 0)
    return STATUS_FILE_CORRUPT_ERROR;
  const PUCHAR restart_area = first + area;
  if (page - area < 48) return STATUS_FILE_CORRUPT_ERROR;
  const USHORT clients = Get16(restart_area + 8);
  const USHORT in_use = Get16(restart_area + 12);
  const USHORT flags = Get16(restart_area + 14);
  const USHORT length = Get16(restart_area + 20);
  const ULONGLONG file_size = Get64(restart_area + 24);
  // A log without client records, an area reaching past its page or a file size beyond the
  // allocated space is treated as corrupt.
  if (clients == 0 || length > page - area || file_size > query.AllocatedSize) return STATUS_FILE_CORRUPT_ERROR;
  // The list of clients in use is empty, so the log was closed and nothing is waiting to be
  // replayed.
  if (in_use == 0xFFFF) return STATUS_SUCCESS;
  if (DriverState.NtBuild < 2600) return STATUS_UNRECOGNIZED_VOLUME;
  // From build 2600 on, a log with client 0 in use still passes if flag 0x2 is set. With a disk
  // check scheduled at boot any open client is accepted.
  if ((in_use == 0 && (flags & 0x2)) || (volume->VolumeFlags & VolumeFlag::ChkdskExpected)) return STATUS_SUCCESS;
  return STATUS_UNRECOGNIZED_VOLUME;
}

NTSTATUS FindVolumeInformation(VolumeControlBlock* volume, const UCHAR* record, const UCHAR** value) {
  *value = nullptr;
  const ULONG in_use = Get32(record + kRecBytesInUse);
  if (std::memcmp(record, "FILE", 4) != 0 || Get32(record + kRecBytesAllocated) != volume->FileRecordSize ||
      in_use > volume->FileRecordSize)
    return STATUS_FILE_CORRUPT_ERROR;
  if (!(Get16(record + kRecFlags) & kRecFlagInUse)) return STATUS_NO_SUCH_FILE;
  // Reset first, so that a volume without a name does not keep a label from an earlier use of the
  // parameter block.
  if (volume->Vpb) volume->Vpb->VolumeLabelLength = 0;
  for (const UCHAR* attribute = record + Get16(record + kRecFirstAttribute);;) {
    // Asked before any field of the header is used, because the walk takes its next step from the
    // length stored there.
    if (!IsAttributeHeaderValid(volume, record, attribute)) return STATUS_FILE_CORRUPT_ERROR;
    const ULONG type = Get32(attribute + kAttrType);
    // The end marker came before any volume information, which a volume record must have.
    if (type == kAttrEnd) return STATUS_FILE_CORRUPT_ERROR;
    if (attribute[kAttrNonResident] == 0) {
      const ULONG length = Get32(attribute + kAttrValueLength);
      const UCHAR* data = attribute + Get16(attribute + kAttrValueOffset);
      // Attributes lie in ascending order of type, so the name (0x60) comes before the volume
      // information that ends the walk. The label is thus filled in on the way, even if the mount
      // is refused later.
      if (type == kVolumeNameType && length != 0 && length % 2 == 0 && volume->Vpb) {
        const ULONG bytes = std::min(length, kMaxLabelBytes);
        std::memcpy(volume->Vpb->VolumeLabel, data, bytes);
        volume->Vpb->VolumeLabelLength = static_cast<USHORT>(bytes);
      }
      // At least 12 bytes, so that the caller can read the version at byte 8 and the flags at
      // bytes 10 and 11.
      if (type == kTypeVolumeInformation && length > 11) {
        *value = data;
        return STATUS_SUCCESS;
      }
    }
    attribute += Get32(attribute + kAttrLength);
  }
}

NTSTATUS SetUpBootLogFile(VolumeControlBlock* volume) {
  const ULONGLONG id = DriverState.BootLogFileId;
  // The low 32 bits of the file id are the record number and the top 16 bits the sequence number:
  // 0x0005000000001A2B means record 0x1A2B with sequence number 5.
  const auto number = static_cast<ULONG>(id);
  if (!volume->BootLogRecord) {
    volume->BootLogRecord = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, volume->FileRecordSize, kPoolTag));
    if (!volume->BootLogRecord) return STATUS_INSUFFICIENT_RESOURCES;
  }
  volume->Scratch = {};
  volume->Scratch.CurrentRecord = number;
  PUCHAR record = volume->BootLogRecord;
  if (NTSTATUS status = ReadFileRecord(volume, number, true, &record); !NT_SUCCESS(status)) return status;
  // ReadFileRecord may have moved the pointer elsewhere; the boot log keeps its own copy.
  if (record != volume->BootLogRecord) std::memcpy(volume->BootLogRecord, record, volume->FileRecordSize);
  // A record's sequence number changes when it is reused, so an old id does not lead to another
  // file's clusters.
  if (Get16(volume->BootLogRecord + 16) != static_cast<USHORT>(id >> 48)) return STATUS_INVALID_PARAMETER;

  // Exactly one non-resident attribute, the unnamed data, held whole.
  alignas(8) UCHAR listing_space[sizeof(AttributeListing) + sizeof(AttributeSelector)] = {};
  auto* listing = reinterpret_cast<AttributeListing*>(listing_space);
  listing->Capacity = sizeof listing_space;
  AttributeQuery query{};
  query.Listing = listing;
  volume->Scratch = {};
  volume->Scratch.CurrentRecord = number;
  NTSTATUS status = WalkAttributes(volume, volume->BootLogRecord, &query, nullptr, nullptr, nullptr, nullptr);
  // A changed CurrentRecord means that the walk went on into another record, so the file is not
  // described by this one alone.
  if (!NT_SUCCESS(status) || listing->Count != 1 || listing->Entries[0].TypeCode != kTypeData ||
      listing->Entries[0].NameOrdinal != 0 || volume->Scratch.CurrentRecord != number)
    return STATUS_INVALID_PARAMETER;

  // A repeated set-up must release the earlier run map before it is initialized again.
  if (volume->BootLogRunsReady) FsRtlUninitializeMcb(&volume->BootLogRuns);
  FsRtlInitializeMcb(&volume->BootLogRuns, PagedPool);
  volume->BootLogRunsReady = TRUE;
  AttributeQuery data{};
  data.WindowMap = &volume->BootLogRuns;
  volume->Scratch = {};
  volume->Scratch.CurrentRecord = number;
  volume->Scratch.WantedType = kTypeData;
  status = WalkAttributes(volume, volume->BootLogRecord, &data, nullptr, nullptr, nullptr, nullptr);
  // The log is written straight to the file's clusters, so the data must not be compressed, and
  // its size must fit the 32-bit BootLogSize. There must also be room left: with 65536 bytes of
  // data and 4096 initialized, writing goes on at 4096.
  if (!NT_SUCCESS(status) || data.CompressionUnit != 0 || data.DataSize == 0 || data.DataSize >= (1ull << 32) ||
      data.InitializedSize >= data.DataSize) {
    FsRtlUninitializeMcb(&volume->BootLogRuns);
    volume->BootLogRunsReady = FALSE;
    return STATUS_INVALID_PARAMETER;
  }
  ExAcquireFastMutex(&DriverState.GlobalLock);
  DriverState.BootLogSize = static_cast<ULONG>(data.DataSize);
  DriverState.BootLogOffset = static_cast<ULONG>(data.InitializedSize);
  DriverState.BootLogVolume = volume;
  // Takes over the lines collected in memory so far. Pointer and counts are cleared under the
  // lock, so the buffer now belongs to this call alone.
  char* held = DriverState.LogBuffer;
  const ULONG used = DriverState.LogBufferUsed;
  DriverState.LogBuffer = nullptr;
  DriverState.LogBufferCapacity = DriverState.LogBufferUsed = 0;
  ExReleaseFastMutex(&DriverState.GlobalLock);
  // The held lines are written after the lock is released, because a fast mutex keeps its owner at
  // APC_LEVEL, which is no place for file writes.
  if (held) {
    if (used) {
      SetStateFlags(LogFileWriteActive);
      AppendToBootLogOnVolume(held, used);
      ClearStateFlags(LogFileWriteActive);
    }
    ExFreePoolWithTag(held, kPoolTag);
  }
  return STATUS_SUCCESS;
}

// ---- The mount ------------------------------------------------------------------------

NTSTATUS MountVolume(PIRP irp, PIO_STACK_LOCATION location, bool* boot_volume) {
  // Zeroed, so that the cleanup can tell by null pointers how far the mount came.
  MountState m{};
  m.irp = irp;
  m.location = location;
  m.vpb = location->Parameters.MountVolume.Vpb;
  // Without a real device in the parameter block, the mount's target stands in for it.
  m.real = m.vpb && m.vpb->RealDevice ? m.vpb->RealDevice : location->Parameters.MountVolume.DeviceObject;
  m.target = location->Parameters.MountVolume.DeviceObject;
  *boot_volume = false;
  if (!m.vpb || !m.real || !m.target) return STATUS_UNRECOGNIZED_VOLUME;
  NTSTATUS status = DecideToTake(&m);
  *boot_volume = m.boot_volume;
  // Passed on as it is, since STATUS_OBJECT_NAME_INVALID must reach the opener. Nothing has been
  // created yet, so there is nothing to abandon.
  if (status != STATUS_SUCCESS) return status;
  status = CreateVolume(&m);
  if (NT_SUCCESS(status)) status = RunMountChecks(&m);
  // Needed only by the checks; what must last, such as the state block's sector, has been copied
  // out of it.
  if (m.mirror_compare) ExFreePoolWithTag(m.mirror_compare, kPoolTag);
  if (!NT_SUCCESS(status)) {
    AbandonMount(&m);
    // Whatever went wrong, the answer is the same, so that another file system can still mount the
    // volume.
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  FinishMount(&m);
  return STATUS_SUCCESS;
}

}  // namespace trevfs
