// Volume information helpers (see VolumeInformation.h).
#include "engine/drives/VolumeInformation.h"

#include <vector>

#include "common/translation/Translatable.h"
#include "engine/base/SystemEdition.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/strings.h"
#include "win/sysinfo.h"

namespace {

// Counted in WCHARs with the terminator; FindMountedFolder holds joined paths to the same bound,
// so it passes on at most 260 characters.
constexpr DWORD kNameBuffer = 261;

// Owns a handle from CreateFileW.
class CDeviceHandle {
 public:
  explicit CDeviceHandle(HANDLE handle) : m_handle(handle) {}
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so that is the one value
  // that must not be closed.
  ~CDeviceHandle() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  // A copy would be a second owner and close the same handle twice.
  CDeviceHandle(const CDeviceHandle&) = delete;
  CDeviceHandle& operator=(const CDeviceHandle&) = delete;
  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle;
};

// The sizes are compared first, so _wcsicmp runs only on texts of equal, non-zero length; two
// empty strings count as equal.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && (a.empty() || _wcsicmp(a.c_str(), b.c_str()) == 0);
}

// The path needs its trailing backslash for this call. A failure gives an empty name, which
// matches no real volume, so the searches below simply move on.
std::u16string VolumeNameOf(const std::u16string& path) {
  WCHAR name[kNameBuffer] = {};
  if (!GetVolumeNameForVolumeMountPointW(path.c_str(), name, kNameBuffer)) return {};
  return name;
}

// The folders mounted on one drive: the first whose volume is the target.
bool FindMountedFolder(const std::u16string& drive_root, const std::u16string& target, std::u16string& result) {
  WCHAR folder[kNameBuffer] = {};
  HANDLE find = FindFirstVolumeMountPointW(drive_root.c_str(), folder, kNameBuffer);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    // The folder comes back relative to the drive root: "C:\" and "Data\" join to "C:\Data\".
    std::u16string path = drive_root + folder;
    // In a do-while, continue jumps to the condition, so the next folder is still fetched.
    if (path.size() >= kNameBuffer) continue;
    if (EqualNoCase(VolumeNameOf(path), target)) {
      result = path;
      found = true;
      break;
    }
  } while (FindNextVolumeMountPointW(find, folder, kNameBuffer));
  // A match leaves the loop by break, not by return, so that the search handle is closed here in
  // either case.
  FindVolumeMountPointClose(find);
  return found;
}

// The figures go to locals first: on failure the caller's variables keep their old values, and a
// null out is skipped.
DWORD PlainFreeSpace(const std::u16string& root, DWORD* sectors, DWORD* bytes, DWORD* free, DWORD* total) {
  DWORD s = 0, b = 0, f = 0, t = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &s, &b, &f, &t)) return GetLastError();
  if (sectors) *sectors = s;
  if (bytes) *bytes = b;
  if (free) *free = f;
  if (total) *total = t;
  return ERROR_SUCCESS;
}

std::u16string WithoutTrailingBackslash(std::u16string text) {
  if (!text.empty() && text.back() == u'\\') text.pop_back();
  return text;
}

}  // namespace

void FindMountPoint(const std::u16string& volume_root, std::u16string& mount_point) {
  mount_point.clear();
  // One WCHAR more than the call is told about, so the list ends in a zero. 26 roots of four
  // characters each, terminators included, need 105 with the final one.
  WCHAR drives[512] = {};
  if (GetLogicalDriveStringsW(511, drives) == 0) return;
  // Each root is followed by its own terminator, so "C:\" advances the pointer by 3 + 1; an empty
  // string ends the list. A folder found by FindMountedFolder ends the loop through the test of
  // mount_point.
  for (const WCHAR* root = drives; *root && mount_point.empty(); root += lstrlenW(root) + 1) {
    const std::u16string drive_root(root);
    // Decided from the letter alone, before any volume query goes to the drive.
    if (IsFloppyDrive(drive_root[0])) continue;
    if (EqualNoCase(VolumeNameOf(drive_root), volume_root)) {
      mount_point = drive_root;
      break;
    }
    // A drive's folders are searched before the next drive's root, so a mounted folder on C: wins
    // over a root D: of the same volume.
    FindMountedFolder(drive_root, volume_root, mount_point);
  }
}

DWORD GetPartitionLength(HANDLE device, LONGLONG* length) {
  *length = 0;
  GET_LENGTH_INFORMATION info{};
  DWORD returned = 0;
  if (!DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr))
    return GetLastError();
  // A call that succeeds but returns no bytes also leaves the length at 0, so callers cannot take
  // success as proof of a length.
  if (returned == 0) return ERROR_SUCCESS;
  *length = info.Length.QuadPart;
  return ERROR_SUCCESS;
}

