// The kernel-mode API that a driver of the platform calls: driver and device
// objects, IRPs with their stack locations, file objects, MDLs, pool, fast
// mutexes, executive resources, kernel events, work items, the Zw… registry
// and file calls, time, version and the system's last resorts (restart, bug
// check). Served by the `kernel` module over the I/O manager (`io`), `sync`
// and `registry`; a driver is a shared library whose `DriverEntry` the
// module calls (LoadDriver below, or the prefix's restart for boot drivers).
//
// Structures carry the fields drivers read, with Windows' names; their
// layout is the platform's own. Numeric values (majors, flags, statuses)
// are Windows'.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "win/errors.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/registrytypes.h"
#include "win/syncaccess.h"
#include "win/types.h"

// ---------------------------------------------------------------------------
// Statuses that drivers answer and the platform's errors.h does not name.
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016u);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = static_cast<NTSTATUS>(0xC000011Fu);
inline constexpr NTSTATUS STATUS_IMAGE_ALREADY_LOADED = static_cast<NTSTATUS>(0xC000010Eu);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);
inline constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT = static_cast<NTSTATUS>(0x80000002u);
inline constexpr NTSTATUS STATUS_IN_PAGE_ERROR = static_cast<NTSTATUS>(0xC0000006u);
inline constexpr NTSTATUS STATUS_INSTRUCTION_MISALIGNMENT = static_cast<NTSTATUS>(0xC00000AAu);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_INVALID = static_cast<NTSTATUS>(0xC0000039u);
inline constexpr NTSTATUS STATUS_UNSUPPORTED_COMPRESSION = static_cast<NTSTATUS>(0xC000025Fu);
inline constexpr NTSTATUS STATUS_BAD_COMPRESSION_BUFFER = static_cast<NTSTATUS>(0xC0000242u);

using CSHORT = std::int16_t;
using PUCHAR = UCHAR*;
using PWCHAR = WCHAR*;
using PLONGLONG = LONGLONG*;
using CCHAR = char;
using KPROCESSOR_MODE = CCHAR;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

// ---------------------------------------------------------------------------
// Major and minor function codes, stack-location flags and controls.

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_QUERY_INFORMATION = 0x05;
inline constexpr UCHAR IRP_MJ_SET_INFORMATION = 0x06;
inline constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
inline constexpr UCHAR IRP_MJ_QUERY_VOLUME_INFORMATION = 0x0A;
inline constexpr UCHAR IRP_MJ_DIRECTORY_CONTROL = 0x0C;
inline constexpr UCHAR IRP_MJ_FILE_SYSTEM_CONTROL = 0x0D;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr UCHAR IRP_MN_USER_FS_REQUEST = 0x00;
inline constexpr UCHAR IRP_MN_MOUNT_VOLUME = 0x01;
inline constexpr UCHAR IRP_MN_VERIFY_VOLUME = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_QUERY_DIRECTORY = 0x01;
inline constexpr UCHAR IRP_MN_NOTIFY_CHANGE_DIRECTORY = 0x02;

// Stack-location flags of a create and of a directory query.
inline constexpr UCHAR SL_OPEN_PAGING_FILE = 0x02;
inline constexpr UCHAR SL_OPEN_TARGET_DIRECTORY = 0x04;
inline constexpr UCHAR SL_RESTART_SCAN = 0x01;
inline constexpr UCHAR SL_RETURN_SINGLE_ENTRY = 0x02;
inline constexpr UCHAR SL_INDEX_SPECIFIED = 0x04;

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;
inline constexpr UCHAR SL_OVERRIDE_VERIFY_VOLUME = 0x02;
inline constexpr UCHAR SL_WRITE_THROUGH = 0x04;
inline constexpr UCHAR SL_ALLOW_RAW_MOUNT = 0x01;

inline constexpr CCHAR IO_NO_INCREMENT = 0;
inline constexpr CCHAR IO_DISK_INCREMENT = 1;

// Device object flags and types.
inline constexpr ULONG DO_VERIFY_VOLUME = 0x00000002;
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_EXCLUSIVE = 0x00000008;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
inline constexpr ULONG DO_SYSTEM_BOOT_PARTITION = 0x00000100;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;

