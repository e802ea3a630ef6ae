// The NT native I/O calls (NtCreateFile, NtFsControlFile ...), their
// structures and information classes, and DeviceIoControl on top. They are
// served by the platform's in-process I/O manager (`io` module), which sends
// each request to the file system that mounted the volume.
//
// Control codes and their structures are in win/ioctl.h.
#pragma once

#include <cstddef>

#include "win/fileaccess.h"
#include "win/ioctl.h"
#include "win/types.h"

// ---------------------------------------------------------------------------
// NtCreateFile: dispositions, options and the results in Information.

inline constexpr ULONG FILE_SUPERSEDE = 0;
// These numbers are not the Win32 CreateFile ones, so a value must be translated and never passed
// through. Win32 OPEN_EXISTING is 3, which here is FILE_OPEN_IF and would create a missing file;
// Win32 CREATE_ALWAYS is 2, which here is FILE_CREATE and fails on an existing one.
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;

// Option bits, joined with | into create_options, unlike the dispositions above, of which a call
// takes exactly one. FILE_DIRECTORY_FILE and FILE_NON_DIRECTORY_FILE contradict each other; with
// neither set, the name may turn out to be either kind.
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr ULONG FILE_WRITE_THROUGH = 0x00000002;
inline constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x00000004;
inline constexpr ULONG FILE_NO_INTERMEDIATE_BUFFERING = 0x00000008;
// At most one of the two synchronous bits is given. Either one makes calls on the handle finish
// before they return, and lets the file object keep a current position for reads and writes that
// pass no offset.
inline constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
inline constexpr ULONG FILE_NO_EA_KNOWLEDGE = 0x00000200;
inline constexpr ULONG FILE_RANDOM_ACCESS = 0x00000800;
inline constexpr ULONG FILE_DELETE_ON_CLOSE = 0x00001000;
// With this bit the object name is not text: its buffer holds the binary file reference number, so
// Length is 8 for an 8-byte number.
inline constexpr ULONG FILE_OPEN_BY_FILE_ID = 0x00002000;
inline constexpr ULONG FILE_OPEN_FOR_BACKUP_INTENT = 0x00004000;
inline constexpr ULONG FILE_NO_COMPRESSION = 0x00008000;
// Opens the reparse point itself instead of following it to its target, which is needed to read or
// delete a link.
inline constexpr ULONG FILE_OPEN_REPARSE_POINT = 0x00200000;
inline constexpr ULONG FILE_OPEN_NO_RECALL = 0x00400000;

// Typed ULONG_PTR to match IO_STATUS_BLOCK::Information, where they are returned. They are a
// separate numbering from the dispositions: a request with FILE_OPEN_IF (3) reports FILE_OPENED
// (1) or FILE_CREATED (2), while a result of 3 means FILE_OVERWRITTEN.
inline constexpr ULONG_PTR FILE_SUPERSEDED = 0;
inline constexpr ULONG_PTR FILE_OPENED = 1;
inline constexpr ULONG_PTR FILE_CREATED = 2;
inline constexpr ULONG_PTR FILE_OVERWRITTEN = 3;
inline constexpr ULONG_PTR FILE_EXISTS = 4;
inline constexpr ULONG_PTR FILE_DOES_NOT_EXIST = 5;

// Object attributes.
inline constexpr ULONG OBJ_INHERIT = 0x00000002;
inline constexpr ULONG OBJ_PERMANENT = 0x00000010;
inline constexpr ULONG OBJ_EXCLUSIVE = 0x00000020;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_OPENIF = 0x00000080;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

// ---------------------------------------------------------------------------
// Structures of the native calls.

struct UNICODE_STRING {
  // Divide by sizeof(WCHAR) for characters: "abc" has Length 6. The buffer need not end in a NUL,
  // so code must stop at Length and not search for a terminator. Being a USHORT, it limits a name
  // to 32767 characters.
  USHORT Length;         // bytes, without a terminating NUL
  // The capacity of Buffer, never less than Length; the difference is the room left for appending
  // or for a NUL.
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  // When null, ObjectName is a full path in the object namespace; otherwise the name is taken
  // relative to the directory this handle is open on.
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

// Sets all six fields, so the structure needs no zeroing first. The parameter order differs from
// the field order: flags come before root. Only pointers are stored, so the UNICODE_STRING, its
// buffer and the security descriptor must outlive every call that uses the attributes.
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags, HANDLE root,
                                       PVOID security) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = security;
  // No parameter covers this field; a caller that wants a quality of service sets it after this
  // function, since calling the function again clears it.
  attributes->SecurityQualityOfService = nullptr;
}

