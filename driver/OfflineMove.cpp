// The boot-time move: relocates a stretch of one attribute's clusters to a
// free stretch of the volume while no other file system has it. The driver
// copies the data, rewrites the attribute's run lists in every record that
// maps part of the stretch, and keeps the allocation bitmap, the MFT's,
// mirror's and bitmap's own run maps, the boot sectors and the volume data
// in step.
//
// The writes are ordered so that a stop between any two leaves a volume
// whose MFT (the one the boot sector names) describes every file's data
// where it really is: the data is copied to clusters nobody owns, the
// bitmap claims them, the records switch to them, the boot sectors follow,
// and only then are the old clusters given back. At worst the checker
// finds clusters claimed by no file, or a mirror behind the MFT.
#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr ULONG kMftRecord = 0, kMftMirrRecord = 1, kBitmapRecord = 6, kBootFileRecord = 7,
                       kBadClusterRecord = 8;
inline constexpr ULONG kBootMftStart = 0x30, kBootMftMirrStart = 0x38;
inline constexpr ULONGLONG kMaxWindowBytes = 0x4000000;  // one copy through one buffer

ULONG AlignUp8(ULONG value) { return (value + 7) & ~7u; }

class COfflineMove {
 public:
  explicit COfflineMove(VolumeControlBlock* volume) : m_volume(volume) {}
  ~COfflineMove();
  COfflineMove(const COfflineMove&) = delete;
  COfflineMove& operator=(const COfflineMove&) = delete;

  NTSTATUS Run(const OfflineMoveRequest& request);

 private:
  NTSTATUS CheckRequest(const OfflineMoveRequest& request);
  bool IsProtected() const;
  NTSTATUS PrepareBootSector();
  NTSTATUS FindWindow();
  NTSTATUS DropLoneAttributeList();
  NTSTATUS CollectItems();
  NTSTATUS RelocateWindow();
  NTSTATUS RewriteRunLists();
  NTSTATUS RewriteItem(ULONG index);
  NTSTATUS CopyData();
  NTSTATUS UpdateSystemRunMap();
  NTSTATUS WriteRecords();
  NTSTATUS WriteBootSectors();
  NTSTATUS FreeOldClusters();
  void StartRequest();
  // The volume's own run map of the attribute, for the MFT, its mirror and
  // the bitmap file; none for any other.
  PMCB SystemRunMap() const;
  // The item whose record copy holds item `index`'s record (the first item
  // of the same record).
  ULONG OwnerOf(ULONG index) const;

  VolumeControlBlock* m_volume;
  ULONG m_record = 0, m_type = 0, m_ordinal = 0;
  ULONG m_firstVcn = 0, m_target = 0, m_count = 0;
  MCB m_window{}, m_newRuns{};
  bool m_mapsReady = false;
  ULONG m_extents = 0;
  ULONG m_lastVcn = 0;
  PUCHAR m_records = nullptr;  // m_extents × FileRecordSize
  AttributeItem m_single{};
  AttributeItem* m_items = nullptr;  // &m_single or its own block
  USHORT* m_instances = nullptr;     // each item's attribute instance, read before any change
  PUCHAR m_scratch = nullptr;
  PUCHAR m_data = nullptr;
  PVOID m_boot = nullptr;  // the changed boot sector, when the move relocates its MFT or mirror start
  ULONG m_chosenType = 0, m_chosenOrdinal = 0;
  // A resident attribute list of the base record that names only that
  // record (its place and length there), as the first walk found it.
  ULONG m_listOffset = 0, m_listLength = 0;
  // Set from the first change of the in-memory state that the disk does not
  // yet show until the volume agrees with itself again.
  bool m_inFlux = false;
};

COfflineMove::~COfflineMove() {
  if (m_mapsReady) {
    FsRtlUninitializeMcb(&m_window);
    FsRtlUninitializeMcb(&m_newRuns);
  }
  for (PVOID block : {static_cast<PVOID>(m_records), static_cast<PVOID>(m_scratch), static_cast<PVOID>(m_data), m_boot,
                      static_cast<PVOID>(m_instances)})
    if (block) ExFreePoolWithTag(block, kPoolTag);
  if (m_items && m_items != &m_single) ExFreePoolWithTag(m_items, kPoolTag);
  // Mixed old and new metadata: nothing may trust or write this volume
  // until it is mounted (and checked) again.
  if (m_inFlux) {
    m_volume->VolumeFlags &= ~VolumeFlag::Verified;
    m_volume->VolumeFlags |= VolumeFlag::Invalid;
  }
}

