// The blocks a mounted volume keeps for its files, directories and opens,
// their binding to file objects, reads of files (decompressing compressed
// units) and of the volume, and the volume-information answers in which the
// volume presents itself as "OstrelFS".
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

constexpr std::u16string_view kFileSystemName = u"OstrelFS";
constexpr ULONG kCaseAndUnicode = 0x6;  // case-preserved names, Unicode on disk
constexpr ULONG kMaxComponent = 255;
// Room for three 8-byte pointers, the size of SECTION_OBJECT_POINTERS in a 64-bit build.
constexpr ULONG kSectionPointersBytes = 24;
// Offset at which the label text starts, not the structure's sizeof, which padding would round up
// to 24.
constexpr ULONG kVolumeInformationFixed = 18;
constexpr ULONG kSizeInformationBytes = 24;
constexpr ULONG kDeviceInformationBytes = 8;
constexpr ULONG kAttributeInformationFixed = 12;

// Exact, case-sensitive comparison. Length counts bytes, hence the doubling of the literal's
// character count.
bool Equals(PCUNICODE_STRING name, std::u16string_view literal) {
  return name->Length == literal.size() * 2 && std::memcmp(name->Buffer, literal.data(), name->Length) == 0;
}

// Folds both names one character at a time through the volume's own upcase rule. Folding never
// changes a length, so names of different byte lengths are rejected before any lookup.
bool EqualsNoCase(const VolumeControlBlock* volume, PCUNICODE_STRING name, PCUNICODE_STRING other) {
  if (name->Length != other->Length) return false;
  for (ULONG i = 0; i < name->Length / 2u; ++i)
    if (UpcaseName(volume, name->Buffer[i]) != UpcaseName(volume, other->Buffer[i])) return false;
  return true;
}

// Blocks start out zeroed, so a null Flink marks a list head that nobody has set up yet; it is
// initialized on first use. An already initialized head is left alone, since resetting it would
// drop its entries.
void LinkTail(PLIST_ENTRY head, PLIST_ENTRY entry) {
  if (!head->Flink) InitializeListHead(head);
  InsertTailList(head, entry);
}

// Accepts an entry that was never linked, because its zeroed Flink is null. Clearing both pointers
// afterwards makes a second call a no-op instead of a corruption of the neighbours.
void Unlink(PLIST_ENTRY entry) {
  if (entry->Flink) RemoveEntryList(entry);
  entry->Flink = entry->Blink = nullptr;
}

// The common part: one allocation of the block and its full name.
template <typename Block>
Block* AllocateBlock(VolumeControlBlock* volume, DirectoryControlBlock* parent, PCUNICODE_STRING name) {
  // A null parent means the volume root. Children of the root get only a backslash in front, since
  // prepending the root's own name could double the separator. Deeper blocks get the parent's full
  // name plus a backslash: under \Windows (16 bytes), System32 has prefix 18 and name_bytes 34.
  const bool root = parent == nullptr;
  const bool parent_is_root = parent && parent->Parent == nullptr;
  const ULONG prefix = root ? 0 : parent_is_root ? 2 : parent->FullName.Length + 2u;
  const ULONG name_bytes = prefix + name->Length;
  // Lengths in UNICODE_STRING are 16 bits wide. The cap keeps name_bytes + 2, stored below as the
  // maximum length, from wrapping. Callers can't tell this null from a failed allocation and
  // report both as insufficient resources.
  if (name_bytes > 0xFFF0) return nullptr;
  // The name lives directly behind the block in the same allocation, with two more bytes for a
  // terminator. FullName.Buffer must therefore never be freed on its own, and it dies with the
  // block.
  auto* block = static_cast<Block*>(ExAllocatePoolWithTag(PagedPool, sizeof(Block) + name_bytes + 2, kPoolTag));
  if (!block) return nullptr;
  // Zeroing is what later code relies on: null list links mean "not linked", and null pointers and
  // clear flags tell the delete functions what there is to release.
  std::memset(static_cast<void*>(block), 0, sizeof(Block));
  auto* text = reinterpret_cast<PWCHAR>(reinterpret_cast<PUCHAR>(block) + sizeof(Block));
  ULONG at = 0;
  if (!root) {
    if (!parent_is_root) {
      std::memcpy(text, parent->FullName.Buffer, parent->FullName.Length);
      at = parent->FullName.Length / 2u;
    }
    text[at++] = u'\\';
  }
  std::memcpy(text + at, name->Buffer, name->Length);
  text[name_bytes / 2] = 0;
  block->FullName = {static_cast<USHORT>(name_bytes), static_cast<USHORT>(name_bytes + 2), text};
  block->Volume = volume;
  block->Parent = parent;
  InitializeListHead(&block->Opens);
  return block;
}

