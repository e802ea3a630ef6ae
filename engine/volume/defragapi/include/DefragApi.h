// The exported Defrag functions: every low-level operation of the engine on
// volumes, files and the support driver behind plain C functions that answer
// a Win32 error code (0 for success). The engine exports them by name; the
// installer library carries its own copy.
//
// Calling order: DefragQueryDriverVersion (keeps the control-device handle)
// -> DefragOpenVolumeEx or DefragOpenVolume with the check value derived from
// the load stamp (trevfs::CheckValueFromLoadStamp) -> DefragQueryNtfsInfo to
// fill a VolumeInfoRecord -> bitmap, extent and metadata queries -> moves ->
// close the file handles, the volume handle and the control-device handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/contract/TrevfsRequests.h"
#include "win/ioctl.h"
#include "win/registry.h"
#include "win/types.h"

// What the caller passes to every function that reads NTFS metadata or moves
// clusters at boot time.
struct VolumeInfoRecord {
  NTFS_VOLUME_DATA_BUFFER Volume;  // exactly as DefragQueryNtfsInfo returns it
  std::uint32_t AccessMode;        // kAccessPlatformNtfs and/or kAccessSupportDriver
  std::uint32_t Reserved;
};
static_assert(sizeof(VolumeInfoRecord) == 104 && offsetof(VolumeInfoRecord, AccessMode) == 96);

// Access modes: the platform's NTFS has the volume (the engine decodes file
// records itself), or the support driver has it (its private requests).
// When both are set the first wins.
inline constexpr std::uint32_t kAccessPlatformNtfs = 0x1;
inline constexpr std::uint32_t kAccessSupportDriver = 0x2;

// OpenVolumeOptions: the word passed by address to DefragOpenVolume[Ex];
// on return it holds the step number where a failed open stopped.
inline constexpr std::uint32_t kOpenPlainRead = 0x1;
inline constexpr std::uint32_t kOpenForMoves = 0x2;
inline constexpr std::uint32_t kOpenDismountWhenDenied = 0x4;
inline constexpr std::uint32_t kOpenKeepMounted = 0x8;

// The step numbers of DefragOpenVolumeEx.
inline constexpr std::uint32_t kStepVersion = 403;
inline constexpr std::uint32_t kStepVersionRefused = 410;
inline constexpr std::uint32_t kStepFirstOpen = 460;
inline constexpr std::uint32_t kStepOpenForMount = 486;
inline constexpr std::uint32_t kStepSecondOpen = 547;
inline constexpr std::uint32_t kStepLockRefused = 644;
inline constexpr std::uint32_t kStepLockedMounted = 655;
inline constexpr std::uint32_t kStepUnlock = 704;
inline constexpr std::uint32_t kStepSecondOpenForMount = 732;
inline constexpr std::uint32_t kStepThirdOpen = 746;
inline constexpr std::uint32_t kStepNotMounted = 771;
inline constexpr std::uint32_t kStepFinalLock = 790;
inline constexpr std::uint32_t kStepMounted = 799;
inline constexpr std::uint32_t kStepNoMode = 805;

// AttributeDefinitionList: count, bytes used, one descriptor per definition,
// then the names (16-bit characters, each with a 16-bit zero).
struct AttributeDefinitionDescriptor {
  std::uint32_t TypeCode;
  std::uint32_t Flags;       // bit 0: always resident
  std::uint16_t NameOffset;  // from the start of the list
  std::uint16_t NameLength;  // bytes
};
static_assert(sizeof(AttributeDefinitionDescriptor) == 12);

