// The volume a name lies on (GetVolumePathNameW), mount points within
// volumes (none: drives hold no mounted folders), and the WOW64 redirection
// switches (a no-op: every process of the machine is a 64-bit one, so
// nothing is redirected). Volume GUID names and their list are the I/O
// manager's (win/io.h).
#include <cstring>

#include "platform/fs/FsInternal.h"
#include "win/text.h"

using namespace win::fs;
using namespace win::fs::detail;

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" {

// No drive holds mounted folders.
HANDLE FindFirstVolumeMountPointW(LPCWSTR root, LPWSTR, DWORD) {
  if (!root || win::WideView(root).substr(0, 11) != u"\\\\?\\Volume{") {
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
    std::size_t close = path.text.find(u'}');
    if (close == std::u16string::npos) return Fail(ERROR_INVALID_NAME);
    root = path.text.substr(0, close + 1) + u"\\";
  } else {
    return Fail(ERROR_INVALID_NAME);
  }
  if (!buffer || size < root.size() + 1) return Fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(buffer, root.c_str(), (root.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* old_value) {
  if (old_value) *old_value = nullptr;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID) { return TRUE; }
}