// The union is as wide as a pointer, which puts Information at offset 8 and makes the block 16
// bytes. For a request that answered STATUS_PENDING, the block must stay valid until completion,
// so it must not sit in a stack frame that returns earlier.
struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  // The meaning depends on the request: for a create or open, one of the FILE_OPENED group; for a
  // read or write, the bytes transferred.
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

using PIO_APC_ROUTINE = void (*)(PVOID apc_context, PIO_STATUS_BLOCK io_status, ULONG reserved);

// ---------------------------------------------------------------------------
// File information classes (NtQueryInformationFile, NtQueryDirectoryFile).

enum FILE_INFORMATION_CLASS : ULONG {
  // The numbers are part of the call interface, so each is written out and the gaps (22 to 28, 35
  // to 37) must stay. The directory classes describe entries of a directory being listed; the
  // others describe the one open file.
  FileDirectoryInformation = 1,
  FileFullDirectoryInformation = 2,
  FileBothDirectoryInformation = 3,
  FileBasicInformation = 4,
  FileStandardInformation = 5,
  FileInternalInformation = 6,
  FileEaInformation = 7,
  FileAccessInformation = 8,
  FileNameInformation = 9,
  FileRenameInformation = 10,
  FileLinkInformation = 11,
  FileNamesInformation = 12,
  FileDispositionInformation = 13,
  FilePositionInformation = 14,
  FileFullEaInformation = 15,
  FileModeInformation = 16,
  FileAlignmentInformation = 17,
  FileAllInformation = 18,
  FileAllocationInformation = 19,
  FileEndOfFileInformation = 20,
  FileAlternateNameInformation = 21,
  FileStreamInformation = 22,
  FileCompressionInformation = 28,
  FileNetworkOpenInformation = 34,
  FileAttributeTagInformation = 35,
  FileIdBothDirectoryInformation = 37,
  FileIdFullDirectoryInformation = 38,
};
using PFILE_INFORMATION_CLASS = FILE_INFORMATION_CLASS*;

// Four 8-byte times and a 4-byte attribute field make 36 bytes, padded to 40 for 8-byte alignment.
// The times count 100-nanosecond steps from the start of 1601.
struct FILE_BASIC_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
};

struct FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};

struct FILE_INTERNAL_INFORMATION {
  LARGE_INTEGER IndexNumber;  // the NTFS file reference number
};

struct FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
};

// The name runs on past the one declared element. The bytes needed are offsetof(FileName) plus
// FileNameLength, not sizeof: "ab.txt" takes 4 + 12 = 16, whereas sizeof is 8 because it includes
// one character and padding.
struct FILE_NAME_INFORMATION {
  ULONG FileNameLength;  // bytes
  WCHAR FileName[1];
};

struct FILE_ATTRIBUTE_TAG_INFORMATION {
  // ReparseTag has a meaning only when the attributes here include the reparse point bit.
  ULONG FileAttributes;
  ULONG ReparseTag;
};

struct FILE_NETWORK_OPEN_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG FileAttributes;
};

// Entries are chained: NextEntryOffset counts from the start of the current entry, and 0 marks the
// last. "::$DATA" is 7 characters or 14 bytes, so its entry ends at 24 + 14 = 38 and a following
// one starts at 40 to keep its 8-byte fields aligned.
struct FILE_STREAM_INFORMATION {
  ULONG NextEntryOffset;
  ULONG StreamNameLength;  // bytes
  LARGE_INTEGER StreamSize;
  LARGE_INTEGER StreamAllocationSize;
  WCHAR StreamName[1];  // "::$DATA", ":name:$DATA"
};

struct FILE_BOTH_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;  // bytes
  ULONG EaSize;
  CHAR ShortNameLength;  // bytes
  // Room for an 8.3 name, 8 + 1 + 3 = 12 characters, with none left for a NUL; ShortNameLength
  // alone tells where it ends.
  WCHAR ShortName[12];
  WCHAR FileName[1];
};

// The same fields as FILE_BOTH_DIR_INFORMATION up to ShortName, then FileId. The short name ends
// at 94, two bytes of padding bring FileId to 96, and FileName moves from 94 to 104, so the two
// layouts can't be read through one another.
struct FILE_ID_BOTH_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;  // bytes
  ULONG EaSize;
  CHAR ShortNameLength;  // bytes
  WCHAR ShortName[12];
  LARGE_INTEGER FileId;
  WCHAR FileName[1];
};

