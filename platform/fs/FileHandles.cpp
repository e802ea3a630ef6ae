// File handles: CreateFileW on folder drives and the calls that work on any
// file handle (ReadFile, WriteFile, the file pointer, sizes, times,
// GetFileInformationByHandle). Handles of other kinds (image-backed volumes,
// devices, pipes, mailslots) come from the opener their module registered
// and implement IFileObject themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs/FsInternal.h"
#include "win/ioctl.h"
#include "win/prefix.h"
#include "win/sync.h"
#include "win/synctally.h"
#include "win/text.h"

namespace win::fs {

DWORD IFileObject::Read(void*, DWORD, DWORD* done, const ULONGLONG*) {
  if (done) *done = 0;
  return ERROR_INVALID_FUNCTION;
}
DWORD IFileObject::Write(const void*, DWORD, DWORD* done, const ULONGLONG*) {
  if (done) *done = 0;
  return ERROR_INVALID_FUNCTION;
}
DWORD IFileObject::Seek(LONGLONG, DWORD, ULONGLONG*) { return ERROR_INVALID_FUNCTION; }
DWORD IFileObject::SetEnd() { return ERROR_INVALID_FUNCTION; }
DWORD IFileObject::Flush() { return ERROR_SUCCESS; }
DWORD IFileObject::QueryInformation(BY_HANDLE_FILE_INFORMATION*) { return ERROR_INVALID_FUNCTION; }
DWORD IFileObject::SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) { return ERROR_INVALID_FUNCTION; }
DWORD IFileObject::DeviceControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) {
  if (returned) *returned = 0;
  return ERROR_INVALID_FUNCTION;
}
DWORD IFileObject::QueryDirectory(std::vector<WIN32_FIND_DATAW>*) { return ERROR_INVALID_FUNCTION; }
DWORD IFileObject::SetAttributes(DWORD) { return ERROR_INVALID_FUNCTION; }
DWORD IFileObject::Rename(const std::u16string&, bool) { return ERROR_INVALID_FUNCTION; }
DWORD IFileObject::SetDisposition(bool) { return ERROR_INVALID_FUNCTION; }

namespace {

std::mutex g_openers_lock;
std::array<Opener, 5>& Openers() {
  static auto* openers = new std::array<Opener, 5>;
  return *openers;
}

}  // namespace

void RegisterOpener(EOpenerKind kind, Opener opener) {
  std::lock_guard<std::mutex> guard(g_openers_lock);
  Openers()[static_cast<std::size_t>(kind)] = std::move(opener);
}

}  // namespace win::fs

namespace win::fs::detail {

Opener OpenerFor(EOpenerKind kind) {
  std::lock_guard<std::mutex> guard(g_openers_lock);
  return Openers()[static_cast<std::size_t>(kind)];
}

CHostFile::~CHostFile() {
  share.Release();
  struct stat st;
  bool known = delete_on_close && fd >= 0 && ::fstat(fd, &st) == 0;
  if (fd >= 0) ::close(fd);
  if (delete_on_close) {
    // Deleted when the last reference to the open goes, as Windows deletes
    // at the last close of the file object.
    int rc = is_directory ? ::rmdir(host.c_str()) : ::unlink(host.c_str());
    if (rc == 0) ForgetFolderNames();
    if (rc == 0 && known && st.st_nlink <= 1) ForgetStoredValues(st);
  }
}

void CHostFile::OnHandleClosed() {}

DWORD CHostFile::Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) {
  *done = 0;
  if (is_directory) return ERROR_INVALID_FUNCTION;
  if (!(access & FILE_READ_DATA) || path_only) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> guard(lock);
  ULONGLONG at = offset ? *offset : position;
  const DWORD total = static_cast<DWORD>(win::host::PreadFull(fd, buffer, size, at, known_end));
  if (total < size && errno != 0) return ErrorFromErrno(errno);
  if (!offset) position = at + total;
  *done = total;
  return ERROR_SUCCESS;
}

