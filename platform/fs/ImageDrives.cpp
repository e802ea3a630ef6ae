// Name calls on image-backed drives. The I/O manager serves such a drive
// through the opener it registered; these open the name there and use the
// handle (attributes, delete-on-close, the folder listing, rename), so the
// Win32 name calls work the same on every drive.
#include <memory>

#include "platform/fs/FsInternal.h"

namespace win::fs::detail {
namespace {

// Each call runs one cycle: Open turns the parsed path and the drive into a request for the
// registered opener, the handle that comes back is resolved to a file object, the work is done
// through that object or by the open or close itself, and the handle is closed before the call
// returns. Nothing is kept between calls. Deleting takes two such cycles, since it reads the
// attributes through a handle of their own first.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens on the drive; the object on success, else the error in *error.
std::shared_ptr<IFileObject> Open(const WinPath& path, const DriveInfo& drive, DWORD access, DWORD disposition,
                                  DWORD flags, bool folder, DWORD* error, HANDLE* handle) {
  Opener opener = OpenerFor(EOpenerKind::kImageDrive);
  if (!opener) {
    *error = ERROR_NOT_READY;
    return nullptr;
  }
  OpenRequest request;
  request.path = path.text;
  request.image = drive.target;
  request.access = access;
  request.share = kShareAll;
  request.disposition = disposition;
  request.flags_and_attributes = flags;
  request.create_directory = folder;
  *handle = opener(request);
  if (*handle == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  // The object and the handle are separate results: a caller closes the handle only when it got an
  // object, so a handle that is no file object has to be closed here or it would leak.
  auto object = LookupHandleAs<IFileObject>(*handle);
  if (!object) {
    CloseHandle(*handle);
    *error = ERROR_INVALID_HANDLE;
  }
  return object;
}

}  // namespace

DWORD ImageAttributes(const WinPath& path, const DriveInfo& drive, WIN32_FILE_ATTRIBUTE_DATA* data) {
  DWORD error = 0;
  HANDLE handle;
  // Backup semantics let the open succeed on a folder too, and the reparse flag makes a link
  // describe itself rather than its target.
  auto file = Open(path, drive, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, false, &error, &handle);
  if (!file) return error;
  BY_HANDLE_FILE_INFORMATION info{};
  error = file->QueryInformation(&info);
  // Closed before the error is tested, so both outcomes release the handle; on failure `data`
  // stays as the caller left it.
  CloseHandle(handle);
  if (error) return error;
  data->dwFileAttributes = info.dwFileAttributes;
  data->ftCreationTime = info.ftCreationTime;
  data->ftLastAccessTime = info.ftLastAccessTime;
  data->ftLastWriteTime = info.ftLastWriteTime;
  data->nFileSizeHigh = info.nFileSizeHigh;
  data->nFileSizeLow = info.nFileSizeLow;
  return ERROR_SUCCESS;
}

DWORD ImageSetAttributes(const WinPath& path, const DriveInfo& drive, DWORD attributes) {
  DWORD error = 0;
  HANDLE handle;
  auto file =
      Open(path, drive, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, false, &error, &handle);
  if (!file) return error;
  // Bits outside the settable set are dropped silently: 0x811 (compressed, directory, read-only)
  // goes on as 0x1.
  error = file->SetAttributes(attributes & kStoredAttributes);
  CloseHandle(handle);
  return error;
}

DWORD ImageDelete(const WinPath& path, const DriveInfo& drive, bool folder) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (DWORD error = ImageAttributes(path, drive, &data)) return error;
  bool is_folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if (folder && !is_folder) return ERROR_DIRECTORY;
  if (!folder && is_folder) return ERROR_ACCESS_DENIED;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  DWORD error = 0;
  HANDLE handle;
  auto file = Open(path, drive, DELETE, OPEN_EXISTING,
                   FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0),
                   false, &error, &handle);
  if (!file) return error;
  // The open asked for delete-on-close, so it is this close that lets the entry go.
  CloseHandle(handle);
  return ERROR_SUCCESS;
}

DWORD ImageCreateFolder(const WinPath& path, const DriveInfo& drive) {
  DWORD error = 0;
  HANDLE handle;
  // CREATE_NEW refuses a name already taken, and the `true` asks for a folder instead of a file.
  auto file = Open(path, drive, FILE_LIST_DIRECTORY, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS, true, &error, &handle);
  if (!file) return error;
  CloseHandle(handle);
  return ERROR_SUCCESS;
}

DWORD ImageRename(const WinPath& from, const WinPath& to, const DriveInfo& drive, bool replace) {
  DWORD error = 0;
  HANDLE handle;
  auto file = Open(from, drive, DELETE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, false,
                   &error, &handle);
  if (!file) return error;
  error = file->Rename(to.text, replace);
  CloseHandle(handle);
  return error;
}

DWORD ImageList(const WinPath& folder, const DriveInfo& drive, std::vector<WIN32_FIND_DATAW>* entries) {
  DWORD error = 0;
  HANDLE handle;
  auto file =
      Open(folder, drive, FILE_LIST_DIRECTORY, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, false, &error, &handle);
  // The name here is the folder being searched, so its absence is reported as a missing path, not
  // a missing file.
  if (!file) return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  error = file->QueryDirectory(entries);
  CloseHandle(handle);
  return error;
}

}  // namespace win::fs::detail
