// The directory index snapshot: a directory's whole $I30 index (its root
// and every index block in use) read once, every entry checked, and kept as
// a flat table of entries in the directory's control block. Lookups and
// listings scan that table; the index is never searched as a tree.
#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

static_assert(sizeof(DirectoryEntry) == 96);
inline constexpr ULONG kTableBytesPerEntry = sizeof(DirectoryEntry) + 2;  // the entry and its name's zero
inline constexpr ULONG kIndexOfFileNames = kTypeFileName;
inline constexpr ULONG kCollateFileName = 1;
inline constexpr ULONG kIndexBlockUsaOffset = 40;
inline constexpr UCHAR kEndEntry = 0x2;
inline constexpr ULONG kFileNameDirectory = 0x10000000;  // the directory mark of a $FILE_NAME's attributes
inline constexpr std::u16string_view kSystemVolumeInformation = u"SYSTEM VOLUME INFORMATION";
inline constexpr std::u16string_view kShadowStoreSuffix = u"{3808876B-C176-4E48-B7AE-04046E6CC752}";
inline constexpr std::u16string_view kEncryptionPrefix = u"FVE";

bool IsPowerOfTwo(ULONG value) { return value != 0 && (value & (value - 1)) == 0; }

// Counts the entries of one node and their name characters; the node's
// entries are checked on the way, and the end entry must come.
NTSTATUS CountEntries(VolumeControlBlock* volume, ULONG directory, const UCHAR* entry, ULONG span, ULONG* entries,
                      ULONGLONG* characters) {
  // Each accepted entry other than the end entry is at least 84 bytes long and no longer than what
  // is left, so the loop moves forward and stays inside the node. A node that runs out before its
  // end entry fails the check, which refuses fewer than 16 bytes.
  for (ULONG left = span;;) {
    if (!IsIndexEntryValid(volume, directory, entry, left)) return STATUS_FILE_CORRUPT_ERROR;
    if (entry[12] & kEndEntry) return STATUS_SUCCESS;
    ++*entries;
    *characters += entry[16 + 64];
    const ULONG length = Get16(entry + 8);
    entry += length;
    left -= length;
  }
}

struct IndexNode {
  const UCHAR* entries;
  ULONG span;
};

// Checks an index block in place (applying its update sequence); false with
// `status` set when it is damaged.
NTSTATUS CheckIndexBlock(VolumeControlBlock* volume, PUCHAR block, ULONG block_size, IndexNode* node) {
  // A block with neither offset nor count gets both filled in, in the buffer: one check value plus
  // one word for each sector, so 4096 bytes in 512-byte sectors give 8 + 1 = 9.
  if (Get16(block + 4) == 0 && Get16(block + 6) == 0) {
    Put16(block + 4, kIndexBlockUsaOffset);
    Put16(block + 6, static_cast<USHORT>((block_size >> volume->SectorShift) + 1));
  }
  const ULONG entries_offset = Get32(block + 24);
  if (entries_offset >= block_size - 32 || Get16(block + 4) != kIndexBlockUsaOffset) return STATUS_FILE_CORRUPT_ERROR;
  // Until the update sequence is applied, the last two bytes of each sector hold a check value
  // instead of data, so no entry may be read before this. It changes the buffer, so a block goes
  // through here once per snapshot.
  if (NTSTATUS status = ApplyUpdateSequence(volume, block, block_size, entries_offset + 24); !NT_SUCCESS(status))
    return status;
  const ULONG index_length = Get32(block + 28);
  // Offsets in the index header count from byte 24 of the block, hence the 24 added throughout. A
  // 4096-byte block must state 4072 allocated bytes at byte 32, and the used length must leave
  // room for at least a 16-byte end entry.
  if (entries_offset % 8 != 0 || index_length % 8 != 0 || entries_offset < 20 || entries_offset + 24 >= block_size ||
      index_length + 24 > block_size || block_size != Get32(block + 32) + 24 || index_length < entries_offset + 16)
    return STATUS_FILE_CORRUPT_ERROR;
  *node = {block + 24 + entries_offset, index_length - entries_offset};
  return STATUS_SUCCESS;
}

