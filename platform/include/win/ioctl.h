// Device and file-system control codes and the structures they carry, with
// Windows' numeric values and 64-bit byte layouts. Every layout here is read
// and written byte for byte by callers, so each one has a size check below.
// The calls that send these codes (DeviceIoControl, NtFsControlFile ...)
// are in win/io.h.
#pragma once

#include <cstddef>

#include "win/types.h"

// ---------------------------------------------------------------------------
// Building control codes.

inline constexpr DWORD METHOD_BUFFERED = 0;
// The method fills the two lowest bits of a code, so these four values are its whole range:
// 0x0009006F ends in binary 11 and is therefore METHOD_NEITHER.
inline constexpr DWORD METHOD_IN_DIRECT = 1;
inline constexpr DWORD METHOD_OUT_DIRECT = 2;
inline constexpr DWORD METHOD_NEITHER = 3;

inline constexpr DWORD FILE_ANY_ACCESS = 0;
// Shares the value 0 with FILE_ANY_ACCESS, so a finished code cannot tell the two apart.
inline constexpr DWORD FILE_SPECIAL_ACCESS = 0;
// Read and write are separate bits and may be combined: 1 | 2 = 3, which lands in bits 14 and 15
// as 0xC000.
inline constexpr DWORD FILE_READ_ACCESS = 1;
inline constexpr DWORD FILE_WRITE_ACCESS = 2;

using DEVICE_TYPE = DWORD;
inline constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM = 0x02;
inline constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM_FILE_SYSTEM = 0x03;
inline constexpr DEVICE_TYPE FILE_DEVICE_DISK = 0x07;
inline constexpr DEVICE_TYPE FILE_DEVICE_DISK_FILE_SYSTEM = 0x08;
inline constexpr DEVICE_TYPE FILE_DEVICE_FILE_SYSTEM = 0x09;
inline constexpr DEVICE_TYPE FILE_DEVICE_KEYBOARD = 0x0B;
inline constexpr DEVICE_TYPE FILE_DEVICE_NULL = 0x15;
inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr DEVICE_TYPE FILE_DEVICE_MASS_STORAGE = 0x2D;
inline constexpr DEVICE_TYPE IOCTL_DISK_BASE = FILE_DEVICE_DISK;
inline constexpr DEVICE_TYPE IOCTL_STORAGE_BASE = FILE_DEVICE_MASS_STORAGE;
inline constexpr DEVICE_TYPE IOCTL_VOLUME_BASE = 0x56;  // 'V'

// The fields are ORed together unmasked, so each argument must fit its place: method and access
// below 4, function at most 0xFFF, device type at most 0xFFFF. A function of 0x1000 would spill
// into the access bits. Example: (9, 16, 0, 3) gives 0x00090000 | 0xC000 | 0x40 = 0x0009C040.
constexpr DWORD CTL_CODE(DWORD device_type, DWORD function, DWORD method, DWORD access) {
  return (device_type << 16) | (access << 14) | (function << 2) | method;
}
constexpr DWORD DEVICE_TYPE_FROM_CTL_CODE(DWORD code) { return (code & 0xFFFF0000u) >> 16; }
constexpr DWORD METHOD_FROM_CTL_CODE(DWORD code) { return code & 3; }
// After the shift, access and device type start at bit 12, and the mask drops them: 0x002D1400 >>
// 2 is 0xB4500, which leaves function 0x500.
constexpr DWORD FUNCTION_FROM_CTL_CODE(DWORD code) { return (code >> 2) & 0xFFF; }

// ---------------------------------------------------------------------------
// File-system control codes.

