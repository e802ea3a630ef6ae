// The requests a volume the driver mounted answers from its own reading of
// the NTFS metadata: the volume data, the allocation bitmap, the verified
// record map, the extents, names and non-resident attributes of a record,
// the attribute definitions, the file reference of an open file, the
// marking of a handle (its file then stays where it is) and the zeroing of
// a file's data. Buffers are those of the engine-driver contract;
// method-neither codes take the caller's input and user buffer (or the
// request's memory descriptor list), probed first: a bad pointer raises,
// and the dispatcher turns that into the request's status.
#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr ULONG kVolumeDataBytes = sizeof(NTFS_VOLUME_DATA_BUFFER);
// NTFS keeps the attribute definition table, $AttrDef, in MFT record 4 of every volume.
inline constexpr ULONG kAttributeDefinitionRecord = 4;
// The table's size is read from disk and becomes a pool allocation, so QueryAttributeDefinitions
// accepts only sizes in this range.
inline constexpr ULONG kMinDefinitionBytes = 2048, kMaxDefinitionBytes = 65536;
inline constexpr ULONG kDefaultFileAttributes = 0x80;  // FILE_ATTRIBUTE_NORMAL
// Byte offset of the 16-bit sequence number within a file record's header.
inline constexpr ULONG kRecordSequence = 16;

// `in` stays the caller's own address, while `out` is either a system mapping of the request's
// memory descriptor list or the caller's address. The caller can change what lies behind a user
// address at any time, so a value that is checked and then used has to be copied out first.
struct NeitherBuffers {
  PUCHAR in = nullptr;
  PUCHAR out = nullptr;
  ULONG in_length = 0;
  ULONG out_length = 0;
};

// The minimum lengths are a contract with the callers: their fixed offsets and unsigned
// subtractions rely on them. With min_out 24, for example, `out_length - 16` is at least 8 and
// cannot wrap. A short buffer gets a status, a bad address raises, so callers must hold nothing at
// this point that needs explicit cleanup.
NTSTATUS GetNeitherBuffers(PIRP irp, PIO_STACK_LOCATION location, ULONG min_in, ULONG min_out, bool write_input,
                           NeitherBuffers* buffers) {
  buffers->in_length = location->Parameters.FileSystemControl.InputBufferLength;
  buffers->out_length = location->Parameters.FileSystemControl.OutputBufferLength;
  if (buffers->in_length < min_in || buffers->out_length < min_out) return STATUS_BUFFER_TOO_SMALL;
  buffers->in = static_cast<PUCHAR>(location->Parameters.FileSystemControl.Type3InputBuffer);
  // Alignment 1 accepts any address, since callers may pass unaligned buffers.
  ProbeForRead(buffers->in, buffers->in_length, 1);
  // Needed by QueryExtents, which writes part of its answer back into the input buffer.
  if (write_input) ProbeForWrite(buffers->in, buffers->in_length, 1);
  if (irp->MdlAddress) {
    // Pages described by the list are already locked, so no probe is needed here. The mapping
    // itself can fail for lack of system resources and then gives null instead of raising.
    buffers->out = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    if (!buffers->out) return STATUS_INSUFFICIENT_RESOURCES;
  } else {
    buffers->out = static_cast<PUCHAR>(irp->UserBuffer);
    ProbeForWrite(buffers->out, buffers->out_length, 1);
  }
  return STATUS_SUCCESS;
}

// One system buffer carries both input and output, so a handler must read its input before it
// writes any of its answer.
struct BufferedBuffers {
  PUCHAR buffer = nullptr;
  ULONG in_length = 0;
  ULONG out_length = 0;
};

// No probing here: the I/O manager supplies the system buffer. Only the lengths are checked, and a
// handler that passes 0 for both minimums must do its own length check before it touches `buffer`.
NTSTATUS GetBufferedBuffers(PIRP irp, PIO_STACK_LOCATION location, ULONG min_in, ULONG min_out,
                            BufferedBuffers* buffers) {
  buffers->in_length = location->Parameters.FileSystemControl.InputBufferLength;
  buffers->out_length = location->Parameters.FileSystemControl.OutputBufferLength;
  if (buffers->in_length < min_in || buffers->out_length < min_out) return STATUS_BUFFER_TOO_SMALL;
  buffers->buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  return STATUS_SUCCESS;
}