void COfflineMove::StartRequest() {
  m_volume->Scratch = {};
  m_volume->Scratch.CurrentRecord = m_record;
}

PMCB COfflineMove::SystemRunMap() const {
  if (m_chosenType != kTypeData || m_chosenOrdinal != 0) return nullptr;
  // The boot log file is written through a run map of its own.
  const auto boot_log = static_cast<ULONG>(DriverState.BootLogFileId & 0xFFFFFFFFFFFFull);
  if (boot_log != 0 && m_record == boot_log && DriverState.BootLogVolume == m_volume && m_volume->BootLogRunsReady)
    return &m_volume->BootLogRuns;
  switch (m_record) {
    case kMftRecord:
      return &m_volume->MftRunMap;
    case kMftMirrRecord:
      return &m_volume->MftMirrRunMap;
    case kBitmapRecord:
      return &m_volume->BitmapRunMap;
    default:
      return nullptr;
  }
}

ULONG COfflineMove::OwnerOf(ULONG index) const {
  for (ULONG i = 0; i < index; ++i)
    if (m_items[i].RecordNumber == m_items[index].RecordNumber) return i;
  return index;
}

NTSTATUS COfflineMove::CheckRequest(const OfflineMoveRequest& request) {
  if ((request.RecordNumber >> 32) != 0 || (request.FirstVcn >> 32) != 0 || (request.TargetLcn >> 32) != 0)
    return STATUS_END_OF_FILE;
  m_record = static_cast<ULONG>(request.RecordNumber);
  m_type = request.TypeCode;
  m_ordinal = request.NameOrdinal;
  m_firstVcn = static_cast<ULONG>(request.FirstVcn);
  m_target = static_cast<ULONG>(request.TargetLcn);
  m_count = request.ClusterCount;
  const ULONGLONG total = m_volume->TotalClusters;
  if (m_count == 0 || m_target >= total || static_cast<ULONGLONG>(m_target) + m_count > total)
    return STATUS_INVALID_PARAMETER;
  if (!RtlAreBitsClear(&m_volume->VolumeBitmap, m_target, m_count)) return STATUS_ALREADY_COMMITTED;
  if (IsProtected()) return STATUS_ACCESS_DENIED;
  if (m_record == kBootFileRecord || m_record == kBadClusterRecord) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

bool COfflineMove::IsProtected() const {
  // Marked files and directories, by record number: another name of a
  // marked file is the same file.
  LIST_ENTRY* marked = &m_volume->MarkedFiles;
  if (marked->Flink)
    for (LIST_ENTRY* link = marked->Flink; link != marked; link = link->Flink)
      if (CONTAINING_RECORD(link, ControlBlock, MarkedLinks)->RecordNumber == m_record) return true;
  for (ULONG i = 0; i < m_volume->ShadowStoreCount; ++i)
    if (m_volume->ShadowStoreRecords && m_volume->ShadowStoreRecords[i] == m_record) return true;
  return m_volume->WritableFileRecord != 0 && m_volume->WritableFileRecord == m_record;
}

// The MFT's first clusters (those the boot sector locates, as many as the
// mirror copies) move only as a whole, and the boot sector follows them.
NTSTATUS COfflineMove::PrepareBootSector() {
  if ((m_record != kMftRecord && m_record != kMftMirrRecord) || (m_type != kTypeData && m_type != 0))
    return STATUS_SUCCESS;
  if (m_volume->MftMirrBytes == 0) return STATUS_FILE_INVALID;
  const ULONG last = (m_volume->MftMirrBytes - 1) >> m_volume->ClusterShift;
  if (m_firstVcn > last) return STATUS_SUCCESS;
  if (m_firstVcn != 0 || m_count != last + 1) return STATUS_INVALID_PARAMETER;
  if (m_volume->VolumeFlags & VolumeFlag::EncryptedVolume) return STATUS_ACCESS_DENIED;
  const NTSTATUS status = ReadSectors(m_volume->TargetDevice, 0, 1, &m_boot, m_volume->SectorShift);
  if (!NT_SUCCESS(status)) return status;
  Put64(static_cast<PUCHAR>(m_boot) + (m_record == kMftRecord ? kBootMftStart : kBootMftMirrStart), m_target);
  return STATUS_SUCCESS;
}

// The first walk: the window's runs, the runs outside it, and how many
// records map it.
NTSTATUS COfflineMove::FindWindow() {
  FsRtlInitializeMcb(&m_window, PagedPool);
  FsRtlInitializeMcb(&m_newRuns, PagedPool);
  m_mapsReady = true;
  StartRequest();
  m_volume->Scratch.WantedType = m_type;
  m_volume->Scratch.WantedOrdinal = m_ordinal;
  PUCHAR record = m_volume->ScratchRecord;
  NTSTATUS status = ReadFileRecord(m_volume, m_record, true, &record);
  if (!NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  query.FirstVcn = m_firstVcn;
  query.NextVcn = 0;
  query.ClusterLimit = m_count;
  query.WindowMap = &m_window;
  query.OutsideMap = &m_newRuns;
  status = WalkAttributes(m_volume, record, &query, nullptr, nullptr, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  if (query.ClustersDone != m_count || query.ExtentsDecoded == 0) return STATUS_INVALID_PARAMETER;
  m_extents = query.ExtentsDecoded;
  m_listOffset = m_volume->Scratch.AttributeListOffset;
  m_listLength = m_volume->Scratch.AttributeListLength;
  m_chosenType = m_volume->Scratch.WantedType;
  m_chosenOrdinal = m_volume->Scratch.WantedOrdinal;
  VBN vbn = 0;
  LBN lbn = 0;
  ULONG run_count = 0;
  const ULONG runs = FsRtlNumberOfRunsInMcb(&m_window);
  if (runs == 0 || !FsRtlGetNextMcbEntry(&m_window, runs - 1, &vbn, &lbn, &run_count)) return STATUS_INVALID_PARAMETER;
  m_lastVcn = vbn + run_count - 1;
  return STATUS_SUCCESS;
}

// A resident attribute list that names only its own record says nothing
// the record does not; with one extent to rewrite it is dropped from the
// record's copy, so that the record has room for a longer run list. The
// copy is written once, with the new run list: a move refused on the way
// leaves the record as it was.
NTSTATUS COfflineMove::DropLoneAttributeList() {
  if (m_extents != 1 || m_listLength == 0 || m_items[0].RecordNumber != m_record) return STATUS_SUCCESS;
  const ULONG size = m_volume->FileRecordSize;
  PUCHAR copy = m_items[0].RecordCopy;
  const ULONG in_use = Get32(copy + kRecBytesInUse);
  if (m_listOffset + m_listLength > in_use || in_use > size || Get32(copy + m_listOffset) != kTypeAttributeList)
    return STATUS_FILE_CORRUPT_ERROR;
  std::memmove(copy + m_listOffset, copy + m_listOffset + m_listLength, in_use - m_listOffset - m_listLength);
  std::memset(copy + in_use - m_listLength, 0, size - (in_use - m_listLength));
  Put32(copy + kRecBytesInUse, in_use - m_listLength);
  // The attribute moved down; the rewrite finds it again by its instance.
  m_items[0].AttributeCopy = nullptr;
  return STATUS_SUCCESS;
}

// The second walk: a private copy of every record that maps part of the
// window, with the place of the attribute in it.
NTSTATUS COfflineMove::CollectItems() {
  const ULONG size = m_volume->FileRecordSize;
  const ULONGLONG bytes = static_cast<ULONGLONG>(m_extents) * size;
  if (bytes > 0xFFFFFFFFull) return STATUS_INSUFFICIENT_RESOURCES;
  m_records = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, static_cast<SIZE_T>(bytes), kPoolTag));
  m_instances = static_cast<USHORT*>(ExAllocatePoolWithTag(PagedPool, m_extents * sizeof(USHORT), kPoolTag));
  if (!m_records || !m_instances) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(m_records, 0, static_cast<SIZE_T>(bytes));
  if (m_extents == 1) {
    m_items = &m_single;
  } else {
    m_items =
        static_cast<AttributeItem*>(ExAllocatePoolWithTag(PagedPool, m_extents * sizeof(AttributeItem), kPoolTag));
    if (!m_items) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(m_items, 0, m_extents * sizeof(AttributeItem));
  }
  for (ULONG i = 0; i < m_extents; ++i) m_items[i].RecordCopy = m_records + static_cast<SIZE_T>(i) * size;

  StartRequest();
  m_volume->Scratch.WantedType = m_chosenType;
  m_volume->Scratch.WantedOrdinal = m_chosenOrdinal;
  PUCHAR record = m_volume->ScratchRecord;
  NTSTATUS status = ReadFileRecord(m_volume, m_record, true, &record);
  if (!NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  query.FirstVcn = m_firstVcn;
  query.LastVcn = m_lastVcn;
  query.Items = m_items;
  query.ItemCapacity = m_extents;
  status = WalkAttributes(m_volume, record, &query, nullptr, nullptr, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // The two walks read the same records; disagreeing answers mean the
  // records are not what they seemed, and nothing has been written yet.
  if (status != STATUS_SUCCESS || query.ItemCount != m_extents) return STATUS_FILE_CORRUPT_ERROR;
  for (ULONG i = 0; i < m_extents; ++i) {
    if (!m_items[i].AttributeCopy) return STATUS_FILE_CORRUPT_ERROR;
    m_instances[i] = Get16(m_items[i].AttributeCopy + kAttrInstance);
  }
  return DropLoneAttributeList();
}

// The window's allocated runs, one after the other from the target, join
// the runs outside the window in the attribute's new mapping.
NTSTATUS COfflineMove::RelocateWindow() {
  const bool holes_forbidden = m_record == kMftRecord || m_record == kMftMirrRecord || m_record == kBitmapRecord;
  ULONG next = m_target;
  VBN vbn;
  LBN lbn;
  ULONG run_count;
  for (ULONG run = 0; FsRtlGetNextMcbEntry(&m_window, run, &vbn, &lbn, &run_count); ++run) {
    if (lbn == 0) {
      // The first "run" may be the stretch before the window.
      if (holes_forbidden && run != 0) return STATUS_FILE_INVALID;
      continue;
    }
    try {
      if (!FsRtlAddMcbEntry(&m_newRuns, vbn, next, run_count)) return STATUS_FILE_CORRUPT_ERROR;
    } catch (const NtStatusException& exception) {
      return ExceptionFilter(exception, false);
    }
    next += run_count;
  }
  return STATUS_SUCCESS;
}

NTSTATUS COfflineMove::RewriteRunLists() {
  m_scratch = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, m_volume->FileRecordSize, kPoolTag));
  if (!m_scratch) return STATUS_INSUFFICIENT_RESOURCES;
  for (ULONG i = 0; i < m_extents; ++i)
    if (NTSTATUS status = RewriteItem(i); !NT_SUCCESS(status)) return status;
  return STATUS_SUCCESS;
}

// Encodes the new mapping of one extent's range into its record copy,
// moving the attributes behind it as the run list grows or shrinks.
NTSTATUS COfflineMove::RewriteItem(ULONG index) {
  const ULONG size = m_volume->FileRecordSize;
  const AttributeItem& item = m_items[index];
  // Two extents in one record share one copy; the attribute is found again
  // by its instance, since an earlier rewrite may have moved it.
  PUCHAR record = m_items[OwnerOf(index)].RecordCopy;
  PUCHAR attribute = nullptr;
  const ULONG in_use = Get32(record + kRecBytesInUse);
  for (ULONG at = Get16(record + kRecFirstAttribute); at + 24 <= in_use && Get32(record + at) != kAttrEnd;
       at += Get32(record + at + kAttrLength)) {
    if (!IsAttributeHeaderValid(m_volume, record, record + at)) return STATUS_FILE_CORRUPT_ERROR;
    if (Get16(record + at + kAttrInstance) == m_instances[index]) {
      attribute = record + at;
      break;
    }
  }
  if (!attribute || attribute[kAttrNonResident] != 1) return STATUS_FILE_CORRUPT_ERROR;
  const ULONG attribute_at = static_cast<ULONG>(attribute - record);
  const ULONG list_offset = Get16(attribute + kAttrPairsOffset);
  const ULONG old_length = Get32(attribute + kAttrLength);
  const ULONG room = old_length + size - list_offset - in_use;
  ULONG written = 0;
  NTSTATUS status = EncodeRunList(&m_newRuns, item.LowestVcn, item.HighestVcn, m_scratch, room, &written);
  if (!NT_SUCCESS(status)) return status;
  const ULONG list_at = attribute_at + list_offset;
  const ULONG new_end = AlignUp8(list_at + written);
  const ULONG old_end = attribute_at + old_length;
  const ULONG new_in_use = in_use - old_end + new_end;
  if (new_in_use > size) return STATUS_NOT_IMPLEMENTED;
  // What follows the attribute (at least the end marker) moves first, so
  // that the longer list does not overwrite it.
  std::memmove(record + new_end, record + old_end, in_use - old_end);
  if (new_in_use < in_use) std::memset(record + new_in_use, 0, in_use - new_in_use);
  std::memcpy(record + list_at, m_scratch, written);
  std::memset(record + list_at + written, 0, new_end - list_at - written);
  Put32(attribute + kAttrLength, new_end - attribute_at);
  Put32(record + kRecBytesInUse, new_in_use);
  return STATUS_SUCCESS;
}

// The window's allocated clusters, in order, to the target. Only clusters
// no file owns are written.
NTSTATUS COfflineMove::CopyData() {
  const ULONGLONG bytes = static_cast<ULONGLONG>(m_count) << m_volume->ClusterShift;
  m_data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, static_cast<SIZE_T>(bytes), kPoolTag));
  if (!m_data) return STATUS_INSUFFICIENT_RESOURCES;
  ULONGLONG filled = 0;
  VBN vbn;
  LBN lbn;
  ULONG run_count;
  for (ULONG run = 0; FsRtlGetNextMcbEntry(&m_window, run, &vbn, &lbn, &run_count); ++run) {
    if (lbn == 0) continue;
    if (NTSTATUS status = ReadClusters(m_volume, lbn, run_count, m_data + filled); !NT_SUCCESS(status)) return status;
    filled += static_cast<ULONGLONG>(run_count) << m_volume->ClusterShift;
  }
  return WriteClusters(m_volume, m_target, m_count, m_data);
}

