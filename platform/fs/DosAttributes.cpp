// DOS attributes and times of host files. The attributes a Windows volume
// stores (read-only, hidden, system, archive, temporary, offline, not
// indexed) live in the extended attribute "user.calvorix.attrib" of each
// host file as a little-endian 32-bit value; folder and reparse point come
// from the host itself (a host symbolic link is a symbolic-link reparse
// point). A file without the extended attribute (made outside the
// platform, or on a host file system without them) reads as a plain file
// with the archive bit, a folder as a plain folder. A creation time set by
// SetFileTime is kept the same way ("user.calvorix.created"); otherwise the
// host's birth time answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "FsInternal.h"

namespace win::fs::detail {
namespace {

constexpr char kAttributeName[] = "user.calvorix.attrib";
constexpr char kCreationName[] = "user.calvorix.created";  // FILETIME, little-endian
constexpr ULONGLONG kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970

}  // namespace

DWORD AttributesOf(const std::filesystem::path& host, const struct stat& lst) {
  if (S_ISLNK(lst.st_mode)) {
    struct stat target;
    DWORD attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    return attributes;
  }
  bool folder = S_ISDIR(lst.st_mode);
  DWORD stored = folder ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  unsigned char raw[4];
  ssize_t got = ::getxattr(host.c_str(), kAttributeName, raw, sizeof raw);
  if (got == 4)
    stored = (raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<DWORD>(raw[3]) << 24)) & kKeptAttributes;
  DWORD attributes = stored | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD WriteAttributes(const std::filesystem::path& host, DWORD attributes) {
  struct stat lst;
  if (::lstat(host.c_str(), &lst) != 0) return ErrorFromErrno(errno);
  // A symbolic link has no attributes of its own to keep here.
  if (S_ISLNK(lst.st_mode)) return ERROR_SUCCESS;
  DWORD value = attributes & kKeptAttributes;
  unsigned char raw[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  if (::setxattr(host.c_str(), kAttributeName, raw, sizeof raw, 0) != 0) {
    // Without extended attributes only the default state can be kept.
    DWORD fallback = S_ISDIR(lst.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
    if ((errno == ENOTSUP || errno == EOPNOTSUPP) && value == fallback) return ERROR_SUCCESS;
    return errno == ENOTSUP || errno == EOPNOTSUPP ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

FILETIME ToFileTime(const struct timespec& ts) {
  ULONGLONG value = 0;
  if (ts.tv_sec >= -static_cast<LONGLONG>(kEpochDifference))
    value = (static_cast<ULONGLONG>(ts.tv_sec + static_cast<LONGLONG>(kEpochDifference))) * 10000000ULL +
            static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

struct timespec FromFileTime(const FILETIME& ft) {
  ULONGLONG value = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(value / 10000000ULL) - static_cast<time_t>(kEpochDifference);
  ts.tv_nsec = static_cast<long>((value % 10000000ULL) * 100);
  return ts;
}

FILETIME CreationTimeOf(const std::filesystem::path& host, const struct stat& st) {
  // A creation time set through SetFileTime wins over the host's own.
  unsigned char raw[8];
  if (!S_ISLNK(st.st_mode) && ::getxattr(host.c_str(), kCreationName, raw, sizeof raw) == 8) {
    FILETIME ft;
    ft.dwLowDateTime = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<DWORD>(raw[3]) << 24);
    ft.dwHighDateTime = raw[4] | (raw[5] << 8) | (raw[6] << 16) | (static_cast<DWORD>(raw[7]) << 24);
    return ft;
  }
  struct statx sx;
  if (::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    return ToFileTime(ts);
  }
  return ToFileTime(st.st_ctim);
}

DWORD WriteCreationTime(const std::filesystem::path& host, const FILETIME& time) {
  const DWORD lo = time.dwLowDateTime, hi = time.dwHighDateTime;
  unsigned char raw[8] = {static_cast<unsigned char>(lo),       static_cast<unsigned char>(lo >> 8),
                          static_cast<unsigned char>(lo >> 16), static_cast<unsigned char>(lo >> 24),
                          static_cast<unsigned char>(hi),       static_cast<unsigned char>(hi >> 8),
                          static_cast<unsigned char>(hi >> 16), static_cast<unsigned char>(hi >> 24)};
  if (::setxattr(host.c_str(), kCreationName, raw, sizeof raw, 0) != 0)
    return errno == ENOTSUP || errno == EOPNOTSUPP ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace win::fs::detail