// File object flags.
inline constexpr ULONG FO_SYNCHRONOUS_IO = 0x00000002;
inline constexpr ULONG FO_NO_INTERMEDIATE_BUFFERING = 0x00000008;
inline constexpr ULONG FO_WRITE_THROUGH = 0x00000010;
inline constexpr ULONG FO_CLEANUP_COMPLETE = 0x00004000;

// VPB flags.
inline constexpr USHORT VPB_MOUNTED = 0x0001;
inline constexpr USHORT VPB_LOCKED = 0x0002;

// IRP flags.
inline constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
inline constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
inline constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;
inline constexpr ULONG IRP_NOCACHE = 0x00000001;
inline constexpr ULONG IRP_PAGING_IO = 0x00000002;
inline constexpr ULONG IRP_SYNCHRONOUS_API = 0x00000004;
inline constexpr ULONG IRP_WRITE_OPERATION = 0x00000400;

// Pool types.
enum POOL_TYPE : int {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
};

// The end-of-file byte offset of a write (both halves all ones).
inline constexpr LONGLONG FILE_WRITE_TO_END_OF_FILE = -1;
inline constexpr LONGLONG FILE_USE_FILE_POINTER_POSITION = -2;

// ---------------------------------------------------------------------------
// Objects.

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
struct FILE_OBJECT;
struct MDL;
struct KEVENT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PIRP = IRP*;
using PFILE_OBJECT = FILE_OBJECT*;
using PMDL = MDL*;
using PKEVENT = KEVENT*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
using PDRIVER_REINITIALIZE = void (*)(PDRIVER_OBJECT driver, PVOID context, ULONG count);
using PDRIVER_FS_NOTIFICATION = void (*)(PDEVICE_OBJECT device, BOOLEAN active);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);

// An empty fast-I/O table makes every request an IRP.
struct FAST_IO_DISPATCH {
  ULONG SizeOfFastIoDispatch;
  PVOID Entries[27];
};
using PFAST_IO_DISPATCH = FAST_IO_DISPATCH*;

struct DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the driver's devices, newest first
  ULONG Flags;
  PVOID DriverStart;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PFAST_IO_DISPATCH FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
  PVOID PlatformDriver;  // the module's record of the loaded library
};

// Volume parameter block: binds a storage device to the file-system device
// that mounted it.
struct VPB {
  CSHORT Type;
  CSHORT Size;
  USHORT Flags;
  USHORT VolumeLabelLength;
  PDEVICE_OBJECT DeviceObject;  // the file system's volume device
  PDEVICE_OBJECT RealDevice;    // the storage device
  ULONG SerialNumber;
  ULONG ReferenceCount;
  WCHAR VolumeLabel[32];
};
using PVPB = VPB*;

struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;
  ULONG Flags;
  ULONG Characteristics;
  PVPB Vpb;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  USHORT SectorSize;
  PVOID PlatformDevice;  // the I/O manager's device behind this object
};

struct FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVPB Vpb;
  PVOID FsContext;
  PVOID FsContext2;
  PVOID SectionObjectPointer;
  PVOID PrivateCacheMap;
  NTSTATUS FinalStatus;
  FILE_OBJECT* RelatedFileObject;
  BOOLEAN LockOperation;
  BOOLEAN DeletePending;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeleteAccess;
  BOOLEAN SharedRead;
  BOOLEAN SharedWrite;
  BOOLEAN SharedDelete;
  ULONG Flags;
  UNICODE_STRING FileName;
  LARGE_INTEGER CurrentByteOffset;
  PVOID PlatformFile;  // the module's record (the handle object behind it)
};

struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID MappedSystemVa;
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
};
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;