DWORD IsDiskQuotaActive(const std::u16string& root, bool* active) {
  *active = false;
  // The machine has no disk quota control registered unless a test adds
  // one: the creation's failure is answered and the caller falls back to
  // the plain figures.
  static constexpr CLSID kDiskQuotaControl = {
      0x7988B571, 0xEC89, 0x11CF, {0x9C, 0x00, 0x00, 0xAA, 0x00, 0xA1, 0x4F, 0x56}};
  IUnknown* control = nullptr;
  HRESULT hr = CoCreateInstance(kDiskQuotaControl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&control));
  // Only the low word is kept: an unregistered class, 0x80040154, becomes 0x154. That is not
  // ERROR_SUCCESS, which is all GetVolumeFreeSpace tests.
  if (FAILED(hr)) return static_cast<DWORD>(hr) & 0xFFFF;
  (void)root;
  control->Release();
  return ERROR_SUCCESS;
}

DWORD GetVolumeFreeSpace(const std::u16string& root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                         DWORD* free_clusters, DWORD* total_clusters) {
  bool quotas = false;
  // The tests run left to right, so Windows 2000 never reaches the quota check. A failed check is
  // not passed on to the caller; it only selects the plain figures.
  if (IsWindows2000() || IsDiskQuotaActive(root, &quotas) != ERROR_SUCCESS || !quotas)
    return PlainFreeSpace(root, sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters);
  DWORD sectors = 0, bytes = 0, unused_free = 0, unused_total = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &unused_free, &unused_total)) return GetLastError();
  ULARGE_INTEGER caller{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &caller, &total, &free)) return GetLastError();
  const std::u16string device = root.size() >= 48 ? root.substr(0, 48) : u"\\\\.\\" + root.substr(0, 1) + u":";
  CDeviceHandle handle(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  if (!handle.valid())
    return PlainFreeSpace(root, sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters);
  LONGLONG length = 0;
  GetPartitionLength(handle.get(), &length);
  const ULONGLONG cluster = static_cast<ULONGLONG>(sectors) * bytes;
  if (cluster == 0) return ERROR_INVALID_DATA;
  if (sectors_per_cluster) *sectors_per_cluster = sectors;
  if (bytes_per_sector) *bytes_per_sector = bytes;
  if (free_clusters) *free_clusters = static_cast<DWORD>(free.QuadPart / cluster);
  if (total_clusters) *total_clusters = static_cast<DWORD>(static_cast<ULONGLONG>(length) / cluster);
  return ERROR_SUCCESS;
}

bool IsUsbOr1394Volume(const std::u16string& root) {
  if (root.empty()) return false;
  // With the trailing backslash a volume GUID path names the root folder; without it, the volume
  // device that answers the storage query.
  const std::u16string device = WithoutTrailingBackslash(root);
  // Access 0 is enough to query device properties and needs no right to read the volume's data.
  CDeviceHandle handle(
      CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle.valid()) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // Room for the fixed part of the descriptor, where BusType lies at offset 28. The zeros make a
  // field that was not filled in read as an unknown bus, hence false.
  BYTE descriptor_bytes[40] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(handle.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor_bytes,
                       sizeof descriptor_bytes, &returned, nullptr))
    return false;
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(descriptor_bytes);
  return descriptor->BusType == BusTypeUsb || descriptor->BusType == BusType1394;
}

bool IsFixedDrive(const std::u16string& root) { return GetDriveTypeW(root.c_str()) == DRIVE_FIXED; }
bool IsRemovableDrive(const std::u16string& root) { return GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE; }

bool GetOsVersionClass(DWORD* flags) {
  *flags = 0;
  OSVERSIONINFOEXW info{};
  // The size tells GetVersionExW that the extended structure was passed; without it wProductType
  // would not be filled in.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) return false;
  const DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
  const bool workstation = info.wProductType == VER_NT_WORKSTATION;
  if (major == 7 && minor == 0 && workstation)
    *flags = kOsVersion70Workstation;
  else if (major == 6 && minor == 0)
    *flags = kOsVersion60;
  else if (major == 5 && minor == 2)
    *flags = workstation ? kOsVersion52Workstation : kOsVersion52Server;
  else if (major == 5 && minor == 1)
    *flags = kOsVersion51;
  else if (major == 5 && minor == 0)
    *flags = kOsVersion50;
  // True means only that the version was read. One without a class here, such as 6.1, leaves the
  // flags at 0.
  return true;
}

bool IsOsVersion70Workstation() {
  DWORD flags = 0;
  return GetOsVersionClass(&flags) && (flags & kOsVersion70Workstation) != 0;
}

void DriveDisplayName(const std::u16string& label, const std::u16string& key, const std::u16string& mount_point,
                      std::u16string& text) {
  // Only a key of the form "D:\" counts as a letter; a volume GUID path is longer and fails the
  // size test.
  const bool drive_root = key.size() == 3 && key[1] == u':' && key[2] == u'\\';
  // Holds the closing bracket but not the opening one, which each branch adds: "Data" + " (" +
  // "D:)" gives "Data (D:)", and without a label "(" + "D:)" gives "(D:)".
  const std::u16string letter = drive_root ? std::u16string(1, key[0]) + u":)" : std::u16string();
  if (!label.empty()) {
    text = drive_root ? label + u" (" + letter : label;
  } else if (drive_root) {
    text = u"(" + letter;
  } else if (!mount_point.empty()) {
    text = CTranslatable("Nq2Engine").Translate("Volume Mounted at ") + mount_point;
  } else {
    text = CTranslatable("Nq2Engine").Translate("Unmounted Volume");
  }
}
