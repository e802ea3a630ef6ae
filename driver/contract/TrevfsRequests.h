// The requests that the engine sends to the support driver (TrevFS) and the
// byte layout of every buffer on both sides of the call. The driver and the
// engine both include this header, so a layout changes in one place only.
//
// Two kinds of request: control codes on the driver's control device
// "\Device\OstrelDunmarra", and private file-system control codes on a
// volume that the driver mounted itself. The standard file-system codes the
// engine also sends (FSCTL_MOVE_FILE ...) and their structures are the
// platform's, in win/ioctl.h.
//
// All integers are little-endian; handles travel as 64-bit values; fields
// named Reserved are written as zero by the engine and not read by the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/ioctl.h"
#include "win/types.h"

namespace trevfs {

// ---------------------------------------------------------------------------
// Names of the control device.

inline constexpr const char16_t* kControlDeviceName = u"\\Device\\OstrelDunmarra";
inline constexpr const char16_t* kControlDeviceLink = u"\\??\\OstrelDunmarra";

// The version this engine was built with and answers for itself.
inline constexpr std::uint32_t kVersionMajor = 4;
inline constexpr std::uint32_t kVersionMinor = 10;

// ---------------------------------------------------------------------------
// Control codes of the control device: device type 0xC87D, buffered, any access.

inline constexpr DWORD kControlDeviceType = 0xC87D;

inline constexpr DWORD IOCTL_TREVFS_QUERY_VERSION = 0xC87D3948;
inline constexpr DWORD IOCTL_TREVFS_OPEN_FILE_BY_ID = 0xC87D394C;
inline constexpr DWORD IOCTL_TREVFS_NOT_IMPLEMENTED = 0xC87D3950;  // never sent by the engine
inline constexpr DWORD IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT = 0xC87D3954;
inline constexpr DWORD IOCTL_TREVFS_UNLOAD_INTENT = 0xC87D3958;
inline constexpr DWORD IOCTL_TREVFS_SET_DEBUG_FILE = 0xC87D395C;
inline constexpr DWORD IOCTL_TREVFS_REBOOT = 0xC87D3960;
inline constexpr DWORD IOCTL_TREVFS_VOLUME_STATE = 0xC87D3964;
inline constexpr DWORD IOCTL_TREVFS_DEBUG_MESSAGE = 0xC87D3968;
inline constexpr DWORD IOCTL_TREVFS_BOOT_PASS_COMPLETE = 0xC87D396C;

static_assert(IOCTL_TREVFS_QUERY_VERSION == CTL_CODE(kControlDeviceType, 0xE52, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_OPEN_FILE_BY_ID == CTL_CODE(kControlDeviceType, 0xE53, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_NOT_IMPLEMENTED == CTL_CODE(kControlDeviceType, 0xE54, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT ==
              CTL_CODE(kControlDeviceType, 0xE55, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_UNLOAD_INTENT == CTL_CODE(kControlDeviceType, 0xE56, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_SET_DEBUG_FILE == CTL_CODE(kControlDeviceType, 0xE57, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_REBOOT == CTL_CODE(kControlDeviceType, 0xE58, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_VOLUME_STATE == CTL_CODE(kControlDeviceType, 0xE59, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_DEBUG_MESSAGE == CTL_CODE(kControlDeviceType, 0xE5A, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(IOCTL_TREVFS_BOOT_PASS_COMPLETE == CTL_CODE(kControlDeviceType, 0xE5B, METHOD_BUFFERED, FILE_ANY_ACCESS));

// ---------------------------------------------------------------------------
// Private file-system control codes on a driver-mounted volume: device type 9,
// any access.

inline constexpr DWORD FSCTL_TREVFS_VERIFY_VOLUME = 0x93948;
inline constexpr DWORD FSCTL_TREVFS_CANCEL_VERIFY = 0x9394C;  // answered by the driver, not sent by the engine
inline constexpr DWORD FSCTL_TREVFS_VOLUME_STATE = 0x93950;   // answered by the driver, not sent by the engine
inline constexpr DWORD FSCTL_TREVFS_QUERY_MFT_BITMAP = 0x93957;
inline constexpr DWORD FSCTL_TREVFS_NOT_IMPLEMENTED = 0x93958;  // refused by the driver, not sent by the engine
inline constexpr DWORD FSCTL_TREVFS_QUERY_EXTENTS = 0x9395F;
inline constexpr DWORD FSCTL_TREVFS_QUERY_NAMES = 0x93963;
inline constexpr DWORD FSCTL_TREVFS_OFFLINE_MOVE = 0x93964;
inline constexpr DWORD FSCTL_TREVFS_MOUNT_PROBE = 0x93968;
inline constexpr DWORD FSCTL_TREVFS_QUERY_ATTRIBUTE_DEFINITIONS = 0x9396C;
inline constexpr DWORD FSCTL_TREVFS_QUERY_NONRESIDENT_ATTRIBUTES = 0x93970;
inline constexpr DWORD FSCTL_TREVFS_QUERY_FILE_ID = 0x93974;
inline constexpr DWORD FSCTL_TREVFS_ZERO_FILE = 0x93978;
inline constexpr DWORD FSCTL_TREVFS_OFFLINE_COMPLETE = 0x9397C;

static_assert(FSCTL_TREVFS_VERIFY_VOLUME == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE52, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_CANCEL_VERIFY == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE53, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_VOLUME_STATE == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE54, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_QUERY_MFT_BITMAP ==
              CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE55, METHOD_NEITHER, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_NOT_IMPLEMENTED ==
              CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE56, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_QUERY_EXTENTS == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE57, METHOD_NEITHER, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_QUERY_NAMES == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE58, METHOD_NEITHER, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_OFFLINE_MOVE == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE59, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_MOUNT_PROBE == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE5A, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_QUERY_ATTRIBUTE_DEFINITIONS ==
              CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE5B, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_QUERY_NONRESIDENT_ATTRIBUTES ==
              CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE5C, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_QUERY_FILE_ID == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE5D, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_ZERO_FILE == CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE5E, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FSCTL_TREVFS_OFFLINE_COMPLETE ==
              CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0xE5F, METHOD_BUFFERED, FILE_ANY_ACCESS));

// ---------------------------------------------------------------------------
// Values that only the engine and the driver know.

// The open-volume check value: the driver refuses an open-volume request
// whose value differs from what this gives for its own load stamp. A fixed
// mix of the stamp, so that a value from an earlier driver start is useless.
constexpr std::uint32_t CheckValueFromLoadStamp(std::uint32_t load_stamp) {
  std::uint32_t v = load_stamp ^ 0x4F535452u;  // "RTSO"
  v = (v ^ (v >> 16)) * 0x7FEB352Du;
  v = (v ^ (v >> 15)) * 0x846CA68Bu;
  return v ^ (v >> 16);
}

// The mount probe: the engine sends kMountProbeValue; a volume mounted by
// the driver answers MountProbeAnswer(probe). Any other file system refuses
// the code, and a wrong answer means the volume is not the driver's.
inline constexpr std::uint32_t kMountProbeValue = 0x54524556u;  // "VERT"
constexpr std::uint32_t MountProbeAnswer(std::uint32_t probe) { return ((probe << 13) | (probe >> 19)) ^ 0xA5C30F69u; }

// ---------------------------------------------------------------------------
// Control-device buffers.

struct DriverVersionReply {
  std::uint32_t Zero;  // not read by the engine
  std::uint32_t Major;
  std::uint32_t Minor;
  std::uint32_t LoadStamp;
};
static_assert(sizeof(DriverVersionReply) == 16);
static_assert(offsetof(DriverVersionReply, Major) == 4 && offsetof(DriverVersionReply, Minor) == 8 &&
              offsetof(DriverVersionReply, LoadStamp) == 12);

// The reply of IOCTL_TREVFS_OPEN_FILE_BY_ID is the 8-byte handle of the file.
struct OpenFileByIdRequest {
  std::uint64_t FileReference;  // record number in the low 48 bits, sequence number in the top 16
  std::uint64_t VolumeHandle;
};
static_assert(sizeof(OpenFileByIdRequest) == 16 && offsetof(OpenFileByIdRequest, VolumeHandle) == 8);

// The file reference of the volume file ($Volume: record 3, sequence 3); an
// open by id with it reopens the volume itself.
inline constexpr std::uint64_t kVolumeFileReference = 0x0003000000000003ull;

struct OpenVolumeRequest {
  std::uint64_t VolumeHandle;  // opened with read access (FILE_READ_DATA)
  std::uint32_t KeepMounted;   // 1 or 0
  std::uint32_t CheckValue;    // CheckValueFromLoadStamp(load stamp)
};
static_assert(sizeof(OpenVolumeRequest) == 16);
static_assert(offsetof(OpenVolumeRequest, KeepMounted) == 8 && offsetof(OpenVolumeRequest, CheckValue) == 12);

struct DebugFileRequest {
  std::uint64_t Reserved0;  // passed through from the caller
  std::uint32_t Reserved1;  // passed through from the caller
  std::uint32_t Zero;
  std::uint64_t FileHandle;  // opened with write access; 0 stops writing to a file
};
static_assert(sizeof(DebugFileRequest) == 24 && offsetof(DebugFileRequest, FileHandle) == 16);

struct VolumeStateRequest {
  std::uint64_t VolumeHandle;  // a volume (or a file on a volume) the driver mounted
  std::uint32_t Cancel;        // 1 = cancel the running verification, 0 = only report
  std::uint32_t Zero;
};
static_assert(sizeof(VolumeStateRequest) == 16 && offsetof(VolumeStateRequest, Cancel) == 8);

struct VolumeStateReply {
  std::uint32_t VolumeFlags;
  std::uint32_t RecordsExamined;
  std::uint32_t RecordsToExamine;
};
static_assert(sizeof(VolumeStateReply) == 12);

// Flag word of a driver-mounted volume (VolumeStateReply::VolumeFlags). The
// bits are scoped because the driver's own state word has a
// TearDownOnLastClose bit of its own with another value.
struct VolumeFlag {
  enum : std::uint32_t {
    Mounted = 0x1,
    BootReady = 0x2,
    VerifyActive = 0x4 | 0x8,  // both bits, set and cleared together
    Verified = 0x10,
    Locked = 0x20,
    MountedAtBoot = 0x40,
    Dismounted = 0x80,
    OpenedByRequester = 0x100,
    ChkdskExpected = 0x200,
    EncryptedVolume = 0x400,
    TearDownOnLastClose = 0x800,
    Invalid = 0x80000000u,
  };
};

// The debug message is one line of 8-bit text and its terminating zero;
// the driver takes 2 to 512 bytes, so at most 511 characters.
inline constexpr std::uint32_t kDebugMessageMinBytes = 2;
inline constexpr std::uint32_t kDebugMessageMaxBytes = 512;

// ---------------------------------------------------------------------------
// Private volume buffers.

// Names one attribute of a file record: its type code and the ordinal of its
// name (0 unnamed, 1, 2 ... for the named ones in record order; the extents
// of one attribute share an ordinal).
struct AttributeSelector {
  std::uint32_t TypeCode;
  std::uint16_t NameOrdinal;
  std::uint16_t Reserved;
};
static_assert(sizeof(AttributeSelector) == 8 && offsetof(AttributeSelector, NameOrdinal) == 4);

// The layout of BY_HANDLE_FILE_INFORMATION, filled for the selected attribute.
#pragma pack(push, 4)
struct AttributeInformation {
  std::uint32_t FileAttributes;  // 0x10 added for an index attribute; 0x80 when 0
  std::uint64_t CreationTime;
  std::uint64_t LastAccessTime;
  std::uint64_t LastWriteTime;
  std::uint32_t VolumeSerialNumber;  // low 32 bits
  std::uint32_t SizeHigh;
  std::uint32_t SizeLow;
  std::uint32_t NumberOfLinks;    // names other than short names; 1 when none
  std::uint32_t SequenceShifted;  // sequence number of the record << 16
  std::uint32_t RecordNumber;     // the file record number actually used
};
#pragma pack(pop)
static_assert(sizeof(AttributeInformation) == 52);
static_assert(offsetof(AttributeInformation, CreationTime) == 4 &&
              offsetof(AttributeInformation, LastAccessTime) == 12 &&
              offsetof(AttributeInformation, LastWriteTime) == 20 &&
              offsetof(AttributeInformation, VolumeSerialNumber) == 28 &&
              offsetof(AttributeInformation, SizeHigh) == 32 && offsetof(AttributeInformation, SizeLow) == 36 &&
              offsetof(AttributeInformation, NumberOfLinks) == 40 &&
              offsetof(AttributeInformation, SequenceShifted) == 44 &&
              offsetof(AttributeInformation, RecordNumber) == 48);

// Input of FSCTL_TREVFS_QUERY_EXTENTS; the driver writes Information back.
#pragma pack(push, 4)
struct ExtentQueryRequest {
  std::uint64_t RecordNumber;  // at most the volume's highest record number
  std::uint64_t FirstVcn;
  std::uint32_t TypeCode;  // 0 when no selector is given
  std::uint16_t NameOrdinal;
  std::uint16_t Reserved0;
  AttributeInformation Information;
  std::uint32_t Reserved1;
};
#pragma pack(pop)
static_assert(sizeof(ExtentQueryRequest) == 80);
static_assert(offsetof(ExtentQueryRequest, FirstVcn) == 8 && offsetof(ExtentQueryRequest, TypeCode) == 16 &&
              offsetof(ExtentQueryRequest, NameOrdinal) == 20 && offsetof(ExtentQueryRequest, Information) == 24 &&
              offsetof(ExtentQueryRequest, Reserved1) == 76);

// ExtentList has the layout of RETRIEVAL_POINTERS_BUFFER: a count, padding,
// the starting virtual cluster, then (count) pairs of next virtual cluster
// and first cluster (-1 for a run without clusters). Bytes used: (count + 1) * 16.
struct ExtentPair {
  std::uint64_t NextVcn;
  std::uint64_t Lcn;
};
struct ExtentListHeader {
  std::uint32_t ExtentCount;
  std::uint32_t Padding;
  std::uint64_t StartingVcn;
};
static_assert(sizeof(ExtentPair) == 16 && sizeof(ExtentListHeader) == 16);
inline constexpr std::uint64_t kNoLcn = ~std::uint64_t{0};

// NameList: header, then entries without alignment.
struct NameListHeader {
  std::uint32_t Count;
  std::uint32_t BytesUsed;  // with the header; when too small, what the full list needs
};
static_assert(sizeof(NameListHeader) == 8);
#pragma pack(push, 1)
struct NameListEntry {
  std::uint32_t NextEntryOffset;  // 0 in the last
  std::uint32_t NameKind;         // 0 POSIX, 1 long, 2 short, 3 long and short in one
  std::uint64_t ParentRecord;     // low 32 bits of the parent's file reference
  std::uint16_t NameLength;       // bytes
  // then the name (16-bit characters) and one 16-bit zero
};
#pragma pack(pop)
static_assert(sizeof(NameListEntry) == 18);
inline constexpr std::uint32_t NameListEntrySize(std::uint32_t name_bytes) { return 20 + name_bytes; }

// NonResidentAttributeList: count, bytes used (count * 8 + 8), then one
// AttributeSelector per non-resident attribute.
struct NonResidentAttributeListHeader {
  std::uint32_t Count;
  std::uint32_t BytesUsed;
};
static_assert(sizeof(NonResidentAttributeListHeader) == 8);

// MftBitmapReply: the record number of the first bit, then the bitmap.
struct MftBitmapReplyHeader {
  std::uint64_t FirstRecord;
};
static_assert(sizeof(MftBitmapReplyHeader) == 8);

#pragma pack(push, 4)
struct OfflineMoveRequest {
  std::uint64_t RecordNumber;
  std::uint32_t TypeCode;  // 0 when no selector is given
  std::uint16_t NameOrdinal;
  std::uint16_t Reserved0;
  std::uint64_t FirstVcn;
  std::uint64_t TargetLcn;
  std::uint32_t ClusterCount;
  std::uint32_t Reserved1;
};
#pragma pack(pop)
static_assert(sizeof(OfflineMoveRequest) == 40);
static_assert(offsetof(OfflineMoveRequest, TypeCode) == 8 && offsetof(OfflineMoveRequest, NameOrdinal) == 12 &&
              offsetof(OfflineMoveRequest, FirstVcn) == 16 && offsetof(OfflineMoveRequest, TargetLcn) == 24 &&
              offsetof(OfflineMoveRequest, ClusterCount) == 32);

// One 160-byte entry of the volume's attribute definition file; the table
// (65536 bytes) ends at the first entry whose name begins with a zero.
struct AttributeDefinitionEntry {
  char16_t Name[64];
  std::uint32_t TypeCode;
  std::uint32_t DisplayRule;
  std::uint32_t CollationRule;
  std::uint32_t Flags;
  std::uint64_t MinimumSize;
  std::uint64_t MaximumSize;
};
static_assert(sizeof(AttributeDefinitionEntry) == 160);
static_assert(offsetof(AttributeDefinitionEntry, TypeCode) == 128 && offsetof(AttributeDefinitionEntry, Flags) == 140 &&
              offsetof(AttributeDefinitionEntry, MinimumSize) == 144 &&
              offsetof(AttributeDefinitionEntry, MaximumSize) == 152);
inline constexpr std::uint32_t kAttributeDefinitionTableBytes = 65536;
inline constexpr std::uint32_t kAttributeDefinitionAlwaysResident = 0x40;

// The verification record the caller owns for a whole verification: the
// platform's I/O status block, then the event that signals the end.
struct VerifyRecord {
  std::int32_t Status;  // final status in the first 4 bytes of an 8-byte slot
  std::uint32_t StatusPad;
  std::uint64_t Information;
  std::uint64_t Event;  // -1 when there is none
};
static_assert(sizeof(VerifyRecord) == 24 && offsetof(VerifyRecord, Information) == 8 &&
              offsetof(VerifyRecord, Event) == 16);

}  // namespace trevfs