DWORD CHostFile::Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) {
  *done = 0;
  if (is_directory) return ERROR_INVALID_FUNCTION;
  if (!(access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) || path_only) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> guard(lock);
  ULONGLONG at = offset ? *offset : position;
  if (!(access & FILE_WRITE_DATA)) {
    // Append-only handles always write at the end.
    struct stat st;
    if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
    at = static_cast<ULONGLONG>(st.st_size);
  }
  const DWORD total = static_cast<DWORD>(win::host::PwriteFull(fd, buffer, size, at));
  if (total < size) {
    *done = total;
    return ErrorFromErrno(errno);
  }
  if (!offset) position = at + total;
  *done = total;
  return ERROR_SUCCESS;
}

DWORD CHostFile::Seek(LONGLONG distance, DWORD method, ULONGLONG* result) {
  std::lock_guard<std::mutex> guard(lock);
  LONGLONG base = 0;
  switch (method) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      base = static_cast<LONGLONG>(position);
      break;
    case FILE_END: {
      struct stat st;
      if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
      base = st.st_size;
      break;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
  LONGLONG target = base + distance;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  position = static_cast<ULONGLONG>(target);
  if (result) *result = position;
  return ERROR_SUCCESS;
}

DWORD CHostFile::SetEnd() {
  if (is_directory) return ERROR_INVALID_FUNCTION;
  if (!(access & FILE_WRITE_DATA) || path_only) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> guard(lock);
  if (::ftruncate(fd, static_cast<off_t>(position)) != 0) return ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

DWORD CHostFile::Flush() {
  if (!is_directory && (!(access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) || path_only)) return ERROR_ACCESS_DENIED;
  if (!path_only) win::CountSync();
  if (!path_only && ::fsync(fd) != 0 && errno != EINVAL) return ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

DWORD CHostFile::SetDisposition(bool delete_file) {
  if (!(access & DELETE)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> guard(lock);
  delete_on_close = delete_file;
  return ERROR_SUCCESS;
}

DWORD CHostFile::QueryInformation(BY_HANDLE_FILE_INFORMATION* info) {
  struct stat st;
  struct timespec birth;
  if (!StatOpenFile(fd, &st, &birth)) return ErrorFromErrno(errno);
  DWORD attributes;
  FILETIME created;
  struct stat lst;
  if (!via_link && !path_only) {
    // The handle's own file, whatever its name names now (it may have been
    // renamed or replaced since): its stored values come through the handle.
    attributes = AttributesOf(host, st, fd);
    created = CreationTimeOf(host, st, birth, fd);
  } else if (::lstat(host.c_str(), &lst) == 0 && (S_ISLNK(lst.st_mode) || lst.st_ino == st.st_ino)) {
    // Opened through a link, or only for its path: the name answers while
    // it still names the link or this file.
    if (!S_ISLNK(lst.st_mode) && lst.st_dev == st.st_dev && !path_only) {
      attributes = AttributesOf(host, lst, fd);
      created = CreationTimeOf(host, st, birth, fd);
    } else {
      attributes = AttributesOf(host, lst);
      created = CreationTimeOf(host, st);
    }
  } else {
    attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    created = CreationTimeOf(host, st);
  }
  info->dwFileAttributes = attributes;
  info->ftCreationTime = created;
  info->ftLastAccessTime = ToFileTime(st.st_atim);
  info->ftLastWriteTime = ToFileTime(st.st_mtim);
  info->dwVolumeSerialNumber = serial_drive ? SerialOfDrive(serial_drive) : serial;
  ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
  return ERROR_SUCCESS;
}

DWORD CHostFile::SetTimes(const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) {
  if (!(access & FILE_WRITE_ATTRIBUTES)) return ERROR_ACCESS_DENIED;
  if (creation && (creation->dwLowDateTime || creation->dwHighDateTime) &&
      !(creation->dwLowDateTime == 0xFFFFFFFFu && creation->dwHighDateTime == 0xFFFFFFFFu)) {
    if (DWORD error = WriteCreationTime(host, *creation)) return error;
  }
  auto pick = [](const FILETIME* time) {
    struct timespec ts {
      0, UTIME_OMIT
    };
    if (time && (time->dwLowDateTime || time->dwHighDateTime) &&
        !(time->dwLowDateTime == 0xFFFFFFFFu && time->dwHighDateTime == 0xFFFFFFFFu))
      ts = FromFileTime(*time);
    return ts;
  };
  struct timespec times[2] = {pick(last_access), pick(last_write)};
  if (::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

}  // namespace win::fs::detail

namespace {

using namespace win::fs;
using namespace win::fs::detail;

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// A name with the extension of a program Windows starts (".exe", ".com").
bool IsProgramName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = name.substr(dot + 1);
  return strcasecmp(extension.c_str(), "exe") == 0 || strcasecmp(extension.c_str(), "com") == 0;
}

// Whether an open may take the host file it finds: any kind, or (for
// OpenPlainFileToRead) a plain file only, which is then never waited on.
enum class EFileKinds { kAny, kPlainOnly };

bool IsPlainFile(const struct stat& st) { return S_ISREG(st.st_mode); }

HANDLE OpenHostFile(const WinPath& path, HostEntry& entry, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                    EFileKinds kinds) {
  DWORD mapped = MapFileAccess(access);
  const bool backup = flags & FILE_FLAG_BACKUP_SEMANTICS;
  const bool delete_on_close = flags & FILE_FLAG_DELETE_ON_CLOSE;
  const bool open_link = (flags & FILE_FLAG_OPEN_REPARSE_POINT) && entry.is_link;
  if (delete_on_close) mapped |= DELETE;
  const bool data_write = mapped & (FILE_WRITE_DATA | FILE_APPEND_DATA);
  const bool data_read = mapped & (FILE_READ_DATA | FILE_EXECUTE);
  if (disposition == TRUNCATE_EXISTING && !(mapped & FILE_WRITE_DATA)) return Fail(ERROR_INVALID_PARAMETER);

  auto handle = std::make_shared<CHostFile>();
  handle->access = mapped;
  handle->flags = flags;
  handle->serial = entry.drive.serial;
  handle->windows_path = path.text;
  DWORD result_error = ERROR_SUCCESS;
  const int sync_flag = (flags & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0;

  if (entry.exists) {
    struct stat target = entry.st;
    if (entry.is_link && !open_link) {
      if (::stat(entry.host.c_str(), &target) != 0) {
        if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
        return Fail(ERROR_FILE_NOT_FOUND);  // a link to nothing
      }
    }
    // A FIFO, socket or device is refused before any open touches it.
    if (kinds == EFileKinds::kPlainOnly && !entry.is_directory && !IsPlainFile(target)) return Fail(ERROR_FILE_INVALID);
    if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (entry.is_directory && (!backup || truncate)) return Fail(ERROR_ACCESS_DENIED);
    // The stored attributes matter only to an open that writes, truncates
    // or deletes; a plain read or a query does not read them.
    const DWORD attributes =
        data_write || truncate || delete_on_close ? AttributesOf(entry.host, entry.st) : FILE_ATTRIBUTE_NORMAL;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      if (!entry.is_directory && (data_write || truncate)) return Fail(ERROR_ACCESS_DENIED);
      if (delete_on_close) return Fail(ERROR_ACCESS_DENIED);
    }
    if (truncate) {
      // Overwriting a hidden or system file must restate those attributes.
      if (((attributes & FILE_ATTRIBUTE_HIDDEN) && !(flags & FILE_ATTRIBUTE_HIDDEN)) ||
          ((attributes & FILE_ATTRIBUTE_SYSTEM) && !(flags & FILE_ATTRIBUTE_SYSTEM)))
        return Fail(ERROR_ACCESS_DENIED);
    }
    int fd = -1;
    if (open_link) {
      fd = ::open(entry.host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      handle->path_only = true;
    } else if (entry.is_directory) {
      fd = ::open(entry.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 && errno == EACCES) fd = ::open(entry.host.c_str(), O_PATH | O_CLOEXEC);
    } else if (!data_read && !data_write) {
      fd = ::open(entry.host.c_str(), O_PATH | O_CLOEXEC);
      handle->path_only = true;
    } else {
      int mode = data_write ? (data_read ? O_RDWR : O_WRONLY) : O_RDONLY;
      // What was a plain file at the look-up may be a FIFO by now: the open
      // does not wait, and what it opened is looked at below.
      const int wait_flag = kinds == EFileKinds::kPlainOnly ? O_NONBLOCK : 0;
      fd = win::host::RetryAfterSignal(
          [&] { return ::open(entry.host.c_str(), mode | O_CLOEXEC | sync_flag | wait_flag); });
      if (fd < 0 && errno == ENXIO && wait_flag) return Fail(ERROR_FILE_INVALID);  // a socket
      if (fd < 0 && errno == EACCES && data_write && !data_read) fd = ::open(entry.host.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) return Fail(ErrorFromErrno(errno));
    handle->fd = fd;
    handle->is_directory = entry.is_directory;
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(ErrorFromErrno(errno));
    if (kinds == EFileKinds::kPlainOnly && !entry.is_directory && !handle->path_only) {
      if (!IsPlainFile(st)) return Fail(ERROR_FILE_INVALID);
      // Reads of a plain file never wait anyway; the flag goes so that the
      // handle is the one any other open of the file makes.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (!data_write && S_ISREG(st.st_mode)) handle->known_end = static_cast<std::uint64_t>(st.st_size);
    if (DWORD error = handle->share.Acquire(st.st_dev, st.st_ino, mapped, share)) return Fail(error);
    if (truncate) {
      if (::truncate(entry.host.c_str(), 0) != 0) return Fail(ErrorFromErrno(errno));
      DWORD kept = disposition == CREATE_ALWAYS ? (flags & kStoredAttributes) : (attributes & kStoredAttributes);
      WriteAttributes(entry.host, kept | FILE_ATTRIBUTE_ARCHIVE);
    }
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) result_error = ERROR_ALREADY_EXISTS;
  } else {
    if (entry.missing_error == ERROR_PATH_NOT_FOUND) return Fail(ERROR_PATH_NOT_FOUND);
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return Fail(ERROR_FILE_NOT_FOUND);
    if (path.trailing_separator) return Fail(ERROR_INVALID_NAME);
    // Windows runs any file with a program's extension; here the execute
    // bits stand for that, so a program written through the file API (a
    // downloaded package, an installer's copy) can be started as it would be.
    const mode_t create_mode = IsProgramName(entry.host.filename().string()) ? 0777 : 0666;
    int fd = ::open(entry.host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | sync_flag, create_mode);
    if (fd < 0) return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno));
    ForgetFolderNames();
    handle->fd = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || handle->share.Acquire(st.st_dev, st.st_ino, mapped, share) != ERROR_SUCCESS) {
      ::close(fd);
      handle->fd = -1;
      ::unlink(entry.host.c_str());
      return Fail(ERROR_SHARING_VIOLATION);
    }
    WriteAttributes(entry.host, (flags & kStoredAttributes) | FILE_ATTRIBUTE_ARCHIVE);
  }
  handle->host = entry.host.native();
  handle->via_link = entry.exists && entry.is_link;
  handle->delete_on_close = delete_on_close;
  HANDLE result = win::InsertHandle(handle);
  SetLastError(result_error);
  return result;
}

// The commonest open, an existing plain file opened only to read, by its
// name as typed: one open through the drive's entry in the drive table,
// which the host resolves at that open (so the table needs no look first),
// that follows no final link and never waits on a FIFO (O_NONBLOCK, which
// changes nothing for a plain file), and one fstat. Null when the open is
// not of that kind or the name is anything else (missing, in another case,
// a link, a folder, a device, on an image drive): the caller then looks the
// name up and opens it as before, so every other case keeps its answer. The
// handle is the one OpenHostFile makes of such a file; its volume serial
// number is read from the table when it is asked for.
//
// A FIFO's open here has already woken a writer waiting for a reader; it is
// handed to `fifo_probe`, which the caller keeps until its own open of the
// name is made, so the writer never writes with no reader there (EPIPE).
HANDLE OpenPlainFileDirectly(const WinPath& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                             EFileKinds kinds, std::shared_ptr<CHostFile>* fifo_probe) {
  const DWORD mapped = MapFileAccess(access);
  if (!(mapped & (FILE_READ_DATA | FILE_EXECUTE)) || (mapped & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE)))
    return nullptr;
  if (flags & (FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT)) return nullptr;
  if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) return nullptr;
  if (path.parts.empty() || path.trailing_separator) return nullptr;
  // Built as one string: the name's parts are single components already.
  std::string host = DriveTablePath();
  host += '/';
  host += DriveEntryName(path.drive);
  for (const auto& part : path.parts) {
    host += '/';
    win::AppendUtf8(part, &host);
  }
  const int sync_flag = (flags & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0;
  const int fd = win::host::RetryAfterSignal(
      [&] { return ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | sync_flag); });
  if (fd < 0) return nullptr;
  auto handle = std::make_shared<CHostFile>();
  handle->fd = fd;  // closed with the handle, also when this way is given up
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  if (kinds == EFileKinds::kPlainOnly && !IsPlainFile(st) && !S_ISDIR(st.st_mode)) return Fail(ERROR_FILE_INVALID);
  if (S_ISFIFO(st.st_mode)) *fifo_probe = std::move(handle);
  if (!S_ISREG(st.st_mode)) return nullptr;
  handle->known_end = static_cast<std::uint64_t>(st.st_size);
  handle->access = mapped;
  handle->flags = flags;
  handle->serial_drive = path.drive;
  handle->windows_path = path.text;
  handle->host = std::move(host);
  if (DWORD error = handle->share.Acquire(st.st_dev, st.st_ino, mapped, share)) return Fail(error);
  HANDLE result = win::InsertHandle(handle);
  SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return result;
}

// "\\.\X:" of a folder drive: a handle on the volume, which tools open to
// ask about it. The host folder has no sectors to give, so it reads and
// writes nothing; opening it for data needs the administrator, as a
// volume's data does. Null when the name is no folder drive's volume.
HANDLE OpenFolderVolume(const WinPath& path, DWORD access) {
  const std::u16string& text = path.text;
  if (text.size() != 6 || text[5] != u':') return nullptr;
  DriveInfo drive;
  const char16_t letter = UpcaseUnit(text[4]);
  if (letter < u'A' || letter > u'Z' || !FindDrive(static_cast<char>(letter), &drive) || !drive.is_folder)
    return nullptr;
  const DWORD mapped = MapFileAccess(access);
  if ((mapped & (FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA)) && win::CurrentUser().uid != 0)
    return Fail(ERROR_ACCESS_DENIED);
  const int fd = ::open(drive.target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrorFromErrno(errno));
  auto handle = std::make_shared<CHostFile>();
  handle->fd = fd;
  handle->path_only = true;
  handle->is_directory = true;
  handle->access = mapped;
  handle->serial = drive.serial;
  handle->host = drive.target.native();
  handle->windows_path = text;
  return win::InsertHandle(handle);
}

HANDLE HandOver(EOpenerKind kind, OpenRequest request, DWORD missing_error) {
  Opener opener = OpenerFor(kind);
  if (!opener) return Fail(missing_error);
  return opener(request);
}

}  // namespace

namespace {

// The status an overlapped request records for its error, so that
// GetOverlappedResult gives the caller the same error back.
ULONG_PTR OverlappedStatusOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_HANDLE_EOF:
      return static_cast<DWORD>(STATUS_END_OF_FILE);
    case ERROR_MORE_DATA:
      return static_cast<DWORD>(STATUS_BUFFER_OVERFLOW);
    case ERROR_BROKEN_PIPE:
      return 0xC000014Bu;  // STATUS_PIPE_BROKEN
    default:
      return 0xC0070000u | (error & 0xFFFF);  // a Win32 code wrapped as a status
  }
}