// Puts a finished block on the volume's list and, unless it is the root, on its parent's child
// list. The creators call it last, so their failure paths can free a block without unlinking it.
void LinkBlock(ControlBlock* block) {
  LinkTail(&block->Volume->Blocks, &block->VolumeLinks);
  if (block->Parent) LinkTail(&block->Parent->Children, &block->SiblingLinks);
}

// Stops the system if a block about to be freed is still referenced, has handles, opens or child
// blocks. Going on would leave those pointing into freed pool. A Children head that is still null
// counts as empty.
void CheckUnused(ControlBlock* block) {
  const bool children = block->NodeType != kFileNodeType &&
                        static_cast<DirectoryControlBlock*>(block)->Children.Flink &&
                        !IsListEmpty(&static_cast<DirectoryControlBlock*>(block)->Children);
  if (block->ReferenceCount || block->HandleCount || !IsListEmpty(&block->Opens) || children)
    KeBugCheckEx(FILE_SYSTEM, reinterpret_cast<ULONG_PTR>(block), block->ReferenceCount, block->HandleCount, 0);
}

void ReleaseCommon(ControlBlock* block) {
  // The directory entry outlives this block, so its back pointer is cleared before the block is
  // freed; otherwise a later lookup through the entry would reach freed memory.
  if (block->ParentEntry) block->ParentEntry->Block = nullptr;
  Unlink(&block->VolumeLinks);
  if (block->Parent) Unlink(&block->SiblingLinks);
  // A block need not be on the marked list; its links are then null and Unlink does nothing.
  Unlink(&block->MarkedLinks);
}

// The output of one compression unit: raw clusters when the unit has no
// hole, zeros when it has no cluster, else its clusters decompressed.
NTSTATUS ReadCompressedUnit(VolumeControlBlock* volume, FileControlBlock* block, ULONG unit_vcn, ULONG unit_clusters,
                            PUCHAR output, PUCHAR scratch) {
  // Counts the clusters at the front of the unit that have a place on disk, stopping at the first
  // hole. The clamp matters when a run continues into the next unit: with 16-cluster units, a run
  // of 40 adds at most 16.
  ULONG allocated = 0;
  while (allocated < unit_clusters) {
    LBN lcn = 0;
    ULONG run = 0;
    if (!FsRtlLookupMcbEntry(&block->RunMap, unit_vcn + allocated, &lcn, &run, nullptr) || lcn == 0) break;
    allocated += std::min(run, unit_clusters - allocated);
  }
  const ULONG unit_bytes = unit_clusters << volume->ClusterShift;
  const ULONG sectors_per_cluster = volume->ClusterSize >> volume->SectorShift;
  if (allocated == 0) {
    std::memset(output, 0, unit_bytes);
    return STATUS_SUCCESS;
  }
  // A full unit was stored raw and goes straight to the output. A partly allocated one holds
  // compressed data and is read to scratch first, which is large enough because fewer than
  // unit_clusters are read.
  PUCHAR target = allocated == unit_clusters ? output : scratch;
  NTSTATUS status = ReadThroughRunMap(volume, &block->RunMap, static_cast<ULONGLONG>(unit_vcn) * sectors_per_cluster,
                                      allocated * sectors_per_cluster, target);
  if (!NT_SUCCESS(status) || allocated == unit_clusters) return status;
  ULONG produced = 0;
  // With 4 KB clusters and 5 of 16 allocated, 20480 compressed bytes expand into a 65536-byte
  // unit.
  status = RtlDecompressBuffer(block->CompressionFormat, output, unit_bytes, scratch, allocated << volume->ClusterShift,
                               &produced);
  if (!NT_SUCCESS(status)) return STATUS_FILE_CORRUPT_ERROR;
  // Decompression may yield less than a whole unit. The rest must read as zeros, not as whatever
  // the buffer held before.
  std::memset(output + produced, 0, unit_bytes - produced);
  return STATUS_SUCCESS;
}