// Prepares the per-request scratch for a walk of `record`.
void StartWalk(VolumeControlBlock* volume, ULONG record, ULONG type, ULONG ordinal) {
  // Clearing everything first keeps the state of an earlier walk out of this one. The scratch
  // belongs to the volume, not to the request, so only one walk at a time may use it, and a second
  // walk in the same request needs another call.
  volume->Scratch = {};
  volume->Scratch.CurrentRecord = record;
  volume->Scratch.WantedType = type;
  volume->Scratch.WantedOrdinal = ordinal;
}

// `*buffer` goes in as the volume's scratch record, and ReadFileRecord gets its address and may
// point it elsewhere, so callers must use the pointer they get back. The next call offers the same
// scratch record again, so the contents should not be relied on after it.
NTSTATUS ReadBaseRecord(VolumeControlBlock* volume, ULONG record, PUCHAR* buffer) {
  *buffer = volume->ScratchRecord;
  return ReadFileRecord(volume, record, true, buffer);
}

// A file object named by a handle in a request's input, referenced for the
// request's lifetime. Only a file object bound to one of this volume's own
// blocks is decoded: a file of another volume or file system has contexts
// this driver knows nothing of.
class CReferencedFile {
 public:
  CReferencedFile() = default;
  ~CReferencedFile() {
    if (m_file) ObDereferenceObject(m_file);
  }
  CReferencedFile(const CReferencedFile&) = delete;
  CReferencedFile& operator=(const CReferencedFile&) = delete;

  // Success does not mean the file is one of ours: for a foreign file the status is still success
  // and Block() is null, so callers must test both. Call it once per object, because a second call
  // would overwrite `m_file` without releasing the first reference.
  NTSTATUS Reference(VolumeControlBlock* volume, PIRP irp, ULONGLONG handle, ACCESS_MASK access) {
    PVOID object = nullptr;
    // Passing the requestor's mode makes the handle and the access rights be checked as the
    // caller's own, not as the kernel's.
    const NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)),
                                                      access, IoFileObjectType, irp->RequestorMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return status;
    // Stored before any further check, so the destructor drops the reference on every later path.
    m_file = static_cast<PFILE_OBJECT>(object);
    if (m_file->Vpb != volume->Vpb || !m_file->FsContext) return STATUS_SUCCESS;
    // FsContext is compared by address with the blocks on the volume's list and not dereferenced,
    // since its layout is unknown until it matches. A null Flink means the list head was never set
    // up, and following it would fault.
    LIST_ENTRY* blocks = &volume->Blocks;
    if (blocks->Flink)
      for (LIST_ENTRY* link = blocks->Flink; link != blocks; link = link->Flink) {
        ControlBlock* block = CONTAINING_RECORD(link, ControlBlock, VolumeLinks);
        if (block == m_file->FsContext) {
          m_block = block;
          break;
        }
      }
    return STATUS_SUCCESS;
  }

  // This volume's block of the file object, or none.
  ControlBlock* Block() const { return m_block; }

 private:
  PFILE_OBJECT m_file = nullptr;
  // Borrowed from the volume's list; only `m_file` holds a reference that has to be released.
  ControlBlock* m_block = nullptr;
};

// After the record's data was zeroed, every open of the file reads zeros.
void ForgetFileData(VolumeControlBlock* volume, ULONG record_number) {
  // Flink needs no null test here: ZeroFile gets this far only after Reference found a block on
  // this same list.
  LIST_ENTRY* blocks = &volume->Blocks;
  for (LIST_ENTRY* link = blocks->Flink; link != blocks; link = link->Flink) {
    ControlBlock* block = CONTAINING_RECORD(link, ControlBlock, VolumeLinks);
    // The loop goes on after a match, so every file block with this record number is updated.
    if (block->NodeType != kFileNodeType || block->RecordNumber != record_number) continue;
    auto* file = static_cast<FileControlBlock*>(block);
    // Resident data is held in memory as a copy, so its bytes are cleared. For non-resident data a
    // valid length of 0 is enough, matching what ZeroFileData wrote to disk. A resident file
    // without a copy has nothing to update.
    if ((file->BlockFlags & ResidentData) && file->ResidentCopy)
      std::memset(file->ResidentCopy, 0, static_cast<std::size_t>(file->FileSize));
    else if (!(file->BlockFlags & ResidentData))
      file->ValidDataLength = 0;
  }
}

}  // namespace

