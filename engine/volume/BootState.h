// The boot state file "RuDizeState" in the system directory: the list of
// volumes that the boot-time programs work on before Windows starts. Those
// programs read the bytes as laid out below, so the layout is fixed.
//
// Every operation allocates on the heap it is given; a returned block is
// freed by the caller with HeapFree on that heap.
#pragma once

#include <cstddef>

#include "win/core.h"

inline constexpr DWORD kBootStateSignature = 0xFEAD0700;
inline constexpr std::size_t kBootStateHeaderSize = 20;
inline constexpr std::size_t kBootStateEntrySize = 260;
// Units in the VolumeGuid and MountPoint fields, terminator included.
inline constexpr std::size_t kBootStateTextUnits = 64;

// OfflinePassFlags.
inline constexpr DWORD PassDirectories = 0x1;
inline constexpr DWORD PassPagefile = 0x2;
inline constexpr DWORD PassSystemFiles = 0x4;

#pragma pack(push, 1)
struct BootStateHeader {
  DWORD Signature;
  DWORD EntryCount;
  BYTE SystemDriveLetter;
  BYTE Reserved[3];
  DWORD OsBuildNumber;
  DWORD BiosBeyond8GB;
};
struct BootStateEntry {
  WCHAR VolumeGuid[kBootStateTextUnits];
  WCHAR MountPoint[kBootStateTextUnits];
  DWORD PassFlags;
};
#pragma pack(pop)
static_assert(sizeof(BootStateHeader) == kBootStateHeaderSize);
static_assert(sizeof(BootStateEntry) == kBootStateEntrySize);

// The drive manager's finding that the firmware reads the disk beyond 8 GB;
// written into every state file from then on.
void SetBootStateBiosBeyond8GB(bool capable);

// "<system directory>\RuDizeState" into `buffer` (`size` in bytes).
void GetBootStateFilePath(WCHAR* buffer, std::size_t size);

// The whole file (header and entries), or null when it is absent, empty,
// invalid, damaged or unreadable.
BYTE* ReadBootStateFile(HANDLE heap);

// Adds or updates the volume's entry and, for the system volume, arms the
// driver's boot mount. A damaged file is replaced by one with this entry
// alone. Nonzero on success; 0 when the key does not fit its field, the
// file cannot be written or the driver's key cannot be opened for the
// system volume.
DWORD ScheduleVolumeInBootState(HANDLE heap, LPCWSTR volume_guid, LPCWSTR mount_point, DWORD pass_flags);

// Drops the volume's entry and, for the system volume, disarms the driver's
// boot mount. A damaged file is left as it is.
void RemoveVolumeFromBootState(HANDLE heap, LPCWSTR volume_guid, LPCWSTR mount_point);

// 1 when an entry has this key (compared without case), else 0.
DWORD IsVolumeInBootState(HANDLE heap, LPCWSTR volume_guid);

// The number of entries, 0 when there is no valid file.
DWORD GetBootStateEntryCount(HANDLE heap);

// For the host of a boot-time pass, when the pass has ended: empties the
// state file so that the next start runs no pass. On the system volume as
// the support driver mounts it for the pass ("OstrelFS") the driver zeroes
// the file in place after verifying the volume: 1, or 0 after printing the
// failing step's message (41 to 46). On a volume mounted normally the file
// is deleted and the volume flushed; 0 either way. A file whose first
// bytes are zero reads as no file, so a damaged one is cleared all the same.
DWORD ClearBootStateFile(WCHAR system_drive_letter);