// Information is forced to zero on failure, so callers may pass a length regardless of status. The
// IRP belongs to the I/O manager once this returns and must not be touched again.
void Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_DISK_INCREMENT);
}

}  // namespace

// ---- Blocks ------------------------------------------------------------------------

NTSTATUS CreateFileControlBlock(VolumeControlBlock* volume, DirectoryControlBlock* parent, ULONG record_number,
                                PCUNICODE_STRING name, const BlockFacts& facts, FileControlBlock** made) {
  *made = nullptr;
  FileControlBlock* block = AllocateBlock<FileControlBlock>(volume, parent, name);
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  // Allocated apart from the paged block because the memory and cache managers need these pointers
  // in nonpaged pool. Zeros mean that no section or cache map exists yet.
  block->SectionObjectPointers = ExAllocatePoolWithTag(NonPagedPool, kSectionPointersBytes, kPoolTag);
  if (!block->SectionObjectPointers) {
    ExFreePoolWithTag(block, kPoolTag);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(block->SectionObjectPointers, 0, kSectionPointersBytes);
  block->NodeType = kFileNodeType;
  block->NodeSize = sizeof(FileControlBlock);
  block->RecordNumber = record_number;
  block->SequenceShifted = facts.SequenceShifted;
  block->CreationTime = facts.CreationTime;
  block->LastAccessTime = facts.LastAccessTime;
  block->LastWriteTime = block->ChangeTime = facts.LastWriteTime;
  // A file with no attribute bits is reported as NORMAL, while BasicAttributes keeps the raw
  // value, zero included.
  block->FileAttributes = facts.FileAttributes ? facts.FileAttributes : FILE_ATTRIBUTE_NORMAL;
  block->BasicAttributes = facts.FileAttributes;
  block->AllocationSize = facts.AllocationSize;
  block->FileSize = facts.FileSize;
  block->ValidDataLength = facts.ValidDataLength;
  if (volume->VolumeFlags & VolumeFlag::MountedAtBoot) {
    // Names compared as stored, against upper-case literals.
    const bool in_system32 = parent && (parent->BlockFlags & System32Directory);
    const std::u16string_view text(name->Buffer, name->Length / 2u);
    // More than four characters are required, so a file named just ".EXE" does not count. Unlike
    // the checks that follow, this one holds in whatever directory the file lies.
    if (text.size() > 4 && text.substr(text.size() - 4) == u".EXE") block->BlockFlags |= ExecutableName;
    if (in_system32 && Equals(name, u"AUTOCHK.EXE")) block->BlockFlags |= AutochkImage;
    if (parent && (parent->BlockFlags & SystemRootDirectory) && Equals(name, u"BOOTSTAT.DAT")) {
      block->BlockFlags |= WritableFile;
      // The record number is also kept on the volume, so it can be compared without having this
      // block at hand.
      volume->WritableFileRecord = record_number;
    }
    if (in_system32 && Equals(name, u"SMSS.EXE")) block->BlockFlags |= SmssImage;
    if (in_system32 && Equals(name, u"RUDIZE.EXE")) block->BlockFlags |= BootProgramImage;
    if (in_system32 && Equals(name, u"RUDIZEMOVE.EXE")) block->BlockFlags |= BootMoveProgramImage;
  }
  LinkBlock(block);
  *made = block;
  return STATUS_SUCCESS;
}

NTSTATUS CreateDirectoryControlBlock(VolumeControlBlock* volume, DirectoryControlBlock* parent, ULONG record_number,
                                     PCUNICODE_STRING name, const AttributeInformation& information,
                                     DirectoryEntry* entries, ULONG count, DirectoryControlBlock** made) {
  *made = nullptr;
  DirectoryControlBlock* block = AllocateBlock<DirectoryControlBlock>(volume, parent, name);
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  block->NodeType = parent ? kDirectoryNodeType : kRootDirectoryNodeType;
  block->NodeSize = sizeof(DirectoryControlBlock);
  block->BlockFlags = DirectoryBlock;
  block->RecordNumber = record_number;
  block->SequenceShifted = information.SequenceShifted;
  block->CreationTime = information.CreationTime;
  block->LastAccessTime = information.LastAccessTime;
  block->LastWriteTime = block->ChangeTime = information.LastWriteTime;
  block->FileAttributes = information.FileAttributes ? information.FileAttributes : FILE_ATTRIBUTE_NORMAL;
  block->BasicAttributes = information.FileAttributes;
  // Directories have one size for all three fields, joined from two halves: SizeHigh 1 and SizeLow
  // 0x10 give 0x100000010.
  block->AllocationSize = block->FileSize = block->ValidDataLength =
      (static_cast<ULONGLONG>(information.SizeHigh) << 32) | information.SizeLow;
  block->Information = information;
  block->EntryCount = count;
  // From here the block owns the entry array, and DeleteDirectoryControlBlock frees it with
  // kPoolTag, so it must come from pool under that tag. When creation fails, the array stays with
  // the caller.
  block->Entries = entries;
  InitializeListHead(&block->Children);
  if (parent && (volume->VolumeFlags & VolumeFlag::MountedAtBoot) && DriverState.SystemRootPath.Buffer) {
    // Only a direct child of the root can be the system root, and System32 is then recognized only
    // beneath a directory already flagged here. The flags thus pass down one level at a time as
    // blocks are created.
    if (!parent->Parent && EqualsNoCase(volume, name, &DriverState.SystemRootPath))
      block->BlockFlags |= SystemRootDirectory;
    UNICODE_STRING system32;
    RtlInitUnicodeString(&system32, u"System32");
    if ((parent->BlockFlags & SystemRootDirectory) && EqualsNoCase(volume, name, &system32))
      block->BlockFlags |= System32Directory;
  }
  LinkBlock(block);
  *made = block;
  return STATUS_SUCCESS;
}

// Order matters: the use check comes before anything is changed, and the links are removed while
// the block is still valid. The run map is torn down only if LoadFileRuns ever initialized it,
// even if loading then failed.
void DeleteFileControlBlock(FileControlBlock* block) {
  CheckUnused(block);
  ReleaseCommon(block);
  if (block->BlockFlags & RunMapInitialized) FsRtlUninitializeMcb(&block->RunMap);
  if (block->ResidentCopy) ExFreePoolWithTag(block->ResidentCopy, kPoolTag);
  if (block->SectionObjectPointers) ExFreePoolWithTag(block->SectionObjectPointers, kPoolTag);
  ExFreePoolWithTag(block, kPoolTag);
}

DirectoryControlBlock* DeleteDirectoryControlBlock(DirectoryControlBlock* block) {
  CheckUnused(block);
  // Read before the block is freed and returned, so a caller can go on to release ancestors that
  // have become unused.
  DirectoryControlBlock* parent = block->Parent;
  ReleaseCommon(block);
  if (block->Entries) ExFreePoolWithTag(block->Entries, kPoolTag);
  ExFreePoolWithTag(block, kPoolTag);
  return parent;
}

// Records one open of a block and hangs it on the block's Opens list. It leaves ReferenceCount and
// HandleCount alone. While the context exists, CheckUnused refuses to let the block be deleted.
NTSTATUS CreateOpenContext(PIRP irp, ControlBlock* block, ULONG kind, OpenContext** made) {
  *made = nullptr;
  auto* open = static_cast<OpenContext*>(ExAllocatePoolWithTag(PagedPool, sizeof(OpenContext), kPoolTag));
  if (!open) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(static_cast<void*>(open), 0, sizeof *open);
  open->NodeType = kOpenContextNodeType;
  open->NodeSize = sizeof(OpenContext);
  open->Kind = kind;
  open->Block = block;
  open->File = IoGetCurrentIrpStackLocation(irp)->FileObject;
  open->Thread = PsGetCurrentThread();
  InsertTailList(&block->Opens, &open->Links);
  *made = open;
  return STATUS_SUCCESS;
}

void DeleteOpenContext(OpenContext* open) {
  Unlink(&open->Links);
  if (open->Buffer) ExFreePoolWithTag(open->Buffer, kPoolTag);
  ExFreePoolWithTag(open, kPoolTag);
}

// Stores in the file object what DecodeFileObject later reads back. Volume opens carry only the
// volume, and block and open are ignored for them. Only files get section pointers, as directories
// have none here.
void BindFileObject(PFILE_OBJECT file, ULONG kind, VolumeControlBlock* volume, ControlBlock* block, OpenContext* open) {
  file->Vpb = volume->Vpb;
  if (kind == VolumeKind) {
    file->FsContext = volume;
    file->FsContext2 = nullptr;
    return;
  }
  file->FsContext = block;
  file->FsContext2 = open;
  if (kind == FileKind) file->SectionObjectPointer = static_cast<FileControlBlock*>(block)->SectionObjectPointers;
}

ULONG DecodeFileObject(PFILE_OBJECT file, VolumeControlBlock** volume, ControlBlock** block, OpenContext** open) {
  *block = nullptr;
  *open = nullptr;
  if (!file || !file->FsContext) return UnopenedKind;
  // Volumes and blocks share the FsContext field and are told apart by their first 16 bits, so the
  // node type must stay the first member of both. An unknown value means a corrupt or foreign file
  // object and stops the system.
  const USHORT type = *static_cast<const USHORT*>(file->FsContext);
  switch (type) {
    case kVolumeNodeType:
      *volume = static_cast<VolumeControlBlock*>(file->FsContext);
      return VolumeKind;
    case kFileNodeType:
    case kRootDirectoryNodeType:
    case kDirectoryNodeType:
      *block = static_cast<ControlBlock*>(file->FsContext);
      *volume = (*block)->Volume;
      *open = static_cast<OpenContext*>(file->FsContext2);
      return type == kFileNodeType ? FileKind : DirectoryKind;
    default:
      KeBugCheckEx(FILE_SYSTEM, reinterpret_cast<ULONG_PTR>(file), type, 0, 0);
  }
}

// ---- Reads ----------------------------------------------------------------------------

NTSTATUS LoadFileRuns(VolumeControlBlock* volume, FileControlBlock* block) {
  // Fills the run map once per file. RunsLoaded is set only at the very end, so after a failure
  // the next read starts over.
  if (block->BlockFlags & RunsLoaded) return STATUS_SUCCESS;
  if (!(block->BlockFlags & RunMapInitialized)) {
    FsRtlInitializeMcb(&block->RunMap, PagedPool);
    block->BlockFlags |= RunMapInitialized;
  }
  // Drops runs left by an earlier attempt that failed halfway, so they can't mix with the ones
  // loaded now.
  FsRtlRemoveMcbEntry(&block->RunMap, 0, 0xFFFFFFFF);
  // The scratch state and record buffer belong to the volume, not the file, so loading one file's
  // runs overwrites what an earlier walk left there.
  volume->Scratch = {};
  volume->Scratch.CurrentRecord = block->RecordNumber;
  volume->Scratch.WantedType = kTypeData;
  volume->Scratch.WantedOrdinal = 0;
  PUCHAR record = volume->ScratchRecord;
  if (NTSTATUS status = ReadFileRecord(volume, block->RecordNumber, true, &record); !NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  // The walk delivers the data runs straight into the file's map through this pointer.
  query.WindowMap = &block->RunMap;
  if (NTSTATUS status = WalkAttributes(volume, record, &query, nullptr, nullptr, nullptr, nullptr); !NT_SUCCESS(status))
    return status;
  // Only this combination sends ReadFileSectors down its decompressing path; in other cases the
  // flag stays clear and runs are read as they lie.
  if (query.CompressionUnit != 0 && query.CompressionFormat == COMPRESSION_FORMAT_LZNT1) {
    block->BlockFlags |= CompressedData;
    block->CompressionUnit = query.CompressionUnit;
    block->CompressionFormat = query.CompressionFormat;
  }
  block->BlockFlags |= RunsLoaded;
  return STATUS_SUCCESS;
}

NTSTATUS ReadFileSectors(VolumeControlBlock* volume, FileControlBlock* block, ULONGLONG first_sector, ULONG count,
                         PUCHAR buffer) {
  if (!(block->BlockFlags & CompressedData)) {
    // Holes read back as logical cluster 0: zeros, run by run.
    const ULONG per_cluster_shift = volume->ClusterShift - volume->SectorShift;
    ULONGLONG sector = first_sector;
    ULONG left = count;
    while (left) {
      const auto vcn = static_cast<ULONG>(sector >> per_cluster_shift);
      LBN lcn = 0;
      ULONG run = 0;
      if (!FsRtlLookupMcbEntry(&block->RunMap, vcn, &lcn, &run, nullptr)) return STATUS_INVALID_PARAMETER;
      // The lookup counts clusters from vcn to the run's end, so sectors already passed within the
      // first cluster are subtracted. With 8 sectors per cluster, sector 13 lies in cluster 1 at
      // offset 5; a run of 4 leaves 32 - 5 = 27 sectors.
      const ULONGLONG run_sectors =
          (static_cast<ULONGLONG>(run) << per_cluster_shift) - (sector & ((1ull << per_cluster_shift) - 1));
      const ULONG take = static_cast<ULONG>(std::min<ULONGLONG>(left, run_sectors));
      if (lcn == 0) {
        std::memset(buffer, 0, static_cast<std::size_t>(take) << volume->SectorShift);
      } else if (NTSTATUS status = ReadThroughRunMap(volume, &block->RunMap, sector, take, buffer);
                 !NT_SUCCESS(status)) {
        return status;
      }
      buffer += static_cast<std::size_t>(take) << volume->SectorShift;
      sector += take;
      left -= take;
    }
    return STATUS_SUCCESS;
  }
  const ULONG unit_clusters = 1u << block->CompressionUnit;
  const ULONG unit_bytes = unit_clusters << volume->ClusterShift;
  const ULONG unit_sectors = unit_bytes >> volume->SectorShift;
  // Compressed data can only be produced by whole units, so start and count must both be unit
  // multiples. ReadOnVolume rounds its requests accordingly.
  if (first_sector % unit_sectors != 0 || count % unit_sectors != 0) return STATUS_INVALID_PARAMETER;
  auto* scratch = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, unit_bytes, kPoolTag));
  if (!scratch) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG done = 0; done < count && NT_SUCCESS(status); done += unit_sectors) {
    // With 16-cluster units of 128 sectors, sector 256 is unit 2 and starts at cluster 32.
    const auto unit_vcn = static_cast<ULONG>(((first_sector + done) / unit_sectors) * unit_clusters);
    status = ReadCompressedUnit(volume, block, unit_vcn, unit_clusters,
                                buffer + (static_cast<std::size_t>(done) << volume->SectorShift), scratch);
  }
  ExFreePoolWithTag(scratch, kPoolTag);
  return status;
}