// Answered from the copy kept in the volume block, without disk access. The structure is returned
// whole or not at all.
NTSTATUS QueryNtfsVolumeData(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  BufferedBuffers buffers;
  if (NTSTATUS status = GetBufferedBuffers(irp, location, 0, kVolumeDataBytes, &buffers); !NT_SUCCESS(status))
    return status;
  std::memcpy(buffers.buffer, &volume->VolumeData, kVolumeDataBytes);
  irp->IoStatus.Information = kVolumeDataBytes;
  return STATUS_SUCCESS;
}

// The input is a 64-bit starting cluster. The output is the first cluster covered, the number of
// clusters from there to the volume's end, then one bit per cluster from offset 16.
NTSTATUS QueryVolumeBitmap(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  NeitherBuffers buffers;
  if (NTSTATUS status = GetNeitherBuffers(irp, location, 8, 24, false, &buffers); !NT_SUCCESS(status)) return status;
  const ULONGLONG start = Get64(buffers.in);
  if (start > 0xFFFFFFFFull || start >= volume->TotalClusters) return STATUS_INVALID_PARAMETER;
  // Rounded down to a multiple of 8 so that the copy starts on a whole byte: a start of 21 becomes
  // 16, which is byte 2 of the bitmap. The caller learns the real start from the first output
  // field.
  const ULONGLONG first = start & ~7ull;
  const ULONGLONG left = volume->TotalClusters - first;
  Put64(buffers.out, first);
  Put64(buffers.out + 8, left);
  // With 1003 clusters and first = 16, left is 987 and wanted is 124 bytes. An 80-byte output
  // takes 64 of them and ends in STATUS_BUFFER_OVERFLOW. A large enough one takes all 124, and as
  // 1003 % 8 is 3, the last byte is masked with 7.
  const ULONGLONG wanted = (left + 7) / 8;
  const ULONG copied = static_cast<ULONG>(wanted < buffers.out_length - 16ull ? wanted : buffers.out_length - 16ull);
  const auto* bitmap = reinterpret_cast<const UCHAR*>(volume->VolumeBitmap.Buffer);
  std::memcpy(buffers.out + 16, bitmap + first / 8, copied);
  const bool complete = copied == wanted;
  // Bits past the volume's end are none of the caller's business.
  if (complete && volume->TotalClusters % 8 != 0)
    buffers.out[16 + copied - 1] &= static_cast<UCHAR>((1u << (volume->TotalClusters % 8)) - 1);
  // Set for the partial answer too: the overflow status is a warning, and the bytes copied so far
  // are valid.
  irp->IoStatus.Information = copied + 16;
  return complete ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// Works like QueryVolumeBitmap, but the header is only the 8-byte start, so the minimum output of
// 9 leaves room for one byte of map.
NTSTATUS QueryVerifiedRecordMap(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  NeitherBuffers buffers;
  if (NTSTATUS status = GetNeitherBuffers(irp, location, 8, 9, false, &buffers); !NT_SUCCESS(status)) return status;
  const ULONGLONG start = Get64(buffers.in);
  const RTL_BITMAP& map = volume->VerifiedRecordMap;
  // The range test comes before the readiness test, so a map of size 0 answers
  // STATUS_INVALID_PARAMETER for every start.
  if (start > 0xFFFFFFFFull || start >= map.SizeOfBitMap) return STATUS_INVALID_PARAMETER;
  if (!(volume->VolumeFlags & VolumeFlag::Verified) || !map.Buffer) return STATUS_DEVICE_NOT_READY;
  const ULONGLONG first = start & ~7ull;
  // For a map of 100 records and a start of 50, first is 48 and wanted is (52 + 7) / 8 = 7 bytes,
  // taken from byte 6 on.
  const ULONGLONG wanted = (map.SizeOfBitMap - first + 7) / 8;
  const ULONG copied = static_cast<ULONG>(wanted < buffers.out_length - 8ull ? wanted : buffers.out_length - 8ull);
  Put64(buffers.out, first);
  std::memcpy(buffers.out + 8, reinterpret_cast<const UCHAR*>(map.Buffer) + first / 8, copied);
  irp->IoStatus.Information = copied + 8;
  return copied == wanted ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// The answer goes to two places: the extent list to the output buffer, and the facts about the
// file into the Information part of the caller's input structure.
NTSTATUS QueryExtents(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  NeitherBuffers buffers;
  if (NTSTATUS status = GetNeitherBuffers(irp, location, sizeof(ExtentQueryRequest), 32, true, &buffers);
      !NT_SUCCESS(status))
    return status;
  ExtentQueryRequest request;
  // Copied once, so that the values checked below are the values used, whatever the caller does to
  // its buffer meanwhile.
  std::memcpy(&request, buffers.in, sizeof request);
  if (request.RecordNumber > 0xFFFFFFFFull || request.FirstVcn > 0xFFFFFFFFull) return STATUS_END_OF_FILE;
  // The nearest record in use at or below the one asked for.
  auto record_number = static_cast<ULONG>(request.RecordNumber);
  PUCHAR record = nullptr;
  NTSTATUS status;
  // If record 40 is asked for and 40 and 39 are free, the answer describes 38, and
  // information.RecordNumber tells the caller so. Only STATUS_NO_SUCH_FILE moves the search down;
  // any other error ends it, and so does reaching record 0.
  while ((status = ReadBaseRecord(volume, record_number, &record)) == STATUS_NO_SUCH_FILE && record_number > 0)
    --record_number;
  if (!NT_SUCCESS(status)) return status;
  StartWalk(volume, record_number, request.TypeCode, request.NameOrdinal);
  AttributeQuery query{};
  query.FirstVcn = static_cast<ULONG>(request.FirstVcn);
  // The walk writes extents behind the space left for the header, which is filled in afterwards,
  // once the count is known.
  query.NextExtent = buffers.out + sizeof(ExtentListHeader);
  query.ExtentCapacity = buffers.out_length - sizeof(ExtentListHeader);
  AttributeInformation information{};
  status = WalkAttributes(volume, record, &query, nullptr, nullptr, &information, nullptr);
  if (!NT_SUCCESS(status)) return status;
  information.RecordNumber = record_number;
  // The sequence number sits in the upper 16 bits: sequence 5 is stored as 0x50000.
  information.SequenceShifted = static_cast<std::uint32_t>(Get16(record + kRecordSequence)) << 16;
  information.VolumeSerialNumber = static_cast<std::uint32_t>(volume->VolumeData.VolumeSerialNumber.QuadPart);
  // Zero means the walk reported no value, so the caller gets a plausible default for attributes
  // and link count.
  if (information.FileAttributes == 0) information.FileAttributes = kDefaultFileAttributes;
  if (information.NumberOfLinks == 0) information.NumberOfLinks = 1;
  std::memcpy(buffers.in + offsetof(ExtentQueryRequest, Information), &information, sizeof information);
  Put32(buffers.out, query.ExtentCount);
  Put32(buffers.out + 4, 0);
  Put64(buffers.out + 8, request.FirstVcn);
  // The header takes as much room as one extent, 16 bytes, so 3 extents give 64 bytes.
  irp->IoStatus.Information = (static_cast<ULONG_PTR>(query.ExtentCount) + 1) * 16;
  return status;
}

// Unlike QueryExtents, this does not search downwards: a record not in use is returned as the
// error from the read.
NTSTATUS QueryNames(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  NeitherBuffers buffers;
  if (NTSTATUS status = GetNeitherBuffers(irp, location, 8, 32, false, &buffers); !NT_SUCCESS(status)) return status;
  const ULONGLONG record_number = Get64(buffers.in);
  if (record_number > 0xFFFFFFFFull) return STATUS_END_OF_FILE;
  PUCHAR record = nullptr;
  NTSTATUS status = ReadBaseRecord(volume, static_cast<ULONG>(record_number), &record);
  if (!NT_SUCCESS(status)) return status;
  std::memset(buffers.out, 0, 32);
  auto* list = reinterpret_cast<NameListHeader*>(buffers.out);
  list->BytesUsed = sizeof(NameListHeader);
  StartWalk(volume, static_cast<ULONG>(record_number), kTypeFileName, 0);
  NamesOutput names{list, buffers.out_length, FALSE, nullptr};
  status = WalkAttributes(volume, record, nullptr, nullptr, &names, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // The list ends where its last entry ends, so the length is that entry's offset plus its own
  // size. Without an entry only the header is returned.
  ULONG written = sizeof(NameListHeader);
  if (names.LastEntry)
    written = static_cast<ULONG>(reinterpret_cast<PUCHAR>(names.LastEntry) - buffers.out) +
              NameListEntrySize(names.LastEntry->NameLength);
  irp->IoStatus.Information = written;
  return status;
}

// Works in two passes: the first walk learns the table's size, the second reads its data. No
// minimum output length is given up front because the size needed is known only after the first
// pass.
NTSTATUS QueryAttributeDefinitions(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  BufferedBuffers buffers;
  if (NTSTATUS status = GetBufferedBuffers(irp, location, 0, 0, &buffers); !NT_SUCCESS(status)) return status;
  PUCHAR record = nullptr;
  NTSTATUS status = ReadBaseRecord(volume, kAttributeDefinitionRecord, &record);
  if (!NT_SUCCESS(status)) return status;
  StartWalk(volume, kAttributeDefinitionRecord, 0, 0);
  AttributeInformation information{};
  status = WalkAttributes(volume, record, nullptr, nullptr, nullptr, &information, nullptr);
  if (!NT_SUCCESS(status)) return status;
  const ULONG size = information.SizeLow;
  if (information.SizeHigh != 0 || size < kMinDefinitionBytes || size > kMaxDefinitionBytes) return STATUS_FILE_INVALID;
  if (buffers.out_length < size) return STATUS_BUFFER_TOO_SMALL;
  // The data comes in whole clusters; an output of just the file's size
  // still receives all of it, through a buffer of whole clusters.
  const ULONG rounded = (size + volume->ClusterSize - 1) & ~(volume->ClusterSize - 1);
  auto* data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, rounded, kPoolTag));
  if (!data) return STATUS_INSUFFICIENT_RESOURCES;
  // Any part the walk does not fill then reads as zeros, not as old pool contents.
  std::memset(data, 0, rounded);
  if (NT_SUCCESS(status = ReadBaseRecord(volume, kAttributeDefinitionRecord, &record))) {
    StartWalk(volume, kAttributeDefinitionRecord, kTypeData, 0);
    AttributeQuery query{};
    query.DataBuffer = data;
    query.DataCapacity = rounded;
    status = WalkAttributes(volume, record, &query, nullptr, nullptr, nullptr, nullptr);
    if (status == STATUS_BUFFER_OVERFLOW) status = STATUS_SUCCESS;
    // A resident attribute is reported by pointer, so its value is copied here; both forms then
    // leave through the same buffer.
    if (NT_SUCCESS(status) && query.ResidentAttribute)
      std::memcpy(data, query.ResidentAttribute + Get16(query.ResidentAttribute + kAttrValueOffset), size);
  }
  if (NT_SUCCESS(status)) {
    std::memcpy(buffers.buffer, data, size);
    irp->IoStatus.Information = size;
  }
  ExFreePoolWithTag(data, kPoolTag);
  return status;
}

// Input is a 64-bit record number whose upper half must be 0. It shares the system buffer with the
// listing, so it is read before the buffer is cleared.
NTSTATUS QueryNonResidentAttributes(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  BufferedBuffers buffers;
  if (NTSTATUS status = GetBufferedBuffers(irp, location, 8, 16, &buffers); !NT_SUCCESS(status)) return status;
  if (Get32(buffers.buffer + 4) != 0) return STATUS_END_OF_FILE;
  const ULONG record_number = Get32(buffers.buffer);
  auto* record = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, volume->FileRecordSize, kPoolTag));
  if (!record) return STATUS_INSUFFICIENT_RESOURCES;
  // ReadFileRecord may change this pointer, so `record` is kept apart for the free at the end.
  PUCHAR read = record;
  NTSTATUS status = ReadFileRecord(volume, record_number, true, &read);
  if (NT_SUCCESS(status)) {
    std::memset(buffers.buffer, 0, buffers.out_length);
    auto* listing = reinterpret_cast<AttributeListing*>(buffers.buffer);
    // Tells the walk how much room it has. The field is later replaced by the length used: 5
    // entries make 5 * 8 + 8 = 48 bytes.
    listing->Capacity = buffers.out_length;
    StartWalk(volume, record_number, 0, 0);
    AttributeQuery query{};
    query.Listing = listing;
    status = WalkAttributes(volume, read, &query, nullptr, nullptr, nullptr, nullptr);
    if (NT_SUCCESS(status)) {
      listing->Capacity = listing->Count * 8 + 8;  // now the bytes used
      irp->IoStatus.Information = listing->Capacity;
    }
  }
  ExFreePoolWithTag(record, kPoolTag);
  return status;
}