enum LOCK_OPERATION : int { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY : int { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// One stack location: what one driver in the chain is asked.
struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ACCESS_MASK DesiredAccess;  // the security context's access, in place
      ULONG Options;              // disposition in the top byte, options below
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG Length;
      ULONG FileInformationClass;
    } QueryFile;
    struct {
      ULONG Length;
      ULONG FsInformationClass;
    } QueryVolume;
    struct {
      ULONG Length;
      PUNICODE_STRING FileName;
      ULONG FileInformationClass;
      ULONG FileIndex;
    } QueryDirectory;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG FsControlCode;
      PVOID Type3InputBuffer;
    } FileSystemControl;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PVPB Vpb;
      PDEVICE_OBJECT DeviceObject;
    } MountVolume;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    IRP* MasterIrp;
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CCHAR StackCount;
  CCHAR CurrentLocation;  // StackCount + 1 until sent
  BOOLEAN Cancel;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PVOID UserBuffer;
  struct {
    struct {
      PVOID Thread;
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  PVOID PlatformRequest;       // the I/O manager's request this IRP answers, if any
  IO_STACK_LOCATION Stack[1];  // StackCount locations follow in one allocation
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN on_success,
                                   BOOLEAN on_error, BOOLEAN on_cancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (on_success) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (on_error) next->Control |= SL_INVOKE_ON_ERROR;
  if (on_cancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

// ---------------------------------------------------------------------------
// Doubly linked lists with their head (the documented inline routines).
struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  entry->Flink = head;
  entry->Blink = head->Blink;
  head->Blink->Flink = entry;
  head->Blink = entry;
}
inline bool RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink;
  PLIST_ENTRY previous = entry->Blink;
  previous->Flink = next;
  next->Blink = previous;
  return next == previous;
}
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// Sharing of a file's opens (IoCheckShareAccess and its companions).
struct SHARE_ACCESS {
  ULONG OpenCount;
  ULONG Readers;
  ULONG Writers;
  ULONG Deleters;
  ULONG SharedRead;
  ULONG SharedWrite;
  ULONG SharedDelete;
};
using PSHARE_ACCESS = SHARE_ACCESS*;

// Volume events a file system announces (FsRtlNotifyVolumeEvent).
inline constexpr ULONG FSRTL_VOLUME_DISMOUNT = 1;
inline constexpr ULONG FSRTL_VOLUME_DISMOUNT_FAILED = 2;
inline constexpr ULONG FSRTL_VOLUME_LOCK = 3;
inline constexpr ULONG FSRTL_VOLUME_LOCK_FAILED = 4;
inline constexpr ULONG FSRTL_VOLUME_UNLOCK = 5;
inline constexpr ULONG FSRTL_VOLUME_MOUNT = 6;

// ---------------------------------------------------------------------------
// Synchronisation objects. Each is initialised in place by its Ke/Ex call.

struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Absolute;
  UCHAR Size;
  UCHAR Inserted;
  LONG SignalState;
};

enum EVENT_TYPE : int { NotificationEvent = 0, SynchronizationEvent = 1 };
struct KEVENT {
  DISPATCHER_HEADER Header;
};

struct FAST_MUTEX {
  LONG Count;
  PVOID Owner;
  ULONG Contention;
  PVOID Platform;  // the host mutex
};
using PFAST_MUTEX = FAST_MUTEX*;

struct ERESOURCE {
  PVOID Platform;  // the host lock and owner record
  ULONG ActiveCount;
};
using PERESOURCE = ERESOURCE*;

enum KWAIT_REASON : int { Executive = 0, UserRequest = 6 };
enum WAIT_TYPE : int { WaitAll = 0, WaitAny = 1 };
struct KWAIT_BLOCK {
  PVOID Object;
};
inline constexpr ULONG THREAD_WAIT_OBJECTS = 3;

// Work items (IoAllocateWorkItem) run on a platform worker thread.
enum WORK_QUEUE_TYPE : int { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };
struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT device, PVOID context);

// Object types for ObReferenceObjectByHandle.
struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;

// ---------------------------------------------------------------------------
// Registry (Zw…) structures.

enum KEY_VALUE_INFORMATION_CLASS : int {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};
struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};

// Registry callbacks (CmRegisterCallback).
enum REG_NOTIFY_CLASS : int { RegNtPreQueryValueKey = 7 };
struct REG_QUERY_VALUE_KEY_INFORMATION {
  PVOID Object;
  PUNICODE_STRING ValueName;
  KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass;
  PVOID KeyValueInformation;
  ULONG Length;
  PULONG ResultLength;
};
using PEX_CALLBACK_FUNCTION = NTSTATUS (*)(PVOID context, PVOID argument1, PVOID argument2);

