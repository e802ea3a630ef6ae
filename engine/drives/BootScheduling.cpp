// CDriveManager's boot-time requests: schedule, unschedule and query a
// volume for the boot-time pass (the boot state file, the boot log and the
// driver's start type), and the test whether a volume could be locked now.
// The state file names each volume by its volume GUID path, whichever name
// the drive object was made from, and lists only volumes the pass can work on.
#include <string>

#include "common/access/CallerAccess.h"
#include "engine/drives/BootLog.h"
#include "engine/drives/DriveManager.h"
#include "engine/drives/DriverStartType.h"
#include "engine/drives/VolumeInformation.h"
#include "engine/server/EngineServiceModule.h"
#include "engine/volume/BootState.h"
#include "engine/volume/Volume.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

HRESULT ReadText(IDrive* drive, HRESULT (STDMETHODCALLTYPE IDrive::*getter)(BSTR*), std::u16string& text) {
  win::atl::CComBSTR value;
  HRESULT hr = (drive->*getter)(&value);
  if (SUCCEEDED(hr)) text = value.str();
  return hr;
}

bool StartsWith(const std::u16string& text, const char16_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The request's offline flags as the boot state file stores them.
DWORD PassFlagsOf(ULONG offline_flags) {
  DWORD flags = 0;
  if (offline_flags & Directories) flags |= PassDirectories;
  if (offline_flags & SystemFiles) flags |= PassSystemFiles;
  if (offline_flags & Pagefile) flags |= PassPagefile;
  return flags;
}

// The boot state file's key of a drive: its volume GUID path without the
// final backslash, also for a drive object made from its letter (whose
// VolumeGuid is then "X:"), so that the boot-time host finds the volume and
// a volume has one entry whichever of its names the client used.
HRESULT ReadBootStateKey(IDrive* drive, std::u16string& key) {
  HRESULT hr = ReadText(drive, &IDrive::get_VolumeGuid, key);
  if (FAILED(hr)) return hr;
  if (_wcsnicmp(key.c_str(), u"\\\\?\\Volume{", 11) != 0) {
    std::u16string mount_point;
    if (SUCCEEDED(ReadText(drive, &IDrive::get_MountPoint, mount_point)) && !mount_point.empty()) {
      if (mount_point.back() != u'\\') mount_point += u'\\';
      WCHAR volume[MAX_PATH] = {};
      if (GetVolumeNameForVolumeMountPointW(mount_point.c_str(), volume, MAX_PATH)) key = volume;
    }
  }
  if (!key.empty() && key.back() == u'\\') key.pop_back();
  return S_OK;
}

// Whether the boot-time pass can work on the volume of `key` (its volume
// GUID path): the pass reads and rewrites the volume's allocation, so a
// volume that has none to give (a drive over a host folder) cannot be
// passed. Asked with attribute access only, which no lock refuses.
bool HasAllocationToPass(const std::u16string& key) {
  win::UniqueHandle volume(CreateFileW(key.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  if (!volume.Valid()) return false;
  STARTING_LCN_INPUT_BUFFER from{};
  BYTE answer[64] = {};
  DWORD returned = 0;
  return DeviceIoControl(volume.Get(), FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, answer, sizeof answer, &returned,
                         nullptr) != FALSE ||
         GetLastError() == ERROR_MORE_DATA;
}

char16_t DriveLetterOf(const std::u16string& path) {
  if (path.size() < 2 || path[1] != u':') return u'\0';
  return path[0] >= u'a' && path[0] <= u'z' ? static_cast<char16_t>(path[0] - u'a' + u'A') : path[0];
}

// Only a drive root that holds neither Windows, nor a page file, nor the
// engine's own program may be locked: locking any of those would stop the
// machine or the engine.
bool IsLockableDrive(IDrive* drive) {
  std::u16string mount_point;
  if (FAILED(ReadText(drive, &IDrive::get_MountPoint, mount_point))) return false;
  if (mount_point.empty() || mount_point.size() > 3 || DriveLetterOf(mount_point) == u'\0') return false;
  const char16_t letter = DriveLetterOf(mount_point);
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  if (DriveLetterOf(system) == letter) return false;
  VARIANT_BOOL page_file = VARIANT_FALSE;
  if (FAILED(drive->get_HasPageFile(&page_file)) || page_file) return false;
  WCHAR program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  return DriveLetterOf(program) != letter;
}

HANDLE OpenVolumeForLock(const std::u16string& volume) {
  return CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool VolumeControl(HANDLE volume, DWORD code) {
  DWORD returned = 0;
  return DeviceIoControl(volume, code, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
}

// FAT: a lock taken and given back at once tells whether nothing holds the
// volume open; with force the volume is dismounted first.
HRESULT TryLockFatVolume(const std::u16string& volume, bool force) {
  win::UniqueHandle handle(OpenVolumeForLock(volume));
  if (!handle.Valid()) return E_FAIL;
  if (force) {
    if (!VolumeControl(handle.Get(), FSCTL_DISMOUNT_VOLUME)) return E_FAIL;
    handle.Reset(OpenVolumeForLock(volume));
    if (!handle.Valid()) return E_FAIL;
  }
  if (!VolumeControl(handle.Get(), FSCTL_LOCK_VOLUME)) return E_FAIL;
  VolumeControl(handle.Get(), FSCTL_UNLOCK_VOLUME);
  return S_OK;
}

// NTFS: the driver's open for moves locks the volume (dismounting it with
// force when the lock is refused).
HRESULT TryLockNtfsVolume(const std::u16string& volume, bool force) {
  if (IsOsVersion70Workstation()) return force ? S_OK : E_FAIL;
  DWORD major = 0, minor = 0, load_stamp = 0;
  win::UniqueHandle control;
  if (DefragQueryDriverVersion(&major, &minor, &load_stamp, control.Put()) != ERROR_SUCCESS) return E_FAIL;
  const DWORD options = force ? kOpenForMoves | kOpenDismountWhenDenied : kOpenForMoves;
  win::UniqueHandle opened;
  if (OpenVolumeByName(volume, trevfs::CheckValueFromLoadStamp(load_stamp), options, opened.Put()) != ERROR_SUCCESS)
    return E_FAIL;
  opened.Reset();
  control.Reset();
  WaitForVolume(volume);
  return S_OK;
}

}  // namespace

HRESULT CDriveManager::GetBootTimeDefragStatus(IDrive* drive, VARIANT_BOOL* scheduled) {
  if (!drive || !scheduled) return E_POINTER;
  std::u16string file_system, volume;
  HRESULT hr = ReadText(drive, &IDrive::get_FileSystem, file_system);
  if (FAILED(hr)) return hr;
  if (_wcsicmp(file_system.c_str(), u"exFAT") == 0) {
    *scheduled = VARIANT_FALSE;
    return S_FALSE;
  }
  if (FAILED(hr = ReadBootStateKey(drive, volume))) return hr;
  *scheduled = IsVolumeInBootState(GetProcessHeap(), volume.c_str()) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CDriveManager::ScheduleDriveForBootTimeDefrag(IDrive* drive, ULONG offline_flags) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (!drive) return E_POINTER;
  std::u16string file_system, mount_point, volume;
  HRESULT hr = ReadText(drive, &IDrive::get_FileSystem, file_system);
  if (FAILED(hr)) return hr;
  if (StartsWith(file_system, u"exFAT")) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  if (FAILED(hr = ReadText(drive, &IDrive::get_MountPoint, mount_point))) return hr;
  if (FAILED(hr = ReadBootStateKey(drive, volume))) return hr;
  // A volume the pass cannot work on is not listed: the pass would only
  // fail at the restart.
  if (!HasAllocationToPass(volume)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

  // Removing first puts a rescheduled volume at the end of the list.
  HANDLE heap = GetProcessHeap();
  RemoveVolumeFromBootState(heap, volume.c_str(), mount_point.c_str());
  SetLastError(ERROR_SUCCESS);
  if (!ScheduleVolumeInBootState(heap, volume.c_str(), mount_point.c_str(), PassFlagsOf(offline_flags))) {
    // The client must not believe a pass is coming that the file does not hold.
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  if (StartsWith(file_system, u"NTFS"))
    PrepareBootLog();
  else
    DeleteBootLogFileId();
  TrevFSManager().SetDriverBootStart();
  return S_OK;
}

HRESULT CDriveManager::RemoveDriveFromBootTimeDefrag(IDrive* drive) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (!drive) return E_POINTER;
  std::u16string volume, mount_point;
  HRESULT hr = ReadBootStateKey(drive, volume);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ReadText(drive, &IDrive::get_MountPoint, mount_point))) return hr;
  HANDLE heap = GetProcessHeap();
  RemoveVolumeFromBootState(heap, volume.c_str(), mount_point.c_str());
  if (GetBootStateEntryCount(heap) == 0) TrevFSManager().SetDriverAutoStart();
  return S_OK;
}

HRESULT CDriveManager::CanLockDrive(IDrive* drive, VARIANT_BOOL force_dismount) {
  // Locking, and with force dismounting, disturbs every user of the volume.
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (!drive) return E_POINTER;
  if (!IsLockableDrive(drive)) return HRESULT_FROM_WIN32(ERROR_INVALID_DRIVE);
  std::u16string volume, file_system;
  if (FAILED(ReadText(drive, &IDrive::get_VolumeGuid, volume)) ||
      FAILED(ReadText(drive, &IDrive::get_FileSystem, file_system)))
    return E_FAIL;
  if (!volume.empty() && volume.back() == u'\\') volume.pop_back();
  const bool force = force_dismount != VARIANT_FALSE;
  if (StartsWith(file_system, u"exFAT")) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  if (StartsWith(file_system, u"FAT")) return TryLockFatVolume(volume, force);
  if (StartsWith(file_system, u"NTFS")) return TryLockNtfsVolume(volume, force);
  return E_FAIL;
}