// Changes only the record itself and never the data clusters. It deals with the first unnamed data
// attribute it finds and leaves named streams alone. Blocks already open in memory are not
// touched, which is why ZeroFile calls ForgetFileData afterwards.
NTSTATUS ZeroFileData(VolumeControlBlock* volume, ULONG record_number) {
  PUCHAR record = nullptr;
  NTSTATUS status = ReadBaseRecord(volume, record_number, &record);
  if (!NT_SUCCESS(status)) return status;
  const ULONG size = volume->FileRecordSize;
  const ULONG in_use = Get32(record + kRecBytesInUse);
  // The loop below trusts these fields: in_use must not exceed the size of the copy, and the first
  // attribute must start in the first half, below 512 in a 1024-byte record.
  if (std::memcmp(record, "FILE", 4) != 0 || Get32(record + kRecBytesAllocated) != size || in_use > size ||
      Get16(record + kRecFirstAttribute) >= size / 2)
    return STATUS_FILE_CORRUPT_ERROR;
  if (!(Get16(record + kRecFlags) & kRecFlagInUse)) return STATUS_NO_SUCH_FILE;
  // The change is made in a copy, so that a failed write leaves the cache
  // holding what the disk holds.
  auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kPoolTag));
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(copy, record, size);
  // Stays the result if the loop reaches the end without finding an unnamed data attribute.
  status = STATUS_NO_SUCH_FILE;
  // `at + 4 <= in_use` makes sure the type word can be read before it is compared with the end
  // mark.
  for (ULONG at = Get16(copy + kRecFirstAttribute); at + 4 <= in_use && Get32(copy + at) != kAttrEnd;) {
    PUCHAR attribute = copy + at;
    // Checked before any offset or length of the attribute is used, including the length that
    // moves the loop on.
    if (!IsAttributeHeaderValid(volume, copy, attribute)) {
      status = STATUS_FILE_CORRUPT_ERROR;
      break;
    }
    const bool unnamed_data = Get32(attribute) == kTypeData && attribute[kAttrNameLength] == 0;
    if (unnamed_data && attribute[kAttrNonResident] == 0) {
      // A resident value lies inside the record, so clearing it there and writing the record is
      // the whole job. Its length is kept.
      std::memset(attribute + Get16(attribute + kAttrValueOffset), 0, Get32(attribute + kAttrValueLength));
      status = WriteFileRecord(volume, record_number, copy);
      break;
    }
    // Only the piece of a non-resident attribute that starts at VCN 0 carries the size fields, so
    // later pieces are passed over.
    if (unnamed_data && Get64(attribute + kAttrLowestVcn) == 0) {
      // The clusters stay allocated and the size stays; only the valid
      // data length goes back to 0, so every read answers zeros.
      Put64(attribute + kAttrInitializedSize, 0);
      status = WriteFileRecord(volume, record_number, copy);
      break;
    }
    at += Get32(attribute + kAttrLength);
  }
  ExFreePoolWithTag(copy, kPoolTag);
  return status;
}