// The MFT, its mirror and the bitmap file are read and written through the
// volume's own run maps: from here on they name the new place.
NTSTATUS COfflineMove::UpdateSystemRunMap() {
  PMCB map = SystemRunMap();
  if (!map) {
    // An open file decodes its runs afresh on its next read.
    LIST_ENTRY* blocks = &m_volume->Blocks;
    if (blocks->Flink)
      for (LIST_ENTRY* link = blocks->Flink; link != blocks; link = link->Flink) {
        ControlBlock* block = CONTAINING_RECORD(link, ControlBlock, VolumeLinks);
        if (block->NodeType == kFileNodeType && block->RecordNumber == m_record) block->BlockFlags &= ~RunsLoaded;
      }
    return STATUS_SUCCESS;
  }
  m_inFlux = true;
  // Records are found through the MFT's map: none is kept across its change.
  if (map == &m_volume->MftRunMap) ForgetCachedRecords(m_volume);
  try {
    FsRtlRemoveMcbEntry(map, m_firstVcn, m_lastVcn - m_firstVcn + 1);
    if (!FsRtlAddMcbEntry(map, m_firstVcn, m_target, m_count)) return STATUS_INTERNAL_ERROR;
  } catch (const NtStatusException& exception) {
    return ExceptionFilter(exception, false);
  }
  return STATUS_SUCCESS;
}