inline constexpr DWORD FSCTL_REQUEST_OPLOCK_LEVEL_1 = 0x00090000;
// Neighbouring functions lie 4 apart because the function number starts at bit 2; this is function
// 1 with METHOD_BUFFERED.
inline constexpr DWORD FSCTL_REQUEST_OPLOCK_LEVEL_2 = 0x00090004;
inline constexpr DWORD FSCTL_OPLOCK_BREAK_ACKNOWLEDGE = 0x0009000C;
inline constexpr DWORD FSCTL_OPBATCH_ACK_CLOSE_PENDING = 0x00090014;
inline constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
inline constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;
inline constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020;
inline constexpr DWORD FSCTL_IS_VOLUME_MOUNTED = 0x00090028;
inline constexpr DWORD FSCTL_GET_COMPRESSION = 0x0009003C;
inline constexpr DWORD FSCTL_SET_COMPRESSION = 0x0009C040;
inline constexpr DWORD FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
inline constexpr DWORD FSCTL_GET_NTFS_FILE_RECORD = 0x00090068;
inline constexpr DWORD FSCTL_GET_VOLUME_BITMAP = 0x0009006F;
// Function 28 with METHOD_NEITHER (28 * 4 + 3 = 0x73). The next value, 0x74, is function 29 with
// METHOD_BUFFERED, not another method of this one.
inline constexpr DWORD FSCTL_GET_RETRIEVAL_POINTERS = 0x00090073;
inline constexpr DWORD FSCTL_MOVE_FILE = 0x00090074;
inline constexpr DWORD FSCTL_IS_VOLUME_DIRTY = 0x00090078;
inline constexpr DWORD FSCTL_ALLOW_EXTENDED_DASD_IO = 0x00090083;
inline constexpr DWORD FSCTL_SET_REPARSE_POINT = 0x000900A4;
inline constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8;
inline constexpr DWORD FSCTL_DELETE_REPARSE_POINT = 0x000900AC;
inline constexpr DWORD FSCTL_SET_SPARSE = 0x000900C4;
inline constexpr DWORD FSCTL_SET_ZERO_DATA = 0x000980C8;
inline constexpr DWORD FSCTL_QUERY_ALLOCATED_RANGES = 0x000940CF;
inline constexpr DWORD FSCTL_MARK_HANDLE = 0x000900FC;

// These checks rebuild some of the literals above from their fields, so a mistyped digit or a
// changed shift in CTL_CODE stops the build. Between them they cover buffered and neither methods
// and every combination of read and write access.
static_assert(FSCTL_LOCK_VOLUME == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 6, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_SET_COMPRESSION ==
              CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 16, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS));
static_assert(FSCTL_GET_VOLUME_BITMAP == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 27, METHOD_NEITHER, FILE_ANY_ACCESS));
static_assert(FSCTL_MOVE_FILE == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 29, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_QUERY_ALLOCATED_RANGES == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 51, METHOD_NEITHER, FILE_READ_ACCESS));
static_assert(FSCTL_SET_REPARSE_POINT == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 41, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_DELETE_REPARSE_POINT == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 43, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_SET_SPARSE == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 49, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_SET_ZERO_DATA == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 50, METHOD_BUFFERED, FILE_WRITE_ACCESS));

// FSCTL_IS_VOLUME_DIRTY answers a ULONG of these bits.
inline constexpr ULONG VOLUME_IS_DIRTY = 0x00000001;
inline constexpr ULONG VOLUME_UPGRADE_SCHEDULED = 0x00000002;

// ---------------------------------------------------------------------------
// Disk, storage and volume control codes.

inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
// The 0x4000 is FILE_READ_ACCESS, so Windows wants a handle opened for reading here; the _EX form
// at 0x00070048 has no access bits and also works on a handle opened without read access.
inline constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = 0x0007400C;
inline constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050;
inline constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0;
inline constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
inline constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;
inline constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000;