NTSTATUS MarkHandle(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  // A 32-bit caller's layout has a 4-byte volume handle before the word.
  const bool narrow = IoIs32bitProcess(irp) != FALSE;
  BufferedBuffers buffers;
  // The 32-bit layout is 12 bytes long with the flag word at offset 8; otherwise the native
  // structure gives both numbers.
  if (NTSTATUS status = GetBufferedBuffers(irp, location, narrow ? 12 : sizeof(MARK_HANDLE_INFO), 0, &buffers);
      !NT_SUCCESS(status))
    return status;
  VolumeControlBlock* owner = volume;
  ControlBlock* block = nullptr;
  OpenContext* open = nullptr;
  const ULONG kind = DecodeFileObject(location->FileObject, &owner, &block, &open);
  // The file marked is the one the request was sent on. It must be an open file or directory of
  // this very volume.
  if ((kind != FileKind && kind != DirectoryKind) || !open || owner != volume) return STATUS_INVALID_PARAMETER;
  const ULONG handle_info = Get32(buffers.buffer + (narrow ? 8 : offsetof(MARK_HANDLE_INFO, HandleInfo)));
  constexpr ULONG kKnownBits =
      MARK_HANDLE_PROTECT_CLUSTERS | MARK_HANDLE_TXF_SYSTEM_LOG | MARK_HANDLE_NOT_TXF_SYSTEM_LOG;
  if (handle_info & ~kKnownBits) return STATUS_INVALID_PARAMETER;
  // A linked block has a non-null Flink, so a second mark is refused; inserting the same links
  // twice would corrupt the list. Code that unlinks a block must therefore set Flink back to null.
  if (block->MarkedLinks.Flink) return STATUS_ACCESS_DENIED;
  open->Marked |= 1;
  InsertTailList(&volume->MarkedFiles, &block->MarkedLinks);
  return STATUS_SUCCESS;
}

