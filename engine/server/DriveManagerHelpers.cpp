// The drive manager's helpers (see DriveManagerHelpers.h).
#include "engine/server/DriveManagerHelpers.h"

#include <cstddef>
#include <memory>

#include "win/atl.h"
#include "win/errors.h"
#include "win/fileaccess.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/process.h"
#include "win/strings.h"
#include "win/sync.h"

namespace {

// Sorts the machine's volumes into allowed and refused, looks for a free drive letter and runs
// outside programs to their end. EnumerateVolumes hands each volume name to IsVolumeAllowed, which
// tests the file system first and then the drive type and, through OnExternalBus, the bus. Both
// public runners check the length of their line and pass it to RunHiddenLine, which starts the
// process and turns its outcome into an HRESULT. The functions share no mutable state, so they
// need no set order of calls.
constexpr DWORD kVolumeNameLength = 261;
// The drive manager's class: errors name its ProgID as their source.
constexpr CLSID kDriveManagerClass = {0x420EF7C6, 0xE981, 0x41D0, {0x80, 0xBA, 0xCA, 0x0B, 0xF3, 0xC1, 0xA2, 0xDE}};

// Accepts both null and INVALID_HANDLE_VALUE as "no handle", because CreateFileW reports failure
// with the latter while other calls use null.
struct HandleCloser {
  void operator()(void* handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The volume name of a floppy drive letter, empty when the letter is no
// floppy.
std::u16string FloppyVolume(const char16_t* root) {
  WCHAR device[kVolumeNameLength] = {};
  // QueryDosDeviceW wants "A:" without a backslash, while the mount point call below needs the
  // full root "A:\".
  const std::u16string letter(root, 2);
  if (!QueryDosDeviceW(letter.c_str(), device, kVolumeNameLength)) return std::u16string();
  std::u16string lower(device);
  // Lowercased so that the search for "\floppy" matches whatever case the device name has.
  CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  if (lower.find(u"\\floppy") == std::u16string::npos) return std::u16string();
  WCHAR volume[kVolumeNameLength] = {};
  if (!GetVolumeNameForVolumeMountPointW(root, volume, kVolumeNameLength)) return std::u16string();
  return volume;
}

// USB or IEEE 1394, from the storage device property of the opened volume.
bool OnExternalBus(const std::u16string& volume_path) {
  std::u16string device = volume_path;
  // With its final backslash the path would name the root directory; without it, CreateFileW opens
  // the volume itself, which the storage query needs.
  if (!device.empty() && device.back() == u'\\') device.pop_back();
  // Access 0 is enough to query device properties and asks for no right to read or write the data.
  Handle volume(CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (volume.get() == INVALID_HANDLE_VALUE) {
    volume.release();
    return false;
  }
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  DWORD returned = 0;
  // The descriptor has variable length and only its fixed part is fetched, so the returned size
  // must be seen to reach past BusType before that field is read.
  if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor, sizeof descriptor,
                       &returned, nullptr) ||
      returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof descriptor.BusType)
    return false;
  return descriptor.BusType == BusTypeUsb || descriptor.BusType == BusType1394;
}

}  // namespace

bool IsSupportedFileSystem(const std::u16string& root_path) {
  WCHAR name[kVolumeNameLength] = {};
  if (!GetVolumeInformationW(root_path.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, kVolumeNameLength))
    return false;
  const std::u16string file_system(name);
  if (file_system.empty()) return false;
  // Compares just the first three characters, so "FAT32" passes as "FAT"; "exFAT" starts
  // differently and needs its own entry below.
  if (file_system.size() >= 3 && _wcsicmp(file_system.substr(0, 3).c_str(), u"FAT") == 0) return true;
  for (const char16_t* accepted : {u"NTFS", u"exFAT", u"OstrelFS"})
    if (_wcsicmp(file_system.c_str(), accepted) == 0) return true;
  return false;
}

// The path must keep its final backslash, which GetVolumeInformationW and GetDriveTypeW require of
// a volume name. A fixed drive whose bus cannot be read counts as internal and is allowed; a
// removable one is then refused.
bool IsVolumeAllowed(const std::u16string& volume_path, bool allow_external, bool allow_flash) {
  if (!IsSupportedFileSystem(volume_path)) return false;
  switch (GetDriveTypeW(volume_path.c_str())) {
    case DRIVE_FIXED:
      return OnExternalBus(volume_path) ? allow_external : true;
    case DRIVE_REMOVABLE:
      return OnExternalBus(volume_path) && allow_flash;
    default:
      return false;
  }
}

void EnumerateVolumes(bool allow_external, bool allow_flash, VARIANT* supported, VARIANT* not_supported) {
  const std::u16string floppy_a = FloppyVolume(u"A:\\");
  const std::u16string floppy_b = FloppyVolume(u"B:\\");
  WCHAR name[kVolumeNameLength] = {};
  HANDLE find = FindFirstVolumeW(name, kVolumeNameLength);
  // Returns before either VARIANT is touched.
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::u16string> allowed, refused;
  do {
    const std::u16string volume(name);
    // In a do-while loop, continue still evaluates the condition, so the walk moves on to the next
    // volume.
    if ((!floppy_a.empty() && volume == floppy_a) || (!floppy_b.empty() && volume == floppy_b)) continue;
    // The check gets the full name and the lists get the trimmed one, so an entry needs its
    // backslash back before it goes to IsVolumeAllowed.
    std::u16string trimmed = volume;
    if (!trimmed.empty() && trimmed.back() == u'\\') trimmed.pop_back();
    (IsVolumeAllowed(volume, allow_external, allow_flash) ? allowed : refused).push_back(trimmed);
  } while (FindNextVolumeW(find, name, kVolumeNameLength));
  FindVolumeClose(find);
  if (supported) StringListToVariant(allowed, supported);
  if (not_supported) StringListToVariant(refused, not_supported);
}

// The separator goes only between items: "a" and "b" with ";" give "a;b", and an empty list gives
// an empty string.
std::u16string JoinStrings(const std::vector<std::u16string>& list, const std::u16string& separator) {
  std::u16string joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) joined += separator;
    joined += list[i];
  }
  return joined;
}

