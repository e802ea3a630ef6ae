// The attribute walk: finds the attribute a caller wants in a file record
// (following an attribute list into other records), decodes its run lists
// into the caller's outputs, and collects names, standard information and
// the index root on the way. Every header is checked before it is read.
#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

// Serves as "no limit" for cluster counts and VCN windows, and as "no further extent" in the list
// passes. Real VCNs stay below it, because larger ones are rejected as damage.
inline constexpr ULONG kNoLimit = 0xFFFFFFFF;
// The compression unit is stored as a power of two, so 4 stands for 16 clusters.
inline constexpr ULONG kMaxCompressionUnit = 4;
// The name space of a DOS short name, which accompanies a long name and is no link of its own.
inline constexpr UCHAR kShortNameSpace = 2;
inline constexpr ULONG kDirectoryAttribute = 0x10;
inline constexpr char16_t kIndexName[] = u"$I30";

// List entry fields.
inline constexpr ULONG kEntryType = 0, kEntryLength = 4, kEntryNameLength = 6, kEntryNameOffset = 7,
                       kEntryLowestVcn = 8, kEntryReference = 16, kEntryInstance = 24;
// The fixed fields of an entry end after the two-byte instance at offset 24, which makes 26 bytes.
inline constexpr ULONG kEntryMinimum = 26;

// A name inside a record or a list buffer. It owns nothing and has no terminator, so it is valid
// only as long as that buffer.
struct NameRef {
  const UCHAR* chars = nullptr;
  ULONG length = 0;  // characters
};

NameRef NameOfAttribute(const UCHAR* attribute) {
  // The name's offset counts in bytes from the start of the attribute, its length in UTF-16
  // characters.
  return {attribute + Get16(attribute + kAttrNameOffset), attribute[kAttrNameLength]};
}

bool SameName(NameRef a, NameRef b) {
  // The length is tested for zero first, so a default NameRef with its null pointer never reaches
  // memcmp.
  return a.length == b.length && (a.length == 0 || std::memcmp(a.chars, b.chars, 2 * a.length) == 0);
}

bool IsIndexName(NameRef name) { return name.length == 4 && std::memcmp(name.chars, kIndexName, 8) == 0; }

// NameOrdinal: 0 for an unnamed attribute of a new type, 1 for a named
// one, one more for each further name of the same type.
void FollowOrdinal(VolumeControlBlock* volume, ULONG type, NameRef name, ULONG* previous_type, NameRef* previous) {
  // An unnamed data attribute gets 0, the streams "a" and "b" after it get 1 and 2. A further
  // extent with the same type and name keeps its number. This works because attributes are sorted,
  // so equal names of one type lie side by side.
  if (type != *previous_type)
    volume->Scratch.NameOrdinal = name.length ? 1 : 0;
  else if (!SameName(name, *previous))
    ++volume->Scratch.NameOrdinal;
  *previous_type = type;
  *previous = name;
}

// Adds one file name to the caller's list. In the value, byte 64 is the length in characters, byte
// 65 the name space, and the characters start at byte 66.
void AppendName(NamesOutput* names, const UCHAR* value) {
  const ULONG name_length = value[64];
  const ULONG size = NameListEntrySize(2 * name_length);
  NameListHeader* list = names->List;
  const ULONG at = list->BytesUsed;
  // Count and BytesUsed grow even when the entry does not fit, so after an overflow the caller can
  // read how much room the whole list needs.
  ++list->Count;
  list->BytesUsed += size;
  // After the first name that did not fit nothing more is written, even if a shorter name came
  // later.
  if (names->Overflow) return;
  // The first test keeps the unsigned subtraction in the second from wrapping around.
  if (at > names->Capacity || names->Capacity - at < size) {
    names->Overflow = TRUE;
    return;
  }
  auto* base = reinterpret_cast<PUCHAR>(list);
  auto* entry = reinterpret_cast<NameListEntry*>(base + at);
  entry->NextEntryOffset = 0;
  entry->NameKind = value[65];
  entry->ParentRecord = Get32(value);
  entry->NameLength = static_cast<std::uint16_t>(2 * name_length);
  std::memcpy(base + at + sizeof(NameListEntry), value + 66, 2 * name_length);
  // The terminator is written behind the name but is not counted in NameLength.
  Put16(base + at + sizeof(NameListEntry) + 2 * name_length, 0);
  // An entry's offset to its successor is filled in when the successor arrives, so the last entry
  // keeps 0 as the end mark.
  if (names->LastEntry)
    names->LastEntry->NextEntryOffset =
        static_cast<std::uint32_t>(reinterpret_cast<PUCHAR>(entry) - reinterpret_cast<PUCHAR>(names->LastEntry));
  names->LastEntry = entry;
}

