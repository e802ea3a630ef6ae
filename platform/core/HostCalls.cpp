// The host layer (see HostCalls.h).
#include "platform/core/HostCalls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "win/errors.h"
#include "win/prefix.h"
#include "win/sharedfolder.h"

namespace win::host {
namespace {

// Loops `step(at, left)` (a read or write of up to `left` bytes at `at`)
// until `size` bytes moved, the end (0) or an error; EINTR is retried.
template <typename Step>
std::size_t Transfer(std::size_t size, bool writing, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = RetryAfterSignal([&] { return step(done, size - done); });
    if (n < 0) return done;
    if (n == 0) {
      errno = writing ? ENOSPC : 0;
      return done;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

void FutexWait(std::uint32_t* word, std::uint32_t expected, std::int64_t timeout_ns, bool shared) {
  timespec limit{};
  if (timeout_ns >= 0) {
    limit.tv_sec = static_cast<time_t>(timeout_ns / 1000000000);
    limit.tv_nsec = static_cast<long>(timeout_ns % 1000000000);
  }
  // One try: an interrupted or timed-out sleep returns to the caller, whose
  // loop tests again and knows its own deadline.
  ::syscall(SYS_futex, word, shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, expected, timeout_ns >= 0 ? &limit : nullptr,
            nullptr, 0);
}

void FutexBumpAndWake(std::uint32_t* word, int count, bool shared) {
  std::atomic_ref<std::uint32_t>(*word).fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, word, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

std::size_t ReadFull(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  return Transfer(size, false, [&](std::size_t at, std::size_t left) { return ::read(fd, p + at, left); });
}

std::size_t PreadFull(int fd, void* data, std::size_t size, std::uint64_t offset) {
  return PreadFull(fd, data, size, offset, UINT64_MAX);
}

std::size_t PreadFull(int fd, void* data, std::size_t size, std::uint64_t offset, std::uint64_t known_end) {
  auto* p = static_cast<char*>(data);
  return Transfer(size, false, [&](std::size_t at, std::size_t left) -> ssize_t {
    if (at > 0 && offset + at >= known_end) return 0;
    return ::pread(fd, p + at, left, static_cast<off_t>(offset + at));
  });
}

std::size_t RecvFull(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  return Transfer(size, false, [&](std::size_t at, std::size_t left) { return ::recv(fd, p + at, left, 0); });
}

std::size_t WriteFull(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  return Transfer(size, true, [&](std::size_t at, std::size_t left) { return ::write(fd, p + at, left); });
}

std::size_t PwriteFull(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  return Transfer(size, true, [&](std::size_t at, std::size_t left) {
    return ::pwrite(fd, p + at, left, static_cast<off_t>(offset + at));
  });
}

std::size_t SendFull(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  return Transfer(size, true, [&](std::size_t at, std::size_t left) { return ::send(fd, p + at, left, MSG_NOSIGNAL); });
}

namespace {

// getxattrat(2) has no wrapper in the C library here: its number (the same
// on every architecture since the calls were numbered alike) and its
// argument block, version 0.
constexpr long kGetXattrAtCall = 464;
constexpr long kListXattrAtCall = 465;
struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

std::atomic<bool> g_no_getxattrat{false};        // learnt from the host
std::atomic<bool> g_no_listxattrat{false};       // learnt from the host
std::atomic<bool> g_force_no_getxattrat{false};  // a test's choice

}  // namespace

ssize_t GetXattrAt(int folder, const char* entry, const char* name, void* value, std::size_t size) {
  if (g_force_no_getxattrat || g_no_getxattrat) {
    errno = ENOSYS;
    return -1;
  }
  XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
  const long got = RetryAfterSignal(
      [&] { return ::syscall(kGetXattrAtCall, folder, entry, AT_SYMLINK_NOFOLLOW, name, &args, sizeof args); });
  if (got >= 0) return static_cast<ssize_t>(got);
  // A kernel without the call answers ENOSYS; a sandbox's filter may answer
  // EPERM, and a kernel that gives the number another meaning or a smaller
  // argument block EINVAL or EFAULT. A well-formed read of a user value
  // gets none of these but where getxattr would fail the same way, so each
  // is taken as the call missing: the read by path answers instead.
  if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == EFAULT) {
    g_no_getxattrat = true;
    errno = ENOSYS;
  }
  return -1;
}

ssize_t ListXattrAt(int folder, const char* entry, char* list, std::size_t size) {
  if (g_force_no_getxattrat || g_no_listxattrat) {
    errno = ENOSYS;
    return -1;
  }
  const long got =
      RetryAfterSignal([&] { return ::syscall(kListXattrAtCall, folder, entry, AT_SYMLINK_NOFOLLOW, list, size); });
  if (got >= 0) return static_cast<ssize_t>(got);
  // As for GetXattrAt: any answer a well-formed listing cannot get means
  // the call is missing.
  if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == EFAULT) {
    g_no_listxattrat = true;
    errno = ENOSYS;
  }
  return -1;
}

void ForceNoGetXattrAt(bool force) { g_force_no_getxattrat = force; }

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ELOOP:
      return ERROR_CANT_ACCESS_FILE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void CHostFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

CLockFile::CLockFile(const std::filesystem::path& path, EFolder folder, mode_t mode, ELock lock) {
  if (folder == EFolder::kShared) {
    fd_ = win::OpenSharedFile(path, O_RDONLY | O_CREAT, mode);
  } else {  // a lock file is never a link, even in a folder only we write
    fd_ = RetryAfterSignal([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode); });
    if (fd_ < 0 && errno == EACCES && lock != ELock::kExclusive)
      fd_ = RetryAfterSignal([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  }
  const int operation = lock == ELock::kSharedLock     ? LOCK_SH
                        : lock == ELock::kTryExclusive ? LOCK_EX | LOCK_NB
                                                       : LOCK_EX;
  held_ = fd_ >= 0 && RetryAfterSignal([&] { return ::flock(fd_, operation); }) == 0;
}

CLockFile::~CLockFile() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

bool ReadStatFields(const std::string& path, std::vector<std::string>& fields) {
  // Plain reads: a process that ends while its stat is read fails the read
  // (ESRCH), which a stream buffer would throw out of this call.
  const int fd = RetryAfterSignal([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  std::string text;
  char buffer[1024];
  ssize_t got = 0;
  while ((got = RetryAfterSignal([&] { return ::read(fd, buffer, sizeof buffer); })) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return false;
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  fields.clear();
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields.size() > kStatStartTime;
}

std::uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::vector<std::string> fields;
  if (!ReadStatFields("/proc/" + std::to_string(pid) + "/stat", fields)) return 0;
  if (fields[kStatState] == "Z" || fields[kStatState] == "X") return 0;
  return std::strtoull(fields[kStatStartTime].c_str(), nullptr, 10);
}

bool ProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::vector<std::string> fields;
  // Unreadable stat (another mount namespace, or the process ended while
  // it was read): the signal check, made again, stands.
  if (!ReadStatFields("/proc/" + std::to_string(pid) + "/stat", fields)) return ::kill(pid, 0) == 0 || errno == EPERM;
  return fields[kStatState] != "Z" && fields[kStatState] != "X";
}

ULONGLONG ClockTicksTo100ns(std::uint64_t ticks) {
  static const long per_second = ::sysconf(_SC_CLK_TCK);
  return ticks * static_cast<ULONGLONG>(kTicksPerSecond) / static_cast<ULONGLONG>(per_second > 0 ? per_second : 100);
}

ULONGLONG BootFileTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) == 0)
      return (std::strtoull(line.c_str() + 6, nullptr, 10) + kSecondsFrom1601To1970) *
             static_cast<ULONGLONG>(kTicksPerSecond);
  }
  return 0;
}

ULONGLONG FileTimeFromTimespec(const timespec& time) {
  if (time.tv_sec < -kSecondsFrom1601To1970) return 0;  // before 1601: no FILETIME
  return static_cast<ULONGLONG>((static_cast<std::int64_t>(time.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond +
                                time.tv_nsec / 100);
}

timespec TimespecFromFileTime(ULONGLONG ticks) {
  timespec time{};
  time.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970);
  time.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
  return time;
}

ULONGLONG FileTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeFromTimespec(now);
}

namespace {

// Without the file the clock costs one failed stat; with it (a test's
// machine) the file is read at every call, so a change is seen at once
// whatever the file system's timestamp resolution.
std::int64_t ClockOffsetSeconds() {
  const std::string path = win::PrefixPath("clock-offset").string();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  std::ifstream in(path);
  long long seconds = 0;
  return in >> seconds ? seconds : 0;
}

}  // namespace

ULONGLONG SystemClockNow() {
  return static_cast<ULONGLONG>(static_cast<std::int64_t>(FileTimeNow()) + ClockOffsetSeconds() * kTicksPerSecond);
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

void* OpenHostLibrary(const char* runtime_name) { return ::dlopen(runtime_name, RTLD_NOW | RTLD_LOCAL); }

void* HostLibrarySymbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

std::filesystem::path BuiltProgramFolder() {
  if (const char* bin = std::getenv("CALVORIX_BIN_DIR")) return bin;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&BuiltProgramFolder), &info) && info.dli_fname)
    return std::filesystem::path(info.dli_fname).parent_path();
  return {};
}

