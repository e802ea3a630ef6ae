// The driver's own reading and writing of an NTFS volume below any file
// system: sector and cluster transfers to the storage device, run lists,
// MFT records with their update sequences, the attribute walk, the
// directory index snapshot and the identification of a volume. Nothing read
// from the disk is trusted: every record, attribute, run list and index
// entry is checked before a byte of it is used.
#pragma once

#include <cstring>

#include "driver/DriverState.h"
#include "driver/contract/NtfsLayout.h"
#include "driver/contract/TrevfsRequests.h"

namespace trevfs {

// ---- Names ---------------------------------------------------------------------

// One unit of a name upcased by the volume's own upcase table, as NTFS
// compares names; before the mount has read the table, by the kernel's.
inline WCHAR UpcaseName(const VolumeControlBlock* volume, WCHAR c) {
  return volume->UpcaseTable ? volume->UpcaseTable[c] : RtlUpcaseUnicodeChar(c);
}

// ---- On-disk layout -------------------------------------------------------------

// NTFS record and attribute offsets, type codes, fixed record numbers and
// little-endian field reads: the ones the engine's decoder reads by.
using namespace ntfsrec;

// ---- The attribute walk's query (cleared by the caller) -----------------------
// One extent of the selected attribute, when the caller asks for items.
struct AttributeItem {
  ULONG LowestVcn;
  ULONG HighestVcn;
  ULONG RecordNumber;
  PUCHAR RecordCopy;           // the caller's buffer of FileRecordSize bytes
  const UCHAR* AttributeCopy;  // the attribute inside RecordCopy
};
static_assert(sizeof(AttributeItem) == 32);

// The non-resident attributes of a file: count, capacity in bytes (header
// included) and 8-byte entries (type, name ordinal).
struct AttributeListing {
  ULONG Count;
  ULONG Capacity;
  AttributeSelector Entries[1];
};

struct AttributeQuery {
  ULONG FirstVcn;
  ULONG NextVcn;
  ULONG LastVcn;       // 0: no limit when there is no item array
  ULONG ClustersDone;  // allocated clusters delivered inside the window
  ULONG ClusterLimit;  // 0: no limit
  ULONG ExtentsDecoded;
  ULONGLONG AllocatedSize, DataSize, InitializedSize;
  const UCHAR* ResidentAttribute;
  AttributeListing* Listing;
  ULONG ItemCapacity, ItemCount;
  AttributeItem* Items;
  ULONG DataCapacity, DataFilled;
  PUCHAR DataBuffer;
  ULONG ExtentCapacity;  // bytes
  ULONG ExtentCount;
  PUCHAR NextExtent;  // 16-byte pairs: next virtual cluster, logical cluster or -1
  PMCB WindowMap, OutsideMap;
  UCHAR Overflow;
  UCHAR CompressionUnit;
  USHORT CompressionFormat;
  // Set when the walk made DataBuffer itself (an index allocation); the
  // caller frees it.
  BOOLEAN DataBufferOwned;
};

// A paged copy of the $INDEX_ROOT value the walk met.
struct IndexRootOutput {
  PUCHAR Value;
  ULONG Length;
};

// A names output in the NameList layout: the caller gives the buffer
// (header included, BytesUsed starting at 8) and its capacity.
struct NamesOutput {
  NameListHeader* List;
  ULONG Capacity;
  BOOLEAN Overflow;
  NameListEntry* LastEntry;  // the walk's own: the entry to link the next to
};

// ---- Sector and cluster I/O ---------------------------------------------------
NTSTATUS ReadSectors(PDEVICE_OBJECT device, ULONGLONG first, ULONG count, PVOID* buffer, ULONG sector_shift);
NTSTATUS WriteSectors(PDEVICE_OBJECT device, ULONGLONG first, ULONG count, PVOID buffer, ULONG sector_shift);
// WriteSectors on a mounted volume's device, the record cache kept in step.
NTSTATUS WriteVolumeSectors(VolumeControlBlock* volume, ULONGLONG first, ULONG count, PVOID buffer);
NTSTATUS ReadClusters(VolumeControlBlock* volume, ULONGLONG first, ULONG count, PVOID buffer);
NTSTATUS WriteClusters(VolumeControlBlock* volume, ULONGLONG first, ULONG count, PVOID buffer);
NTSTATUS ReadMftRecords(VolumeControlBlock* volume, ULONG first, ULONG count, PVOID buffer);
NTSTATUS ReadThroughRunMap(VolumeControlBlock* volume, PMCB map, ULONGLONG first_sector, ULONG count, PVOID buffer);
NTSTATUS WriteThroughRunMap(VolumeControlBlock* volume, PMCB map, ULONGLONG first_sector, ULONG count, PVOID buffer);

// ---- Run lists --------------------------------------------------------------------
NTSTATUS DecodeRunList(VolumeControlBlock* volume, const UCHAR* run_list, ULONG available, AttributeQuery* query);
NTSTATUS EncodeRunList(PMCB map, ULONG first_vcn, ULONG last_vcn, PUCHAR output, ULONG capacity, PULONG written);
NTSTATUS CheckRecordAgainstBitmaps(VolumeControlBlock* volume, const UCHAR* record, ULONG record_number,
                                   PRTL_BITMAP claimed, PRTL_BITMAP seen);

// ---- MFT records and attributes ---------------------------------------------------
NTSTATUS ApplyUpdateSequence(VolumeControlBlock* volume, PUCHAR record, ULONG size, ULONG bound);
// The header checks every walked record passes (in-use flag not included).
NTSTATUS CheckRecordHeader(VolumeControlBlock* volume, const UCHAR* record);
// The first pass over a record's attributes: valid headers, types not
// decreasing, the end marker where the bytes in use end.
NTSTATUS CheckAttributeSequence(VolumeControlBlock* volume, const UCHAR* record);
NTSTATUS ReadFileRecord(VolumeControlBlock* volume, ULONG record_number, bool base_only, PUCHAR* buffer);
NTSTATUS WriteFileRecord(VolumeControlBlock* volume, ULONG record_number, const UCHAR* record);
void CacheFileRecord(VolumeControlBlock* volume, ULONG record_number, const UCHAR* record);
// Every write of the volume comes here first: cached records with a sector
// in [first, first + count) are dropped, and so is the kept attribute list,
// so that no read after the write answers what was there before.
void ForgetRecordsOnSectors(VolumeControlBlock* volume, ULONGLONG first_sector, ULONGLONG count);
// Drops every cached record and the kept attribute list (the MFT's own
// clusters moved).
void ForgetCachedRecords(VolumeControlBlock* volume);
bool IsAttributeHeaderValid(VolumeControlBlock* volume, const UCHAR* record, const UCHAR* attribute);
NTSTATUS WalkAttributes(VolumeControlBlock* volume, PUCHAR record, AttributeQuery* query, IndexRootOutput* index_root,
                        NamesOutput* names, AttributeInformation* information, const USHORT* instance);
NTSTATUS WriteVolumeBitmapRange(VolumeControlBlock* volume, ULONGLONG first, ULONGLONG count);
NTSTATUS AdvanceValidDataLength(VolumeControlBlock* volume, ULONG record_number, ULONG bytes);
// Frees the record cache, the attribute-list cache, the scratch record and
// the run maps (the volume's teardown).
void ReleaseVolumeMetadata(VolumeControlBlock* volume);
// Sets up the cache block and the three run maps (the volume's mount).
NTSTATUS PrepareVolumeMetadata(VolumeControlBlock* volume);

// ---- Control blocks of a mounted volume ------------------------------------------
struct ControlBlock;
struct DirectoryControlBlock;

// One entry of a directory's snapshot (the names live after the table).
struct DirectoryEntry {
  UNICODE_STRING Name;  // upcased, zero-terminated
  ULONGLONG FileReference;
  ControlBlock* Block;  // the block built for this entry, or none
  UCHAR NameKind;       // 0 POSIX, 1 long, 2 short, 3 both
  UCHAR Times[56];      // bytes 8 to 63 of the $FILE_NAME value
};

// Node types: the first word of every block the driver binds to a file
// object, checked whenever a file object is decoded.
inline constexpr USHORT kVolumeNodeType = 0xC01;
inline constexpr USHORT kRootDirectoryNodeType = 0xC02;
inline constexpr USHORT kDirectoryNodeType = 0xC03;
inline constexpr USHORT kFileNodeType = 0xC04;
inline constexpr USHORT kOpenContextNodeType = 0xC05;

// BlockFlags.
enum : ULONG {
  DirectoryBlock = 0x1,
  ResidentData = 0x2,
  RunMapInitialized = 0x4,
  RunsLoaded = 0x8,
  ExecutableName = 0x10,
  SmssImage = 0x20,
  AutochkImage = 0x40,
  BootProgramImage = 0x80,
  WritableFile = 0x100,
  CompressedData = 0x200,
  SystemRootDirectory = 0x400,
  System32Directory = 0x800,
  BootMoveProgramImage = 0x1000,
};

// What a file object stands for (DecodeFileObject).
enum : ULONG { UnopenedKind = 1, FileKind = 2, DirectoryKind = 3, VolumeKind = 4 };

// The part files and directories share.
struct ControlBlock {
  USHORT NodeType;
  USHORT NodeSize;
  VolumeControlBlock* Volume;
  DirectoryControlBlock* Parent;  // none for the root
  DirectoryEntry* ParentEntry;    // the entry that points at this block
  ULONG ReferenceCount;           // file objects not yet closed
  ULONG HandleCount;              // file objects not yet cleaned up
  ULONG BlockFlags;
  UNICODE_STRING FullName;  // in the block's own buffer, zero-terminated
  ULONG RecordNumber;
  ULONG SequenceShifted;
  ULONGLONG FileReference;
  ULONGLONG CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
  ULONG FileAttributes;   // 0 read becomes 0x80 (normal)
  ULONG BasicAttributes;  // as read, 0 kept: the basic information's
  ULONGLONG AllocationSize, FileSize, ValidDataLength;
  LIST_ENTRY VolumeLinks;   // in the volume's list of blocks
  LIST_ENTRY SiblingLinks;  // in the parent's list of children
  LIST_ENTRY Opens;         // the OpenContexts of this block
  LIST_ENTRY MarkedLinks;   // in the volume's list of marked files (Flink null when not marked)
};

struct FileControlBlock : ControlBlock {
  PUCHAR ResidentCopy;  // the held copy of resident data (ResidentData)
  MCB RunMap;           // the unnamed data's runs (RunMapInitialized)
  UCHAR CompressionUnit;
  USHORT CompressionFormat;
  PVOID SectionObjectPointers;  // 24 bytes, non-paged
};

struct DirectoryControlBlock : ControlBlock {
  AttributeInformation Information;
  ULONG EntryCount;
  DirectoryEntry* Entries;  // EntryCount entries, then the names; paged pool
  LIST_ENTRY Children;
};

// Listing state flags of an open.
enum : ULONG { ExpressionHasWildcards = 0x2, MatchEverything = 0x4 };

// One open of a file, a directory or the volume.
struct OpenContext {
  USHORT NodeType;
  USHORT NodeSize;
  ULONG Kind;    // FileKind, DirectoryKind or VolumeKind
  PVOID Buffer;  // owned by the open, freed with it
  LIST_ENTRY Links;
  ControlBlock* Block;
  PFILE_OBJECT File;
  PVOID Thread;
  ULONG Marked;               // bit 0: the mark-handle request marked this open
  UNICODE_STRING Expression;  // upcased search expression (in Buffer)
  ULONG ExpressionFlags;
  ULONG NextEntry;
};

// The information of a block's file as the directory entry gives it.
struct BlockFacts {
  ULONGLONG CreationTime, LastAccessTime, LastWriteTime;
  ULONG FileAttributes;
  ULONGLONG AllocationSize, FileSize, ValidDataLength;
  ULONG SequenceShifted;
};

NTSTATUS CreateFileControlBlock(VolumeControlBlock* volume, DirectoryControlBlock* parent, ULONG record_number,
                                PCUNICODE_STRING name, const BlockFacts& facts, FileControlBlock** block);
void DeleteFileControlBlock(FileControlBlock* block);
NTSTATUS CreateOpenContext(PIRP irp, ControlBlock* block, ULONG kind, OpenContext** open);
void DeleteOpenContext(OpenContext* open);
void BindFileObject(PFILE_OBJECT file, ULONG kind, VolumeControlBlock* volume, ControlBlock* block, OpenContext* open);
ULONG DecodeFileObject(PFILE_OBJECT file, VolumeControlBlock** volume, ControlBlock** block, OpenContext** open);
// Loads a file's runs of its unnamed data into its run map (once).
NTSTATUS LoadFileRuns(VolumeControlBlock* volume, FileControlBlock* block);
NTSTATUS ReadFileSectors(VolumeControlBlock* volume, FileControlBlock* block, ULONGLONG first_sector, ULONG count,
                         PUCHAR buffer);
NTSTATUS ReadOnVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryVolumeInformation(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);

NTSTATUS CreateDirectoryControlBlock(VolumeControlBlock* volume, DirectoryControlBlock* parent, ULONG record_number,
                                     PCUNICODE_STRING name, const AttributeInformation& information,
                                     DirectoryEntry* entries, ULONG count, DirectoryControlBlock** block);
DirectoryControlBlock* DeleteDirectoryControlBlock(DirectoryControlBlock* block);
NTSTATUS BuildDirectoryBlock(VolumeControlBlock* volume, DirectoryControlBlock* parent, ULONG record_number,
                             DirectoryEntry* parent_entry, DirectoryControlBlock** block);
bool IsIndexEntryValid(VolumeControlBlock* volume, ULONG directory_record, const UCHAR* entry, ULONG bytes_left);
void CopyIndexEntries(VolumeControlBlock* volume, const UCHAR* first_entry, DirectoryEntry** table_cursor,
                      PWCHAR* name_cursor);
// The entry of `name` (upper case) in a directory's table, or none.
DirectoryEntry* FindDirectoryEntry(DirectoryControlBlock* directory, std::u16string_view name);
NTSTATUS QueryPartitionExtent(PDEVICE_OBJECT target, PLONGLONG offset, PLONGLONG length);
NTSTATUS QueryDiskSignature(PDEVICE_OBJECT target, PULONG signature);
bool IsNtfsBootSector(const UCHAR* sector, ULONGLONG partition_sectors, ULONG sector_size);
NTSTATUS ScanSystemVolumeInformation(VolumeControlBlock* volume, DirectoryControlBlock* root);

// ---- Verification, the mounted volume's requests and the boot-time move ---------
// Each handler runs with the volume resource held exclusively, sets the
// request's information itself and answers a status; the caller completes
// the request.
NTSTATUS VerifyVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
void FreeVerifiedRecordMap(VolumeControlBlock* volume);
NTSTATUS MoveClustersOffline(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryNtfsVolumeData(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryVolumeBitmap(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryVerifiedRecordMap(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryExtents(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryNames(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryAttributeDefinitions(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryNonResidentAttributes(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
// Marks the request's file or directory so that no boot-time move touches
// it until the marking handle is cleaned up.
NTSTATUS MarkHandle(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
// The file reference of a file or directory of this volume named by a handle.
NTSTATUS QueryFileId(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
// Zeroes the unnamed data of a file of this volume named by a handle opened
// for writing.
NTSTATUS ZeroFile(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
// The data part of the zero-file request: the unnamed data of a base record
// reads as zeros afterwards (a resident value is cleared, a non-resident
// one keeps its clusters with a valid data length of 0).
NTSTATUS ZeroFileData(VolumeControlBlock* volume, ULONG record_number);
// The volume-dirty flag of $VOLUME_INFORMATION, in the MFT's and then the
// mirror's copy of record 3.
NTSTATUS MarkVolumeDirty(VolumeControlBlock* volume);
NTSTATUS ClearVolumeDirty(VolumeControlBlock* volume);

}  // namespace trevfs