NTSTATUS CopyIndexRoot(const UCHAR* attribute, IndexRootOutput* index_root) {
  // The first root copied stays. The caller must therefore pass Value as null to get a fresh copy,
  // and the walk leaves the buffer to the caller.
  if (index_root->Value) return STATUS_SUCCESS;
  const ULONG length = Get32(attribute + kAttrValueLength);
  // An empty value still gets one byte, so that a null pointer means failed allocation and nothing
  // else.
  index_root->Value = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, length ? length : 1, kPoolTag));
  if (!index_root->Value) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(index_root->Value, attribute + Get16(attribute + kAttrValueOffset), length);
  index_root->Length = length;
  return STATUS_SUCCESS;
}

// The buffer an index allocation's data is read into, when the walk makes it.
NTSTATUS PrepareAllocationBuffer(VolumeControlBlock* volume, const UCHAR* attribute, AttributeQuery* query) {
  // A buffer is made just for the first extent of a non-resident allocation, the one that carries
  // the sizes, and not if a buffer is already there.
  if (query->DataBuffer || attribute[kAttrNonResident] != 1 || Get64(attribute + kAttrLowestVcn) != 0)
    return STATUS_SUCCESS;
  const ULONGLONG data = Get64(attribute + kAttrDataSize);
  // Rounds up to whole clusters; with clusters of 4096 bytes, 5000 becomes 8192. The mask needs a
  // cluster size that is a power of two.
  const ULONGLONG rounded = (data + volume->ClusterSize - 1) & ~static_cast<ULONGLONG>(volume->ClusterSize - 1);
  // Sizes beyond 32 bits and an empty allocation get no buffer, and this is not an error here. The
  // test of data also covers a sum that wrapped around.
  if (data > 0xFFFFFFFFull || rounded > 0xFFFFFFFFull || rounded == 0) return STATUS_SUCCESS;
  query->DataBuffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(rounded), kPoolTag));
  if (!query->DataBuffer) return STATUS_INSUFFICIENT_RESOURCES;
  query->DataCapacity = static_cast<ULONG>(rounded);
  // Marks the buffer as made by the walk and not supplied by the caller, so that whoever cleans up
  // the query can tell the two apart.
  query->DataBufferOwned = TRUE;
  return STATUS_SUCCESS;
}

void NoteStreamSize(const UCHAR* attribute, AttributeInformation* information) {
  const ULONG type = Get32(attribute);
  // The bit is added with OR because the standard information puts its flags into the same field,
  // whichever of the two comes first.
  if (type == kTypeIndexRoot || type == kTypeIndexAllocation) information->FileAttributes |= kDirectoryAttribute;
  ULONGLONG size;
  // A resident attribute has its size in the value length. A non-resident one has it in the extent
  // at VCN 0, so later extents return without touching the size noted before.
  if (attribute[kAttrNonResident] == 0)
    size = Get32(attribute + kAttrValueLength);
  else if (Get64(attribute + kAttrLowestVcn) == 0)
    size = Get64(attribute + kAttrDataSize);
  else
    return;
  information->SizeHigh = static_cast<std::uint32_t>(size >> 32);
  information->SizeLow = static_cast<std::uint32_t>(size);
}