// ---------------------------------------------------------------------------
// Volume information classes (NtQueryVolumeInformationFile).

enum FS_INFORMATION_CLASS : ULONG {
  // Numbered independently of FILE_INFORMATION_CLASS: 5 is the attribute class here but
  // FileStandardInformation there. The separate enum types let the compiler reject a mix-up.
  FileFsVolumeInformation = 1,
  FileFsLabelInformation = 2,
  FileFsSizeInformation = 3,
  FileFsDeviceInformation = 4,
  FileFsAttributeInformation = 5,
  FileFsControlInformation = 6,
  FileFsFullSizeInformation = 7,
  FileFsObjectIdInformation = 8,
};

struct FILE_FS_VOLUME_INFORMATION {
  LARGE_INTEGER VolumeCreationTime;
  ULONG VolumeSerialNumber;
  ULONG VolumeLabelLength;  // bytes
  BOOLEAN SupportsObjects;
  WCHAR VolumeLabel[1];
};

// Sizes are in allocation units. Bytes are units × SectorsPerAllocationUnit × BytesPerSector: 1000
// units of 8 sectors of 512 bytes are 4,096,000. Start the product from the 64-bit count, as two
// ULONG factors alone multiply in 32 bits.
struct FILE_FS_SIZE_INFORMATION {
  LARGE_INTEGER TotalAllocationUnits;
  LARGE_INTEGER AvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};

struct FILE_FS_FULL_SIZE_INFORMATION {
  LARGE_INTEGER TotalAllocationUnits;
  // What the caller may still use, which a quota can make smaller than the actual free space in
  // the next field.
  LARGE_INTEGER CallerAvailableAllocationUnits;
  LARGE_INTEGER ActualAvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};

struct FILE_FS_DEVICE_INFORMATION {
  DEVICE_TYPE DeviceType;
  ULONG Characteristics;
};

// Device characteristics.
inline constexpr ULONG FILE_REMOVABLE_MEDIA = 0x00000001;
inline constexpr ULONG FILE_READ_ONLY_DEVICE = 0x00000002;
inline constexpr ULONG FILE_FLOPPY_DISKETTE = 0x00000004;
inline constexpr ULONG FILE_REMOTE_DEVICE = 0x00000010;
inline constexpr ULONG FILE_DEVICE_IS_MOUNTED = 0x00000020;
inline constexpr ULONG FILE_VIRTUAL_VOLUME = 0x00000040;

struct FILE_FS_ATTRIBUTE_INFORMATION {
  ULONG FileSystemAttributes;
  // Counted in characters, unlike the name length below, which is in bytes.
  LONG MaximumComponentNameLength;
  ULONG FileSystemNameLength;  // bytes
  WCHAR FileSystemName[1];
};

// ---------------------------------------------------------------------------
// Layout checks.

static_assert(sizeof(UNICODE_STRING) == 16);
// The 48 bytes include 4 of padding after Length and 4 after Attributes, so this holds only with
// 8-byte pointers.
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48);
static_assert(sizeof(IO_STATUS_BLOCK) == 16);
static_assert(sizeof(FILE_BASIC_INFORMATION) == 40);
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);
static_assert(sizeof(FILE_INTERNAL_INFORMATION) == 8);
static_assert(sizeof(FILE_NAME_INFORMATION) == 8);
static_assert(sizeof(FILE_NETWORK_OPEN_INFORMATION) == 56);
static_assert(sizeof(FILE_STREAM_INFORMATION) == 32 && offsetof(FILE_STREAM_INFORMATION, StreamName) == 24);
// Offsets are checked here because sizeof would hide a shift behind tail padding. ShortNameLength
// sits at 68, one byte of padding follows, and ShortName starts at 70; its 24 bytes end at 94,
// where FileName begins.
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, ShortName) == 70);
static_assert(offsetof(FILE_BOTH_DIR_INFORMATION, FileName) == 94);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId) == 96);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) == 104);
static_assert(sizeof(FILE_ID_BOTH_DIR_INFORMATION) == 112);
static_assert(offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel) == 18);
static_assert(sizeof(FILE_FS_SIZE_INFORMATION) == 24);
static_assert(sizeof(FILE_FS_FULL_SIZE_INFORMATION) == 32);
static_assert(offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) == 12);

