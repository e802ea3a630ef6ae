// Finding the host file that a Windows name on a folder drive stands for.
// Each component is tried as typed first (the common case and the cheap
// one) and otherwise found by reading the folder and comparing names the
// way Windows does, without case; the stored name is what the host path
// keeps, so listings and GetFinalPath-style answers show the stored case.
// A component no entry is called may be an entry's 8.3 name ("PROGRA~1").
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "FsInternal.h"
#include "win/text.h"

namespace fsys = std::filesystem;

namespace win::fs::detail {

bool FindChild(const fsys::path& folder, const std::u16string& name, fsys::path* child, struct stat* lst) {
  fsys::path exact = folder / ToUtf8(name);
  if (::lstat(exact.c_str(), lst) == 0) {
    *child = exact;
    return true;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* item = ::readdir(dir)) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    if (!EqualNoCase(FromUtf8(item->d_name), name)) continue;
    fsys::path candidate = folder / item->d_name;
    if (::lstat(candidate.c_str(), lst) == 0) {
      *child = candidate;
      found = true;
      break;
    }
  }
  ::closedir(dir);
  if (!found && FindByShortName(folder, name, child)) found = ::lstat(child->c_str(), lst) == 0;
  return found;
}

DWORD Lookup(const WinPath& path, HostEntry* entry, bool* image_drive) {
  *entry = HostEntry{};
  if (image_drive) *image_drive = false;
  if (path.kind != EPathKind::kDrive) return ERROR_INVALID_NAME;
  if (!FindDrive(path.drive, &entry->drive)) return ERROR_PATH_NOT_FOUND;
  if (!entry->drive.is_folder) {
    if (image_drive) *image_drive = true;
    return ERROR_NOT_SUPPORTED;
  }
  fsys::path current = entry->drive.target;
  if (path.parts.empty()) {
    struct stat st;
    if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    entry->host = current;
    entry->exists = true;
    entry->is_directory = true;
    entry->st = st;
    return ERROR_SUCCESS;
  }
  // The whole name as typed, in one host look-up: when it resolves, every
  // component exists in that spelling and every folder on the way is one
  // (or a link to one), which is what the walk below would find. Anything
  // else (a different case, an 8.3 name, something missing) takes the walk.
  {
    fsys::path exact = current;
    for (const auto& part : path.parts) exact /= ToUtf8(part);
    struct stat lst;
    if (::lstat(exact.c_str(), &lst) == 0) {
      entry->host = std::move(exact);
      entry->exists = true;
      entry->st = lst;
      entry->is_link = S_ISLNK(lst.st_mode);
      if (entry->is_link) {
        struct stat followed;
        entry->is_directory = (::stat(entry->host.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode)) ||
                              ReparseTagOf(entry->host) == IO_REPARSE_TAG_MOUNT_POINT;
      } else {
        entry->is_directory = S_ISDIR(lst.st_mode);
      }
      return ERROR_SUCCESS;
    }
  }
  struct stat st;
  if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    bool last = i + 1 == path.parts.size();
    fsys::path child;
    struct stat lst;
    if (!FindChild(current, path.parts[i], &child, &lst)) {
      entry->missing_error = last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
      entry->host = current;
      for (std::size_t j = i; j < path.parts.size(); ++j) entry->host /= ToUtf8(path.parts[j]);
      return ERROR_SUCCESS;
    }
    if (!last) {
      struct stat followed;
      if (::stat(child.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode)) {
        entry->missing_error = ERROR_PATH_NOT_FOUND;
        entry->host = child;
        for (std::size_t j = i + 1; j < path.parts.size(); ++j) entry->host /= ToUtf8(path.parts[j]);
        return ERROR_SUCCESS;
      }
      current = child;
      continue;
    }
    entry->host = child;
    entry->exists = true;
    entry->st = lst;
    entry->is_link = S_ISLNK(lst.st_mode);
    if (entry->is_link) {
      struct stat followed;
      entry->is_directory = (::stat(child.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode)) ||
                            ReparseTagOf(child) == IO_REPARSE_TAG_MOUNT_POINT;
    } else {
      entry->is_directory = S_ISDIR(lst.st_mode);
    }
  }
  return ERROR_SUCCESS;
}

DWORD LookupName(const WCHAR* name, WinPath* path, HostEntry* entry) {
  if (DWORD error = ParseFilePath(name, path)) return error;
  switch (path->kind) {
    case EPathKind::kDrive: break;
    case EPathKind::kUnc: return ERROR_BAD_NETPATH;
    default: return ERROR_INVALID_NAME;
  }
  bool image = false;
  DWORD error = Lookup(*path, entry, &image);
  if (image) return kOnImageDrive;
  if (error) return error;
  // "file.txt\" names a folder that a file cannot be.
  if (path->trailing_separator && entry->exists && !entry->is_directory) return ERROR_INVALID_NAME;
  return ERROR_SUCCESS;
}

}  // namespace win::fs::detail