// The chosen non-resident extent: its item, or its run list decoded.
NTSTATUS DeliverExtent(VolumeControlBlock* volume, PUCHAR record, const UCHAR* attribute, AttributeQuery* query) {
  const UCHAR unit = attribute[kAttrCompressionUnit];
  if (unit > kMaxCompressionUnit) return STATUS_FILE_CORRUPT_ERROR;
  query->CompressionUnit = unit;
  // Takes the low byte of the flags plus one, so 0 gives 1 and 1 gives 2.
  query->CompressionFormat = static_cast<USHORT>(attribute[kAttrFlags] + 1);
  const ULONGLONG lowest = Get64(attribute + kAttrLowestVcn);
  const ULONGLONG highest = Get64(attribute + kAttrHighestVcn);
  // The driver counts clusters in 32 bits; an extent beyond that is damage.
  if (highest >= 0xFFFFFFFFull || lowest > highest + 1) return STATUS_FILE_CORRUPT_ERROR;
  // The sizes are read from the first extent only. Taking them from a later extent would overwrite
  // good values with fields that NTFS does not keep there.
  if (lowest == 0) {
    query->AllocatedSize = Get64(attribute + kAttrAllocatedSize);
    query->DataSize = Get64(attribute + kAttrDataSize);
    query->InitializedSize = Get64(attribute + kAttrInitializedSize);
  }
  // A query works in one of two ways: with Items the extents are recorded for the caller, without
  // them their run lists are decoded here.
  if (query->Items) {
    // More extents than the caller made room for: it learns so, instead of
    // the system stopping.
    if (query->ItemCount >= query->ItemCapacity) {
      query->Overflow = TRUE;
      return STATUS_BUFFER_OVERFLOW;
    }
    AttributeItem& item = query->Items[query->ItemCount++];
    item.LowestVcn = static_cast<ULONG>(lowest);
    item.HighestVcn = static_cast<ULONG>(highest);
    item.RecordNumber = volume->Scratch.LastReadRecord;
    // The record's buffer is reused for the next list entry. A caller that needs the record later
    // supplies RecordCopy, and AttributeCopy then points to the same offset within that copy.
    if (item.RecordCopy) {
      std::memcpy(item.RecordCopy, record, volume->FileRecordSize);
      item.AttributeCopy = item.RecordCopy + (attribute - record);
    }
    query->NextVcn = static_cast<ULONG>(highest + 1);
    ++query->ExtentsDecoded;
  } else if (!query->Overflow) {
    // An extent that ends before the window is passed over without decoding. With FirstVcn 100, an
    // extent of VCNs 0 to 63 just moves NextVcn to 64.
    if (highest < query->FirstVcn) {
      query->NextVcn = static_cast<ULONG>(highest + 1);
    } else {
      // The extent must start where the previous one ended; a gap or an overlap is damage.
      if (lowest != query->NextVcn) return STATUS_FILE_CORRUPT_ERROR;
      const ULONG list_offset = Get16(attribute + kAttrPairsOffset);
      // The length passed on is what remains of the attribute behind the run list's start, which
      // tells the decoder where the attribute ends.
      const NTSTATUS status =
          DecodeRunList(volume, attribute + list_offset, Get32(attribute + kAttrLength) - list_offset, query);
      if (!NT_SUCCESS(status)) return status;
      ++query->ExtentsDecoded;
    }
  }
  return query->Overflow ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// ---- The attribute list ---------------------------------------------------------

struct ListWalk {
  // What both passes over a list share. The pointers are borrowed, and the outputs other than the
  // volume may be null when the caller does not want them.
  VolumeControlBlock* volume;
  AttributeQuery* query;
  IndexRootOutput* index_root;
  NamesOutput* names;
  AttributeInformation* information;
  const UCHAR* begin;
  const UCHAR* end;
};

// Declared early because the calls form a circle: WalkAttributes meets a list, the list's entries
// are read from their records, and each of those goes through WalkAttributes again, then with an
// instance.
NTSTATUS WalkListRecords(ListWalk& walk);

// The entries of a non-resident list, read once per record and kept.
NTSTATUS LoadNonResidentList(VolumeControlBlock* volume, const UCHAR* attribute, const UCHAR** begin,
                             const UCHAR** end) {
  AttributeListCache& cache = volume->ListCache;
  // The cache holds the list of one record, known by its number, so repeated requests for the same
  // file skip the disk read.
  if (cache.Buffer && cache.Record == volume->Scratch.CurrentRecord) {
    *begin = cache.Buffer;
    *end = cache.End;
    return STATUS_SUCCESS;
  }
  const ULONG allocated = static_cast<ULONG>(Get64(attribute + kAttrAllocatedSize));
  const ULONG data = static_cast<ULONG>(Get64(attribute + kAttrDataSize));
  // The 32 bytes in front leave room for the copy of the first entry made below.
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, allocated + 32, kPoolTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  AttributeQuery read{};
  // Both limits are lifted to read the whole list. Without Items, the decoder fills DataBuffer.
  read.ClusterLimit = kNoLimit;
  read.LastVcn = kNoLimit;
  read.DataBuffer = buffer + 32;
  read.DataCapacity = allocated;
  const ULONG list_offset = Get16(attribute + kAttrPairsOffset);
  NTSTATUS status = DecodeRunList(volume, attribute + list_offset, Get32(attribute + kAttrLength) - list_offset, &read);
  // Less data than the attribute claims would leave the tail of the buffer unset, so it counts as
  // damage.
  if (NT_SUCCESS(status) && read.DataFilled < data) status = STATUS_FILE_CORRUPT_ERROR;
  // The first entry must be the unnamed standard information of 32 bytes; a
  // copy of it goes in front, and the entry itself stands for the list.
  PUCHAR first = buffer + 32;
  if (NT_SUCCESS(status) && (data < 32 || Get32(first + kEntryType) != kTypeStandardInformation ||
                             Get16(first + kEntryLength) != 32 || first[kEntryNameLength] != 0))
    status = STATUS_FILE_CORRUPT_ERROR;
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(buffer, kPoolTag);
    return status;
  }
  // The copy must come before the two writes below, which change the original. Afterwards the
  // buffer starts with the standard information, then an entry for the list itself, then the
  // remaining entries, still in type order. A list of 96 bytes thus takes 128.
  std::memcpy(buffer, first, 32);
  Put32(first + kEntryType, kTypeAttributeList);
  Put16(first + kEntryInstance, Get16(attribute + kAttrInstance));
  // The old list is released once the new one is complete, so a failed load leaves the cache as it
  // was.
  if (cache.Buffer) ExFreePoolWithTag(cache.Buffer, kPoolTag);
  cache.Record = volume->Scratch.CurrentRecord;
  cache.Size = data + 32;
  cache.Buffer = buffer;
  cache.End = buffer + 32 + data;
  *begin = cache.Buffer;
  *end = cache.End;
  return STATUS_SUCCESS;
}