// The 8-byte input is a handle, and the file reference replaces it in the same buffer.
NTSTATUS QueryFileId(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  BufferedBuffers buffers;
  if (NTSTATUS status = GetBufferedBuffers(irp, location, 8, 8, &buffers); !NT_SUCCESS(status)) return status;
  CReferencedFile file;
  if (NTSTATUS status = file.Reference(volume, irp, Get64(buffers.buffer), FILE_READ_ATTRIBUTES); !NT_SUCCESS(status))
    return status;
  if (!file.Block()) return STATUS_INVALID_PARAMETER;
  Put64(buffers.buffer, file.Block()->FileReference);
  irp->IoStatus.Information = 8;
  return STATUS_SUCCESS;
}

// The handle must grant write access to the data, and directories are refused.
NTSTATUS ZeroFile(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  BufferedBuffers buffers;
  if (NTSTATUS status = GetBufferedBuffers(irp, location, 8, 0, &buffers); !NT_SUCCESS(status)) return status;
  CReferencedFile file;
  if (NTSTATUS status = file.Reference(volume, irp, Get64(buffers.buffer), FILE_WRITE_DATA); !NT_SUCCESS(status))
    return status;
  if (!file.Block() || file.Block()->NodeType != kFileNodeType) return STATUS_INVALID_PARAMETER;
  const ULONG record_number = file.Block()->RecordNumber;
  const NTSTATUS status = ZeroFileData(volume, record_number);
  // Runs only after the disk write succeeded; otherwise open files would read zeros while the disk
  // still held the old data.
  if (NT_SUCCESS(status)) ForgetFileData(volume, record_number);
  return status;
}