static_assert(IOCTL_DISK_GET_LENGTH_INFO == CTL_CODE(IOCTL_DISK_BASE, 0x17, METHOD_BUFFERED, FILE_READ_ACCESS));
static_assert(IOCTL_DISK_GET_PARTITION_INFO_EX == CTL_CODE(IOCTL_DISK_BASE, 0x12, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == CTL_CODE(IOCTL_STORAGE_BASE, 0x500, METHOD_BUFFERED, FILE_ANY_ACCESS));

// ---------------------------------------------------------------------------
// Structures of the file-system control codes.

struct NTFS_VOLUME_DATA_BUFFER {
  // Five 8-byte fields, four DWORDs and five more 8-byte fields give 40 + 16 + 40 = 96 bytes
  // without padding. Adding or removing a single DWORD would shift or pad everything from
  // MftValidDataLength on.
  LARGE_INTEGER VolumeSerialNumber;
  LARGE_INTEGER NumberSectors;
  LARGE_INTEGER TotalClusters;
  LARGE_INTEGER FreeClusters;
  LARGE_INTEGER TotalReserved;
  DWORD BytesPerSector;
  DWORD BytesPerCluster;
  DWORD BytesPerFileRecordSegment;
  DWORD ClustersPerFileRecordSegment;
  LARGE_INTEGER MftValidDataLength;
  LARGE_INTEGER MftStartLcn;
  LARGE_INTEGER Mft2StartLcn;
  LARGE_INTEGER MftZoneStart;
  LARGE_INTEGER MftZoneEnd;
};
using PNTFS_VOLUME_DATA_BUFFER = NTFS_VOLUME_DATA_BUFFER*;

// Follows NTFS_VOLUME_DATA_BUFFER when the caller's buffer has room for it.
struct NTFS_EXTENDED_VOLUME_DATA {
  // These 8 bytes come straight after the 96 of the main structure, so a buffer needs 104 bytes to
  // hold both.
  DWORD ByteCount;
  WORD MajorVersion;
  WORD MinorVersion;
};

// Input of FSCTL_GET_VOLUME_BITMAP: the cluster from which the bitmap is wanted.
struct STARTING_LCN_INPUT_BUFFER {
  LARGE_INTEGER StartingLcn;
};
using PSTARTING_LCN_INPUT_BUFFER = STARTING_LCN_INPUT_BUFFER*;

struct VOLUME_BITMAP_BUFFER {
  LARGE_INTEGER StartingLcn;
  LARGE_INTEGER BitmapSize;  // in clusters, from StartingLcn to the end of the volume
  // Start of a variable tail with one bit per cluster. Size a buffer from the offset 16, not from
  // sizeof, which is 24 because of padding: 20 clusters take 3 bytes, so 19 bytes in all.
  BYTE Buffer[1];
};
using PVOLUME_BITMAP_BUFFER = VOLUME_BITMAP_BUFFER*;

struct STARTING_VCN_INPUT_BUFFER {
  LARGE_INTEGER StartingVcn;
};
using PSTARTING_VCN_INPUT_BUFFER = STARTING_VCN_INPUT_BUFFER*;

// A run has no length field: it reaches from the previous entry's NextVcn (StartingVcn for the
// first) up to its own NextVcn. With StartingVcn 0 and entries {8, 100} and {12, -1}, clusters 0
// to 7 lie at 100 to 107 and clusters 8 to 11 are a hole. Entries start at offset 16, after 4
// padding bytes behind ExtentCount, so n of them need 16 + 16 * n bytes.
struct RETRIEVAL_POINTERS_BUFFER {
  DWORD ExtentCount;
  LARGE_INTEGER StartingVcn;
  struct {
    LARGE_INTEGER NextVcn;
    LARGE_INTEGER Lcn;  // -1 for a hole of a sparse or compressed file
  } Extents[1];
};
using PRETRIEVAL_POINTERS_BUFFER = RETRIEVAL_POINTERS_BUFFER*;

// The control code is sent to a volume handle, so the file whose clusters move is named by
// FileHandle inside the structure.
struct MOVE_FILE_DATA {
  HANDLE FileHandle;
  LARGE_INTEGER StartingVcn;
  LARGE_INTEGER StartingLcn;
  DWORD ClusterCount;
};
using PMOVE_FILE_DATA = MOVE_FILE_DATA*;

struct NTFS_FILE_RECORD_INPUT_BUFFER {
  LARGE_INTEGER FileReferenceNumber;
};
using PNTFS_FILE_RECORD_INPUT_BUFFER = NTFS_FILE_RECORD_INPUT_BUFFER*;

struct NTFS_FILE_RECORD_OUTPUT_BUFFER {
  LARGE_INTEGER FileReferenceNumber;
  DWORD FileRecordLength;
  // Follows FileRecordLength directly at offset 12, while sizeof rounds the structure up to 16.
  // Sizes must therefore come from NTFS_FILE_RECORD_OUTPUT_HEADER: a 1024-byte record makes a
  // reply of 1036 bytes.
  BYTE FileRecordBuffer[1];
};
using PNTFS_FILE_RECORD_OUTPUT_BUFFER = NTFS_FILE_RECORD_OUTPUT_BUFFER*;
// The reply is this many bytes plus the record.
inline constexpr std::size_t NTFS_FILE_RECORD_OUTPUT_HEADER = 12;

// The 8-byte handle needs 8-byte alignment, so 4 padding bytes follow each of the two ULONGs and
// the size is 24, not 16.
struct MARK_HANDLE_INFO {
  ULONG UsnSourceInfo;
  HANDLE VolumeHandle;
  ULONG HandleInfo;
};
// MARK_HANDLE_INFO::HandleInfo bits.
inline constexpr ULONG MARK_HANDLE_PROTECT_CLUSTERS = 0x00000001;
inline constexpr ULONG MARK_HANDLE_TXF_SYSTEM_LOG = 0x00000004;
inline constexpr ULONG MARK_HANDLE_NOT_TXF_SYSTEM_LOG = 0x00000008;

// FSCTL_QUERY_ALLOCATED_RANGES uses this both ways: one as input for the range to search, and an
// array as output, whose count is the returned byte count divided by 16.
struct FILE_ALLOCATED_RANGE_BUFFER {
  LARGE_INTEGER FileOffset;
  LARGE_INTEGER Length;
};

// FSCTL_SET_SPARSE's optional input (without it the file becomes sparse).
struct FILE_SET_SPARSE_BUFFER {
  BOOLEAN SetSparse;
};

// FSCTL_SET_ZERO_DATA: the bytes from FileOffset up to BeyondFinalZero
// become zero; a sparse file gives their clusters back.
struct FILE_ZERO_DATA_INFORMATION {
  LARGE_INTEGER FileOffset;
  // An exclusive end offset, not a length: FileOffset 4096 with BeyondFinalZero 8192 clears bytes
  // 4096 to 8191.
  LARGE_INTEGER BeyondFinalZero;
};

inline constexpr USHORT COMPRESSION_FORMAT_NONE = 0;
inline constexpr USHORT COMPRESSION_FORMAT_DEFAULT = 1;
inline constexpr USHORT COMPRESSION_FORMAT_LZNT1 = 2;

// ---------------------------------------------------------------------------
// Structures of the disk and storage control codes.

struct GET_LENGTH_INFORMATION {
  LARGE_INTEGER Length;
};

// The fixed DWORD base keeps the enum at 4 bytes, which the 24-byte DISK_GEOMETRY depends on; the
// same holds for the other enums used as fields below.
enum MEDIA_TYPE : DWORD {
  RemovableMedia = 11,
  FixedMedia = 12,
};

// The four counts multiply to a capacity in whole cylinders: 1024 * 255 * 63 * 512 is 8422686720
// bytes. DiskSize in DISK_GEOMETRY_EX states the byte size directly and need not be a multiple of
// a cylinder.
struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};