// Serves one read and completes the IRP on each path itself, except for volume reads passed to the
// disk driver, whose completion goes through ReadCompletion. File reads are trimmed to the file
// size, filled from memory or disk up to the valid data length, and zeroed beyond it.
NTSTATUS ReadOnVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  ULONG length = location->Parameters.Read.Length;
  const LONGLONG signed_offset = location->Parameters.Read.ByteOffset.QuadPart;
  if (length == 0) {
    Complete(irp, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
  }
  const auto offset = static_cast<ULONGLONG>(signed_offset);
  if (signed_offset < 0 || offset + length < offset) {
    Complete(irp, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
  }
  VolumeControlBlock* owner = volume;
  ControlBlock* block = nullptr;
  OpenContext* open = nullptr;
  const ULONG kind = DecodeFileObject(location->FileObject, &owner, &block, &open);
  const bool paging = (irp->Flags & IRP_PAGING_IO) != 0;
  // A paging read on the volume itself skips this branch and is refused by the next check.
  if (kind == VolumeKind && !paging) {
    if (NTSTATUS status = LockUserBuffer(irp, length); !NT_SUCCESS(status)) {
      Complete(irp, status, 0);
      return status;
    }
    // The copy has to come first, as the flag, file object and completion routine are then set on
    // the lower driver's stack location. The override flag lets the read through while the device
    // awaits verification.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
    IoGetNextIrpStackLocation(irp)->FileObject = nullptr;
    IoSetCompletionRoutine(irp, ReadCompletion, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(volume->TargetDevice, irp);
  }
  if (kind != FileKind) {
    Complete(irp, STATUS_INVALID_PARAMETER, 0);
    return STATUS_INVALID_PARAMETER;
  }
  auto* file = static_cast<FileControlBlock*>(block);
  // Example for a file of 1000 bytes with 900 valid: a read of 512 at offset 800 is cut to 200, of
  // which 100 come from the data and 100 are zeros.
  if (offset + length > file->FileSize) {
    if (offset >= file->FileSize) {
      Complete(irp, STATUS_END_OF_FILE, 0);
      return STATUS_END_OF_FILE;
    }
    length = static_cast<ULONG>(file->FileSize - offset);
  }
  ULONG valid = 0;
  if (offset < file->ValidDataLength)
    valid = static_cast<ULONG>(std::min<ULONGLONG>(length, file->ValidDataLength - offset));
  PVOID mapped = nullptr;
  NTSTATUS status = MapUserBuffer(irp, length, &mapped);
  auto* out = static_cast<PUCHAR>(mapped);
  if (NT_SUCCESS(status) && valid) {
    if (file->BlockFlags & ResidentData) {
      std::memcpy(out, file->ResidentCopy + offset, valid);
    } else {
      // Loading runs can fail by exception as well as by status. Both end up in status, so the IRP
      // is still completed below.
      try {
        status = LoadFileRuns(volume, file);
      } catch (const NtStatusException& exception) {
        status = ExceptionFilter(exception, false);
      }
      if (NT_SUCCESS(status)) {
        const ULONG unit = (file->BlockFlags & CompressedData) ? 1u << (file->CompressionUnit + volume->ClusterShift)
                                                               : volume->SectorSize;
        // Rounds outward to whole units, as the disk reads need. For 100 valid bytes at offset 800
        // and 512-byte sectors, start is 512 and end 1024; the copy then skips 288 bytes of the
        // temporary buffer.
        const ULONGLONG start = offset / unit * unit;
        const ULONGLONG end = (offset + valid + unit - 1) / unit * unit;
        const auto bytes = static_cast<ULONG>(end - start);
        auto* temporary = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, bytes, kPoolTag));
        if (!temporary) {
          status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
          status = ReadFileSectors(volume, file, start >> volume->SectorShift, bytes >> volume->SectorShift, temporary);
          if (NT_SUCCESS(status)) std::memcpy(out, temporary + (offset - start), valid);
          ExFreePoolWithTag(temporary, kPoolTag);
        }
      }
    }
  }
  if (NT_SUCCESS(status)) {
    std::memset(out + valid, 0, length - valid);
    PFILE_OBJECT object = location->FileObject;
    // Only synchronous file objects keep a current position, and paging I/O must not move it. This
    // happens before Complete, while the IRP still keeps the file object usable.
    if ((object->Flags & FO_SYNCHRONOUS_IO) && !paging)
      object->CurrentByteOffset.QuadPart = static_cast<LONGLONG>(offset + length);
  }
  Complete(irp, status, length);
  return status;
}

