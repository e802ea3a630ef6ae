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
#include "VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr ULONG kMftRecord = 0, kMftMirrRecord = 1, kBitmapRecord = 6, kBootFileRecord = 7,
                       kBadClusterRecord = 8;
inline constexpr ULONG kBootMftStart = 0x30, kBootMftMirrStart = 0x38;
inline constexpr ULONGLONG kMaxWindowBytes = 0x4000000;  // one copy through one buffer

ULONG AlignUp8(ULONG value) { return (value + 7) & ~7u; }

class COfflineMove {
 public:
  explicit COfflineMove(VolumeControlBlock* volume) : volume_(volume) {}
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

  VolumeControlBlock* volume_;
  ULONG record_ = 0, type_ = 0, ordinal_ = 0;
  ULONG first_vcn_ = 0, target_ = 0, count_ = 0;
  MCB window_{}, new_runs_{};
  bool maps_ready_ = false;
  ULONG extents_ = 0;
  ULONG last_vcn_ = 0;
  PUCHAR records_ = nullptr;  // extents_ × FileRecordSize
  AttributeItem single_{};
  AttributeItem* items_ = nullptr;  // &single_ or its own block
  USHORT* instances_ = nullptr;     // each item's attribute instance, read before any change
  PUCHAR scratch_ = nullptr;
  PUCHAR data_ = nullptr;
  PVOID boot_ = nullptr;  // the changed boot sector, when the move relocates its MFT or mirror start
  ULONG chosen_type_ = 0, chosen_ordinal_ = 0;
  // A resident attribute list of the base record that names only that
  // record (its place and length there), as the first walk found it.
  ULONG list_offset_ = 0, list_length_ = 0;
  // Set from the first change of the in-memory state that the disk does not
  // yet show until the volume agrees with itself again.
  bool in_flux_ = false;
};

COfflineMove::~COfflineMove() {
  if (maps_ready_) {
    FsRtlUninitializeMcb(&window_);
    FsRtlUninitializeMcb(&new_runs_);
  }
  for (PVOID block : {static_cast<PVOID>(records_), static_cast<PVOID>(scratch_), static_cast<PVOID>(data_), boot_,
                      static_cast<PVOID>(instances_)})
    if (block) ExFreePoolWithTag(block, kPoolTag);
  if (items_ && items_ != &single_) ExFreePoolWithTag(items_, kPoolTag);
  // Mixed old and new metadata: nothing may trust or write this volume
  // until it is mounted (and checked) again.
  if (in_flux_) {
    volume_->VolumeFlags &= ~VolumeFlag::Verified;
    volume_->VolumeFlags |= VolumeFlag::Invalid;
  }
}

void COfflineMove::StartRequest() {
  volume_->Scratch = {};
  volume_->Scratch.CurrentRecord = record_;
}

PMCB COfflineMove::SystemRunMap() const {
  if (chosen_type_ != DataType || chosen_ordinal_ != 0) return nullptr;
  // The boot log file is written through a run map of its own.
  const auto boot_log = static_cast<ULONG>(DriverState.BootLogFileId & 0xFFFFFFFFFFFFull);
  if (boot_log != 0 && record_ == boot_log && DriverState.BootLogVolume == volume_ && volume_->BootLogRunsReady)
    return &volume_->BootLogRuns;
  switch (record_) {
    case kMftRecord:
      return &volume_->MftRunMap;
    case kMftMirrRecord:
      return &volume_->MftMirrRunMap;
    case kBitmapRecord:
      return &volume_->BitmapRunMap;
    default:
      return nullptr;
  }
}

ULONG COfflineMove::OwnerOf(ULONG index) const {
  for (ULONG i = 0; i < index; ++i)
    if (items_[i].RecordNumber == items_[index].RecordNumber) return i;
  return index;
}