NTSTATUS COfflineMove::WriteRecords() {
  for (ULONG i = 0; i < m_extents; ++i) {
    if (OwnerOf(i) != i) continue;
    if (NTSTATUS status = WriteFileRecord(m_volume, m_items[i].RecordNumber, m_items[i].RecordCopy);
        !NT_SUCCESS(status))
      return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS COfflineMove::WriteBootSectors() {
  if (!m_boot) return STATUS_SUCCESS;
  NTSTATUS status = WriteVolumeSectors(m_volume, 0, 1, m_boot);
  if (NT_SUCCESS(status) && m_volume->BackupBootSector)
    status = WriteVolumeSectors(m_volume, m_volume->BackupBootSector, 1, m_boot);
  if (!NT_SUCCESS(status)) return status;
  NTFS_VOLUME_DATA_BUFFER& data = m_volume->VolumeData;
  if (m_record == kMftRecord) {
    m_volume->MftLcn = m_target;
    data.MftStartLcn.QuadPart = m_target;
    const ULONGLONG zone_start = m_target & ~31ull;
    data.MftZoneStart.QuadPart = static_cast<LONGLONG>(zone_start);
    data.MftZoneEnd.QuadPart = static_cast<LONGLONG>(
        ((m_volume->TotalClusters / 8) * DriverState.MftZoneReservation + zone_start + 31) & ~31ull);
  } else {
    m_volume->MftMirrLcn = m_target;
    data.Mft2StartLcn.QuadPart = m_target;
  }
  return STATUS_SUCCESS;
}

// The old place is given back in one write of the bitmap sectors that span
// it (the sectors between hold only what the volume already says).
NTSTATUS COfflineMove::FreeOldClusters() {
  ULONG lowest = 0xFFFFFFFF, end = 0;
  VBN vbn;
  LBN lbn;
  ULONG run_count;
  for (ULONG run = 0; FsRtlGetNextMcbEntry(&m_window, run, &vbn, &lbn, &run_count); ++run) {
    if (lbn == 0) continue;
    RtlClearBits(&m_volume->VolumeBitmap, lbn, run_count);
    if (lbn < lowest) lowest = lbn;
    if (lbn + run_count > end) end = lbn + run_count;
  }
  return end > lowest ? WriteVolumeBitmapRange(m_volume, lowest, end - lowest) : STATUS_SUCCESS;
}

NTSTATUS COfflineMove::Run(const OfflineMoveRequest& request) {
  NTSTATUS status = CheckRequest(request);
  if (NT_SUCCESS(status)) status = PrepareBootSector();
  if (!NT_SUCCESS(status)) return status;
  if ((static_cast<ULONGLONG>(m_count) << m_volume->ClusterShift) > kMaxWindowBytes)
    return STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status)) status = FindWindow();
  if (NT_SUCCESS(status)) status = CollectItems();
  if (NT_SUCCESS(status)) status = RelocateWindow();
  if (NT_SUCCESS(status)) status = RewriteRunLists();
  if (!NT_SUCCESS(status)) return status;
  // The dirty flag goes first, so that the copy of the MFT's first records
  // carries it as well; a copy that fails takes it back.
  if (status = MarkVolumeDirty(m_volume); !NT_SUCCESS(status)) return status;
  if (status = CopyData(); !NT_SUCCESS(status)) {
    ClearVolumeDirty(m_volume);
    return status;
  }
  // From the first change on, any failure leaves old and new state mixed
  // (the volume then becomes Invalid): the in-memory run maps, the claim on
  // the target, the records, the boot sectors, the release of the old place.
  status = UpdateSystemRunMap();
  if (NT_SUCCESS(status)) {
    m_inFlux = true;
    RtlSetBits(&m_volume->VolumeBitmap, m_target, m_count);
    status = WriteVolumeBitmapRange(m_volume, m_target, m_count);
  }
  if (NT_SUCCESS(status)) status = WriteRecords();
  if (NT_SUCCESS(status)) status = WriteBootSectors();
  if (NT_SUCCESS(status)) status = FreeOldClusters();
  if (NT_SUCCESS(status)) status = ClearVolumeDirty(m_volume);
  if (NT_SUCCESS(status)) m_inFlux = false;
  return status;
}

}  // namespace

NTSTATUS MoveClustersOffline(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  irp->IoStatus.Information = 0;
  if (location->Parameters.FileSystemControl.InputBufferLength < sizeof(OfflineMoveRequest))
    return STATUS_BUFFER_TOO_SMALL;
  OfflineMoveRequest request;
  std::memcpy(&request, irp->AssociatedIrp.SystemBuffer, sizeof request);
  COfflineMove move(volume);
  return move.Run(request);
}

}  // namespace trevfs