struct DISK_GEOMETRY_EX {
  DISK_GEOMETRY Geometry;
  LARGE_INTEGER DiskSize;
  BYTE Data[1];
};

// The fields end at byte 28, but the 8-byte alignment rounds the size to 32, which is also the
// distance between entries in DRIVE_LAYOUT_INFORMATION.
struct PARTITION_INFORMATION {
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER PartitionLength;
  DWORD HiddenSectors;
  DWORD PartitionNumber;
  BYTE PartitionType;
  BOOLEAN BootIndicator;
  BOOLEAN RecognizedPartition;
  BOOLEAN RewritePartition;
};

struct DRIVE_LAYOUT_INFORMATION {
  DWORD PartitionCount;
  DWORD Signature;
  // Has PartitionCount entries in a real reply. They start at offset 8, so four of them need 8 + 4
  // * 32 = 136 bytes.
  PARTITION_INFORMATION PartitionEntry[1];
};

enum PARTITION_STYLE : DWORD {
  PARTITION_STYLE_MBR = 0,
  PARTITION_STYLE_GPT = 1,
  PARTITION_STYLE_RAW = 2,
};

struct PARTITION_INFORMATION_MBR {
  BYTE PartitionType;
  BOOLEAN BootIndicator;
  BOOLEAN RecognizedPartition;
  DWORD HiddenSectors;
};

struct PARTITION_INFORMATION_GPT {
  GUID PartitionType;
  GUID PartitionId;
  DWORD64 Attributes;
  // Counts UTF-16 units, 72 bytes in all. A name that uses all 36 leaves no room for a terminator,
  // so reads must be bounded by the array size.
  WCHAR Name[36];
};

struct PARTITION_INFORMATION_EX {
  PARTITION_STYLE PartitionStyle;
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER PartitionLength;
  DWORD PartitionNumber;
  BOOLEAN RewritePartition;
  // PartitionStyle says which member is valid: Mbr for PARTITION_STYLE_MBR, Gpt for
  // PARTITION_STYLE_GPT, neither for PARTITION_STYLE_RAW. The DWORD64 in Gpt aligns the union to
  // 8, which moves it from byte 29 to 32; the 112 bytes of Gpt then make 144.
  union {
    PARTITION_INFORMATION_MBR Mbr;
    PARTITION_INFORMATION_GPT Gpt;
  };
};

// Partition types of the MBR.
inline constexpr BYTE PARTITION_ENTRY_UNUSED = 0x00;
inline constexpr BYTE PARTITION_FAT_12 = 0x01;
inline constexpr BYTE PARTITION_FAT_16 = 0x04;
inline constexpr BYTE PARTITION_HUGE = 0x06;
inline constexpr BYTE PARTITION_IFS = 0x07;  // NTFS and exFAT
inline constexpr BYTE PARTITION_FAT32 = 0x0B;
inline constexpr BYTE PARTITION_FAT32_XINT13 = 0x0C;