// Time.
struct TIME_FIELDS {
  CSHORT Year;
  CSHORT Month;
  CSHORT Day;
  CSHORT Hour;
  CSHORT Minute;
  CSHORT Second;
  CSHORT Milliseconds;
  CSHORT Weekday;
};

enum FIRMWARE_REENTRY : int {
  HalHaltRoutine = 0,
  HalPowerDownRoutine = 1,
  HalRestartRoutine = 2,
  HalRebootRoutine = 3
};

struct BOOTDISK_INFORMATION {
  LONGLONG BootPartitionOffset;
  LONGLONG SystemPartitionOffset;
  ULONG BootDeviceSignature;
  ULONG SystemDeviceSignature;
};
static_assert(sizeof(BOOTDISK_INFORMATION) == 24);

inline constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

// Structured exceptions of kernel code are C++ exceptions of this type here:
// ExRaiseStatus and the probes throw it; drivers catch it where a try/except
// guards caller buffers. An in-page error carries its parameters as the
// exception record does (the third one is the real I/O status).
struct NtStatusException {
  NTSTATUS status;
  ULONG parameter_count = 0;
  ULONG_PTR parameters[3] = {};
};

// ---------------------------------------------------------------------------
// Mapping control blocks: a file's virtual clusters to logical clusters,
// cluster by cluster. The 32-bit map (MCB) reads a hole (an unmapped range
// below the last mapped cluster) back as logical cluster 0; past the last
// mapped cluster a lookup fails.
using VBN = ULONG;
using LBN = ULONG;
using PLBN = LBN*;
using PVBN = VBN*;
struct LARGE_MCB {
  PVOID Platform;  // the host map, made by the initialisation
  ULONG PoolType;
};
using PLARGE_MCB = LARGE_MCB*;
struct MCB {
  LARGE_MCB DummyFieldThatSizesThisStructureSmallerThanALargeMcb;
};
using PMCB = MCB*;

// A bit map over a caller's buffer of 32-bit words.
struct RTL_BITMAP {
  ULONG SizeOfBitMap;  // bits
  PULONG Buffer;
};
using PRTL_BITMAP = RTL_BITMAP*;