// The root's value: its index description and header checked.
NTSTATUS CheckIndexRoot(VolumeControlBlock* volume, const IndexRootOutput& root, ULONG* block_size, ULONG* step,
                        IndexNode* node) {
  const UCHAR* value = root.Value;
  if (!value || root.Length < 32) return STATUS_FILE_CORRUPT_ERROR;
  *block_size = Get32(value + 8);
  const UCHAR clusters_per_block = value[12];
  // A block is made of whole sectors (its update sequence protects each);
  // a count of 0 would leave no step between blocks.
  if (!IsPowerOfTwo(*block_size) || *block_size < volume->SectorSize || clusters_per_block == 0 ||
      *block_size % clusters_per_block != 0)
    return STATUS_FILE_CORRUPT_ERROR;
  *step = *block_size / clusters_per_block;
  const ULONG indexed = Get32(value);
  if (!((indexed == kIndexOfFileNames && Get32(value + 4) == kCollateFileName) || indexed == 0))
    return STATUS_FILE_CORRUPT_ERROR;
  const ULONG entries_offset = Get32(value + 16);
  const ULONG index_length = Get32(value + 20);
  if (entries_offset % 8 != 0 || index_length % 8 != 0 || entries_offset + 16 >= root.Length ||
      index_length + 16 > root.Length || index_length != Get32(value + 24) || index_length < entries_offset + 16)
    return STATUS_FILE_CORRUPT_ERROR;
  *node = {value + 16 + entries_offset, index_length - entries_offset};
  return STATUS_SUCCESS;
}

// Owns the buffers that the attribute walk hands back, so each early return of BuildDirectoryBlock
// frees them. The nodes point into these buffers, so the snapshot must outlive the copy into the
// table.
struct Snapshot {
  IndexRootOutput root{};
  AttributeQuery query{};
  ~Snapshot() {
    if (root.Value) ExFreePoolWithTag(root.Value, kPoolTag);
    if (query.DataBufferOwned && query.DataBuffer) ExFreePoolWithTag(query.DataBuffer, kPoolTag);
  }
};

}  // namespace

// Checks one entry against the bytes left in its node before its length is used to step on. The
// record number must fit in 32 bits and lie inside the MFT, and the key's parent must be the
// directory being read; the sequence numbers in the top 16 bits are not compared.
bool IsIndexEntryValid(VolumeControlBlock* volume, ULONG directory_record, const UCHAR* entry, ULONG bytes_left) {
  if (bytes_left < 16) return false;
  const ULONGLONG reference = Get64(entry);
  if (((reference >> 32) & 0xFFFF) != 0 || static_cast<ULONG>(reference) >= volume->MftRecordCount) return false;
  const ULONG length = Get16(entry + 8);
  const ULONG key_length = Get16(entry + 10);
  if (entry[12] & kEndEntry) return length > 15 && key_length == 0 && length <= bytes_left;
  // The smallest entry is 16 bytes of header plus a key of 68, which is 66 fixed bytes and one
  // character. A name of 5 characters needs a key of 76 and an entry of at least 92.
  if (length > bytes_left || length < 84 || key_length < 68 || key_length > length - 16) return false;
  const UCHAR* key = entry + 16;
  const ULONGLONG parent = Get64(key);
  if (static_cast<ULONG>(parent) != directory_record || ((parent >> 32) & 0xFFFF) != 0) return false;
  return key[64] != 0 && key_length == 66 + 2u * key[64];
}

// Appends one node's entries to the table and their names to the name area, moving both cursors on
// for the next node. It checks no bounds: the node must have passed CountEntries, and the table
// must be sized from the same counts.
void CopyIndexEntries(VolumeControlBlock* volume, const UCHAR* entry, DirectoryEntry** table_cursor,
                      PWCHAR* name_cursor) {
  for (; !(entry[12] & kEndEntry); entry += Get16(entry + 8)) {
    const UCHAR* key = entry + 16;
    DirectoryEntry* out = (*table_cursor)++;
    const ULONG characters = key[64];
    PWCHAR name = *name_cursor;
    for (ULONG i = 0; i < characters; ++i) name[i] = UpcaseName(volume, Get16(key + 66 + 2 * i));
    name[characters] = 0;
    *name_cursor += characters + 1;
    out->Name = {static_cast<USHORT>(2 * characters), static_cast<USHORT>(2 * characters + 2), name};
    out->FileReference = Get64(entry);
    out->Block = nullptr;
    out->NameKind = key[65];
    std::memcpy(out->Times, key + 8, sizeof out->Times);
  }
}