bool IsListEntryValid(const UCHAR* entry, const UCHAR* end) {
  const auto left = static_cast<ULONGLONG>(end - entry);
  // The size test comes first, because the fields read below lie within these 26 bytes.
  if (left < kEntryMinimum) return false;
  const ULONG length = Get16(entry + kEntryLength);
  const ULONG name_offset = entry[kEntryNameOffset];
  // The name must start behind the fixed fields and end within the entry, and lengths are
  // multiples of 8. Together with the minimum of 28 this makes 32 the shortest length accepted.
  if (name_offset <= 25 || length < name_offset + 2u * entry[kEntryNameLength] || length < 28 || length % 8 != 0)
    return false;
  // The entry must end exactly at the list's end or leave room for another header. With 40 bytes
  // left, an entry of 32 is refused, since the last 8 could not hold one.
  return length == left || length + kEntryMinimum <= left;
}

NameRef NameOfEntry(const UCHAR* entry) { return {entry + entry[kEntryNameOffset], entry[kEntryNameLength]}; }

// One pass over the entries: checks them, keeps NameOrdinal, and calls
// `visit` (entry, ordinal, VCN where the attribute's next entry starts or
// kNoLimit) for each; a visit answering anything but success ends the pass.
template <typename Visit>
NTSTATUS ForEachEntry(ListWalk& walk, Visit&& visit) {
  ULONG previous_type = 0;
  NameRef previous;
  ULONGLONG previous_vcn = 0;
  for (const UCHAR* entry = walk.begin; entry < walk.end; entry += Get16(entry + kEntryLength)) {
    if (!IsListEntryValid(entry, walk.end)) return STATUS_FILE_CORRUPT_ERROR;
    const ULONG type = Get32(entry + kEntryType);
    const NameRef name = NameOfEntry(entry);
    const ULONGLONG vcn = Get64(entry + kEntryLowestVcn);
    if (type < previous_type) return STATUS_FILE_CORRUPT_ERROR;
    // The first entry has no predecessor, so it is excluded even if its type and empty name match
    // the initial values.
    const bool same_attribute = type == previous_type && SameName(name, previous) && entry != walk.begin;
    // Further extents of an attribute must have rising VCNs and a new attribute must start at 0.
    // Starts of 0, 500, 900 pass, while 0, 500, 500 fail. File names are exempt from the first
    // rule, because several of them share type and empty name without being extents.
    if (same_attribute ? (type != kTypeFileName && vcn <= previous_vcn) : vcn != 0) return STATUS_FILE_CORRUPT_ERROR;
    if (vcn > 0xFFFFFFFFull) return STATUS_FILE_CORRUPT_ERROR;
    FollowOrdinal(walk.volume, type, name, &previous_type, &previous);
    previous_vcn = vcn;
    // Where this attribute's next extent starts, if the next entry is one.
    ULONGLONG next_vcn = kNoLimit;
    const UCHAR* next = entry + Get16(entry + kEntryLength);
    // The next entry has not been through the loop's checks yet, so it is tested here before its
    // fields are read.
    if (next < walk.end && IsListEntryValid(next, walk.end) && Get32(next + kEntryType) == type &&
        SameName(NameOfEntry(next), name) && type != kTypeFileName)
      next_vcn = Get64(next + kEntryLowestVcn);
    const NTSTATUS status = visit(entry, walk.volume->Scratch.NameOrdinal, static_cast<ULONG>(vcn),
                                  static_cast<ULONG>(next_vcn > kNoLimit ? kNoLimit : next_vcn));
    // Comparing with STATUS_SUCCESS lets a visit end the pass early with a status that is no real
    // failure, such as STATUS_NO_MORE_ENTRIES.
    if (status != STATUS_SUCCESS) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS WalkListEntry(ListWalk& walk, const UCHAR* entry, PUCHAR* record_buffer) {
  VolumeControlBlock* volume = walk.volume;
  // ReadFileRecord gets a local copy of the pointer, so the caller's pointer, which it frees
  // later, stays the same.
  PUCHAR record = *record_buffer;
  NTSTATUS status = ReadFileRecord(volume, Get32(entry + kEntryReference), false, &record);
  if (!NT_SUCCESS(status)) return status;
  const USHORT instance = Get16(entry + kEntryInstance);
  // The instance picks the one attribute this entry stands for out of the record, which may hold
  // several of the same type.
  return WalkAttributes(volume, record, walk.query, walk.index_root, walk.names, walk.information, &instance);
}

NTSTATUS WalkAttributeList(VolumeControlBlock* volume, PUCHAR record, const UCHAR* attribute, AttributeQuery* query,
                           IndexRootOutput* index_root, NamesOutput* names, AttributeInformation* information) {
  const UCHAR* begin;
  const UCHAR* end;
  PUCHAR resident_copy = nullptr;
  if (attribute[kAttrNonResident] == 0) {
    const ULONG length = Get32(attribute + kAttrValueLength);
    // The list is copied out of the record, so the passes do not depend on the record's buffer
    // while other records are read.
    resident_copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, length ? length : 1, kPoolTag));
    if (!resident_copy) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(resident_copy, attribute + Get16(attribute + kAttrValueOffset), length);
    begin = resident_copy;
    end = resident_copy + length;
  } else if (NTSTATUS status = LoadNonResidentList(volume, attribute, &begin, &end); !NT_SUCCESS(status)) {
    return status;
  }
  ListWalk walk{volume, query, index_root, names, information, begin, end};
  NTSTATUS status = WalkListRecords(walk);
  // The note for later writers concerns resident lists; a non-resident one stays in the volume's
  // cache.
  if (resident_copy) {
    // A list that names only this record lets later writers find it in place.
    bool only_this = true;
    // This third pass runs only after a successful walk, so the entries have been checked and its
    // status can be ignored.
    if (NT_SUCCESS(status))
      ForEachEntry(walk, [&](const UCHAR* entry, ULONG, ULONG, ULONG) {
        if (Get32(entry + kEntryReference) != volume->Scratch.CurrentRecord) only_this = false;
        return STATUS_SUCCESS;
      });
    if (NT_SUCCESS(status) && only_this) {
      volume->Scratch.AttributeListOffset = static_cast<USHORT>(attribute - record);
      volume->Scratch.AttributeListLength = static_cast<USHORT>(Get32(attribute + kAttrLength));
    }
    // The copy is freed here and not earlier, since the pass above still reads from it.
    ExFreePoolWithTag(resident_copy, kPoolTag);
  }
  return status;
}