// ---- Volume information -----------------------------------------------------------------

NTSTATUS QueryVolumeInformation(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  const ULONG length = location->Parameters.QueryVolume.Length;
  auto* out = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  irp->IoStatus.Information = 0;
  switch (location->Parameters.QueryVolume.FsInformationClass) {
    case FileFsVolumeInformation: {
      // The fixed part must fit before anything is written.
      if (length < kVolumeInformationFixed) return STATUS_BUFFER_OVERFLOW;
      PVPB vpb = volume->Vpb;
      const ULONG label = vpb ? vpb->VolumeLabelLength : 0;
      std::memset(out, 0, kVolumeInformationFixed);
      Put32(out + 8, vpb ? vpb->SerialNumber : 0);
      Put32(out + 12, label);
      // A nonzero count implies that vpb is not null, because the label length is taken as 0
      // without one.
      const ULONG copied = std::min(label, length - kVolumeInformationFixed);
      if (copied) std::memcpy(out + kVolumeInformationFixed, vpb->VolumeLabel, copied);
      irp->IoStatus.Information = kVolumeInformationFixed + copied;
      return STATUS_SUCCESS;
    }
    case FileFsSizeInformation:
      if (length < kSizeInformationBytes) return STATUS_BUFFER_OVERFLOW;
      Put64(out, volume->TotalClusters);
      Put64(out + 8, static_cast<ULONGLONG>(volume->VolumeData.FreeClusters.QuadPart));
      // Sectors per allocation unit: 4096-byte clusters on 512-byte sectors give 8.
      Put32(out + 16, volume->ClusterSize / volume->SectorSize);
      Put32(out + 20, volume->SectorSize);
      irp->IoStatus.Information = kSizeInformationBytes;
      return STATUS_SUCCESS;
    case FileFsDeviceInformation:
      if (length < kDeviceInformationBytes) return STATUS_BUFFER_OVERFLOW;
      Put32(out, FILE_DEVICE_DISK);
      Put32(out + 4, volume->TargetDevice ? volume->TargetDevice->Characteristics : 0);
      irp->IoStatus.Information = kDeviceInformationBytes;
      return STATUS_SUCCESS;
    case FileFsAttributeInformation: {
      if (length < kAttributeInformationFixed) return STATUS_BUFFER_OVERFLOW;
      const ULONG name_bytes = static_cast<ULONG>(kFileSystemName.size() * 2);
      const ULONG room = length - kAttributeInformationFixed;
      // The name takes 16 bytes. A 20-byte buffer has room for 8 of them, so "Ostr" is returned
      // with Information 20 and STATUS_BUFFER_OVERFLOW; the length field states what was copied,
      // not the full size.
      const ULONG copied = std::min(name_bytes, room);
      Put32(out, kCaseAndUnicode);
      Put32(out + 4, kMaxComponent);
      Put32(out + 8, copied);
      std::memcpy(out + kAttributeInformationFixed, kFileSystemName.data(), copied);
      irp->IoStatus.Information = kAttributeInformationFixed + copied;
      return copied < name_bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

}  // namespace trevfs