// The first pass checks and counts all nodes and the second copies them, so a damaged index fails
// before the table is allocated. The volume's scratch record and scratch state are used on the
// way, so two builds must not run on one volume at once.
NTSTATUS BuildDirectoryBlock(VolumeControlBlock* volume, DirectoryControlBlock* parent, ULONG record_number,
                             DirectoryEntry* parent_entry, DirectoryControlBlock** block) {
  *block = nullptr;
  PUCHAR record = volume->ScratchRecord;
  if (NTSTATUS status = ReadFileRecord(volume, record_number, true, &record); !NT_SUCCESS(status)) return status;
  if (!(Get16(record + kRecFlags) & kRecFlagDirectory)) return STATUS_OBJECT_PATH_INVALID;

  RequestScratch& scratch = volume->Scratch;
  scratch.CurrentRecord = record_number;
  scratch.WantedType = kTypeIndexRoot;
  scratch.WantedOrdinal = 1;
  Snapshot snapshot;
  AttributeInformation information{};
  NTSTATUS status = WalkAttributes(volume, record, &snapshot.query, &snapshot.root, nullptr, &information, nullptr);
  const bool allocation = snapshot.query.DataBuffer != nullptr;
  if (status == STATUS_BUFFER_OVERFLOW && allocation && snapshot.query.DataFilled >= snapshot.query.DataSize)
    status = STATUS_SUCCESS;
  if (!NT_SUCCESS(status)) return status;

  ULONG block_size = 0;
  ULONG step = 0;
  IndexNode root_node{};
  if (NTSTATUS checked = CheckIndexRoot(volume, snapshot.root, &block_size, &step, &root_node); !NT_SUCCESS(checked))
    return checked;
  ULONG allocation_size = 0;
  if (allocation) {
    if (information.SizeHigh != 0 || information.SizeLow == 0 || information.SizeLow > snapshot.query.DataFilled ||
        information.SizeLow % block_size != 0)
      return STATUS_FILE_CORRUPT_ERROR;
    allocation_size = information.SizeLow;
  }

  ULONG entries = 0;
  ULONGLONG characters = 0;
  if (NTSTATUS counted = CountEntries(volume, record_number, root_node.entries, root_node.span, &entries, &characters);
      !NT_SUCCESS(counted))
    return counted;
  // Only blocks whose own virtual cluster number matches their place are in use.
  auto in_use = [&](ULONG position) { return Get64(snapshot.query.DataBuffer + position + 16) == position / step; };
  // Cluster numbers rise by the clusters in a block: with 4096-byte blocks of 8 clusters the step
  // is 512, so the second block, at position 4096, must carry 8. A block with another number is
  // skipped before its checks, so damage in it does not fail the build.
  for (ULONG position = 0; position < allocation_size; position += block_size) {
    if (!in_use(position)) continue;
    IndexNode node;
    if (NTSTATUS checked = CheckIndexBlock(volume, snapshot.query.DataBuffer + position, block_size, &node);
        !NT_SUCCESS(checked))
      return checked;
    if (NTSTATUS counted = CountEntries(volume, record_number, node.entries, node.span, &entries, &characters);
        !NT_SUCCESS(counted))
      return counted;
  }

  DirectoryEntry* table = nullptr;
  if (entries) {
    // Two entries with names of 3 and 5 characters take 2 * 98 + 8 * 2 = 212 bytes: 192 for the
    // entries and 20 for the names with their zeros.
    const ULONGLONG bytes = static_cast<ULONGLONG>(entries) * kTableBytesPerEntry + characters * 2;
    table = static_cast<DirectoryEntry*>(ExAllocatePoolWithTag(PagedPool, static_cast<SIZE_T>(bytes), kPoolTag));
    if (!table) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(table, 0, static_cast<std::size_t>(bytes));
    DirectoryEntry* cursor = table;
    auto* names = reinterpret_cast<PWCHAR>(table + entries);
    CopyIndexEntries(volume, root_node.entries, &cursor, &names);
    // The copy must visit exactly the blocks that were counted, or the cursors would run past the
    // table. The number in_use tests is not among the bytes the update sequence replaces, so its
    // answer is the same in both passes.
    for (ULONG position = 0; position < allocation_size; position += block_size) {
      if (!in_use(position)) continue;
      // The block was checked above; its entries start where its header says.
      const UCHAR* data = snapshot.query.DataBuffer + position;
      CopyIndexEntries(volume, data + 24 + Get32(data + 24), &cursor, &names);
    }
  }
  UNICODE_STRING root_name;
  RtlInitUnicodeString(&root_name, u"\\");
  PCUNICODE_STRING name = parent_entry ? &parent_entry->Name : &root_name;
  // The table passes to the new control block on success; on failure it still belongs to this
  // function and is freed below.
  status = CreateDirectoryControlBlock(volume, parent, record_number, name, information, table, entries, block);
  if (!NT_SUCCESS(status)) {
    if (table) ExFreePoolWithTag(table, kPoolTag);
    return status;
  }
  (*block)->ParentEntry = parent_entry;
  return STATUS_SUCCESS;
}

