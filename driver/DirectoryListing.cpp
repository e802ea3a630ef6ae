// Directory listings from a directory block's entry table, file information
// from the blocks, and the one write a mounted volume allows: an in-place
// rewrite inside one cluster of the file marked writable.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

constexpr ULONG kDirectoryAttribute = 0x10000000;  // the directory mark of a $FILE_NAME's attributes
constexpr ULONG kListedAttributes = 0x7FB7;
constexpr UCHAR kShortNameOnly = 2;
constexpr std::u16string_view kEightDotThreeAll = u">>>>>>>>.>>>";

// The fixed part of one entry of each listing class; 0 for a class not served.
ULONG FixedPartOf(ULONG klass) {
  switch (klass) {
    case FileDirectoryInformation:
      return 64;
    case FileFullDirectoryInformation:
      return 68;
    case FileBothDirectoryInformation:
      return 94;
    case FileNamesInformation:
      return 12;
    case FileIdBothDirectoryInformation:
      return 104;
    case FileIdFullDirectoryInformation:
      return 80;
    default:
      return 0;
  }
}

ULONG EntryAttributes(const DirectoryEntry& entry) {
  const ULONG raw = Get32(entry.Times + 48);
  ULONG attributes = raw & kListedAttributes;
  // The directory mark lies outside the mask and has to be translated to the flag callers know:
  // 0x10000020 becomes 0x20 | 0x10 = 0x30. "Normal" is given only when no other attribute is left,
  // as it is valid only alone.
  if (raw & kDirectoryAttribute) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

// Writes the fixed part of one entry (its name is copied by the caller).
void WriteFixedPart(PUCHAR place, ULONG klass, ULONG fixed, ULONG index, const DirectoryEntry& entry) {
  // Clearing first leaves the next-entry offset at 0, which marks the last entry of a listing.
  // QueryDirectory fills it in once another entry follows.
  std::memset(place, 0, fixed);
  // The index is the position in the directory's table, so a caller can hand it back to resume
  // after this entry.
  Put32(place + 4, index);
  if (klass == FileNamesInformation) {
    Put32(place + 8, entry.Name.Length);
    return;
  }
  const UCHAR* t = entry.Times;  // creation, last write, change, last access, allocated, data, attributes, EA
  // The listing wants a different order from the stored one: creation, last access, last write,
  // change, then data size before allocated size. The source offsets therefore jump about.
  Put64(place + 8, Get64(t));
  Put64(place + 16, Get64(t + 24));
  Put64(place + 24, Get64(t + 8));
  Put64(place + 32, Get64(t + 16));
  Put64(place + 40, Get64(t + 40));
  Put64(place + 48, Get64(t + 32));
  Put32(place + 56, EntryAttributes(entry));
  // The full name length is stored even if QueryDirectory has room for only part of the name, so
  // the caller can tell how much is needed.
  Put32(place + 60, entry.Name.Length);
  if (klass != FileDirectoryInformation) Put32(place + 64, Get16(t + 52));
  // Classes 3 and 37: short-name length 0 (cleared above).
}

// Sets up a first query's expression; the status of an upcase failure.
NTSTATUS PrepareExpression(VolumeControlBlock* volume, OpenContext* open, PCUNICODE_STRING search) {
  const std::u16string_view text = search ? std::u16string_view(search->Buffer, search->Length / 2u) : u"";
  if (text.empty() || text == u"*" || text == kEightDotThreeAll) {
    // No expression is stored here, so this flag alone tells later calls that the first query has
    // already been made.
    open->ExpressionFlags = ExpressionHasWildcards | MatchEverything;
    return STATUS_SUCCESS;
  }
  // The copy outlives the request, since later queries on the same open go on using it. The two
  // extra bytes hold a terminating zero that Length does not count.
  auto* copy = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, search->Length + 2u, kPoolTag));
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  for (std::size_t i = 0; i < text.size(); ++i) {
    copy[i] = UpcaseName(volume, text[i]);
  }
  copy[text.size()] = 0;
  if (open->Buffer) ExFreePoolWithTag(open->Buffer, kPoolTag);
  open->Buffer = copy;
  open->Expression = {search->Length, static_cast<USHORT>(search->Length + 2), copy};
  // Recognizes the DOS forms of the wildcards as well as "*" and "?". Without any, Matches can do
  // a plain comparison.
  if (FsRtlDoesNameContainWildCards(&open->Expression)) open->ExpressionFlags |= ExpressionHasWildcards;
  return STATUS_SUCCESS;
}

