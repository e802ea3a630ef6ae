// ReplaceFileW: new content in the place of a file, keeping what the file
// is to its owner (see win/fs.h).
//
// A folder drive keeps a file's security the way the host does: its owner,
// group, mode and POSIX access list. A program that writes a replacement
// for a file of another account (an administrator's run cleaning a user's
// profile) would otherwise leave a file of its own in the user's place,
// which the user's programs can no longer write. So the replacement takes
// the replaced file's security through its descriptor before the rename:
// the name never shows the file with other security. On an image drive the
// file system keeps security of its own, and the rename is all there is.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fs/FsInternal.h"

using namespace win::fs::detail;

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

class CHostDescriptor {
 public:
  explicit CHostDescriptor(int fd) : fd_(fd) {}
  ~CHostDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  CHostDescriptor(const CHostDescriptor&) = delete;
  CHostDescriptor& operator=(const CHostDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

namespace win::fs::detail {

namespace {

constexpr char kAccessList[] = "system.posix_acl_access";

// The replaced file's access list; empty when it has none or the host file
// system keeps none. False when it could not be read.
bool ReadAccessList(const std::filesystem::path& file, std::vector<char>* list) {
  list->clear();
  for (;;) {
    ssize_t size = ::lgetxattr(file.c_str(), kAccessList, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;
    list->resize(static_cast<std::size_t>(size));
    size = ::lgetxattr(file.c_str(), kAccessList, list->data(), list->size());
    if (size >= 0) {
      list->resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew in between
  }
}

}  // namespace

// Owner and group first: a change of owner clears set-id bits.
DWORD CarrySecurity(const std::filesystem::path& replaced, const struct stat& was, int fd) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return ErrorFromErrno(errno);
  // Only a file of this one name: never another's file linked in here.
  if (!S_ISREG(now.st_mode) || now.st_nlink != 1) return ERROR_ACCESS_DENIED;
  if ((now.st_uid != was.st_uid || now.st_gid != was.st_gid) && ::fchown(fd, was.st_uid, was.st_gid) != 0)
    return ERROR_ACCESS_DENIED;
  if (::fchmod(fd, was.st_mode & 07777) != 0) return ERROR_ACCESS_DENIED;
  std::vector<char> list;
  if (!ReadAccessList(replaced, &list)) return ERROR_ACCESS_DENIED;
  if (!list.empty()) {
    if (::fsetxattr(fd, kAccessList, list.data(), list.size(), 0) != 0) return ERROR_ACCESS_DENIED;
  } else if (::fremovexattr(fd, kAccessList) != 0 && errno != ENODATA && errno != ENOTSUP) {
    // One the folder's default list gave the new file goes.
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

}  // namespace win::fs::detail

extern "C" {

BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID, LPVOID) {
  if (!replaced || !replacement || backup) return Fail(ERROR_INVALID_PARAMETER);
  WinPath replaced_path, replacement_path;
  HostEntry old_file, new_file;
  const DWORD old_error = LookupName(replaced, &replaced_path, &old_file);
  const DWORD new_error = LookupName(replacement, &replacement_path, &new_file);
  const DWORD move_flags = MOVEFILE_REPLACE_EXISTING | (flags & REPLACEFILE_WRITE_THROUGH ? MOVEFILE_WRITE_THROUGH : 0);
  if (old_error == kOnImageDrive || new_error == kOnImageDrive) {
    if (GetFileAttributesW(replaced) == INVALID_FILE_ATTRIBUTES) return FALSE;
    return MoveFileExW(replacement, replaced, move_flags) ? TRUE : Fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  }
  if (old_error) return Fail(old_error);
  if (!old_file.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (new_error) return Fail(new_error);
  if (!new_file.exists) return Fail(new_file.missing_error);
  if (!S_ISREG(old_file.st.st_mode) || !S_ISREG(new_file.st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  {
    CHostDescriptor fd(win::host::RetryAfterSignal(
        [&] { return ::open(new_file.host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }));
    if (fd.Get() < 0) return Fail(ErrorFromErrno(errno));
    const DWORD error = CarrySecurity(old_file.host, old_file.st, fd.Get());
    if (error && !(flags & REPLACEFILE_IGNORE_ACL_ERRORS)) return Fail(error);
  }
  return MoveFileExW(replacement, replaced, move_flags) ? TRUE : Fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
}

}  // extern "C"
