// Volume names: "\\?\Volume{GUID}\" for each drive, the volume calls that
// list and translate them, and the WOW64 redirection switches (a no-op:
// every process of the machine is a 64-bit one, so nothing is redirected).
//
// A drive's volume GUID is made from its serial number and letter, so it
// is stable for as long as the drive is attached and needs no storage of
// its own.
#include <cstdio>
#include <cstring>

#include "FsInternal.h"
#include "win/text.h"

namespace win::fs {

std::u16string VolumeNameOf(const DriveInfo& drive) {
  char text[64];
  std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-%04x-11e0-8000-00000000%04x}\\", drive.serial,
                static_cast<unsigned>(drive.letter) * 0x101u, static_cast<unsigned>(drive.letter));
  return FromUtf8(text);
}

bool DriveOfVolumeName(std::u16string_view name, DriveInfo* drive) {
  // "\\?\Volume{…}" with or without the final "\".
  for (const auto& candidate : ListDrives()) {
    std::u16string volume = VolumeNameOf(candidate);
    std::u16string_view bare(volume.data(), volume.size() - 1);
    if (detail::EqualNoCase(name, volume) || detail::EqualNoCase(name, bare)) {
      *drive = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace win::fs

using namespace win::fs;
using namespace win::fs::detail;

namespace {

class CVolumeFind : public win::KObject {
 public:
  const char* TypeName() const override { return "FindVolume"; }
  std::vector<std::u16string> names;
  std::size_t next = 0;
  std::mutex lock;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Volume names do not shrink: a short buffer is an error, not a cut.
BOOL CopyName(const std::u16string& name, LPWSTR buffer, DWORD size) {
  if (!buffer || size < name.size() + 1) return Fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

}  // namespace

extern "C" {

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mount_point, LPWSTR buffer, DWORD size) {
  std::u16string_view view = win::WideView(mount_point);
  if (view.size() != 3 || view[1] != u':' || view[2] != u'\\') return Fail(ERROR_INVALID_NAME);
  char letter = static_cast<char>(UpcaseUnit(view[0]));
  DriveInfo drive;
  if (letter < 'A' || letter > 'Z' || !FindDrive(letter, &drive)) return Fail(ERROR_FILE_NOT_FOUND);
  return CopyName(VolumeNameOf(drive), buffer, size);
}

HANDLE FindFirstVolumeW(LPWSTR buffer, DWORD size) {
  auto find = std::make_shared<CVolumeFind>();
  for (const auto& drive : ListDrives()) find->names.push_back(VolumeNameOf(drive));
  if (find->names.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  if (!CopyName(find->names[0], buffer, size)) return INVALID_HANDLE_VALUE;
  find->next = 1;
  return win::InsertHandle(find);
}

BOOL FindNextVolumeW(HANDLE find, LPWSTR buffer, DWORD size) {
  auto object = win::LookupHandleAs<CVolumeFind>(find);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> guard(object->lock);
  if (object->next >= object->names.size()) return Fail(ERROR_NO_MORE_FILES);
  if (!CopyName(object->names[object->next], buffer, size)) return FALSE;
  ++object->next;
  return TRUE;
}

BOOL FindVolumeClose(HANDLE find) {
  if (!win::LookupHandleAs<CVolumeFind>(find)) return Fail(ERROR_INVALID_HANDLE);
  return win::RemoveHandle(find) ? TRUE : FALSE;
}

// Folder drives hold no mounted folders.
HANDLE FindFirstVolumeMountPointW(LPCWSTR root, LPWSTR, DWORD) {
  DriveInfo drive;
  if (!root || !DriveOfVolumeName(win::WideView(root), &drive)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_NO_MORE_FILES);
  return INVALID_HANDLE_VALUE;
}

BOOL FindNextVolumeMountPointW(HANDLE, LPWSTR, DWORD) { return Fail(ERROR_NO_MORE_FILES); }

BOOL FindVolumeMountPointClose(HANDLE) { return Fail(ERROR_INVALID_HANDLE); }

BOOL GetVolumePathNameW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  WinPath path;
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD error = ParsePath(win::WideView(name), &path, true)) return Fail(error);
  std::u16string root;
  if (path.kind == EPathKind::kDrive) {
    root = std::u16string(1, static_cast<char16_t>(path.drive)) + u":\\";
  } else if (path.kind == EPathKind::kVolumeGuid) {
    DriveInfo drive;
    std::u16string text = path.text;
    std::size_t close = text.find(u'}');
    if (close == std::u16string::npos || !DriveOfVolumeName(text.substr(0, close + 1), &drive))
      return Fail(ERROR_FILE_NOT_FOUND);
    root = VolumeNameOf(drive);
  } else {
    return Fail(ERROR_INVALID_NAME);
  }
  if (!buffer || size < root.size() + 1) return Fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(buffer, root.c_str(), (root.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volume, LPWSTR buffer, DWORD size, LPDWORD returned) {
  DriveInfo drive;
  if (!volume || !DriveOfVolumeName(win::WideView(volume), &drive)) return Fail(ERROR_INVALID_NAME);
  std::u16string list = std::u16string(1, static_cast<char16_t>(drive.letter)) + u":\\";
  list += u'\0';
  list += u'\0';
  if (returned) *returned = static_cast<DWORD>(list.size());
  if (!buffer || size < list.size()) return Fail(ERROR_MORE_DATA);
  std::memcpy(buffer, list.data(), list.size() * sizeof(WCHAR));
  return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* old_value) {
  if (old_value) *old_value = nullptr;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID) { return TRUE; }
}