// Runs one transfer, at the OVERLAPPED's offset (its outcome recorded there
// and its event set) or at the file pointer, and reports it as Win32 does.
// `transfer(done, offset)` returns a Win32 error; offset is null for the
// file pointer.
template <typename Transfer>
BOOL RunTransfer(LPDWORD done_out, LPOVERLAPPED overlapped, Transfer transfer) {
  DWORD done = 0;
  DWORD error;
  if (overlapped) {
    ULONGLONG offset = (static_cast<ULONGLONG>(overlapped->u.s.OffsetHigh) << 32) | overlapped->u.s.Offset;
    error = transfer(&done, &offset);
    overlapped->Internal = OverlappedStatusOf(error);
    overlapped->InternalHigh = done;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  } else {
    error = transfer(&done, nullptr);
  }
  if (done_out) *done_out = done;
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

namespace {

// CreateFileW, for files of the kinds given.
HANDLE CreateFileOfKinds(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD flags_and_attributes, EFileKinds kinds) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
  WinPath path;
  if (DWORD error = ParseFilePath(name, &path)) return Fail(error);
  std::shared_ptr<CHostFile> fifo_probe;  // kept until this open is made
  if (path.kind == EPathKind::kDrive) {
    if (HANDLE handle =
            OpenPlainFileDirectly(path, access, share, disposition, flags_and_attributes, kinds, &fifo_probe))
      return handle;
  }
  OpenRequest request;
  request.path = path.text;
  request.access = access;
  request.share = share;
  request.disposition = disposition;
  request.flags_and_attributes = flags_and_attributes;
  request.security = security;
  switch (path.kind) {
    case EPathKind::kDrive:
      break;
    case EPathKind::kUnc:
      return Fail(ERROR_BAD_NETPATH);
    case EPathKind::kDevice:
      if (HANDLE volume = OpenFolderVolume(path, access)) return volume;
      return HandOver(EOpenerKind::kDevice, request, ERROR_FILE_NOT_FOUND);
    case EPathKind::kVolumeGuid:
      return HandOver(EOpenerKind::kVolumeGuid, request, ERROR_FILE_NOT_FOUND);
    case EPathKind::kMailslot:
      return HandOver(EOpenerKind::kMailslot, request, ERROR_FILE_NOT_FOUND);
    case EPathKind::kPipe:
      return HandOver(EOpenerKind::kPipe, request, ERROR_FILE_NOT_FOUND);
  }
  // A name created or removed by another process between look-up and open
  // is looked up again.
  for (int attempt = 0;; ++attempt) {
    HostEntry entry;
    bool image = false;
    DWORD error = Lookup(path, &entry, &image);
    if (image) {
      request.image = entry.drive.target;
      return HandOver(EOpenerKind::kImageDrive, request, ERROR_PATH_NOT_FOUND);
    }
    if (error) return Fail(error);
    if (path.trailing_separator && entry.exists && !entry.is_directory) return Fail(ERROR_INVALID_NAME);
    HANDLE handle = OpenHostFile(path, entry, access, share, disposition, flags_and_attributes, kinds);
    if (handle != INVALID_HANDLE_VALUE || attempt == 2) return handle;
    DWORD failure = GetLastError();
    bool raced = (failure == ERROR_FILE_EXISTS && disposition != CREATE_NEW && !entry.exists) ||
                 (failure == ERROR_FILE_NOT_FOUND && entry.exists && !entry.is_link);
    if (!raced) return handle;
  }
}

}  // namespace