NTSTATUS COfflineMove::CheckRequest(const OfflineMoveRequest& request) {
  if ((request.RecordNumber >> 32) != 0 || (request.FirstVcn >> 32) != 0 || (request.TargetLcn >> 32) != 0)
    return STATUS_END_OF_FILE;
  record_ = static_cast<ULONG>(request.RecordNumber);
  type_ = request.TypeCode;
  ordinal_ = request.NameOrdinal;
  first_vcn_ = static_cast<ULONG>(request.FirstVcn);
  target_ = static_cast<ULONG>(request.TargetLcn);
  count_ = request.ClusterCount;
  const ULONGLONG total = volume_->TotalClusters;
  if (count_ == 0 || target_ >= total || static_cast<ULONGLONG>(target_) + count_ > total)
    return STATUS_INVALID_PARAMETER;
  if (!RtlAreBitsClear(&volume_->VolumeBitmap, target_, count_)) return STATUS_ALREADY_COMMITTED;
  if (IsProtected()) return STATUS_ACCESS_DENIED;
  if (record_ == kBootFileRecord || record_ == kBadClusterRecord) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

bool COfflineMove::IsProtected() const {
  // Marked files and directories, by record number: another name of a
  // marked file is the same file.
  LIST_ENTRY* marked = &volume_->MarkedFiles;
  if (marked->Flink)
    for (LIST_ENTRY* link = marked->Flink; link != marked; link = link->Flink)
      if (CONTAINING_RECORD(link, ControlBlock, MarkedLinks)->RecordNumber == record_) return true;
  for (ULONG i = 0; i < volume_->ShadowStoreCount; ++i)
    if (volume_->ShadowStoreRecords && volume_->ShadowStoreRecords[i] == record_) return true;
  return volume_->WritableFileRecord != 0 && volume_->WritableFileRecord == record_;
}

// The MFT's first clusters (those the boot sector locates, as many as the
// mirror copies) move only as a whole, and the boot sector follows them.
NTSTATUS COfflineMove::PrepareBootSector() {
  if ((record_ != kMftRecord && record_ != kMftMirrRecord) || (type_ != DataType && type_ != 0)) return STATUS_SUCCESS;
  if (volume_->MftMirrBytes == 0) return STATUS_FILE_INVALID;
  const ULONG last = (volume_->MftMirrBytes - 1) >> volume_->ClusterShift;
  if (first_vcn_ > last) return STATUS_SUCCESS;
  if (first_vcn_ != 0 || count_ != last + 1) return STATUS_INVALID_PARAMETER;
  if (volume_->VolumeFlags & VolumeFlag::EncryptedVolume) return STATUS_ACCESS_DENIED;
  const NTSTATUS status = ReadSectors(volume_->TargetDevice, 0, 1, &boot_, volume_->SectorShift);
  if (!NT_SUCCESS(status)) return status;
  Put64(static_cast<PUCHAR>(boot_) + (record_ == kMftRecord ? kBootMftStart : kBootMftMirrStart), target_);
  return STATUS_SUCCESS;
}

// The first walk: the window's runs, the runs outside it, and how many
// records map it.
NTSTATUS COfflineMove::FindWindow() {
  FsRtlInitializeMcb(&window_, PagedPool);
  FsRtlInitializeMcb(&new_runs_, PagedPool);
  maps_ready_ = true;
  StartRequest();
  volume_->Scratch.WantedType = type_;
  volume_->Scratch.WantedOrdinal = ordinal_;
  PUCHAR record = volume_->ScratchRecord;
  NTSTATUS status = ReadFileRecord(volume_, record_, true, &record);
  if (!NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  query.FirstVcn = first_vcn_;
  query.NextVcn = 0;
  query.ClusterLimit = count_;
  query.WindowMap = &window_;
  query.OutsideMap = &new_runs_;
  status = WalkAttributes(volume_, record, &query, nullptr, nullptr, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  if (query.ClustersDone != count_ || query.ExtentsDecoded == 0) return STATUS_INVALID_PARAMETER;
  extents_ = query.ExtentsDecoded;
  list_offset_ = volume_->Scratch.AttributeListOffset;
  list_length_ = volume_->Scratch.AttributeListLength;
  chosen_type_ = volume_->Scratch.WantedType;
  chosen_ordinal_ = volume_->Scratch.WantedOrdinal;
  VBN vbn = 0;
  LBN lbn = 0;
  ULONG run_count = 0;
  const ULONG runs = FsRtlNumberOfRunsInMcb(&window_);
  if (runs == 0 || !FsRtlGetNextMcbEntry(&window_, runs - 1, &vbn, &lbn, &run_count)) return STATUS_INVALID_PARAMETER;
  last_vcn_ = vbn + run_count - 1;
  return STATUS_SUCCESS;
}

// A resident attribute list that names only its own record says nothing
// the record does not; with one extent to rewrite it is dropped from the
// record's copy, so that the record has room for a longer run list. The
// copy is written once, with the new run list: a move refused on the way
// leaves the record as it was.
NTSTATUS COfflineMove::DropLoneAttributeList() {
  if (extents_ != 1 || list_length_ == 0 || items_[0].RecordNumber != record_) return STATUS_SUCCESS;
  const ULONG size = volume_->FileRecordSize;
  PUCHAR copy = items_[0].RecordCopy;
  const ULONG in_use = Get32(copy + kRecordBytesInUse);
  if (list_offset_ + list_length_ > in_use || in_use > size || Get32(copy + list_offset_) != AttributeListType)
    return STATUS_FILE_CORRUPT_ERROR;
  std::memmove(copy + list_offset_, copy + list_offset_ + list_length_, in_use - list_offset_ - list_length_);
  std::memset(copy + in_use - list_length_, 0, size - (in_use - list_length_));
  Put32(copy + kRecordBytesInUse, in_use - list_length_);
  // The attribute moved down; the rewrite finds it again by its instance.
  items_[0].AttributeCopy = nullptr;
  return STATUS_SUCCESS;
}

// The second walk: a private copy of every record that maps part of the
// window, with the place of the attribute in it.
NTSTATUS COfflineMove::CollectItems() {
  const ULONG size = volume_->FileRecordSize;
  const ULONGLONG bytes = static_cast<ULONGLONG>(extents_) * size;
  if (bytes > 0xFFFFFFFFull) return STATUS_INSUFFICIENT_RESOURCES;
  records_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, static_cast<SIZE_T>(bytes), kPoolTag));
  instances_ = static_cast<USHORT*>(ExAllocatePoolWithTag(PagedPool, extents_ * sizeof(USHORT), kPoolTag));
  if (!records_ || !instances_) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(records_, 0, static_cast<SIZE_T>(bytes));
  if (extents_ == 1) {
    items_ = &single_;
  } else {
    items_ = static_cast<AttributeItem*>(ExAllocatePoolWithTag(PagedPool, extents_ * sizeof(AttributeItem), kPoolTag));
    if (!items_) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(items_, 0, extents_ * sizeof(AttributeItem));
  }
  for (ULONG i = 0; i < extents_; ++i) items_[i].RecordCopy = records_ + static_cast<SIZE_T>(i) * size;

  StartRequest();
  volume_->Scratch.WantedType = chosen_type_;
  volume_->Scratch.WantedOrdinal = chosen_ordinal_;
  PUCHAR record = volume_->ScratchRecord;
  NTSTATUS status = ReadFileRecord(volume_, record_, true, &record);
  if (!NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  query.FirstVcn = first_vcn_;
  query.LastVcn = last_vcn_;
  query.Items = items_;
  query.ItemCapacity = extents_;
  status = WalkAttributes(volume_, record, &query, nullptr, nullptr, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // The two walks read the same records; disagreeing answers mean the
  // records are not what they seemed, and nothing has been written yet.
  if (status != STATUS_SUCCESS || query.ItemCount != extents_) return STATUS_FILE_CORRUPT_ERROR;
  for (ULONG i = 0; i < extents_; ++i) {
    if (!items_[i].AttributeCopy) return STATUS_FILE_CORRUPT_ERROR;
    instances_[i] = Get16(items_[i].AttributeCopy + kAttrInstance);
  }
  return DropLoneAttributeList();
}

// The window's allocated runs, one after the other from the target, join
// the runs outside the window in the attribute's new mapping.
NTSTATUS COfflineMove::RelocateWindow() {
  const bool holes_forbidden = record_ == kMftRecord || record_ == kMftMirrRecord || record_ == kBitmapRecord;
  ULONG next = target_;
  VBN vbn;
  LBN lbn;
  ULONG run_count;
  for (ULONG run = 0; FsRtlGetNextMcbEntry(&window_, run, &vbn, &lbn, &run_count); ++run) {
    if (lbn == 0) {
      // The first "run" may be the stretch before the window.
      if (holes_forbidden && run != 0) return STATUS_FILE_INVALID;
      continue;
    }
    try {
      if (!FsRtlAddMcbEntry(&new_runs_, vbn, next, run_count)) return STATUS_FILE_CORRUPT_ERROR;
    } catch (const NtStatusException& exception) {
      return ExceptionFilter(exception, false);
    }
    next += run_count;
  }
  return STATUS_SUCCESS;
}

NTSTATUS COfflineMove::RewriteRunLists() {
  scratch_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, volume_->FileRecordSize, kPoolTag));
  if (!scratch_) return STATUS_INSUFFICIENT_RESOURCES;
  for (ULONG i = 0; i < extents_; ++i)
    if (NTSTATUS status = RewriteItem(i); !NT_SUCCESS(status)) return status;
  return STATUS_SUCCESS;
}

// Encodes the new mapping of one extent's range into its record copy,
// moving the attributes behind it as the run list grows or shrinks.
NTSTATUS COfflineMove::RewriteItem(ULONG index) {
  const ULONG size = volume_->FileRecordSize;
  const AttributeItem& item = items_[index];
  // Two extents in one record share one copy; the attribute is found again
  // by its instance, since an earlier rewrite may have moved it.
  PUCHAR record = items_[OwnerOf(index)].RecordCopy;
  PUCHAR attribute = nullptr;
  const ULONG in_use = Get32(record + kRecordBytesInUse);
  for (ULONG at = Get16(record + kRecordFirstAttribute); at + 24 <= in_use && Get32(record + at) != EndMarkerType;
       at += Get32(record + at + kAttrLength)) {
    if (!IsAttributeHeaderValid(volume_, record, record + at)) return STATUS_FILE_CORRUPT_ERROR;
    if (Get16(record + at + kAttrInstance) == instances_[index]) {
      attribute = record + at;
      break;
    }
  }
  if (!attribute || attribute[kAttrForm] != 1) return STATUS_FILE_CORRUPT_ERROR;
  const ULONG attribute_at = static_cast<ULONG>(attribute - record);
  const ULONG list_offset = Get16(attribute + kAttrRunListOffset);
  const ULONG old_length = Get32(attribute + kAttrLength);
  const ULONG room = old_length + size - list_offset - in_use;
  ULONG written = 0;
  NTSTATUS status = EncodeRunList(&new_runs_, item.LowestVcn, item.HighestVcn, scratch_, room, &written);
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
  std::memcpy(record + list_at, scratch_, written);
  std::memset(record + list_at + written, 0, new_end - list_at - written);
  Put32(attribute + kAttrLength, new_end - attribute_at);
  Put32(record + kRecordBytesInUse, new_in_use);
  return STATUS_SUCCESS;
}

// The window's allocated clusters, in order, to the target. Only clusters
// no file owns are written.
NTSTATUS COfflineMove::CopyData() {
  const ULONGLONG bytes = static_cast<ULONGLONG>(count_) << volume_->ClusterShift;
  data_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, static_cast<SIZE_T>(bytes), kPoolTag));
  if (!data_) return STATUS_INSUFFICIENT_RESOURCES;
  ULONGLONG filled = 0;
  VBN vbn;
  LBN lbn;
  ULONG run_count;
  for (ULONG run = 0; FsRtlGetNextMcbEntry(&window_, run, &vbn, &lbn, &run_count); ++run) {
    if (lbn == 0) continue;
    if (NTSTATUS status = ReadClusters(volume_, lbn, run_count, data_ + filled); !NT_SUCCESS(status)) return status;
    filled += static_cast<ULONGLONG>(run_count) << volume_->ClusterShift;
  }
  return WriteClusters(volume_, target_, count_, data_);
}