enum STORAGE_PROPERTY_ID : DWORD {
  StorageDeviceProperty = 0,
  StorageAdapterProperty = 1,
  StorageDeviceIdProperty = 2,
};

enum STORAGE_QUERY_TYPE : DWORD {
  PropertyStandardQuery = 0,
  PropertyExistsQuery = 1,
};

// Nine bytes of fields are padded to 12, so sizeof counts 3 bytes that carry nothing.
struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
};

enum STORAGE_BUS_TYPE : DWORD {
  BusTypeUnknown = 0x00,
  BusTypeScsi = 0x01,
  BusTypeAtapi = 0x02,
  BusTypeAta = 0x03,
  BusType1394 = 0x04,
  BusTypeSsa = 0x05,
  BusTypeFibre = 0x06,
  BusTypeUsb = 0x07,
  BusTypeRAID = 0x08,
  BusTypeiScsi = 0x09,
  BusTypeSas = 0x0A,
  BusTypeSata = 0x0B,
  BusTypeSd = 0x0C,
  BusTypeMmc = 0x0D,
  BusTypeVirtual = 0x0E,
  BusTypeFileBackedVirtual = 0x0F,
};

// The ...Offset fields count bytes from the start of this descriptor to strings stored behind the
// fixed part, so they stay valid only while the reply is kept in one piece. An offset of 0 means
// that the device gave no such string.
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  // Inside this structure the name hides the MEDIA_TYPE enumerator RemovableMedia; this one is a
  // one-byte truth value.
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  STORAGE_BUS_TYPE BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};

struct STORAGE_DEVICE_NUMBER {
  DEVICE_TYPE DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
};

struct DISK_EXTENT {
  DWORD DiskNumber;
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER ExtentLength;
};

// A volume that spans disks has one entry per piece. Entries start at offset 8 and take 24 bytes
// each, so the structure as declared holds one and two need 56 bytes.
struct VOLUME_DISK_EXTENTS {
  DWORD NumberOfDiskExtents;
  DISK_EXTENT Extents[1];
};

// ---------------------------------------------------------------------------
// Layout checks: these are the sizes and offsets callers rely on.

static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96);
static_assert(offsetof(NTFS_VOLUME_DATA_BUFFER, BytesPerSector) == 40);
static_assert(offsetof(NTFS_VOLUME_DATA_BUFFER, MftValidDataLength) == 56);
static_assert(offsetof(NTFS_VOLUME_DATA_BUFFER, MftZoneStart) == 80);
static_assert(offsetof(NTFS_VOLUME_DATA_BUFFER, MftZoneEnd) == 88);
static_assert(sizeof(NTFS_EXTENDED_VOLUME_DATA) == 8);
static_assert(sizeof(STARTING_LCN_INPUT_BUFFER) == 8);
static_assert(sizeof(VOLUME_BITMAP_BUFFER) == 24 && offsetof(VOLUME_BITMAP_BUFFER, Buffer) == 16);
static_assert(sizeof(STARTING_VCN_INPUT_BUFFER) == 8);
static_assert(sizeof(RETRIEVAL_POINTERS_BUFFER) == 32);
static_assert(offsetof(RETRIEVAL_POINTERS_BUFFER, StartingVcn) == 8);
static_assert(offsetof(RETRIEVAL_POINTERS_BUFFER, Extents) == 16);
static_assert(sizeof(MOVE_FILE_DATA) == 32 && offsetof(MOVE_FILE_DATA, ClusterCount) == 24);
static_assert(sizeof(NTFS_FILE_RECORD_INPUT_BUFFER) == 8);
// Checks the offset rather than sizeof, because the trailing padding would hide a header that had
// grown by a few bytes.
static_assert(offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer) == NTFS_FILE_RECORD_OUTPUT_HEADER);
static_assert(sizeof(MARK_HANDLE_INFO) == 24);
static_assert(sizeof(FILE_ALLOCATED_RANGE_BUFFER) == 16);
static_assert(sizeof(FILE_ZERO_DATA_INFORMATION) == 16);
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8);
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(sizeof(PARTITION_INFORMATION) == 32);
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION) == 40 && offsetof(DRIVE_LAYOUT_INFORMATION, Signature) == 4);
// The offset of Mbr stands for Gpt too, since union members share one address.
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144 && offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40 && offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
static_assert(sizeof(DISK_EXTENT) == 24 && sizeof(VOLUME_DISK_EXTENTS) == 32);