namespace win::fs {

HANDLE OpenPlainFileToRead(LPCWSTR name, DWORD share) {
  return CreateFileOfKinds(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, EFileKinds::kPlainOnly);
}

}  // namespace win::fs

extern "C" {

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE) {
  return CreateFileOfKinds(name, access, share, security, disposition, flags_and_attributes, EFileKinds::kAny);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file) {
  if (!name) return Fail(ERROR_PATH_NOT_FOUND);
  std::u16string wide = FromAnsi(name);
  return CreateFileW(wide.c_str(), access, share, security, disposition, flags_and_attributes, template_file);
}

static std::shared_ptr<IFileObject> FileOf(HANDLE file) {
  auto object = win::LookupHandleAs<IFileObject>(file);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  auto object = FileOf(file);
  if (!object) return FALSE;
  return RunTransfer(read, overlapped, [&](DWORD* done, ULONGLONG* offset) {
    DWORD error = object->Read(buffer, size, done, offset);
    // Positioned reads at the end of a file say so.
    if (offset && !error && *done == 0 && size > 0 && object->FileType() == FILE_TYPE_DISK) error = ERROR_HANDLE_EOF;
    return error;
  });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto object = FileOf(file);
  if (!object) return FALSE;
  return RunTransfer(written, overlapped,
                     [&](DWORD* done, ULONGLONG* offset) { return object->Write(buffer, size, done, offset); });
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  auto object = FileOf(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  LONGLONG move = distance_high
                      ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distance_high)) << 32) |
                                              static_cast<DWORD>(distance))
                      : static_cast<LONGLONG>(distance);
  ULONGLONG position = 0;
  if (DWORD error = object->Seek(move, method, &position)) {
    SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) {
    *distance_high = static_cast<LONG>(position >> 32);
  } else if (position > 0xFFFFFFFFull) {
    // Without a high part the result must fit in 32 bits.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  ULONGLONG position = 0;
  if (DWORD error = object->Seek(distance.QuadPart, method, &position)) {
    SetLastError(error);
    return FALSE;
  }
  if (new_position) new_position->QuadPart = static_cast<LONGLONG>(position);
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  if (DWORD error = object->SetEnd()) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  if (DWORD error = object->Flush()) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info, DWORD size) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  if (info_class != FileDispositionInfo || !info || size < sizeof(FILE_DISPOSITION_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DWORD error = object->SetDisposition(static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile != 0)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  BY_HANDLE_FILE_INFORMATION info{};
  if (DWORD error = object->QueryInformation(&info)) {
    SetLastError(error);
    return FALSE;
  }
  size->QuadPart = static_cast<LONGLONG>((static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (size_high) *size_high = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

DWORD GetFileType(HANDLE file) {
  auto object = FileOf(file);
  if (!object) return FILE_TYPE_UNKNOWN;
  SetLastError(ERROR_SUCCESS);
  return object->FileType();
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  BY_HANDLE_FILE_INFORMATION info{};
  if (DWORD error = object->QueryInformation(&info)) {
    SetLastError(error);
    return FALSE;
  }
  if (creation) *creation = info.ftCreationTime;
  if (last_access) *last_access = info.ftLastAccessTime;
  if (last_write) *last_write = info.ftLastWriteTime;
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  if (DWORD error = object->SetTimes(creation, last_access, last_write)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  if (DWORD error = object->QueryInformation(info)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
}

namespace win::fs {

namespace {
std::atomic<unsigned> g_open_file_names{0};
}  // namespace

DWORD NameOfOpenFile(HANDLE file, std::u16string* name) {
  name->clear();
  auto object = std::dynamic_pointer_cast<detail::CHostFile>(FileOf(file));
  if (!object) return ERROR_NOT_SUPPORTED;
  if (object->fd < 0 || object->is_directory) return ERROR_NOT_SUPPORTED;
  WCHAR temporary[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  std::filesystem::path folder;
  if (length == 0 || length > MAX_PATH || HostPathOf(std::u16string_view(temporary, length), &folder) != ERROR_SUCCESS)
    return ERROR_PATH_NOT_FOUND;
  // The folder is this process's and only this account's: whatever stood
  // under its name before (planted by another account) is not used.
  folder /= "OpenFiles-" + std::to_string(::getpid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return detail::ErrorFromErrno(errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return ERROR_ACCESS_DENIED;
  // The folder's name, not the link's: that would be resolved to the
  // file's own path.
  const std::u16string folder_name = WindowsPathOf(folder);
  if (folder_name.empty()) return ERROR_PATH_NOT_FOUND;
  const std::string number = std::to_string(++g_open_file_names);
  const std::filesystem::path link = folder / number;
  const std::string target = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(object->fd);
  if (::symlink(target.c_str(), link.c_str()) != 0) return detail::ErrorFromErrno(errno);
  detail::ForgetFolderNames();
  *name = folder_name + u"\\" + FromUtf8(number);
  return ERROR_SUCCESS;
}

void ForgetOpenFileName(const std::u16string& name) {
  std::filesystem::path link;
  if (HostPathOf(name, &link) != ERROR_SUCCESS) return;
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(link.c_str()) == 0)
    detail::ForgetFolderNames();
}

}  // namespace win::fs