// ---------------------------------------------------------------------------
// The calls. A request on a handle opened without FILE_SYNCHRONOUS_IO_* may
// answer STATUS_PENDING; the caller then waits on the event it passed (or on
// the file handle itself), which is signalled when the status block is final.

extern "C" {
// Failure comes back in the returned NTSTATUS, and the handle is to be used only on success.
// Release it with NtClose.
CALVORIX_EXPORT NTSTATUS NtCreateFile(PHANDLE file_handle, ACCESS_MASK desired_access,
                                      POBJECT_ATTRIBUTES object_attributes, PIO_STATUS_BLOCK io_status,
                                      PLARGE_INTEGER allocation_size, ULONG file_attributes, ULONG share_access,
                                      ULONG create_disposition, ULONG create_options, PVOID ea_buffer, ULONG ea_length);
// Has no disposition, attributes or allocation size because it only opens what exists, like
// NtCreateFile with FILE_OPEN.
CALVORIX_EXPORT NTSTATUS NtOpenFile(PHANDLE file_handle, ACCESS_MASK desired_access,
                                    POBJECT_ATTRIBUTES object_attributes, PIO_STATUS_BLOCK io_status,
                                    ULONG share_access, ULONG open_options);
// While the read is pending, both the buffer and the status block belong to the request and must
// stay in place.
CALVORIX_EXPORT NTSTATUS NtReadFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE apc_routine, PVOID apc_context,
                                    PIO_STATUS_BLOCK io_status, PVOID buffer, ULONG length, PLARGE_INTEGER byte_offset,
                                    PULONG key);
CALVORIX_EXPORT NTSTATUS NtWriteFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE apc_routine, PVOID apc_context,
                                     PIO_STATUS_BLOCK io_status, PVOID buffer, ULONG length, PLARGE_INTEGER byte_offset,
                                     PULONG key);
CALVORIX_EXPORT NTSTATUS NtFsControlFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                         PVOID apc_context, PIO_STATUS_BLOCK io_status, ULONG fs_control_code,
                                         PVOID input_buffer, ULONG input_length, PVOID output_buffer,
                                         ULONG output_length);
CALVORIX_EXPORT NTSTATUS NtDeviceIoControlFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK io_status, ULONG io_control_code,
                                               PVOID input_buffer, ULONG input_length, PVOID output_buffer,
                                               ULONG output_length);
CALVORIX_EXPORT NTSTATUS NtQueryInformationFile(HANDLE file_handle, PIO_STATUS_BLOCK io_status, PVOID file_information,
                                                ULONG length, FILE_INFORMATION_CLASS information_class);
// The scan position belongs to the handle, so repeated calls continue the listing until
// restart_scan is set. The name pattern is fixed by the first call on the handle.
CALVORIX_EXPORT NTSTATUS NtQueryDirectoryFile(HANDLE file_handle, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                              PVOID apc_context, PIO_STATUS_BLOCK io_status, PVOID file_information,
                                              ULONG length, FILE_INFORMATION_CLASS information_class,
                                              BOOLEAN return_single_entry, PUNICODE_STRING file_name,
                                              BOOLEAN restart_scan);
CALVORIX_EXPORT NTSTATUS NtQueryVolumeInformationFile(HANDLE file_handle, PIO_STATUS_BLOCK io_status,
                                                      PVOID fs_information, ULONG length,
                                                      FS_INFORMATION_CLASS information_class);
CALVORIX_EXPORT NTSTATUS NtClose(HANDLE handle);

// Volumes: "\\?\Volume{…}\" names (49 units with the final '\').
CALVORIX_EXPORT HANDLE FindFirstVolumeW(LPWSTR volume_name, DWORD size);
CALVORIX_EXPORT BOOL FindNextVolumeW(HANDLE find, LPWSTR volume_name, DWORD size);
// Volume searches end with this call, not with FindClose or CloseHandle.
CALVORIX_EXPORT BOOL FindVolumeClose(HANDLE find);
// The size counts characters and must include the NUL, so a 49-unit name needs 50.
CALVORIX_EXPORT BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR volume_name, DWORD size);
// Writes a list of strings, each ending in a NUL, with one more NUL after the last.
CALVORIX_EXPORT BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volume_name, LPWSTR names, DWORD size, LPDWORD returned);

CALVORIX_EXPORT BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size,
                                     LPVOID out_buffer, DWORD out_buffer_size, LPDWORD bytes_returned,
                                     LPOVERLAPPED overlapped);
}