extern "C" {
[[noreturn]] CALVORIX_EXPORT void ExRaiseStatus(NTSTATUS status);
// False for the statuses of programming faults (access violation,
// misalignment, illegal instruction), which a file system must not swallow.
CALVORIX_EXPORT BOOLEAN FsRtlIsNtstatusExpected(NTSTATUS status);
// ---- Mapping control blocks and bit maps ------------------------------------
// FsRtlAddMcbEntry answers FALSE when the range is mapped differently
// already; adding raises STATUS_INSUFFICIENT_RESOURCES when memory runs out.
CALVORIX_EXPORT void FsRtlInitializeMcb(PMCB mcb, POOL_TYPE pool_type);
CALVORIX_EXPORT void FsRtlUninitializeMcb(PMCB mcb);
CALVORIX_EXPORT BOOLEAN FsRtlAddMcbEntry(PMCB mcb, VBN vbn, LBN lbn, ULONG count);
CALVORIX_EXPORT BOOLEAN FsRtlLookupMcbEntry(PMCB mcb, VBN vbn, PLBN lbn, PULONG count, PULONG index);
CALVORIX_EXPORT BOOLEAN FsRtlGetNextMcbEntry(PMCB mcb, ULONG run, PVBN vbn, PLBN lbn, PULONG count);
CALVORIX_EXPORT ULONG FsRtlNumberOfRunsInMcb(PMCB mcb);
CALVORIX_EXPORT void FsRtlRemoveMcbEntry(PMCB mcb, VBN vbn, ULONG count);
CALVORIX_EXPORT void FsRtlRemoveLargeMcbEntry(PLARGE_MCB mcb, LONGLONG vbn, LONGLONG count);
CALVORIX_EXPORT void RtlInitializeBitMap(PRTL_BITMAP bitmap, PULONG buffer, ULONG bits);
CALVORIX_EXPORT void RtlSetBits(PRTL_BITMAP bitmap, ULONG first, ULONG count);
CALVORIX_EXPORT void RtlClearBits(PRTL_BITMAP bitmap, ULONG first, ULONG count);
CALVORIX_EXPORT BOOLEAN RtlAreBitsSet(PRTL_BITMAP bitmap, ULONG first, ULONG count);
CALVORIX_EXPORT BOOLEAN RtlAreBitsClear(PRTL_BITMAP bitmap, ULONG first, ULONG count);
CALVORIX_EXPORT BOOLEAN RtlCheckBit(PRTL_BITMAP bitmap, ULONG bit);

// ---- Compression ------------------------------------------------------------
// Decompresses `in` (COMPRESSION_FORMAT_LZNT1: chunks of at most 4096 bytes
// of output each) into `out`, as much as fits; `final_size` is the bytes
// written. STATUS_BAD_COMPRESSION_BUFFER for damaged input,
// STATUS_UNSUPPORTED_COMPRESSION for another format, STATUS_INVALID_PARAMETER
// for COMPRESSION_FORMAT_NONE and COMPRESSION_FORMAT_DEFAULT.
CALVORIX_EXPORT NTSTATUS RtlDecompressBuffer(USHORT format, PUCHAR out, ULONG out_size, const UCHAR* in, ULONG in_size,
                                             PULONG final_size);

// ---- File-system run-time routines -------------------------------------------
// Splits `path` at its first backslash: `first` is the part before it (a
// leading backslash skipped), `rest` what follows it; both point into `path`.
CALVORIX_EXPORT void FsRtlDissectName(UNICODE_STRING path, PUNICODE_STRING first, PUNICODE_STRING rest);
// Whether the name has one of the wildcards * ? < > ".
CALVORIX_EXPORT BOOLEAN FsRtlDoesNameContainWildCards(PCUNICODE_STRING name);
// Matches `name` against `expression` (* ? and the DOS forms < > "). With
// `ignore_case` the name is upcased first; the expression must be upcased
// by the caller then. `upcase_table` (65536 entries) or none for the
// platform's table.
CALVORIX_EXPORT BOOLEAN FsRtlIsNameInExpression(PCUNICODE_STRING expression, PCUNICODE_STRING name, BOOLEAN ignore_case,
                                                const WCHAR* upcase_table);
// Announces a volume event for the volume of `file` (observers in tests).
CALVORIX_EXPORT NTSTATUS FsRtlNotifyVolumeEvent(PFILE_OBJECT file, ULONG event);
// Sharing: the check of a new open against the opens so far (and, with
// `update`, counting it), the first open's record, and the removal of an
// open at cleanup.
CALVORIX_EXPORT NTSTATUS IoCheckShareAccess(ACCESS_MASK access, ULONG share, PFILE_OBJECT file,
                                            PSHARE_ACCESS share_access, BOOLEAN update);
CALVORIX_EXPORT void IoSetShareAccess(ACCESS_MASK access, ULONG share, PFILE_OBJECT file, PSHARE_ACCESS share_access);
CALVORIX_EXPORT void IoRemoveShareAccess(PFILE_OBJECT file, PSHARE_ACCESS share_access);

// ---- Driver and device objects --------------------------------------------
CALVORIX_EXPORT NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                                        PDEVICE_OBJECT* device);
CALVORIX_EXPORT void IoDeleteDevice(PDEVICE_OBJECT device);
CALVORIX_EXPORT NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target);
CALVORIX_EXPORT NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link);
CALVORIX_EXPORT void IoRegisterFileSystem(PDEVICE_OBJECT device);
CALVORIX_EXPORT void IoUnregisterFileSystem(PDEVICE_OBJECT device);
CALVORIX_EXPORT NTSTATUS IoRegisterFsRegistrationChange(PDRIVER_OBJECT driver, PDRIVER_FS_NOTIFICATION routine);
CALVORIX_EXPORT void IoUnregisterFsRegistrationChange(PDRIVER_OBJECT driver, PDRIVER_FS_NOTIFICATION routine);
CALVORIX_EXPORT void IoRegisterDriverReinitialization(PDRIVER_OBJECT driver, PDRIVER_REINITIALIZE routine,
                                                      PVOID context);