void ReportDriveManagerError(REFIID interface_id, const std::u16string& text) {
  win::atl::ReportError(kDriveManagerClass, interface_id, text, S_OK);
}

std::u16string FindFreeDriveLetter(int first) {
  const DWORD used = GetLogicalDrives();
  // Bit 0 of the mask is A. With first = 2 and C and D in use (mask 0xC), bits 2 and 3 are skipped
  // and "E:" is returned. A negative start counts as A, and one above 25 finds nothing.
  for (int index = first < 0 ? 0 : first; index <= 25; ++index)
    if (!(used & (DWORD{1} << index))) return std::u16string(1, static_cast<char16_t>(u'A' + index)) + u":";
  return std::u16string();
}

namespace {

// Starts the line hidden, with no handle of the engine inherited, and waits.
HRESULT RunHiddenLine(std::u16string line, DWORD timeout_ms) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  // The line is taken by value because CreateProcessW may write into the buffer it is given.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process))
    return E_FAIL;
  CloseHandle(process.hThread);
  Handle owner(process.hProcess);
  if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    // A program left running would hold the volume it works on.
    TerminateProcess(process.hProcess, ERROR_TIMEOUT);
    // TerminateProcess only requests the end, so this waits up to five seconds for the process to
    // be gone.
    WaitForSingleObject(process.hProcess, 5000);
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.hProcess, &exit_code)) return HRESULT_FROM_WIN32(GetLastError());
  // Exit code 2, for example, becomes 0x80070002.
  return exit_code == 0 ? S_OK : HRESULT_FROM_WIN32(exit_code);
}

}  // namespace

HRESULT RunHiddenProcessAndWait(const std::u16string& command_line, DWORD timeout_ms) {
  // A line cut short would run a different command: refuse it instead.
  if (command_line.size() > kMaxHiddenCommandLine) return E_INVALIDARG;
  return RunHiddenLine(command_line, timeout_ms);
}

HRESULT RunHiddenProgramAndWait(const std::u16string& program, const std::vector<std::u16string>& arguments,
                                DWORD timeout_ms) {
  std::u16string line = win::process::QuoteArgument(program);
  for (const std::u16string& argument : arguments) line += u" " + win::process::QuoteArgument(argument);
  // Measured after quoting, since the added quotes and blanks count towards the limit too.
  if (line.size() > kMaxProgramCommandLine) return E_INVALIDARG;
  return RunHiddenLine(std::move(line), timeout_ms);
}
