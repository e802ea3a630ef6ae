// Reparse points on folder drives: directory junctions and symbolic links,
// both kept as host symbolic links (see FsInternal.h for how a junction is
// told apart), read and written as the REPARSE_DATA_BUFFER layouts of the
// reparse-point controls, and CreateSymbolicLinkW.
//
// The layouts: u32 tag, u16 data length (bytes after this 8-byte header),
// u16 reserved, then u16 substitute-name offset and length and u16
// print-name offset and length, in bytes from the path buffer. The path
// buffer starts at byte 16 for a junction and at byte 20 for a symbolic
// link, whose u32 flags (SYMLINK_FLAG_RELATIVE) come first. A junction's
// names end with a NUL each, as Windows writes them; a link's do not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/FsInternal.h"
#include "win/littleendian.h"
#include "win/text.h"

namespace fsys = std::filesystem;

namespace win::fs::detail {
namespace {

constexpr DWORD kHeaderSize = 8;
constexpr DWORD kJunctionPathBuffer = 16;
constexpr DWORD kSymlinkPathBuffer = 20;
constexpr char16_t kNtPrefix[] = u"\\??\\";

using win::Get16;
using win::Get32;
using win::Put16;
using win::Put32;

std::u16string Backslashed(const std::string& host_text) {
  std::u16string text = FromUtf8(host_text);
  for (auto& c : text)
    if (c == u'/') c = u'\\';
  return text;
}

// The host link's target without a junction's final "/".
bool ReadLink(const fsys::path& host, std::string* target, bool* junction) {
  std::error_code ec;
  fsys::path link = fsys::read_symlink(host, ec);
  if (ec) return false;
  *target = link.native();
  *junction = target->size() > 1 && target->back() == '/';
  if (*junction) target->pop_back();
  return true;
}

// What a link's Windows names become on the host: a drive path (given as
// "C:\…" or "\??\C:\…") its host path, a relative one the same text with
// "/". Rooted paths without a drive and other namespaces are refused.
DWORD HostTargetOf(std::u16string target, bool* relative, std::string* host_target) {
  if (target.rfind(kNtPrefix, 0) == 0) target.erase(0, 4);
  const bool drive = target.size() >= 2 && target[1] == u':';
  *relative = !drive;
  if (drive) {
    fsys::path host;
    if (DWORD error = HostPathOf(target, &host)) return error;
    *host_target = host.native();
    return ERROR_SUCCESS;
  }
  if (target.empty() || target[0] == u'\\' || target[0] == u'/') return ERROR_INVALID_PARAMETER;
  *host_target = ToUtf8(target);
  for (auto& c : *host_target)
    if (c == '\\') c = '/';
  return ERROR_SUCCESS;
}

// A name of the request's path buffer, checked against the data's end.
bool NameAt(const BYTE* data, DWORD data_end, DWORD buffer_at, WORD offset, WORD length, std::u16string* name) {
  if (length % 2 != 0 || buffer_at + offset + length > data_end) return false;
  name->assign(length / 2, u'\0');
  std::memcpy(name->data(), data + buffer_at + offset, length);
  return true;
}

// Replaces the empty folder or file at `host` by a link to `target`.
DWORD ReplaceByLink(const fsys::path& host, const std::string& target, bool junction) {
  struct stat lst;
  if (::lstat(host.c_str(), &lst) != 0) return ErrorFromErrno(errno);
  if (S_ISDIR(lst.st_mode)) {
    if (::rmdir(host.c_str()) != 0)
      return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno);
  } else if (S_ISREG(lst.st_mode)) {
    if (junction) return ERROR_DIRECTORY;
    if (lst.st_size != 0) return ERROR_NOT_SUPPORTED;  // the host cannot keep data under a link
    if (::unlink(host.c_str()) != 0) return ErrorFromErrno(errno);
  } else if (S_ISLNK(lst.st_mode)) {
    if (::unlink(host.c_str()) != 0) return ErrorFromErrno(errno);
  }
  if (!S_ISLNK(lst.st_mode)) ForgetStoredValues(lst);
  if (::symlink((junction ? target + "/" : target).c_str(), host.c_str()) != 0) return ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ReparseTagOf(const fsys::path& host) {
  std::string target;
  bool junction = false;
  if (!ReadLink(host, &target, &junction)) return 0;
  return junction ? IO_REPARSE_TAG_MOUNT_POINT : IO_REPARSE_TAG_SYMLINK;
}

DWORD GetReparseData(const fsys::path& host, void* out, DWORD out_size, DWORD* returned) {
  std::string target;
  bool junction = false;
  if (!ReadLink(host, &target, &junction)) return ERROR_NOT_A_REPARSE_POINT;
  std::u16string print, substitute;
  DWORD flags = 0;
  if (!target.empty() && target[0] == '/') {
    print = WindowsPathOf(target);
    if (print.empty()) print = Backslashed(target);  // a host folder outside every drive
    substitute = kNtPrefix + print;
  } else {
    flags = SYMLINK_FLAG_RELATIVE;
    print = substitute = Backslashed(target);
  }
  const DWORD terminator = junction ? 1 : 0;
  const DWORD substitute_bytes = static_cast<DWORD>(substitute.size() * 2);
  const DWORD print_bytes = static_cast<DWORD>(print.size() * 2);
  const DWORD names = substitute_bytes + print_bytes + 4 * terminator;
  const DWORD buffer_at = junction ? kJunctionPathBuffer : kSymlinkPathBuffer;
  const DWORD total = buffer_at + names;
  if (out_size < kHeaderSize) return ERROR_INSUFFICIENT_BUFFER;
  if (out_size < total || total > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return ERROR_MORE_DATA;
  auto* b = static_cast<BYTE*>(out);
  std::memset(b, 0, total);
  Put32(b, junction ? IO_REPARSE_TAG_MOUNT_POINT : IO_REPARSE_TAG_SYMLINK);
  Put16(b + 4, static_cast<WORD>(total - kHeaderSize));
  Put16(b + 8, 0);
  Put16(b + 10, static_cast<WORD>(substitute_bytes));
  Put16(b + 12, static_cast<WORD>(substitute_bytes + 2 * terminator));
  Put16(b + 14, static_cast<WORD>(print_bytes));
  if (!junction) Put32(b + 16, flags);
  std::memcpy(b + buffer_at, substitute.data(), substitute_bytes);
  std::memcpy(b + buffer_at + substitute_bytes + 2 * terminator, print.data(), print_bytes);
  *returned = total;
  return ERROR_SUCCESS;
}

DWORD SetReparseData(CHostFile* file, const void* in, DWORD in_size) {
  if (!(file->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) return ERROR_ACCESS_DENIED;
  if (!in || in_size < kHeaderSize) return ERROR_INVALID_REPARSE_DATA;
  const auto* b = static_cast<const BYTE*>(in);
  const DWORD tag = Get32(b);
  const DWORD data_end = kHeaderSize + Get16(b + 4);
  if (data_end > in_size || data_end > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return ERROR_INVALID_REPARSE_DATA;
  if (tag != IO_REPARSE_TAG_MOUNT_POINT && tag != IO_REPARSE_TAG_SYMLINK) return ERROR_NOT_SUPPORTED;
  const bool junction = tag == IO_REPARSE_TAG_MOUNT_POINT;
  const DWORD buffer_at = junction ? kJunctionPathBuffer : kSymlinkPathBuffer;
  if (data_end < buffer_at) return ERROR_INVALID_REPARSE_DATA;
  std::u16string substitute;
  if (!NameAt(b, data_end, buffer_at, Get16(b + 8), Get16(b + 10), &substitute) || substitute.empty())
    return ERROR_INVALID_REPARSE_DATA;
  // A junction names its folder absolutely, in the NT form.
  if (junction && substitute.rfind(kNtPrefix, 0) != 0) return ERROR_INVALID_REPARSE_DATA;
  const bool marked_relative = !junction && (Get32(b + 16) & SYMLINK_FLAG_RELATIVE);
  bool relative = false;
  std::string target;
  if (DWORD error = HostTargetOf(substitute, &relative, &target)) return error;
  if (relative != marked_relative) return ERROR_INVALID_REPARSE_DATA;
  const DWORD existing = ReparseTagOf(file->host);
  if (existing != 0 && existing != tag) return ERROR_REPARSE_TAG_MISMATCH;
  if (junction && existing == 0 && !file->is_directory) return ERROR_DIRECTORY;
  std::lock_guard<std::mutex> guard(file->lock);
  return ReplaceByLink(file->host, target, junction);
}

DWORD DeleteReparseData(CHostFile* file, const void* in, DWORD in_size) {
  if (!(file->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) return ERROR_ACCESS_DENIED;
  if (!in || in_size < kHeaderSize || Get16(static_cast<const BYTE*>(in) + 4) != 0) return ERROR_INVALID_REPARSE_DATA;
  const DWORD existing = ReparseTagOf(file->host);
  if (existing == 0) return ERROR_NOT_A_REPARSE_POINT;
  if (existing != Get32(static_cast<const BYTE*>(in))) return ERROR_REPARSE_TAG_MISMATCH;
  // What stays is the folder or file the link was made on, empty.
  struct stat target;
  const bool folder =
      existing == IO_REPARSE_TAG_MOUNT_POINT || (::stat(file->host.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
  std::lock_guard<std::mutex> guard(file->lock);
  if (::unlink(file->host.c_str()) != 0) return ErrorFromErrno(errno);
  if (folder) {
    if (::mkdir(file->host.c_str(), 0777) != 0) return ErrorFromErrno(errno);
  } else {
    int fd = ::open(file->host.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return ErrorFromErrno(errno);
    ::close(fd);
  }
  return ERROR_SUCCESS;
}

}  // namespace win::fs::detail

using namespace win::fs::detail;

extern "C" {

BOOLEAN CreateSymbolicLinkW(LPCWSTR link, LPCWSTR target, DWORD) {
  if (!link || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WinPath path;
  HostEntry entry;
  DWORD error = LookupName(link, &path, &entry);
  if (error == kOnImageDrive) error = ERROR_NOT_SUPPORTED;
  if (!error && entry.exists) error = ERROR_ALREADY_EXISTS;
  if (!error && entry.missing_error == ERROR_PATH_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
  bool relative = false;
  std::string host_target;
  if (!error) error = HostTargetOf(std::u16string(win::WideView(target)), &relative, &host_target);
  if (!error && ::symlink(host_target.c_str(), entry.host.c_str()) != 0) error = ErrorFromErrno(errno);
  if (!error) ForgetFolderNames();
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
}
