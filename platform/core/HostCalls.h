// The host layer: the Linux quirks every module of the platform meets, each
// handled once here.
//   - Signals: a blocking call interrupted by a signal (EINTR) is made again
//     (RetryAfterSignal), and whole-buffer transfers loop over short counts.
//   - Errors: one mapping of errno to Win32 codes; a module that means
//     something else by an errno refines it explicitly before falling back.
//   - Lock files: a file in run/ locked with flock for a scope (CLockFile).
//   - /proc: the stat line of a process or thread, liveness, boot time,
//     the owner of a TCP socket of this computer.
//   - Futexes: sleeping on a 32-bit word, in this process or in memory
//     shared with others, until someone bumps and wakes it.
//   - Time: FILETIME (100 ns ticks since 1601-01-01 UTC) from the host's
//     timespec and back, the 1601 epoch, and calendar day numbers.
//   - Extended attributes read relative to an open folder, where the host
//     kernel has the call (getxattrat).
//   - Host libraries loaded on first use: a library the platform calls
//     through a table of its functions, opened by the first call that needs
//     it, so that programs that never make such a call never load it.
// Internal to the platform; suite code calls the Windows functions instead.
#pragma once

#include <errno.h>
#include <netinet/in.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "win/types.h"

namespace win::host {

// ---- Signals -----------------------------------------------------------------

// Makes `call` again while it fails with EINTR; returns its last result.
template <typename Call>
auto RetryAfterSignal(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Whole-buffer transfers. Each returns the bytes moved; fewer than `size`
// means the end of the file (errno 0) or an error (errno set). A write that
// moves nothing counts as a full disk (ENOSPC). Sends use MSG_NOSIGNAL, so a
// peer that hung up never ends the process.
std::size_t ReadFull(int fd, void* data, std::size_t size);
std::size_t PreadFull(int fd, void* data, std::size_t size, std::uint64_t offset);
// The same for a file known to end at `known_end` (its size when opened): a
// short read that reaches it is taken as the end, without another call to
// learn so.
std::size_t PreadFull(int fd, void* data, std::size_t size, std::uint64_t offset, std::uint64_t known_end);
std::size_t RecvFull(int fd, void* data, std::size_t size);
std::size_t WriteFull(int fd, const void* data, std::size_t size);
std::size_t PwriteFull(int fd, const void* data, std::size_t size, std::uint64_t offset);
std::size_t SendFull(int fd, const void* data, std::size_t size);

// ---- Futexes -----------------------------------------------------------------

// Sleeps while `*word` still holds `expected`, at most `timeout_ns`
// nanoseconds (negative: no limit). Returns early on a wake, a signal or a
// changed word; callers test their condition again either way. `shared`:
// the word lies in memory mapped by other processes too.
void FutexWait(std::uint32_t* word, std::uint32_t expected, std::int64_t timeout_ns, bool shared);
// Bumps `*word` (so that a sleeper about to sleep does not) and wakes up to
// `count` sleepers on it.
void FutexBumpAndWake(std::uint32_t* word, int count, bool shared);

// ---- Errors ------------------------------------------------------------------

// The Win32 code of a host errno as the file calls report it. Modules that
// give an errno another meaning (a refused connection is a missing pipe)
// map those first and call this for the rest.
DWORD ErrorFromErrno(int error);

// ---- Lock files --------------------------------------------------------------

// An open host descriptor, closed once, when its owner goes or is given
// another; Release hands it on unclosed.
class CHostFd {
 public:
  explicit CHostFd(int fd = -1) : fd_(fd) {}
  ~CHostFd() { Reset(-1); }
  CHostFd(const CHostFd&) = delete;
  CHostFd& operator=(const CHostFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd);
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// An exclusive flock on a lock file for the life of the object (closing the
// file releases it). In a folder other accounts can write (`kShared`) the
// file is opened without following links and only when this account or
// root owns it; a lock that cannot be had leaves Held() false and the
// caller goes on unserialised or fails, as it chooses. `kSharedLock` takes
// a shared lock instead (an account that may not write the file takes it
// through a read-only open), and `kTryExclusive` takes the exclusive lock
// only if no one holds either kind now, without waiting.
class CLockFile {
 public:
  enum class EFolder { kPrivate, kShared };
  enum class ELock { kExclusive, kSharedLock, kTryExclusive };
  CLockFile(const std::filesystem::path& path, EFolder folder, mode_t mode = 0600, ELock lock = ELock::kExclusive);
  ~CLockFile();
  CLockFile(const CLockFile&) = delete;
  CLockFile& operator=(const CLockFile&) = delete;
  bool Held() const { return held_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// ---- Waiting for another process --------------------------------------------

// What a process that starts another waits on: a file renamed or written
// into `folder` (the started one announcing itself there) and, when `pid`
// is given (a child or any process of the account), that process's end.
// Made before the first look, so that a change between the look and the
// wait still wakes it.
class CStartWait {
 public:
  CStartWait(const std::filesystem::path& folder, pid_t pid);
  ~CStartWait();
  CStartWait(const CStartWait&) = delete;
  CStartWait& operator=(const CStartWait&) = delete;
  // Until something changed (or may have) or `deadline`; false once the
  // deadline has passed. A host that cannot watch the folder is looked at
  // again every 10 ms.
  bool Wait(std::chrono::steady_clock::time_point deadline);

 private:
  int changes_ = -1;
  int exit_ = -1;
};

// ---- Logs ---------------------------------------------------------------------

// Appends `text` to a log file of the administrator's log folder (made if
// need be) in one write, following no link planted in its place. With
// `max_bytes` (not 0) the file never grows past it: when the text would
// not fit, the oldest whole lines are dropped until the file holds at most
// half of it with the text, rewritten beside and renamed into place (one
// writer at a time: the caller serialises). A Win32 error code.
DWORD AppendToLog(const std::filesystem::path& file, const std::string& text, std::uintmax_t max_bytes = 0);

// Replaces `file` with `text`: written to a new file beside it (made afresh,
// following no link planted there, given `mode`) and renamed over it, so a
// reader sees the old contents or the new, never part. A Win32 error code.
DWORD ReplaceFileContents(const std::filesystem::path& file, const std::string& text, mode_t mode);

// ---- Programs ----------------------------------------------------------------

// The folder of the platform's own programs (the prefix tool, regedit.exe):
// CALVORIX_BIN_DIR when set (tests that link the platform's parts into
// their own program), else the folder of the platform library itself.
// Empty when neither is known.
std::filesystem::path BuiltProgramFolder();

// ---- Host libraries loaded on first use ---------------------------------------

// Opens the host library `runtime_name` (its run-time name, "libz.so.1"),
// every symbol bound at once; it stays loaded for the rest of the process,
// as the objects it made may. Null when it cannot be loaded.
void* OpenHostLibrary(const char* runtime_name);
// The address of `name` in `library`, or null.
void* HostLibrarySymbol(void* library, const char* name);

// Fills `call` with `name` of `library`; false when the library lacks it.
template <typename Call>
bool FindHostCall(void* library, const char* name, Call* call) {
  *call = reinterpret_cast<Call>(HostLibrarySymbol(library, name));
  return *call != nullptr;
}

// The table of a library's calls, filled by `Fill` at the first call from
// any thread and kept for the rest of the process; null when `Fill` failed
// (the library or one of its calls missing).
template <typename Table, bool (*Fill)(Table*)>
const Table* LoadHostTableOnce() {
  static std::once_flag once;
  static Table table{};
  static bool loaded = false;
  std::call_once(once, [] { loaded = Fill(&table); });
  return loaded ? &table : nullptr;
}

// ---- /proc -------------------------------------------------------------------

// Fields of a /proc/<pid>/stat (or task) line after the command name,
// numbered from the state (field 3 of proc(5)) at index 0. The name may hold
// blanks and parentheses, so the fields are read after its last ')'.
inline constexpr std::size_t kStatState = 0;
inline constexpr std::size_t kStatUserTime = 11;
inline constexpr std::size_t kStatKernelTime = 12;
inline constexpr std::size_t kStatStartTime = 19;
bool ReadStatFields(const std::string& path, std::vector<std::string>& fields);
// The start time of a live process in clock ticks since boot; 0 when it is
// gone or a zombie (it has ended and owns nothing).
std::uint64_t ProcessStartTime(pid_t pid);
// Whether the process exists and has not ended (a zombie has ended). A
// process of another account counts as alive.
bool ProcessAlive(pid_t pid);
// Clock ticks (of /proc times) as 100 ns units; the boot time as FILETIME.
ULONGLONG ClockTicksTo100ns(std::uint64_t ticks);
ULONGLONG BootFileTime();
// The account that holds the TCP socket of this computer whose own end is
// `local` and whose other end is `remote` (both IPv4 or both IPv6; an IPv4
// end also finds an IPv6 socket of the machine that speaks IPv4 through a
// mapped address). Asked of the kernel for that one socket (its socket
// diagnostics, which look the pair up without listing the table); where
// the kernel offers no diagnostics, read from its socket tables
// (/proc/net/tcp, tcp6). Only an established socket that a process still
// holds counts: a socket its owner closed is listed as owned by root
// (uid 0), so it would otherwise pass for an administrator's. False when
// no such socket is found (a peer on another computer, or one that left).
// (SocketOwner.cpp)
bool TcpSocketOwner(const sockaddr* local, const sockaddr* remote, uid_t* owner);
// For tests: answer as a kernel without socket diagnostics would.
void ForceNoSocketDiagnostics(bool force);

// ---- Extended attributes -------------------------------------------------------

// The extended attribute `name` of the entry `entry` of the open folder
// `folder`, without following a final link, as getxattr(2) answers it: the
// value's size, or -1 with errno. A host without the call (kernels before
// 6.13, or a sandbox that refuses it) answers ENOSYS; that is learnt once,
// and from then on ENOSYS comes back without a host call. Callers then read
// by path.
ssize_t GetXattrAt(int folder, const char* entry, const char* name, void* value, std::size_t size);
// The names of the extended attributes of the entry `entry` of the open
// folder `folder`, without following a final link, as listxattr(2) answers
// them: their size, or -1 with errno; ENOSYS as for GetXattrAt.
ssize_t ListXattrAt(int folder, const char* entry, char* list, std::size_t size);
// For tests: answer ENOSYS (in both calls) as a host without the calls would.
void ForceNoGetXattrAt(bool force);

// ---- Time --------------------------------------------------------------------

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;  // FILETIME units are 100 ns
inline constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
inline constexpr std::int64_t kDaysFrom1601To1970 = 134'774;
inline constexpr std::int64_t kTicksFrom1601To1970 = kSecondsFrom1601To1970 * kTicksPerSecond;

// A time before 1601 gives 0.
ULONGLONG FileTimeFromTimespec(const timespec& time);
timespec TimespecFromFileTime(ULONGLONG ticks);
// The wall clock as FILETIME.
ULONGLONG FileTimeNow();
// The machine's clock as FILETIME: the wall clock moved by the prefix's
// clock offset (the file "clock-offset" in the prefix: whole seconds, may
// be negative; absent means 0), so that a test can move the machine's "now"
// past a due time without waiting. What GetSystemTime and absolute timer
// due times are measured against; file and thread times keep the wall clock.
ULONGLONG SystemClockNow();
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (any
// year), and back.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace win::host