CALVORIX_EXPORT NTSTATUS IoGetBootDiskInformation(BOOTDISK_INFORMATION* information, ULONG size);
CALVORIX_EXPORT PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device);
CALVORIX_EXPORT PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file);
CALVORIX_EXPORT NTSTATUS ObQueryNameString(PVOID object, PVOID name_info, ULONG length, PULONG returned);

// ---- IRPs -----------------------------------------------------------------
CALVORIX_EXPORT PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN charge_quota);
CALVORIX_EXPORT void IoFreeIrp(PIRP irp);
CALVORIX_EXPORT NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp);
CALVORIX_EXPORT void IofCompleteRequest(PIRP irp, CCHAR priority_boost);
CALVORIX_EXPORT PIRP IoBuildAsynchronousFsdRequest(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                                   PLARGE_INTEGER offset, PIO_STATUS_BLOCK io_status);
CALVORIX_EXPORT PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID in, ULONG in_length,
                                                   PVOID out, ULONG out_length, BOOLEAN internal, PKEVENT event,
                                                   PIO_STATUS_BLOCK io_status);
CALVORIX_EXPORT BOOLEAN IoSetThreadHardErrorMode(BOOLEAN enable);

// ---- MDLs and caller buffers ------------------------------------------------
CALVORIX_EXPORT PMDL IoAllocateMdl(PVOID address, ULONG length, BOOLEAN secondary, BOOLEAN charge_quota, PIRP irp);
CALVORIX_EXPORT void IoFreeMdl(PMDL mdl);
CALVORIX_EXPORT void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
CALVORIX_EXPORT void MmUnlockPages(PMDL mdl);
CALVORIX_EXPORT PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
CALVORIX_EXPORT void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment);
CALVORIX_EXPORT void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment);

// ---- Pool ------------------------------------------------------------------
CALVORIX_EXPORT PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
CALVORIX_EXPORT void ExFreePoolWithTag(PVOID block, ULONG tag);
CALVORIX_EXPORT void ExFreePool(PVOID block);

// ---- Synchronisation ------------------------------------------------------------
CALVORIX_EXPORT void ExInitializeFastMutex(PFAST_MUTEX mutex);
CALVORIX_EXPORT void ExAcquireFastMutex(PFAST_MUTEX mutex);
CALVORIX_EXPORT void ExReleaseFastMutex(PFAST_MUTEX mutex);
CALVORIX_EXPORT void ExDeleteFastMutexPlatform(PFAST_MUTEX mutex);  // frees the host mutex
CALVORIX_EXPORT NTSTATUS ExInitializeResourceLite(PERESOURCE resource);
CALVORIX_EXPORT NTSTATUS ExDeleteResourceLite(PERESOURCE resource);
CALVORIX_EXPORT BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE resource, BOOLEAN wait);
CALVORIX_EXPORT BOOLEAN ExAcquireResourceSharedLite(PERESOURCE resource, BOOLEAN wait);
CALVORIX_EXPORT void ExReleaseResourceLite(PERESOURCE resource);
CALVORIX_EXPORT BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE resource);
CALVORIX_EXPORT void KeEnterCriticalRegion();
CALVORIX_EXPORT void KeLeaveCriticalRegion();
CALVORIX_EXPORT void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
CALVORIX_EXPORT LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
CALVORIX_EXPORT void KeClearEvent(PKEVENT event);
CALVORIX_EXPORT LONG KeReadStateEvent(PKEVENT event);
// `timeout` in 100 ns units, negative = relative, nullptr = forever.
CALVORIX_EXPORT NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                               BOOLEAN alertable, PLARGE_INTEGER timeout);
CALVORIX_EXPORT NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE type, KWAIT_REASON reason,
                                                  KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                                  KWAIT_BLOCK* blocks);
CALVORIX_EXPORT NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
CALVORIX_EXPORT PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device);
CALVORIX_EXPORT void IoFreeWorkItem(PIO_WORKITEM item);
CALVORIX_EXPORT void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue,
                                     PVOID context);

// ---- Objects by handle ---------------------------------------------------------------
CALVORIX_EXPORT extern POBJECT_TYPE IoFileObjectType;
CALVORIX_EXPORT extern POBJECT_TYPE ExEventObjectType;
CALVORIX_EXPORT NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type,
                                                   KPROCESSOR_MODE mode, PVOID* object, PVOID handle_information);