// The verification runs on a worker thread with the volume resource held
// for the whole run; the engine waits for the request and follows the
// run with the volume-state request, which may cancel it.
namespace {

// Allocated by QueueVolumeVerification and handed to VerifyWorker, which frees both the work item
// and this block.
struct VerifyWork {
  PIO_WORKITEM item;
  VolumeControlBlock* volume;
  PIRP irp;
};

void VerifyWorker(PDEVICE_OBJECT, PVOID context) {
  auto* work = static_cast<VerifyWork*>(context);
  VolumeControlBlock* volume = work->volume;
  PIRP irp = work->irp;
  ExAcquireResourceExclusiveLite(&volume->Resource, TRUE);
  volume->Scratch = {};
  NTSTATUS status;
  // An exception must not leave the worker: the resource would stay held and the request would
  // never complete.
  try {
    status = VerifyVolume(volume, irp, IoGetCurrentIrpStackLocation(irp));
  } catch (const NtStatusException& exception) {
    status = ExceptionFilter(exception, false);
  }
  ExReleaseResourceLite(&volume->Resource);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  // The request must not be touched after this call. The work item is freed before `work`, because
  // its pointer is stored there.
  IoCompleteRequest(irp, IO_DISK_INCREMENT);
  IoFreeWorkItem(work->item);
  ExFreePoolWithTag(work, kPoolTag);
}

NTSTATUS CompleteNow(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_DISK_INCREMENT);
  return status;
}

}  // namespace

