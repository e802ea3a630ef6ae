// The support driver's one global record (`DriverState`), its flag words,
// the per-volume control block, and the routines its files share: the debug
// log, the support routines, driver start and the dispatch routine.
#pragma once

#include <atomic>
#include <cstdint>

#include "win/kernel.h"

namespace trevfs {

inline constexpr ULONG kPoolTag = 0x67666544;  // "Defg"
inline constexpr ULONG kLogBufferCapacity = 0x20000;
inline constexpr ULONG kDefaultMaxIoSize = 0x200000;

// DriverStateFlags.
enum : ULONG {
  BootStart = 0x1,
  BootMountArmed = 0x2,
  BootVolumeMounted = 0x4,
  AutochkCheckEntry = 0x10,
  UnloadIntent = 0x20,
  RebootRequested = 0x40,
  LogFileWriteActive = 0x80,
  BootLogWorkQueued = 0x100,
  BootLogFileOpen = 0x200,
  BootPassComplete = 0x400,
  ReinitDone = 0x800,
  AutochkInBootExecute = 0x1000,
  BootProgramInBootExecute = 0x2000,
  EncryptionSeen = 0x4000,
  BootDiskInfoValid = 0x8000,
  TearDownOnLastClose = 0x10000,
};

inline constexpr ULONG RecordCacheSlots = 16;

// A few MFT records kept per volume, least recently used out first.
struct RecordCache {
  struct Slot {
    ULONG Record;
    ULONG LastUse;  // higher is more recent
    PUCHAR Buffer;  // FileRecordSize bytes inside Block
  };
  Slot Slots[RecordCacheSlots];
  ULONG NextFreeSlot;  // slots used so far
  ULONG UseClock;
  PUCHAR Block;  // RecordCacheSlots × FileRecordSize bytes, or none
};

// The last non-resident attribute list read, prepared for the walk.
struct AttributeListCache {
  ULONG Record;
  ULONG Size;     // bytes of entries
  PUCHAR Buffer;  // 32 bytes of the first entry's copy, then the entries
  PUCHAR End;     // end of the entries
};

// Scratch of one request, cleared by the dispatcher before each request.
struct RequestScratch {
  ULONG CurrentRecord;  // the record being decoded; record 0 allows no holes
  ULONG LastReadRecord;
  PUCHAR LastReadBuffer;
  const UCHAR* CurrentAttribute;
  ULONG NameOrdinal;
  USHORT AttributeListOffset;
  USHORT AttributeListLength;
  ULONG WantedType;  // 0: not chosen yet
  ULONG WantedOrdinal;
};

struct DirectoryControlBlock;

// The driver's 48-byte record in the slack of MFT record 1 (and its
// mirror): it keeps a boot-time pass from running twice for one request.
struct VolumeStateBlock {
  ULONGLONG Signature;
  ULONG Size;
  ULONG Checksum;  // the sum of the twelve words with this one taken as 0
  ULONG Version;
  ULONG Created;  // 10 when created
  ULONG Zero1;
  ULONG State;      // 1 pass started, 4 refused for a due disk check
  ULONG Timestamp;  // BootMountTimestamp of the pass
  ULONG Zero2;
  ULONG Zero3;
  ULONG Reserved;
};
static_assert(sizeof(VolumeStateBlock) == 48);
inline constexpr ULONGLONG kStateBlockSignature = 0x57D51CFF6C24DB3Aull;
inline constexpr ULONG kStateBlockVersion = 4;
inline constexpr ULONG kStatePassStarted = 1;
inline constexpr ULONG kStateDiskCheckDue = 4;

inline constexpr USHORT kVolumeControlBlockSize = 1024;

// One volume the driver mounted (the extension of its volume device).
struct VolumeControlBlock {
  USHORT NodeType;  // kVolumeNodeType
  USHORT NodeSize;  // kVolumeControlBlockSize
  ULONG VolumeFlags;
  ULONG VerifyDone;
  ULONG VerifyTotal;
  ULONG OpenCount;
  ERESOURCE Resource;
  RequestScratch Scratch;
  PVPB Vpb;
  PDEVICE_OBJECT TargetDevice;
  VolumeControlBlock* Next;
  // Geometry and metadata places, set by the mount.
  ULONG SectorSize;
  ULONG SectorShift;
  ULONG ClusterSize;
  ULONG ClusterShift;
  ULONG FileRecordSize;
  ULONGLONG TotalClusters;
  ULONGLONG MftLcn;
  ULONGLONG MftMirrLcn;
  ULONG MftRecordCount;
  ULONG MftMirrBytes;
  MCB MftRunMap;
  MCB MftMirrRunMap;
  MCB BitmapRunMap;
  RTL_BITMAP VolumeBitmap;
  ULONG VolumeBitmapBytes;
  ULONG BitmapTailBits;
  PUCHAR ScratchRecord;
  RecordCache Cache;
  AttributeListCache ListCache;
  const WCHAR* UpcaseTable;  // 65536 characters, or none (then the kernel's case table)
  // Filled by the scan of "SYSTEM VOLUME INFORMATION".
  ULONG ShadowStoreCount;
  PULONG ShadowStoreRecords;
  // The boot log file's record, read and written by AdvanceValidDataLength.
  PUCHAR BootLogRecord;
  // Set by the mount.
  PDEVICE_OBJECT VolumeDevice;
  NTFS_VOLUME_DATA_BUFFER VolumeData;
  ULONG IndexBufferSize;
  ULONGLONG PartitionBytes;
  ULONGLONG BackupBootSector;
  ULONGLONG MftDataBytes;
  DirectoryControlBlock* RootDirectory;
  PUCHAR VolumeFlagsSector;
  ULONG VolumeFlagsOffset;
  PUCHAR VolumeFlagsWord;  // inside VolumeFlagsSector
  PUCHAR StateBlockSector;
  ULONG StateBlockOffset;
  ERESOURCE SecondResource;
  FAST_MUTEX HeaderMutex;
  KEVENT Event;
  // Opens and blocks (CreateOnVolume, CleanupOnVolume, CloseOnVolume).
  ULONG HandleCount;
  ULONG VolumeOpenHandles;
  ULONG VolumeOpenReferences;
  SHARE_ACCESS ShareAccess;
  LIST_ENTRY Blocks;       // every file and directory block
  LIST_ENTRY MarkedFiles;  // blocks of opens marked by the mark-handle request
  ULONG WritableFileRecord;
  PVOID UpcaseCopy;  // the paged copy behind UpcaseTable, when the mount made it
  PULONG BitmapBuffer;
  MCB BootLogRuns;  // the boot log file's data (BootLogRunsReady)
  BOOLEAN BootLogRunsReady;
  // The result of the last successful verification: one bit per base record
  // in use (Buffer null when there is none).
  RTL_BITMAP VerifiedRecordMap;
  ULONG VerifiedMapBytes;
};

inline constexpr USHORT kDriverStateTypeCode = 0xC00;
inline constexpr USHORT kDriverStateSize = 616;  // the record's size as it has always announced it

struct DRIVER_STATE {
  USHORT TypeCode;  // kDriverStateTypeCode
  USHORT Size;      // kDriverStateSize
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT ControlDevice;
  FAST_MUTEX GlobalLock;
  std::atomic<ULONG> DriverStateFlags;
  ULONG StartType;
  ULONG NtMajor, NtMinor, NtBuild;
  WCHAR CsdVersion[128];
  BOOLEAN KernelIsDebugBuild;
  PVOID SystemProcess;
  ULONG ImageNameOffset;
  ULONG LoadStamp;
  ULONG MftZoneReservation;
  ULONG MaxIoSize;
  ULONG BootMountTimestamp;
  ULONGLONG BootLogFileId;
  UNICODE_STRING* BlockedFiles;
  ULONG BlockedFileCount;
  PVOID BlockedFileListRaw;
  UNICODE_STRING SystemRootPath;
  WCHAR SystemDriveLetter;
  // Debug log (guarded by GlobalLock).
  PFILE_OBJECT DebugFileObject;
  HANDLE DebugFileHandle;
  char* LogBuffer;
  ULONG LogBufferCapacity;
  ULONG LogBufferUsed;
  ULONG BootLogSize;
  ULONG BootLogOffset;
  VolumeControlBlock* BootLogVolume;
  HANDLE SystemRootHandle;
  UCHAR DebugPrintSwitch;
  // Start-up findings and platform routines.
  std::atomic<PKEVENT> SafeWriteEvent;
  LARGE_INTEGER RegistryCallbackCookie;
  NTSTATUS (*ShutdownRoutine)(int action);
  NTSTATUS (*RegisterCallbackRoutine)(PEX_CALLBACK_FUNCTION, PVOID, LARGE_INTEGER*);
  NTSTATUS (*UnregisterCallbackRoutine)(LARGE_INTEGER);
  BOOTDISK_INFORMATION BootDiskInformation;
  // The last accepted open-volume request.
  PVOID MountRequestThread;
  LONGLONG MountRequestTime;
  PDEVICE_OBJECT MountRequestDevice;
  VolumeControlBlock* VolumeList;
};

extern DRIVER_STATE DriverState;

inline void SetStateFlags(ULONG bits) { DriverState.DriverStateFlags.fetch_or(bits); }
inline void ClearStateFlags(ULONG bits) { DriverState.DriverStateFlags.fetch_and(~bits); }
inline bool StateFlagsSet(ULONG bits) { return (DriverState.DriverStateFlags.load() & bits) != 0; }

// ---- Debug log ----------------------------------------------------------------
// Formats at most 255 characters; a "%S" or "%.<n>S" conversion takes a
// UTF-8 string here (the wide names are converted by the caller).
void LogPrintf(const char* format, ...);
void WriteLogText(const char* text, ULONG length);
void ReportIllegalOpen(PIRP create_request, NTSTATUS status);
void AppendToDebugFile(PFILE_OBJECT file, const char* text, ULONG length);
void AppendToBootLogByPlatform(const char* text, ULONG length);
// Writes into the boot log file's clusters on the boot log volume (its
// resource held by the caller).
void AppendToBootLogOnVolume(const char* text, ULONG length);
void BootLogWorker(PDEVICE_OBJECT device, PVOID context);

// ---- Support routines ----------------------------------------------------------
inline constexpr const char16_t* kRestartAfterPassText =
    u"\r\n\r\nYour computer must be restarted.\r\nIgnore Windows Error Recovery screen after restart.\r\n\r\n";
inline constexpr const char16_t* kRestartText = u"\r\n\r\nYour computer must be restarted.\r\n\r\n";
inline constexpr const char16_t* kFailedStartText = u"\r\n\r\nTrevfs: Dunmarra failed to start correctly.\r\n\r\n";
inline constexpr const char16_t* kFailedShutdownText =
    u"\r\n\r\nTrevfs: Dunmarra failed to shutdown correctly.\r\n\r\n";
inline constexpr const char16_t* kCountdownText = u"Hit any key to restart immediately.  Restarting in 10 seconds.\r";

[[noreturn]] void RestartWithMessage(VolumeControlBlock* volume, const char16_t* message, ULONG seconds);
[[noreturn]] void RestartNow(VolumeControlBlock* volume);
// The countdown line with the two digit places set for `seconds` left.
std::u16string CountdownLine(ULONG seconds);
NTSTATUS ReadSystemRootAndBootExecute(PCUNICODE_STRING registry_path, bool* autochk_prefix, bool* autochk_check_entry,
                                      bool* boot_program);
void ReadStartOptions();
NTSTATUS RegisterPageFileGuard();
NTSTATUS PageFileQueryGuard(PVOID context, PVOID notify_class, PVOID operation);
void FileSystemChangeCallback(PDEVICE_OBJECT device, BOOLEAN active);
void ReinitializationCallback(PDRIVER_OBJECT driver, PVOID context, ULONG count);
ULONG EncryptionFlagOfState();
NTSTATUS PassDownRequest(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS LockUserBuffer(PIRP irp, ULONG length);
NTSTATUS MapUserBuffer(PIRP irp, ULONG length, PVOID* address);
bool CanReleaseVpb(VolumeControlBlock* volume, ULONG expected);
NTSTATUS SignalCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
NTSTATUS ReadCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
// Drops the safe-write event and the registry callback, once.
void DropPageFileGuard();
// The boot disk information of the platform (24 bytes).
NTSTATUS GetBootDiskInformation(BOOTDISK_INFORMATION* information, ULONG size);

// The exception policy: answers the status the guarded code ends with when
// the exception's status is one a file system expects and `always_fatal` is
// false; otherwise stops the system (file-system stop code).
NTSTATUS ExceptionFilter(const NtStatusException& exception, bool always_fatal);
// The same policy, also storing the status in `status_slot` (the result of a
// debug-file write).
NTSTATUS RecordingExceptionFilter(const NtStatusException& exception, NTSTATUS* status_slot);

// Runs `body` (which completes the request itself) under the exception
// policy: an expected status raised inside becomes the request's status and
// the request is completed with it; any other stops the system.
template <typename Body>
NTSTATUS RunRequest(PIRP irp, Body&& body) {
  try {
    return body();
  } catch (const NtStatusException& exception) {
    const NTSTATUS status = ExceptionFilter(exception, false);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_DISK_INCREMENT);
    return status;
  }
}

// ---- Start ---------------------------------------------------------------------------
NTSTATUS RestartCountdown(ULONG seconds);
void DriverUnload(PDRIVER_OBJECT driver);

// ---- Dispatch ----------------------------------------------------------------------
NTSTATUS DispatchRequest(PDEVICE_OBJECT device, PIRP irp);
// The mount of a volume; `boot_volume` tells whether the device was the boot
// volume it meant to mount.
NTSTATUS MountVolume(PIRP irp, PIO_STACK_LOCATION location, bool* boot_volume);

// ---- Mounted volumes -----------------------------------------------------------------
NTSTATUS CreateVolumeControlBlock(VolumeControlBlock* volume, PDEVICE_OBJECT target, PVPB vpb, ULONG sector_shift,
                                  const UCHAR* boot_sector);
void DeleteVolumeControlBlock(VolumeControlBlock* volume);
bool IsStateBlockValid(VolumeControlBlock* volume);
void CreateStateBlock(VolumeControlBlock* volume);
NTSTATUS WriteStateBlock(VolumeControlBlock* volume);
NTSTATUS MarkVolumeDirty(VolumeControlBlock* volume);
NTSTATUS ClearVolumeDirty(VolumeControlBlock* volume);
NTSTATUS CheckLogFileClean(VolumeControlBlock* volume);
NTSTATUS FindVolumeInformation(VolumeControlBlock* volume, const UCHAR* record, const UCHAR** value);
NTSTATUS SetUpBootLogFile(VolumeControlBlock* volume);
// The state block inside StateBlockSector.
inline VolumeStateBlock* StateBlockOf(VolumeControlBlock* volume) {
  return reinterpret_cast<VolumeStateBlock*>(volume->StateBlockSector);
}
// The sum of the block's twelve words with the checksum taken as 0.
ULONG StateBlockChecksum(const VolumeStateBlock& block);

NTSTATUS CreateOnVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, bool* resource_held);
NTSTATUS CleanupOnVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS CloseOnVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, bool* resource_held);
void TearDownVolume(VolumeControlBlock* volume, bool* resource_held);
NTSTATUS QueryDirectory(PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS QueryFileInformation(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
NTSTATUS WriteWithinCluster(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location);
// The file-system control requests on a mounted volume.
NTSTATUS FileSystemControlOnVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location,
                                   bool* resource_held);
// The requests a mounted volume answers from its metadata (`code` is the
// control code); the request's information is set by the handler.
NTSTATUS MountedVolumeRequest(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, ULONG code);
// Queues the verification of a volume; completes the request itself.
NTSTATUS QueueVolumeVerification(VolumeControlBlock* volume, PIRP irp);

}  // namespace trevfs

extern "C" CALVORIX_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