extern "C" {

CALVORIX_EXPORT DWORD DefragQueryDllVersion(DWORD* major, DWORD* minor);
CALVORIX_EXPORT DWORD DefragQueryDriverVersion(DWORD* major, DWORD* minor, DWORD* load_stamp, HANDLE* control_device);
CALVORIX_EXPORT DWORD DefragOpenVolume(char drive_letter, DWORD check_value, DWORD* options, HANDLE* volume);
CALVORIX_EXPORT DWORD DefragOpenVolumeEx(LPCWSTR nt_path, DWORD check_value, DWORD* options, HANDLE* volume);
CALVORIX_EXPORT DWORD DefragQueryNtfsInfo(HANDLE volume, NTFS_VOLUME_DATA_BUFFER* data);
CALVORIX_EXPORT DWORD DefragQueryAllocationBitmap(HANDLE volume, ULONGLONG first_cluster, DWORD buffer_size,
                                                  void* buffer, DWORD* bytes_returned);
CALVORIX_EXPORT DWORD DefragOnlineQueryExtentInformation(HANDLE file, ULONGLONG first_vcn, DWORD buffer_size,
                                                         void* buffer, DWORD* bytes_returned);
CALVORIX_EXPORT DWORD DefragOnlineMoveFile(HANDLE volume, HANDLE file, ULONGLONG vcn, ULONGLONG target_lcn,
                                           DWORD cluster_count);
CALVORIX_EXPORT DWORD DefragOpenFile(HANDLE control_device, HANDLE volume, ULONGLONG file_reference, HANDLE* file);
CALVORIX_EXPORT DWORD DefragQueryFileId(HANDLE volume, HANDLE file, ULONGLONG* file_reference);
CALVORIX_EXPORT DWORD DefragZeroFile(HANDLE volume, HANDLE file);
CALVORIX_EXPORT DWORD DefragOfflineMoveFile(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                            const trevfs::AttributeSelector* selector, ULONGLONG first_vcn,
                                            ULONGLONG target_lcn, DWORD cluster_count);
CALVORIX_EXPORT DWORD DefragOfflineComplete(HANDLE volume);
CALVORIX_EXPORT DWORD DefragVerifyVolume(HANDLE volume, trevfs::VerifyRecord* verify);
CALVORIX_EXPORT DWORD DefragWaitVerifyVolume(trevfs::VerifyRecord* verify, DWORD timeout_ms);
CALVORIX_EXPORT DWORD DefragCancelVerifyVolume(HANDLE control_device, HANDLE volume);
CALVORIX_EXPORT DWORD DefragQueryVolumeState(HANDLE control_device, HANDLE volume, DWORD* volume_flags,
                                             DWORD* records_examined, DWORD* records_to_examine);
CALVORIX_EXPORT DWORD DefragDebugMessage(HANDLE control_device, const char* text);
CALVORIX_EXPORT DWORD DefragSpecifyDebugFile(HANDLE file, DWORD reserved1, ULONGLONG reserved0);
CALVORIX_EXPORT DWORD DefragUnloadIntent();
CALVORIX_EXPORT DWORD DefragReboot();
CALVORIX_EXPORT DWORD DefragRuDizeComplete();
CALVORIX_EXPORT DWORD DefragSetBootMountIntent(HKEY service_key, LPCWSTR log_file_name);
CALVORIX_EXPORT DWORD DefragClearBootMountIntent(HKEY service_key);

CALVORIX_EXPORT DWORD DefragQueryMftBitmap(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG first_record,
                                           DWORD buffer_size, void* buffer, DWORD* bytes_returned);
CALVORIX_EXPORT DWORD DefragQueryAttributeDefinitions(HANDLE volume, const VolumeInfoRecord* info, DWORD buffer_size,
                                                      void* buffer);
CALVORIX_EXPORT DWORD DefragQueryNonResidentAttributes(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                                       DWORD buffer_size, void* buffer);
CALVORIX_EXPORT DWORD DefragQueryNonResidentAttributesEx(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG* record,
                                                         DWORD buffer_size, void* buffer);
CALVORIX_EXPORT DWORD DefragQueryExtentInformationEx(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                                     const trevfs::AttributeSelector* selector, ULONGLONG first_vcn,
                                                     DWORD buffer_size, void* buffer, DWORD* bytes_returned,
                                                     trevfs::AttributeInformation* information);
CALVORIX_EXPORT DWORD DefragQueryNameInformation(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                                 DWORD reserved, DWORD buffer_size, void* buffer);
CALVORIX_EXPORT DWORD DefragQueryAttributeName(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                               const trevfs::AttributeSelector* selector, WCHAR* name,
                                               BYTE* name_length);
CALVORIX_EXPORT DWORD DefragQueryAllInformation(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                                const trevfs::AttributeSelector* selector, ULONGLONG first_vcn,
                                                DWORD buffer_size, void* buffer, DWORD* bytes_returned,
                                                trevfs::AttributeInformation* information, DWORD name_buffer_size,
                                                void* name_buffer);

}  // extern "C"