// Completes the request itself on every failure, or leaves that to the worker, so the caller must
// not complete it again whatever status comes back.
NTSTATUS QueueVolumeVerification(VolumeControlBlock* volume, PIRP irp) {
  if (volume->VolumeFlags & VolumeFlag::Invalid) return CompleteNow(irp, STATUS_FILE_INVALID);
  auto* work = static_cast<VerifyWork*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VerifyWork), kPoolTag));
  if (!work) return CompleteNow(irp, STATUS_INSUFFICIENT_RESOURCES);
  work->item = IoAllocateWorkItem(volume->VolumeDevice);
  if (!work->item) {
    ExFreePoolWithTag(work, kPoolTag);
    return CompleteNow(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  work->volume = volume;
  work->irp = irp;
  // Must come before queueing, as the worker may complete the request before IoQueueWorkItem
  // returns. From then on neither `irp` nor `work` may be used here.
  IoMarkIrpPending(irp);
  IoQueueWorkItem(work->item, VerifyWorker, DelayedWorkQueue, work);
  return STATUS_PENDING;
}

// The handlers share the volume's scratch state and scratch record, so two of them must not run on
// one volume at the same time. They return a status and leave completion to the caller, unlike
// QueueVolumeVerification.
NTSTATUS MountedVolumeRequest(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, ULONG code) {
  switch (code) {
    case FSCTL_GET_NTFS_VOLUME_DATA:
      return QueryNtfsVolumeData(volume, irp, location);
    case FSCTL_GET_VOLUME_BITMAP:
      return QueryVolumeBitmap(volume, irp, location);
    case FSCTL_TREVFS_QUERY_MFT_BITMAP:
      return QueryVerifiedRecordMap(volume, irp, location);
    case FSCTL_TREVFS_QUERY_EXTENTS:
      return QueryExtents(volume, irp, location);
    case FSCTL_TREVFS_QUERY_NAMES:
      return QueryNames(volume, irp, location);
    case FSCTL_TREVFS_OFFLINE_MOVE:
      return MoveClustersOffline(volume, irp, location);
    case FSCTL_TREVFS_QUERY_ATTRIBUTE_DEFINITIONS:
      return QueryAttributeDefinitions(volume, irp, location);
    case FSCTL_TREVFS_QUERY_NONRESIDENT_ATTRIBUTES:
      return QueryNonResidentAttributes(volume, irp, location);
    case FSCTL_MARK_HANDLE:
      return MarkHandle(volume, irp, location);
    case FSCTL_TREVFS_QUERY_FILE_ID:
      return QueryFileId(volume, irp, location);
    case FSCTL_TREVFS_ZERO_FILE:
      return ZeroFile(volume, irp, location);
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

}  // namespace trevfs