// The MFT, its mirror and the bitmap file are read and written through the
// volume's own run maps: from here on they name the new place.
NTSTATUS COfflineMove::UpdateSystemRunMap() {
  PMCB map = SystemRunMap();
  if (!map) {
    // An open file decodes its runs afresh on its next read.
    LIST_ENTRY* blocks = &volume_->Blocks;
    if (blocks->Flink)
      for (LIST_ENTRY* link = blocks->Flink; link != blocks; link = link->Flink) {
        ControlBlock* block = CONTAINING_RECORD(link, ControlBlock, VolumeLinks);
        if (block->NodeType == kFileNodeType && block->RecordNumber == record_) block->BlockFlags &= ~RunsLoaded;
      }
    return STATUS_SUCCESS;
  }
  in_flux_ = true;
  try {
    FsRtlRemoveMcbEntry(map, first_vcn_, last_vcn_ - first_vcn_ + 1);
    if (!FsRtlAddMcbEntry(map, first_vcn_, target_, count_)) return STATUS_INTERNAL_ERROR;
  } catch (const NtStatusException& exception) {
    return ExceptionFilter(exception, false);
  }
  return STATUS_SUCCESS;
}

NTSTATUS COfflineMove::WriteRecords() {
  for (ULONG i = 0; i < extents_; ++i) {
    if (OwnerOf(i) != i) continue;
    if (NTSTATUS status = WriteFileRecord(volume_, items_[i].RecordNumber, items_[i].RecordCopy); !NT_SUCCESS(status))
      return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS COfflineMove::WriteBootSectors() {
  if (!boot_) return STATUS_SUCCESS;
  NTSTATUS status = WriteSectors(volume_->TargetDevice, 0, 1, boot_, volume_->SectorShift);
  if (NT_SUCCESS(status) && volume_->BackupBootSector)
    status = WriteSectors(volume_->TargetDevice, volume_->BackupBootSector, 1, boot_, volume_->SectorShift);
  if (!NT_SUCCESS(status)) return status;
  NTFS_VOLUME_DATA_BUFFER& data = volume_->VolumeData;
  if (record_ == kMftRecord) {
    volume_->MftLcn = target_;
    data.MftStartLcn.QuadPart = target_;
    const ULONGLONG zone_start = target_ & ~31ull;
    data.MftZoneStart.QuadPart = static_cast<LONGLONG>(zone_start);
    data.MftZoneEnd.QuadPart = static_cast<LONGLONG>(
        ((volume_->TotalClusters / 8) * DriverState.MftZoneReservation + zone_start + 31) & ~31ull);
  } else {
    volume_->MftMirrLcn = target_;
    data.Mft2StartLcn.QuadPart = target_;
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
  for (ULONG run = 0; FsRtlGetNextMcbEntry(&window_, run, &vbn, &lbn, &run_count); ++run) {
    if (lbn == 0) continue;
    RtlClearBits(&volume_->VolumeBitmap, lbn, run_count);
    if (lbn < lowest) lowest = lbn;
    if (lbn + run_count > end) end = lbn + run_count;
  }
  return end > lowest ? WriteVolumeBitmapRange(volume_, lowest, end - lowest) : STATUS_SUCCESS;
}

NTSTATUS COfflineMove::Run(const OfflineMoveRequest& request) {
  NTSTATUS status = CheckRequest(request);
  if (NT_SUCCESS(status)) status = PrepareBootSector();
  if (!NT_SUCCESS(status)) return status;
  if ((static_cast<ULONGLONG>(count_) << volume_->ClusterShift) > kMaxWindowBytes) return STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status)) status = FindWindow();
  if (NT_SUCCESS(status)) status = CollectItems();
  if (NT_SUCCESS(status)) status = RelocateWindow();
  if (NT_SUCCESS(status)) status = RewriteRunLists();
  if (!NT_SUCCESS(status)) return status;
  // The dirty flag goes first, so that the copy of the MFT's first records
  // carries it as well; a copy that fails takes it back.
  if (status = MarkVolumeDirty(volume_); !NT_SUCCESS(status)) return status;
  if (status = CopyData(); !NT_SUCCESS(status)) {
    ClearVolumeDirty(volume_);
    return status;
  }
  // From the first change on, any failure leaves old and new state mixed
  // (the volume then becomes Invalid): the in-memory run maps, the claim on
  // the target, the records, the boot sectors, the release of the old place.
  status = UpdateSystemRunMap();
  if (NT_SUCCESS(status)) {
    in_flux_ = true;
    RtlSetBits(&volume_->VolumeBitmap, target_, count_);
    status = WriteVolumeBitmapRange(volume_, target_, count_);
  }
  if (NT_SUCCESS(status)) status = WriteRecords();
  if (NT_SUCCESS(status)) status = WriteBootSectors();
  if (NT_SUCCESS(status)) status = FreeOldClusters();
  if (NT_SUCCESS(status)) status = ClearVolumeDirty(volume_);
  if (NT_SUCCESS(status)) in_flux_ = false;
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