CALVORIX_EXPORT void ObfReferenceObject(PVOID object);
CALVORIX_EXPORT void ObfDereferenceObject(PVOID object);
CALVORIX_EXPORT NTSTATUS ZwClose(HANDLE handle);

// ---- Registry --------------------------------------------------------------------
// Names: "\Registry\Machine\…" and "\Registry\User\…", or relative to an open key.
CALVORIX_EXPORT NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
CALVORIX_EXPORT NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS info_class,
                                         PVOID information, ULONG length, PULONG result_length);
CALVORIX_EXPORT NTSTATUS CmRegisterCallback(PEX_CALLBACK_FUNCTION function, PVOID context, LARGE_INTEGER* cookie);
CALVORIX_EXPORT NTSTATUS CmUnRegisterCallback(LARGE_INTEGER cookie);

// ---- Files (the I/O manager's names) --------------------------------------------------
CALVORIX_EXPORT NTSTATUS ZwCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                      PIO_STATUS_BLOCK io_status, PLARGE_INTEGER allocation_size, ULONG attributes_,
                                      ULONG share, ULONG disposition, ULONG options, PVOID ea, ULONG ea_length);
CALVORIX_EXPORT NTSTATUS ZwReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                    PIO_STATUS_BLOCK io_status, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                    PULONG key);
CALVORIX_EXPORT NTSTATUS ZwWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                     PIO_STATUS_BLOCK io_status, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                     PULONG key);
CALVORIX_EXPORT NTSTATUS ZwOpenEvent(PHANDLE event, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);

// ---- System ------------------------------------------------------------------------
CALVORIX_EXPORT BOOLEAN PsGetVersion(PULONG major, PULONG minor, PULONG build, PUNICODE_STRING csd_version);
CALVORIX_EXPORT PVOID PsGetCurrentProcess();
CALVORIX_EXPORT PVOID PsGetCurrentThread();
CALVORIX_EXPORT KPROCESSOR_MODE ExGetPreviousMode();
// Whether the request came from a 32-bit process (whose structures carry
// 4-byte handles and pointers).
CALVORIX_EXPORT BOOLEAN IoIs32bitProcess(PIRP irp);
CALVORIX_EXPORT BOOLEAN SeSinglePrivilegeCheck(LARGE_INTEGER privilege, KPROCESSOR_MODE mode);
CALVORIX_EXPORT extern ULONG InitSafeBootMode;
CALVORIX_EXPORT extern BOOLEAN KdDebuggerEnabled;
CALVORIX_EXPORT PVOID MmGetSystemRoutineAddress(PUNICODE_STRING name);
CALVORIX_EXPORT void KeQuerySystemTime(PLARGE_INTEGER time);
CALVORIX_EXPORT BOOLEAN RtlTimeToSecondsSince1980(PLARGE_INTEGER time, PULONG seconds);
CALVORIX_EXPORT void RtlTimeToTimeFields(PLARGE_INTEGER time, TIME_FIELDS* fields);
CALVORIX_EXPORT void RtlInitUnicodeString(PUNICODE_STRING string, PCWSTR source);
CALVORIX_EXPORT NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);
// The one case table of the platform: names compare here as the file
// systems, the registry and the object namespace compare them.
CALVORIX_EXPORT WCHAR RtlUpcaseUnicodeChar(WCHAR c);
CALVORIX_EXPORT BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN case_insensitive);
// <0, 0 or >0: the first differing (upper-cased) units decide, else the
// shorter string comes first.
CALVORIX_EXPORT LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN case_insensitive);
CALVORIX_EXPORT ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
CALVORIX_EXPORT NTSTATUS ZwDisplayString(PUNICODE_STRING text);
CALVORIX_EXPORT NTSTATUS NtShutdownSystem(int action);
[[noreturn]] CALVORIX_EXPORT void HalReturnToFirmware(FIRMWARE_REENTRY routine);
[[noreturn]] CALVORIX_EXPORT void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);
}

inline constexpr LONG SE_BACKUP_PRIVILEGE = 17;
inline constexpr ULONG FILE_SYSTEM = 0x22;  // the file-system stop code