bool Matches(const OpenContext* open, const DirectoryEntry& entry) {
  if (open->ExpressionFlags & MatchEverything) return true;
  if (open->ExpressionFlags & ExpressionHasWildcards)
    return FsRtlIsNameInExpression(&open->Expression, &entry.Name, FALSE, nullptr) != FALSE;
  // Lengths are compared first, so the byte comparison cannot run past the shorter name.
  return entry.Name.Length == open->Expression.Length &&
         std::memcmp(entry.Name.Buffer, open->Expression.Buffer, entry.Name.Length) == 0;
}

void CompleteWrite(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  // A failed write reports zero bytes, whatever count was passed in. The request must not be
  // touched after the completion call.
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_DISK_INCREMENT);
}

}  // namespace

// Fills the buffer with as many matching entries as fit and stores the position for the next call
// in the open context. It sets the byte count but does not complete the request; that is left to
// the caller.
NTSTATUS QueryDirectory(PIRP irp, PIO_STACK_LOCATION location) {
  if (location->MinorFunction == IRP_MN_NOTIFY_CHANGE_DIRECTORY) return STATUS_UNSUCCESSFUL;
  VolumeControlBlock* volume = nullptr;
  ControlBlock* block = nullptr;
  OpenContext* open = nullptr;
  PCUNICODE_STRING search = location->Parameters.QueryDirectory.FileName;
  if (DecodeFileObject(location->FileObject, &volume, &block, &open) != DirectoryKind || !open ||
      (search && search->Length % 2 != 0))
    return STATUS_INVALID_PARAMETER;
  auto* directory = static_cast<DirectoryControlBlock*>(block);
  // The search name counts only on the first query of an open. Later calls, even those restarting
  // the scan, keep the expression that was set then.
  const bool first_query = open->Expression.Buffer == nullptr && !(open->ExpressionFlags & MatchEverything);
  if (first_query) {
    if (NTSTATUS status = PrepareExpression(volume, open, search); !NT_SUCCESS(status)) return status;
  }
  const ULONG klass = location->Parameters.QueryDirectory.FileInformationClass;
  const ULONG fixed = FixedPartOf(klass);
  if (fixed == 0) return STATUS_INVALID_INFO_CLASS;
  const ULONG length = location->Parameters.QueryDirectory.Length;
  // The first entry's fixed part is written without asking for room: a
  // buffer smaller than it is refused before anything is written.
  if (length < fixed) return STATUS_BUFFER_OVERFLOW;
  PUCHAR out = nullptr;
  if (irp->MdlAddress) {
    out = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    if (!out) return STATUS_INSUFFICIENT_RESOURCES;
  } else {
    out = static_cast<PUCHAR>(irp->UserBuffer);
  }
  if (!out) return STATUS_INVALID_PARAMETER;
  ULONG index;
  if (location->Flags & SL_INDEX_SPECIFIED)
    index = location->Parameters.QueryDirectory.FileIndex + 1;
  else if (location->Flags & SL_RESTART_SCAN)
    index = 0;
  else
    index = open->NextEntry;

  ULONG place = 0;
  ULONG information = 0;
  ULONG written = 0;
  PUCHAR previous = nullptr;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG next = index;
  for (; next < directory->EntryCount; ++next) {
    if ((location->Flags & SL_RETURN_SINGLE_ENTRY) && written == 1) break;
    const DirectoryEntry& entry = directory->Entries[next];
    // Entries holding only a short name are passed over, so a file is not listed a second time
    // under its 8.3 alias.
    if (entry.NameKind == kShortNameOnly || !Matches(open, entry)) continue;
    const ULONG name_bytes = entry.Name.Length;
    // The first entry is written even if its name must be cut; later ones must fit whole. Rounding
    // can push place past the end: in a 23-byte buffer a 22-byte entry leaves it at 24, and
    // without the first test the subtraction would wrap.
    if (written > 0 && (place > length || length - place < fixed + name_bytes)) break;
    PUCHAR at = out + place;
    WriteFixedPart(at, klass, fixed, next, entry);
    const ULONG room = length - place - fixed;
    const ULONG copied = std::min(room, name_bytes);
    std::memcpy(at + fixed, entry.Name.Buffer, copied);
    // Links the entry before to this one by distance. Done only now, so an entry that did not fit
    // is never pointed to.
    if (previous) Put32(previous, static_cast<ULONG>(at - previous));
    previous = at;
    // Counts the padding between entries but not after the last. Two name entries of 12 + 10 and
    // 12 + 8 bytes give 22, then 24 + 20 = 44, while place moves on to 48.
    information = ((information + 7) & ~7u) + fixed + copied;
    ++written;
    // Only the first entry can get here. Breaking out skips the loop's increment, so next still
    // points at the cut entry.
    if (copied < name_bytes) {
      status = STATUS_BUFFER_OVERFLOW;
      break;
    }
    // The reference takes the last eight bytes of the fixed part: from 96 of 104 here, from 72 of
    // 80 in the full form.
    if (klass == FileIdBothDirectoryInformation) Put64(at + 96, entry.FileReference);
    if (klass == FileIdFullDirectoryInformation) Put64(at + 72, entry.FileReference);
    place = (place + fixed + copied + 7) & ~7u;
  }
  // A first query that finds nothing means the name does not exist; on later ones it is the normal
  // end of the listing. The stored position is left as it was.
  if (written == 0 && next >= directory->EntryCount) return first_query ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
  // The entry that was cut or did not fit is given again next time.
  open->NextEntry = next;
  irp->IoStatus.Information = information;
  return status;
}

