// What the drive object and the drive manager learn about a volume from the
// system: where a volume GUID path is mounted, whether a letter is a
// floppy, the volume's clusters without per-user quota distortion, whether
// it sits on an external bus, which Windows runs, and the volume's name in
// messages. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/drives/DriveKinds.h"
#include "win/types.h"

// The drive root or mounted folder at which the volume (a GUID path with
// its trailing backslash) is mounted; empty when none. Drive roots are
// tried before the folders mounted on each drive.
void FindMountPoint(const std::u16string& volume_root, std::u16string& mount_point);
// Each out may be null; all four are cut to 32 bits. A Win32 error code.
DWORD GetVolumeFreeSpace(const std::u16string& root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                         DWORD* free_clusters, DWORD* total_clusters);
// IOCTL_DISK_GET_LENGTH_INFO; the length is 0 whenever the call fails.
DWORD GetPartitionLength(HANDLE device, LONGLONG* length);
DWORD IsDiskQuotaActive(const std::u16string& root, bool* active);
bool IsUsbOr1394Volume(const std::u16string& root);
bool IsFixedDrive(const std::u16string& root);
bool IsRemovableDrive(const std::u16string& root);

// Version class flags.
inline constexpr DWORD kOsVersion70Workstation = 64;
inline constexpr DWORD kOsVersion60 = 1;
inline constexpr DWORD kOsVersion52Workstation = 8;
inline constexpr DWORD kOsVersion52Server = 2;
inline constexpr DWORD kOsVersion51 = 4;
inline constexpr DWORD kOsVersion50 = 16;
bool GetOsVersionClass(DWORD* flags);
bool IsOsVersion70Workstation();

// The volume's name in messages: "label (D:)", "label", "(D:)",
// "Volume Mounted at <folder>" or "Unmounted Volume". `key` is the
// drive's KvVolumeName.
void DriveDisplayName(const std::u16string& label, const std::u16string& key, const std::u16string& mount_point,
                      std::u16string& text);