namespace {

// The log's newest whole lines that, with `text` after them, fill at most
// half of `max_bytes`, written to a new file beside it and renamed over it.
DWORD TrimLogAndAppend(int fd, const std::filesystem::path& file, const std::string& text, std::uintmax_t max_bytes) {
  std::string contents;
  char buffer[65536];
  if (::lseek(fd, 0, SEEK_SET) < 0) return ErrorFromErrno(errno);
  for (;;) {
    const ssize_t got = RetryAfterSignal([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got < 0) return ErrorFromErrno(errno);
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
    if (contents.size() > max_bytes) contents.erase(0, contents.size() - max_bytes);
  }
  const std::uintmax_t room = max_bytes / 2 > text.size() ? max_bytes / 2 - text.size() : 0;
  std::size_t start = contents.size() > room ? contents.size() - room : 0;
  // The kept part begins where a line does.
  if (start > 0 && contents[start - 1] != '\n') {
    const std::size_t next = contents.find('\n', start);
    start = next == std::string::npos ? contents.size() : next + 1;
  }
  std::string kept = contents.substr(start) + text;
  if (kept.size() > max_bytes) kept.erase(0, kept.size() - max_bytes);
  return ReplaceFileContents(file, kept, 0644);
}

}  // namespace

DWORD ReplaceFileContents(const std::filesystem::path& file, const std::string& text, mode_t mode) {
  std::filesystem::path temporary = file;
  temporary += "." + std::to_string(::getpid()) + ".new";
  ::unlink(temporary.c_str());
  const int out = RetryAfterSignal(
      [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
  if (out < 0) return ErrorFromErrno(errno);
  const bool written = WriteFull(out, text.data(), text.size()) == text.size();
  const int error = errno;
  ::fchmod(out, mode);  // the umask may have narrowed it
  ::close(out);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const DWORD result = ErrorFromErrno(written ? errno : error);
    ::unlink(temporary.c_str());
    return result ? result : ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

DWORD AppendToLog(const std::filesystem::path& file, const std::string& text, std::uintmax_t max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const int fd = RetryAfterSignal(
      [&] { return ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644); });
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat status {};
  if (max_bytes != 0 && ::fstat(fd, &status) == 0 &&
      static_cast<std::uintmax_t>(status.st_size) + text.size() > max_bytes) {
    const DWORD result = TrimLogAndAppend(fd, file, text, max_bytes);
    ::close(fd);
    return result;
  }
  const bool written = WriteFull(fd, text.data(), text.size()) == text.size();
  const int error = errno;
  ::close(fd);
  return written ? ERROR_SUCCESS : ErrorFromErrno(error);
}

// ---- Waiting for another process --------------------------------------------

CStartWait::CStartWait(const std::filesystem::path& folder, pid_t pid) {
  changes_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (changes_ >= 0 && ::inotify_add_watch(changes_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
    ::close(changes_);
    changes_ = -1;
  }
  if (pid > 0) exit_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

CStartWait::~CStartWait() {
  if (changes_ >= 0) ::close(changes_);
  if (exit_ >= 0) ::close(exit_);
}

bool CStartWait::Wait(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return false;
  pollfd entries[2] = {{changes_, POLLIN, 0}, {exit_, POLLIN, 0}};
  const int limit = static_cast<int>(changes_ < 0 ? std::min<long long>(left, 10) : std::min<long long>(left, INT_MAX));
  RetryAfterSignal([&] { return ::poll(entries, 2, limit); });
  char events[4096];
  while (changes_ >= 0 && ::read(changes_, events, sizeof events) > 0) {
  }
  return true;
}

}  // namespace win::host