// The comparison is exact and the table holds upcased names, so the caller must pass the name in
// upper case. The result points into the directory's own table and must not be used after that
// table is gone.
DirectoryEntry* FindDirectoryEntry(DirectoryControlBlock* directory, std::u16string_view name) {
  for (ULONG i = 0; i < directory->EntryCount; ++i) {
    DirectoryEntry& entry = directory->Entries[i];
    if (entry.Name.Length == name.size() * 2 && std::memcmp(entry.Name.Buffer, name.data(), entry.Name.Length) == 0)
      return &entry;
  }
  return nullptr;
}

// Finds the folder in the root's table, builds a temporary block for it, and notes two things from
// its names: signs of encryption and the file records of the shadow stores. The block is deleted
// on each way out, a thrown exception included.
NTSTATUS ScanSystemVolumeInformation(VolumeControlBlock* volume, DirectoryControlBlock* root) {
  DirectoryEntry* entry = FindDirectoryEntry(root, kSystemVolumeInformation);
  // Times is copied from byte 8 of the name key, so its byte 48 is the attribute word at byte 56
  // of the key. Either directory mark is enough.
  if (!entry || !(Get32(entry->Times + 48) & (kFileNameDirectory | FILE_ATTRIBUTE_DIRECTORY)))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  DirectoryControlBlock* block = nullptr;
  if (NTSTATUS status = BuildDirectoryBlock(volume, root, static_cast<ULONG>(entry->FileReference), entry, &block);
      !NT_SUCCESS(status))
    return status;
  block->FileReference = entry->FileReference;
  NTSTATUS status = STATUS_SUCCESS;
  try {
    ULONG stores = 0;
    for (ULONG i = 0; i < block->EntryCount; ++i) {
      const std::u16string_view name(block->Entries[i].Name.Buffer, block->Entries[i].Name.Length / 2);
      if (name.size() > 2 && name.substr(0, 3) == kEncryptionPrefix) {
        volume->VolumeFlags |= VolumeFlag::EncryptedVolume;
        SetStateFlags(EncryptionSeen);
      }
      if (name.size() >= kShadowStoreSuffix.size() &&
          name.substr(name.size() - kShadowStoreSuffix.size()) == kShadowStoreSuffix)
        ++stores;
    }
    if (stores) {
      // The list is filled by the same test that counted it, so it ends exactly full. The old list
      // is replaced only once the new one is complete; with no match or no memory it stays.
      auto* records = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, stores * sizeof(ULONG), kPoolTag));
      if (!records) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        ULONG next = 0;
        for (ULONG i = 0; i < block->EntryCount; ++i) {
          const std::u16string_view name(block->Entries[i].Name.Buffer, block->Entries[i].Name.Length / 2);
          if (name.size() >= kShadowStoreSuffix.size() &&
              name.substr(name.size() - kShadowStoreSuffix.size()) == kShadowStoreSuffix)
            records[next++] = static_cast<ULONG>(block->Entries[i].FileReference);
        }
        if (volume->ShadowStoreRecords) ExFreePoolWithTag(volume->ShadowStoreRecords, kPoolTag);
        volume->ShadowStoreRecords = records;
        volume->ShadowStoreCount = stores;
      }
    }
  } catch (...) {
    DeleteDirectoryControlBlock(block);
    throw;
  }
  DeleteDirectoryControlBlock(block);
  return status;
}

}  // namespace trevfs