inline NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IofCallDriver(device, irp); }
inline void IoCompleteRequest(PIRP irp, CCHAR boost) { IofCompleteRequest(irp, boost); }
inline void ObDereferenceObject(PVOID object) { ObfDereferenceObject(object); }
inline void ObReferenceObject(PVOID object) { ObfReferenceObject(object); }

// ---------------------------------------------------------------------------
// The platform side: loading drivers, observing the last resorts in tests.

namespace win::kernel {

inline constexpr int kRestartExitCode = 0x5B;  // a process that "restarts the machine" ends with this

// Loads the driver of service `service` (key
// HKLM\SYSTEM\CurrentControlSet\Services\<service>, value ImagePath: a host path, or a Windows path under
// the prefix's C:\Windows), calls its DriverEntry with the service's
// registry path and keeps it loaded. A driver that is loaded already, or
// whose DriverEntry is running, is not loaded again: STATUS_IMAGE_ALREADY_LOADED.
NTSTATUS LoadDriver(const std::u16string& service);
// Calls the driver's unload routine (when it installed one), deletes what it
// left and unloads the library. STATUS_INVALID_DEVICE_REQUEST when the
// driver has no unload routine (it cannot be stopped).
NTSTATUS UnloadDriver(const std::u16string& service);
// The prefix's restart: loads every driver whose service Start is 0, then
// runs their reinitialization routines. Registered as an early restart step.
DWORD LoadBootDrivers();
// Whether a driver of that service is loaded in this process.
bool IsDriverLoaded(const std::u16string& service);
// Loads the registered kernel and file-system drivers (service Type 1 or 2,
// not disabled) that are not loaded yet, trying each once per process; true
// when one loaded. The I/O manager calls it when a device name is unknown.
bool LoadDriversForMissingDevice();

// Calls a driver entry for a driver object the module makes (tests and the
// loader): `driver` is filled, `registry_path` is the service key's NT name.
NTSTATUS CallDriverEntry(PDRIVER_INITIALIZE entry, const std::u16string& registry_path, PDRIVER_OBJECT* driver);
// Runs the reinitialization routines registered so far (once each).
void RunReinitializationRoutines();
// Deletes what a driver object still owns (devices, links it made) and frees it.
void DestroyDriverObject(PDRIVER_OBJECT driver);

// The debugger output: every DbgPrint line also goes to this sink when set
// (tests), else to standard error when KdDebuggerEnabled.
using TextSink = void (*)(const std::string& text);
void SetDebugPrintSink(TextSink sink);
// The boot screen (ZwDisplayString): to the sink when set, else standard error.
void SetDisplaySink(TextSink sink);
// The boot disk information that IoGetBootDiskInformation answers
// (STATUS_UNSUCCESSFUL until set).
void SetBootDiskInformation(const BOOTDISK_INFORMATION* information);
// The event "\Device\VolumesSafeForWriteAccess": signalled except during the
// boot drivers' start in the prefix's restart.
void SetVolumesSafeForWrite(bool safe);
// Registry callbacks are asked by the registry's callers through this.
NTSTATUS NotifyRegistryCallbacks(REG_NOTIFY_CLASS notify_class, PVOID argument);

// Whether the caller of the current request runs with administrator rights
// (root in the prefix): the check for state-changing control codes.
bool CallerIsAdministrator();

// The storage device object under a volume's NT name ("\??\D:",
// "\Device\…"), as a mount request would name it: reads and writes sent to
// it go to the image or block device at their byte offsets, and the disk
// control codes are answered by the volume. nullptr when the name is no
// volume.
PDEVICE_OBJECT StorageDeviceOf(const std::u16string& nt_name);

// Observes FsRtlNotifyVolumeEvent (tests): each event with the file object.
using VolumeEventSink = void (*)(PFILE_OBJECT file, ULONG event);
void SetVolumeEventSink(VolumeEventSink sink);

// The kernel object behind a file handle's FILE_OBJECT, for drivers that
// want to know whether the file is one of their own volume's files.
PFILE_OBJECT FileObjectOf(PVOID platform_file);

}  // namespace win::kernel