NTSTATUS QueryFileInformation(VolumeControlBlock*, PIRP irp, PIO_STACK_LOCATION location) {
  VolumeControlBlock* volume = nullptr;
  ControlBlock* block = nullptr;
  OpenContext* open = nullptr;
  const ULONG kind = DecodeFileObject(location->FileObject, &volume, &block, &open);
  if (kind != FileKind && kind != DirectoryKind) return STATUS_INVALID_PARAMETER;
  const ULONG length = location->Parameters.QueryFile.Length;
  auto* out = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  // Cleared up front, so each refusal below reports no bytes; the served classes set their own
  // count.
  irp->IoStatus.Information = 0;
  const ULONG attributes = block->FileAttributes ? block->FileAttributes : FILE_ATTRIBUTE_NORMAL;
  switch (location->Parameters.QueryFile.FileInformationClass) {
    case FileBasicInformation:
      if (length < 40) return STATUS_INFO_LENGTH_MISMATCH;
      std::memset(out, 0, 40);
      Put64(out, block->CreationTime);
      Put64(out + 8, block->LastAccessTime);
      Put64(out + 16, block->LastWriteTime);
      Put64(out + 24, block->ChangeTime);
      // As read: only the network-open form stands in "normal" for none.
      Put32(out + 32, block->BasicAttributes);
      irp->IoStatus.Information = 40;
      return STATUS_SUCCESS;
    case FileStandardInformation:
      if (length < 24) return STATUS_INFO_LENGTH_MISMATCH;
      std::memset(out, 0, 24);
      Put64(out, block->AllocationSize);
      Put64(out + 8, block->FileSize);
      // The link count is always given as 1. Of the two flag bytes after it, delete pending stays
      // 0 from the clearing and the second marks a directory.
      Put32(out + 16, 1);
      out[21] = kind == FileKind ? 0 : 1;
      irp->IoStatus.Information = 24;
      return STATUS_SUCCESS;
    case FileNameInformation: {
      if (length < 4) return STATUS_INFO_LENGTH_MISMATCH;
      // The length field holds the whole name's size even when the name is cut. A 20-byte buffer
      // and a 30-byte name give 16 bytes of name, a count of 20 and the overflow status.
      Put32(out, block->FullName.Length);
      const ULONG copied = std::min<ULONG>(length - 4, block->FullName.Length);
      std::memcpy(out + 4, block->FullName.Buffer, copied);
      irp->IoStatus.Information = 4 + copied;
      return copied < block->FullName.Length ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    }
    case FileNetworkOpenInformation:
      if (length < 56) return STATUS_INFO_LENGTH_MISMATCH;
      std::memset(out, 0, 56);
      Put64(out, block->CreationTime);
      Put64(out + 8, block->LastAccessTime);
      Put64(out + 16, block->LastWriteTime);
      Put64(out + 24, block->ChangeTime);
      Put64(out + 32, block->AllocationSize);
      Put64(out + 40, block->FileSize);
      Put32(out + 48, attributes);
      irp->IoStatus.Information = 56;
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// Completes the request itself on every path, successful or not, so the caller must only pass the
// status on and never touch the request again.
NTSTATUS WriteWithinCluster(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  ULONG length = location->Parameters.Write.Length;
  const LARGE_INTEGER offset = location->Parameters.Write.ByteOffset;
  // Settled before anything else, because the cluster test below uses start + length - 1 and needs
  // at least one byte.
  if (length == 0) {
    CompleteWrite(irp, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
  }
  auto fail = [&](NTSTATUS status) {
    CompleteWrite(irp, status, 0);
    return status;
  };
  const auto start = static_cast<ULONGLONG>(offset.QuadPart);
  // Offset and end must fit in 32 bits. Negative offsets, including the all-ones one that asks for
  // the end of the file, have high bits set and are refused here.
  if ((start >> 32) != 0 || start + length > 0xFFFFFFFFull) return fail(STATUS_INVALID_PARAMETER);
  VolumeControlBlock* owner = volume;
  ControlBlock* block = nullptr;
  OpenContext* open = nullptr;
  if (DecodeFileObject(location->FileObject, &owner, &block, &open) != FileKind) return fail(STATUS_INVALID_PARAMETER);
  auto* file = static_cast<FileControlBlock*>(block);
  if (!(file->BlockFlags & WritableFile)) return fail(STATUS_MEDIA_WRITE_PROTECTED);
  if (start >= file->FileSize) return fail(STATUS_END_OF_FILE);
  // The file is never extended. With a size of 5000, a 100-byte write at 4990 is cut to 10 bytes,
  // and the completion reports 10.
  if (start + length > file->FileSize) length = static_cast<ULONG>(file->FileSize - start);
  // Resident data lives in the file's record, so there is no cluster of its own to rewrite.
  if (file->BlockFlags & ResidentData) return fail(STATUS_INVALID_PARAMETER);
  const ULONGLONG cluster = start >> volume->ClusterShift;
  // First and last byte must share a cluster. With 4096-byte clusters, 200 bytes at 4000 end at
  // 4199, in cluster 1, and are refused. The test uses the length already cut to the file size.
  if (((start + length - 1) >> volume->ClusterShift) != cluster) return fail(STATUS_INVALID_PARAMETER);
  PVOID mapped = nullptr;
  if (NTSTATUS status = MapUserBuffer(irp, length, &mapped); !NT_SUCCESS(status)) return fail(status);
  if (NTSTATUS status = LoadFileRuns(volume, file); !NT_SUCCESS(status)) return fail(status);
  if (file->BlockFlags & CompressedData) return fail(STATUS_UNSUPPORTED_COMPRESSION);
  LBN lcn = 0;
  ULONG run = 0;
  if (cluster > 0xFFFFFFFFull || !FsRtlLookupMcbEntry(&file->RunMap, static_cast<VBN>(cluster), &lcn, &run, nullptr) ||
      lcn == 0)
    return fail(STATUS_INVALID_PARAMETER);
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, volume->ClusterSize, kPoolTag));
  if (!buffer) return fail(STATUS_INSUFFICIENT_RESOURCES);
  // The whole cluster is read, patched and written back, so the bytes around the new data survive.
  // A failed read leaves the disk untouched. A write at 4100 with 4096-byte clusters is copied to
  // offset 4 of the buffer.
  NTSTATUS status = ReadClusters(volume, lcn, 1, buffer);
  if (NT_SUCCESS(status)) {
    std::memcpy(buffer + (start & (volume->ClusterSize - 1)), mapped, length);
    status = WriteClusters(volume, lcn, 1, buffer);
  }
  ExFreePoolWithTag(buffer, kPoolTag);
  if (!NT_SUCCESS(status)) return fail(status);
  PFILE_OBJECT object = location->FileObject;
  // Only a synchronous file object keeps a current position, and paging writes must not move it.
  // This has to come before completion, after which the request's flags can no longer be read.
  if ((object->Flags & FO_SYNCHRONOUS_IO) && !(irp->Flags & IRP_PAGING_IO))
    object->CurrentByteOffset.QuadPart = static_cast<LONGLONG>(start + length);
  CompleteWrite(irp, STATUS_SUCCESS, length);
  return STATUS_SUCCESS;
}

}  // namespace trevfs