NTSTATUS WalkListRecords(ListWalk& walk) {
  VolumeControlBlock* volume = walk.volume;
  AttributeQuery* query = walk.query;
  RequestScratch& scratch = volume->Scratch;
  // First pass: checks, the selection and the extents that meet the window.
  ULONG counted = 0;
  // These point into the list itself, which stays in place, so the second pass can recognise the
  // same entries by address.
  const UCHAR* first_counted = nullptr;
  const UCHAR* last_counted = nullptr;
  // The pass overwrites NameOrdinal as it goes, so the value from before is put back afterwards.
  const ULONG saved_ordinal = scratch.NameOrdinal;
  NTSTATUS status = ForEachEntry(walk, [&](const UCHAR* entry, ULONG ordinal, ULONG vcn, ULONG next_vcn) {
    if (!query) return STATUS_SUCCESS;
    const ULONG type = Get32(entry + kEntryType);
    // A wanted type of 0 means that the caller left the choice open. The first data or index
    // attribute is taken, and as the first of its type its ordinal is 0 without a name and 1 with
    // one.
    if (scratch.WantedType == 0 && (type == kTypeData || type == kTypeIndexRoot || type == kTypeIndexAllocation)) {
      scratch.WantedType = type;
      scratch.WantedOrdinal = entry[kEntryNameLength] ? 1 : 0;
    } else if (scratch.WantedType == kTypeIndexRoot && type == kTypeIndexAllocation) {
      // A directory's entries beyond the root live in the index allocation, so it replaces the
      // root as the selection once it turns up.
      scratch.WantedType = kTypeIndexAllocation;
      scratch.WantedOrdinal = ordinal;
    }
    if (type != scratch.WantedType || ordinal != scratch.WantedOrdinal || type == kTypeIndexRoot) return STATUS_SUCCESS;
    // An extent ends just before the next one starts, and the last one is open-ended. With starts
    // at 0, 500 and 900 and a window from 600 to 700, only the extent 500 to 899 is counted.
    const ULONG last = next_vcn == kNoLimit ? kNoLimit : next_vcn - 1;
    if (vcn > query->LastVcn || last < query->FirstVcn) return STATUS_SUCCESS;
    ++counted;
    if (!first_counted) first_counted = entry;
    last_counted = entry;
    return STATUS_SUCCESS;
  });
  scratch.NameOrdinal = saved_ordinal;
  if (!NT_SUCCESS(status)) return status;
  // An index whose entries all live in its root has no extents to count.
  if (query && counted == 0 && !query->Listing && scratch.WantedType != kTypeIndexRoot) return STATUS_NO_SUCH_FILE;
  // The shortage is noticed here, before a record is read, so the caller gets no half-filled items
  // from this list.
  if (query && query->Items && counted > query->ItemCapacity - query->ItemCount) {
    // More extents than the caller's items: an answer, not a system stop.
    query->Overflow = TRUE;
    return STATUS_BUFFER_OVERFLOW;
  }

  // Second pass: each entry that is needed, read from its record.
  PUCHAR record_buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, volume->FileRecordSize, kPoolTag));
  if (!record_buffer) return STATUS_INSUFFICIENT_RESOURCES;
  // The selection is kept in locals because listing changes the scratch values for the length of
  // each visit.
  const ULONG selected_type = scratch.WantedType;
  const ULONG selected_ordinal = scratch.WantedOrdinal;
  bool past_first = false;
  status = ForEachEntry(walk, [&](const UCHAR* entry, ULONG ordinal, ULONG vcn, ULONG next_vcn) -> NTSTATUS {
    const ULONG type = Get32(entry + kEntryType);
    const bool selected = query && type == selected_type && ordinal == selected_ordinal;
    // A listing visits an attribute once, through the entry where it starts; further extents would
    // repeat it.
    const bool listed = query && query->Listing && vcn == 0;
    const bool wanted = selected || listed || (type == kTypeIndexRoot && walk.index_root) ||
                        (type == kTypeFileName && (walk.names || walk.information)) ||
                        (type == kTypeStandardInformation && walk.information);
    if (!wanted) return STATUS_SUCCESS;
    if (selected && !query->Listing && type != kTypeIndexRoot) {
      // Extents before the window are checked for continuity but their records are not read. In
      // the example above, the entry at 0 moves NextVcn to 500, which is where the first counted
      // entry starts.
      if (!past_first && entry != first_counted) {
        if (vcn != query->NextVcn) return STATUS_FILE_CORRUPT_ERROR;
        if (next_vcn != kNoLimit) query->NextVcn = next_vcn;
        return STATUS_SUCCESS;
      }
      past_first = true;
      // Decoding needs the extents to join without a gap, whereas recorded items carry their own
      // VCN ranges.
      if (vcn != query->NextVcn && !query->Items) return STATUS_FILE_CORRUPT_ERROR;
    }
    // WalkAttributes rejects an attribute that differs from the selection, so while listing the
    // current entry is made the selection and the real one is restored after the visit.
    if (query && query->Listing) {
      scratch.WantedType = type;
      scratch.WantedOrdinal = ordinal;
    }
    const NTSTATUS walked = WalkListEntry(walk, entry, &record_buffer);
    if (query && query->Listing) {
      scratch.WantedType = selected_type;
      scratch.WantedOrdinal = selected_ordinal;
    }
    // When just the name list is full, the walk goes on, so that the remaining names are still
    // added to the size the caller needs.
    if (walked == STATUS_BUFFER_OVERFLOW && walk.names && !(query && query->Overflow)) return STATUS_SUCCESS;
    if (!NT_SUCCESS(walked) || walked == STATUS_BUFFER_OVERFLOW) return walked;
    // Ends the pass after the last extent in the window or once the cluster limit is reached,
    // which saves reading further records.
    if (selected && !query->Listing && type != kTypeIndexRoot &&
        (entry == last_counted || query->ClustersDone >= query->ClusterLimit))
      return STATUS_NO_MORE_ENTRIES;  // nothing later is needed
    return STATUS_SUCCESS;
  });
  ExFreePoolWithTag(record_buffer, kPoolTag);
  // The stop signal must be turned back before the next test, which would take it for a failure.
  if (status == STATUS_NO_MORE_ENTRIES) status = STATUS_SUCCESS;
  if (!NT_SUCCESS(status)) return status;
  // An overflow of the names was passed over during the visits and is reported here, after the
  // totals are complete.
  if ((query && query->Overflow) || (walk.names && walk.names->Overflow)) return STATUS_BUFFER_OVERFLOW;
  return status;
}

}  // namespace

