// DOS attributes and times of host files. The attributes a Windows volume
// stores (read-only, hidden, system, archive, temporary, offline, not
// indexed) live in the extended attribute "user.calvorix.attrib" of each
// host file as a little-endian 32-bit value; folder and reparse point come
// from the host itself (a host symbolic link is a symbolic-link reparse
// point). A file without the extended attribute (made outside the
// platform) reads as a plain file with the archive bit, a folder as a plain
// folder. A creation time set by SetFileTime is kept the same way
// ("user.calvorix.created"); otherwise the host's birth time answers.
// Values are read through an open of the file, or relative to the open
// folder a listing reads, where the caller has one, so that the host need
// not walk the whole path again; by path otherwise.
//
// Where the host file system keeps no user extended attributes (tmpfs of
// older kernels, some network file systems) the same values go to a side
// store, <prefix>/attributes/<device>-<inode>.<name>, which follows a file
// through renames; the platform's own deletes remove a file's entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/fs/FsInternal.h"
#include "win/prefix.h"

namespace win::fs::detail {
namespace {

constexpr char kAttributeName[] = "user.calvorix.attrib";
constexpr char kCreationName[] = "user.calvorix.created";  // FILETIME, little-endian

std::atomic<bool> g_force_side_store{false};

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

std::filesystem::path SideFile(const struct stat& st, const char* name) {
  char file[96];
  std::snprintf(file, sizeof file, "%llx-%llx.%s", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), name + 13);  // without "user.calvorix."
  return PrefixPath("attributes") / file;
}

// Where a file's stored values are read besides its host path (which is
// always given: the way in to the side store, and the fallback): an open of
// the file itself, or its entry in an open folder.
struct ValueSource {
  int open_fd = -1;
  EntryAt entry;
};

// The file's host path: `host`, or where that is not given, the listed
// entry's, made in `made`.
const std::filesystem::path& HostPathOf(const std::filesystem::path& host, const ValueSource& from,
                                        std::filesystem::path* made) {
  if (!host.empty() || !from.entry.folder_host) return host;
  *made = *from.entry.folder_host / from.entry.name;
  return *made;
}

// Whether the listed entry may hold the value `name`: its names are listed
// at the first read, and a value not among them is not read. A listing that
// fails (or overflows) tells nothing: every value is read.
bool MayHold(const EntryAt& entry, const char* name) {
  StoredValueHints& hints = *entry.hints;
  if (!hints.known) {
    hints.known = true;
    char names[1024];
    const ssize_t got = win::host::ListXattrAt(entry.folder, entry.name, names, sizeof names);
    if (got >= 0) {
      const std::string_view listed(names, static_cast<std::size_t>(got));
      auto holds = [&](const char* value) {
        return listed.find(std::string_view(value, std::strlen(value) + 1)) != std::string_view::npos;
      };
      hints.attributes = holds(kAttributeName);
      hints.creation = holds(kCreationName);
    }
  }
  if (std::strcmp(name, kAttributeName) == 0) return hints.attributes;
  if (std::strcmp(name, kCreationName) == 0) return hints.creation;
  return true;
}

// One value from the host: through the open file, else relative to the
// open folder, else by the whole path. An open made only for its path
// (O_PATH) reads no values, and a host without getxattrat reads none
// relative to a folder: the path does.
ssize_t ReadHostValue(const std::filesystem::path& host, const char* name, unsigned char* raw, std::size_t size,
                      const ValueSource& from) {
  if (from.open_fd >= 0) {
    const ssize_t got = ::fgetxattr(from.open_fd, name, raw, size);
    if (got >= 0 || errno != EBADF) return got;
  } else if (from.entry.folder >= 0) {
    if (from.entry.hints && !MayHold(from.entry, name)) {
      errno = ENODATA;
      return -1;
    }
    const ssize_t got = win::host::GetXattrAt(from.entry.folder, from.entry.name, name, raw, size);
    if (got >= 0 || errno != ENOSYS) return got;
  }
  std::filesystem::path made;
  return ::getxattr(HostPathOf(host, from, &made).c_str(), name, raw, size);
}

// The identity the side store files a value under: that of the open file or
// the listed entry where there is one, so that a file renamed or replaced
// since does not answer for it.
bool SideStoreIdentity(const std::filesystem::path& host, const ValueSource& from, struct stat* st) {
  if (from.open_fd >= 0) return ::fstat(from.open_fd, st) == 0;
  if (from.entry.folder >= 0) return ::fstatat(from.entry.folder, from.entry.name, st, 0) == 0;
  std::filesystem::path made;
  return ::stat(HostPathOf(host, from, &made).c_str(), st) == 0;
}

// Reads `size` bytes of a named value; false when there is none.
bool ReadValue(const std::filesystem::path& host, const char* name, unsigned char* raw, std::size_t size,
               const ValueSource& from = {}) {
  if (!g_force_side_store) {
    const ssize_t got = ReadHostValue(host, name, raw, size, from);
    if (got >= 0 || !Unsupported(errno)) return got == static_cast<ssize_t>(size);
  }
  struct stat st;
  if (!SideStoreIdentity(host, from, &st)) return false;
  int fd = ::open(SideFile(st, name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = ::read(fd, raw, size);
  ::close(fd);
  return got == static_cast<ssize_t>(size);
}

DWORD WriteValue(const std::filesystem::path& host, const char* name, const unsigned char* raw, std::size_t size) {
  if (!g_force_side_store) {
    if (::setxattr(host.c_str(), name, raw, size, 0) == 0) return ERROR_SUCCESS;
    if (!Unsupported(errno)) return ErrorFromErrno(errno);
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
  std::error_code ec;
  std::filesystem::create_directories(PrefixPath("attributes"), ec);
  std::filesystem::path file = SideFile(st, name);
  std::filesystem::path temp = file;
  temp += ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFromErrno(errno);
  bool ok = ::write(fd, raw, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

}  // namespace

void ForceSideStore(bool force) { g_force_side_store = force; }

bool FolderKeepsValues(int folder) {
  if (g_force_side_store) return false;
  return ::fgetxattr(folder, kAttributeName, nullptr, 0) >= 0 || !Unsupported(errno);
}

void ForgetStoredValues(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return;
  ::unlink(SideFile(st, kAttributeName).c_str());
  ::unlink(SideFile(st, kCreationName).c_str());
}

namespace {

DWORD StoredAttributesOf(const std::filesystem::path& given, const struct stat& lst, const ValueSource& from) {
  if (S_ISLNK(lst.st_mode)) {
    std::filesystem::path made;
    const std::filesystem::path& host = HostPathOf(given, from, &made);
    struct stat target;
    DWORD attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    // A junction is a folder even when what it names is gone.
    if ((::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) ||
        ReparseTagOf(host) == IO_REPARSE_TAG_MOUNT_POINT)
      attributes |= FILE_ATTRIBUTE_DIRECTORY;
    return attributes;
  }
  bool folder = S_ISDIR(lst.st_mode);
  DWORD stored = folder ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  unsigned char raw[4];
  if (ReadValue(given, kAttributeName, raw, sizeof raw, from))
    stored = (raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<DWORD>(raw[3]) << 24)) & kKeptAttributes;
  DWORD attributes = stored | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

DWORD AttributesOf(const std::filesystem::path& host, const struct stat& lst, int open_fd) {
  return StoredAttributesOf(host, lst, {open_fd, {}});
}

DWORD AttributesOf(const struct stat& lst, const EntryAt& entry) { return StoredAttributesOf({}, lst, {-1, entry}); }

DWORD WriteAttributes(const std::filesystem::path& host, DWORD attributes) {
  struct stat lst;
  if (::lstat(host.c_str(), &lst) != 0) return ErrorFromErrno(errno);
  // A symbolic link has no attributes of its own to keep here.
  if (S_ISLNK(lst.st_mode)) return ERROR_SUCCESS;
  DWORD value = attributes & kKeptAttributes;
  unsigned char raw[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return WriteValue(host, kAttributeName, raw, sizeof raw);
}

FILETIME ToFileTime(const struct timespec& ts) {
  const ULONGLONG value = win::host::FileTimeFromTimespec(ts);
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

struct timespec FromFileTime(const FILETIME& ft) {
  return win::host::TimespecFromFileTime((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

namespace {

bool StoredCreationTime(const std::filesystem::path& host, const struct stat& st, FILETIME* ft,
                        const ValueSource& from = {}) {
  // A creation time set through SetFileTime wins over the host's own.
  unsigned char raw[8];
  if (S_ISLNK(st.st_mode) || !ReadValue(host, kCreationName, raw, sizeof raw, from)) return false;
  ft->dwLowDateTime = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<DWORD>(raw[3]) << 24);
  ft->dwHighDateTime = raw[4] | (raw[5] << 8) | (raw[6] << 16) | (static_cast<DWORD>(raw[7]) << 24);
  return true;
}

struct timespec BirthOf(const struct statx& sx) {
  if (!(sx.stx_mask & STATX_BTIME)) return {0, -1};
  return {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
}

struct timespec TimeOf(const struct statx_timestamp& t) {
  return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

// A statx of `name` relative to `folder` (flags as for fstatat) as a
// struct stat, with the birth time; the plain stat where statx is missing.
bool StatAt(int folder, const char* name, int flags, struct stat* st, struct timespec* birth) {
  struct statx sx;
  if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    if (errno != ENOSYS) return false;
    *birth = {0, -1};
    return ::fstatat(folder, name, st, flags) == 0;
  }
  *st = {};
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st->st_atim = TimeOf(sx.stx_atime);
  st->st_mtim = TimeOf(sx.stx_mtime);
  st->st_ctim = TimeOf(sx.stx_ctime);
  *birth = BirthOf(sx);
  return true;
}

}  // namespace

FILETIME CreationTimeOf(const std::filesystem::path& host, const struct stat& st) {
  FILETIME ft;
  if (StoredCreationTime(host, st, &ft)) return ft;
  struct statx sx;
  if (::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return ToFileTime(BirthOf(sx));
  return ToFileTime(st.st_ctim);
}

namespace {

FILETIME CreationTimeFrom(const std::filesystem::path& host, const struct stat& st, const struct timespec& birth,
                          const ValueSource& from) {
  FILETIME ft;
  if (StoredCreationTime(host, st, &ft, from)) return ft;
  return ToFileTime(birth.tv_nsec >= 0 ? birth : st.st_ctim);
}

}  // namespace

FILETIME CreationTimeOf(const std::filesystem::path& host, const struct stat& st, const struct timespec& birth,
                        int open_fd) {
  return CreationTimeFrom(host, st, birth, {open_fd, {}});
}

FILETIME CreationTimeOf(const struct stat& st, const struct timespec& birth, const EntryAt& entry) {
  return CreationTimeFrom({}, st, birth, {-1, entry});
}

bool StatEntryAt(int folder, const char* name, struct stat* lst, struct timespec* birth) {
  return StatAt(folder, name, AT_SYMLINK_NOFOLLOW, lst, birth);
}

bool StatOpenFile(int fd, struct stat* st, struct timespec* birth) { return StatAt(fd, "", AT_EMPTY_PATH, st, birth); }

DWORD WriteCreationTime(const std::filesystem::path& host, const FILETIME& time) {
  const DWORD lo = time.dwLowDateTime, hi = time.dwHighDateTime;
  unsigned char raw[8] = {static_cast<unsigned char>(lo),       static_cast<unsigned char>(lo >> 8),
                          static_cast<unsigned char>(lo >> 16), static_cast<unsigned char>(lo >> 24),
                          static_cast<unsigned char>(hi),       static_cast<unsigned char>(hi >> 8),
                          static_cast<unsigned char>(hi >> 16), static_cast<unsigned char>(hi >> 24)};
  return WriteValue(host, kCreationName, raw, sizeof raw);
}

}  // namespace win::fs::detail