// Works in two ways. Without an instance it walks a file's base record, tracks ordinals and
// selects the attribute; with one it handles the single attribute that a list entry named, using
// the selection and ordinal the list pass left in Scratch.
NTSTATUS WalkAttributes(VolumeControlBlock* volume, PUCHAR record, AttributeQuery* query, IndexRootOutput* index_root,
                        NamesOutput* names, AttributeInformation* information, const USHORT* instance) {
  RequestScratch& scratch = volume->Scratch;
  // Zero limits are replaced in the outer call alone, because the nested calls share the same
  // query. With Items, a LastVcn of 0 is taken literally as a window ending at the first cluster.
  if (!instance && query) {
    if (query->LastVcn == 0 && !query->Items) query->LastVcn = kNoLimit;
    if (query->ClusterLimit == 0) query->ClusterLimit = kNoLimit;
  }
  if (NTSTATUS status = CheckRecordHeader(volume, record); !NT_SUCCESS(status)) return status;
  if (!(Get16(record + kRecFlags) & kRecFlagInUse)) return STATUS_NO_SUCH_FILE;
  // The loop below steps by the length fields and follows offsets in the headers, so this check
  // has to come before it.
  if (NTSTATUS status = CheckAttributeSequence(volume, record); !NT_SUCCESS(status)) return status;

  const ULONG in_use = Get32(record + kRecBytesInUse);
  const bool collecting = names || information;
  const UCHAR* chosen = nullptr;
  ULONG previous_type = 0;
  NameRef previous;
  for (ULONG at = Get16(record + kRecFirstAttribute); at < in_use && Get32(record + at) != kAttrEnd;
       at += Get32(record + at + kAttrLength)) {
    PUCHAR attribute = record + at;
    const ULONG type = Get32(attribute);
    const NameRef name = NameOfAttribute(attribute);
    // The types are in rising order, which allows an early end. After a chosen index root the walk
    // goes on through the allocation type, as an allocation takes over the selection.
    if (chosen && !(query && query->Listing)) {
      // Nothing after this point can still be needed.
      const bool index_follows = Get32(chosen) == kTypeIndexRoot && type <= kTypeIndexAllocation;
      const bool names_follow = collecting && type <= kTypeFileName;
      if (!index_follows && !names_follow) break;
    }
    scratch.CurrentAttribute = attribute;
    // Only a base record is numbered here. For an attribute reached through a list, NameOrdinal
    // already holds the number from the list, which can span several records.
    if (!instance)
      FollowOrdinal(volume, type, name, &previous_type, &previous);
    else if (Get16(attribute + kAttrInstance) != *instance)
      continue;
    const UCHAR* value = attribute + Get16(attribute + kAttrValueOffset);
    switch (type) {
      case kTypeStandardInformation:
        if (information) {
          // The times are at bytes 0, 8 and 24; the one at 16, when the record itself changed, is
          // not reported. The flags are added with OR to keep a directory bit already set.
          information->FileAttributes |= Get32(value + 32);
          information->CreationTime = Get64(value);
          information->LastWriteTime = Get64(value + 8);
          information->LastAccessTime = Get64(value + 24);
        }
        break;
      case kTypeAttributeList:
        // In a base record the list takes over completely, since it also names the attributes that
        // lie in this record. Reached through an entry, the list is not followed again, so the
        // walk cannot recurse into itself.
        if (!instance) return WalkAttributeList(volume, record, attribute, query, index_root, names, information);
        break;
      case kTypeFileName:
        // A file with a long name and its separate DOS name counts as one link.
        if (information && value[65] != kShortNameSpace) ++information->NumberOfLinks;
        if (names) {
          try {
            AppendName(names, value);
          } catch (const NtStatusException& exception) {
            return exception.status;  // the caller's output: any exception is its answer
          }
        }
        break;
      case kTypeData:
        // If the caller named no type, the unnamed data stream is the choice; a named stream is
        // not picked by default.
        if (name.length == 0 && scratch.WantedType == 0) {
          scratch.WantedType = kTypeData;
          scratch.WantedOrdinal = 0;
        }
        break;
      case kTypeIndexRoot:
        // Only the index of file names makes a directory; roots of other indexes are neither
        // selected by default nor copied.
        if (IsIndexName(name)) {
          if (scratch.WantedType == 0) {
            scratch.WantedType = kTypeIndexRoot;
            scratch.WantedOrdinal = scratch.NameOrdinal;
          }
          if (index_root)
            if (NTSTATUS status = CopyIndexRoot(attribute, index_root); !NT_SUCCESS(status)) return status;
        }
        break;
      case kTypeIndexAllocation:
        // The directory's index allocation follows its root.
        if (scratch.WantedType == kTypeIndexRoot) scratch.WantedType = kTypeIndexAllocation;
        if (scratch.WantedType == kTypeIndexAllocation && index_root && query)
          if (NTSTATUS status = PrepareAllocationBuffer(volume, attribute, query); !NT_SUCCESS(status)) return status;
        break;
      default:
        break;
    }
    // One entry per non-resident attribute, taken from its first extent. Resident attributes are
    // left out.
    if (query && query->Listing && attribute[kAttrNonResident] == 1 && Get64(attribute + kAttrLowestVcn) == 0) {
      AttributeListing* listing = query->Listing;
      // Capacity is in bytes and must leave 8 bytes beyond the entries: with 3 entries held, a
      // fourth needs at least 40. Unlike the name list, Count does not grow on overflow.
      if (listing->Capacity < 8ull * (listing->Count + 2)) {
        query->Overflow = TRUE;
      } else {
        listing->Entries[listing->Count].TypeCode = type;
        listing->Entries[listing->Count].NameOrdinal = static_cast<std::uint16_t>(scratch.NameOrdinal);
        listing->Entries[listing->Count].Reserved = 0;
        ++listing->Count;
      }
    }
    if (instance || (type == scratch.WantedType && scratch.NameOrdinal == scratch.WantedOrdinal)) {
      // The attribute found must be the one the list promised. The three exempt types are also
      // visited just to collect names, times or the root, when something else is selected.
      if (instance && query && type != kTypeStandardInformation && type != kTypeFileName && type != kTypeIndexRoot &&
          (type != scratch.WantedType || scratch.NameOrdinal != scratch.WantedOrdinal))
        return STATUS_FILE_CORRUPT_ERROR;
      // A name or the standard information visited through the list is no
      // stream: its value length is not the file's size.
      if (information && !(instance && (type == kTypeStandardInformation || type == kTypeFileName)))
        NoteStreamSize(attribute, information);
      // In a base record the loop goes on, so an index allocation that follows can replace the
      // root chosen first.
      chosen = attribute;
      if (instance) break;
    }
  }

  // The list named an instance that this record does not hold.
  if (instance && !chosen) return STATUS_NO_SUCH_FILE;
  if ((query && query->Overflow) || (names && names->Overflow)) return STATUS_BUFFER_OVERFLOW;
  if (query && query->Listing) return STATUS_SUCCESS;
  if (!chosen) return STATUS_NO_SUCH_FILE;
  // Without a query, finding the attribute and collecting the other outputs was the whole task.
  if (!query) return STATUS_SUCCESS;
  if (chosen[kAttrNonResident] == 1) {
    const ULONG type = Get32(chosen);
    // With a filter, only the selected attribute's extents are delivered.
    if (instance && (type != scratch.WantedType || scratch.NameOrdinal != scratch.WantedOrdinal)) return STATUS_SUCCESS;
    return DeliverExtent(volume, record, chosen, query);
  }
  if (!instance) {
    const ULONG length = Get32(chosen + kAttrValueLength);
    // A resident value has a single length, which serves as all three sizes. ResidentAttribute
    // points into the caller's record and is valid only as long as that buffer is unchanged.
    query->AllocatedSize = query->DataSize = query->InitializedSize = length;
    query->ResidentAttribute = chosen;
  }
  return STATUS_SUCCESS;
}

}  // namespace trevfs
