// Processes of the prefix: starting programs (CreateProcessW), the process
// handles (signalled at exit), exit codes, termination and enumeration.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "platform/core/HostCalls.h"
#include "platform/svc/ServiceInternal.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/text.h"

// Runs host programs behind the Windows process calls and follows them to their end.
// CreateProcessW goes through CreateProcessFor to Launch, which resolves the program, forks, and
// learns over a pipe whether execve worked. A handle is a CProcess over a shared ProcessState,
// whose exited flag and exit code are set under the dispatcher lock: by Reap for a direct child,
// by a waiting thread for an adopted process, and by IsSignaledFor for one that was merely opened.
// Small files under run/processes carry the image path, session and full exit code between
// processes. Locks are taken in the order dispatcher lock, then the watcher's mutex, never the
// reverse.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;

void ForgetExit(int pidfd);

// What every handle to one process shares.
struct ProcessState {
  // Runs when the last handle, thread or waiter lets go of the state. It takes the watcher's mutex
  // through ForgetExit, so the last reference must not be dropped while that mutex is held.
  ~ProcessState() {
    if (pidfd >= 0) ForgetExit(pidfd);
  }
  pid_t pid = 0;
  // When true, exited is set by a waiting thread and IsSignaledFor does no test of its own.
  // AdoptStartedProcess also sets it for processes that are not children in the host's sense.
  bool child = false;   // ours: reaped by a thread of this process
  bool exited = false;  // under the dispatcher lock
  // Has its final meaning once exited is true; until then GetExitCodeProcess answers STILL_ACTIVE
  // without reading it.
  DWORD exit_code = STILL_ACTIVE;
  // Atomic because TerminateProcess sets it without the dispatcher lock while Reap may be reading
  // it on its own thread.
  std::atomic<bool> terminated{false};
  std::atomic<DWORD> terminate_code{0};
  win::DispatcherHeader header;  // waiters on any handle of the process
  int pidfd = -1;                // another process's, once waited for (under the dispatcher lock)
};
using ProcessStatePtr = std::shared_ptr<ProcessState>;

// Another process's end wakes its waiters without polling: each process
// waited for gets a pidfd in one epoll set, and one thread, started with
// the first, wakes the process's waiters when its pidfd turns readable (the
// process has ended). Where the host has no pidfd the waiters poll.
class CExitWatcher {
 public:
  static CExitWatcher& Get() {
    // Never deleted, so a ProcessState destroyed late, while the process is ending, can still call
    // Forget on it.
    static auto* watcher = new CExitWatcher;  // its thread runs for the life of the process
    return *watcher;
  }

  // Called with the dispatcher lock held, for a process not known to have
  // ended; true when its end will wake its waiters.
  bool Watch(const ProcessStatePtr& state) {
    // The descriptor stays set until the state is destroyed, so repeated tests of one handle
    // register it once.
    if (state->pidfd >= 0) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    // Without an epoll set there is nothing to register with; the false result leaves pidfd at -1,
    // which makes NeedsPolling true.
    if (epoll_ < 0) return false;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, state->pid, 0));
    if (fd < 0) return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    epoll_event event{};
    // A pidfd stays readable once its process has ended, so without EPOLLONESHOT epoll_wait would
    // return for it again and again until the state was destroyed.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      return false;
    }
    // The process may already have ended, in which case Run can receive the event before this
    // line. Run needs mutex_ to look the descriptor up, so it still finds the entry.
    watched_[fd] = state;
    state->pidfd = fd;
    if (!running_) {
      running_ = true;
      std::thread([this] { Run(); }).detach();
    }
    return true;
  }

  // Removes and closes the descriptor in one step under mutex_. If the close came first or outside
  // the lock, the host could give the same number to a new pidfd and the erase would hit the wrong
  // entry.
  void Forget(int fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    watched_.erase(fd);
    ::close(fd);
  }

 private:
  CExitWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

  // Takes one event at a time, turns its descriptor into a state, and wakes that state's waiters.
  // It does not set exited or the exit code; IsSignaledFor does that when the woken waiters test
  // again.
  void Run() {
    for (;;) {
      epoll_event event{};
      if (win::host::RetryAfterSignal([&] { return ::epoll_wait(epoll_, &event, 1, -1); }) <= 0) continue;
      // Declared outside the block that holds mutex_: if this becomes the last reference, its
      // destructor calls Forget, which locks the same non-recursive mutex. For the same reason it
      // is declared before the dispatcher lock guard, and so is released after it.
      ProcessStatePtr state;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = watched_.find(event.data.fd);
        if (it != watched_.end()) state = it->second.lock();
      }
      // The last owner went away between the event and the lookup; nobody is left to wake.
      if (!state) continue;
      // The waiters test the process again and find it ended.
      std::lock_guard<std::mutex> lock(win::DispatcherLock());
      win::WakeWaitersLocked(state->header);
    }
  }

  const int epoll_;
  std::mutex mutex_;
  // Weak, so that being watched does not keep a state alive; its destructor removes the entry.
  std::map<int, std::weak_ptr<ProcessState>> watched_;  // by pidfd
  bool running_ = false;
};

void ForgetExit(int pidfd) { CExitWatcher::Get().Forget(pidfd); }

std::mutex g_children_lock;
// Lets OpenProcess find the state that Reap will complete, so a child opened by id is signalled
// together with the handles from its start. Guarded by g_children_lock; Reap erases the entry.
std::map<pid_t, std::weak_ptr<ProcessState>> g_children;

stdfs::path RecordFolder() { return win::PrefixPath("run/processes"); }
// Process 4210 has the record "4210", holding its Windows path on the first line and its session
// on the second. Its full exit code, when written, is in "4210.exit".
stdfs::path RecordOf(pid_t pid) { return RecordFolder() / std::to_string(pid); }
stdfs::path ExitRecordOf(pid_t pid) { return RecordFolder() / (std::to_string(pid) + ".exit"); }

using win::host::ProcessAlive;

// The full 32-bit code ExitProcess recorded, when it matches the low byte
// the kernel kept.
DWORD RecordedExitCode(pid_t pid, int low_byte, bool* found) {
  std::ifstream in(ExitRecordOf(pid));
  unsigned long code = 0;
  *found = false;
  if (in >> code && (low_byte < 0 || (code & 0xFF) == static_cast<unsigned long>(low_byte))) {
    *found = true;
    return static_cast<DWORD>(code);
  }
  return 0;
}

// One handle's view of a process: the shared state plus the access asked for. The main thread's
// handle is the same object with thread_ set, so it is signalled at the same moment as the process
// handle.
class CProcess : public win::KObject {
 public:
  CProcess(ProcessStatePtr state, DWORD access, bool thread)
      : state_(std::move(state)), access_(access), thread_(thread) {}
  const char* TypeName() const override { return thread_ ? "Thread" : "Process"; }
  bool IsWaitable() const override { return true; }
  // Must be called with the dispatcher lock held, since it reads and may set exited and exit_code.
  // For a process that is not marked as a child, this test is what discovers the end, and the
  // result is kept so that later tests cost nothing.
  bool IsSignaledFor(DWORD) override {
    if (state_->child || state_->exited) return state_->exited;
    // Watched before the test, so that an end right after it still wakes.
    CExitWatcher::Get().Watch(state_);
    if (!ProcessAlive(state_->pid)) {
      bool found = false;
      // The kernel gives a wait status to the parent alone, so there is no low byte to compare;
      // without a record the code is 0. A code set through this same state by TerminateProcess
      // takes precedence.
      DWORD code = RecordedExitCode(state_->pid, -1, &found);
      state_->exit_code = state_->terminated ? state_->terminate_code.load() : code;
      state_->exited = true;
    }
    return state_->exited;
  }
  // Becomes false once Watch has stored a pidfd, so its answer can change after the first
  // IsSignaledFor.
  bool NeedsPolling() const override { return !state_->child && state_->pidfd < 0; }
  win::DispatcherHeader& Header() override { return state_->header; }
  const ProcessStatePtr& state() const { return state_; }
  DWORD access() const { return access_; }
  bool is_thread() const { return thread_; }

 private:
  ProcessStatePtr state_;
  DWORD access_;
  bool thread_;
};

// Body of the thread Launch starts for a direct child. The state is passed by value, so it
// outlives every handle closed in the meantime. The code is chosen in this order: the one given to
// TerminateProcess, the recorded 32-bit one, the kernel's 8 bits, and last the fixed value for a
// death by signal.
void Reap(ProcessStatePtr state) {
  int status = 0;
  win::host::RetryAfterSignal([&] { return ::waitpid(state->pid, &status, 0); });
  DWORD code = 0;
  // Tested before the wait status, because a terminated child was killed with SIGKILL and would
  // otherwise be reported as ended by a signal.
  if (state->terminated) {
    code = state->terminate_code;
  } else if (WIFEXITED(status)) {
    bool found = false;
    code = RecordedExitCode(state->pid, WEXITSTATUS(status), &found);
    if (!found) code = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    code = 0xC000013A;  // ended by a signal, as a console interrupt ends a Windows program
  }
  std::error_code ec;
  // The records go before the waiters are woken, so a waiter that sees the end no longer finds
  // them.
  stdfs::remove(RecordOf(state->pid), ec);
  stdfs::remove(ExitRecordOf(state->pid), ec);
  {
    std::lock_guard<std::mutex> lock(win::DispatcherLock());
    state->exit_code = code;
    state->exited = true;
    win::WakeWaitersLocked(state->header);
  }
  // The dispatcher lock is already released here, so the two locks are not held together.
  std::lock_guard<std::mutex> lock(g_children_lock);
  g_children.erase(state->pid);
}

// Turns a handle into its process, or sets the last error and returns null. All bits of needed
// must have been granted when the handle was opened; with needed 0 any process handle passes,
// whatever its access.
std::shared_ptr<CProcess> ProcessOf(HANDLE handle, DWORD needed) {
  auto process = win::LookupHandleAs<CProcess>(handle);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((process->access() & needed) != needed && process->access() != PROCESS_ALL_ACCESS) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return process;
}

bool IsExecutableFile(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// A dot counts when it comes after the last separator: "C:\app.v2\tool" has its dot at index 6 and
// its last backslash at 9, so it has no extension and TryWindowsPath will try ".exe" for it.
bool HasExtension(std::u16string_view name) {
  auto slash = name.find_last_of(u"\\/");
  auto dot = name.rfind(u'.');
  return dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
}

DWORD TryWindowsPath(const std::u16string& path, stdfs::path* host, std::u16string* windows) {
  std::vector<std::u16string> candidates{path};
  // The ".exe" form goes first: for "tool" a file "tool.exe" wins over one named just "tool".
  if (!HasExtension(path)) candidates.insert(candidates.begin(), path + u".exe");
  DWORD last = ERROR_FILE_NOT_FOUND;
  for (const auto& candidate : candidates) {
    stdfs::path found;
    DWORD error = win::fs::HostPathOf(candidate, &found);
    if (error != 0) {
      last = error;
      continue;
    }
    std::error_code ec;
    if (stdfs::is_regular_file(found, ec)) {
      *host = found;
      if (windows) *windows = candidate;
      // A regular file ends the search even when it cannot be executed, so the plain name is not
      // tried after a non-executable "tool.exe". Both outputs are already set at this point.
      return IsExecutableFile(found) ? 0 : 193;  // ERROR_BAD_EXE_FORMAT
    }
  }
  // Only a mapping failure changes last; a path that maps but names no file leaves it as it was.
  // Every mapping error other than ERROR_PATH_NOT_FOUND is reported as a missing file.
  return last == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
}

// Root (LocalSystem, the administrator) or a service's own process: what
// it starts runs with the machine's rights.
bool StartsForTheMachine() { return ::geteuid() == 0 || std::getenv("CALVORIX_SERVICE_NAME") != nullptr; }

// The one module a process is seen to have.
const HMODULE kImageModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));

// Prefers the record Launch wrote, which keeps the Windows path the program was found under.
// Without one it maps the host's /proc link back to a Windows path, and falls back to the bare
// file name when that mapping is empty.
bool ImageOf(HANDLE process, std::u16string* image) {
  pid_t pid = ::getpid();
  if (process != GetCurrentProcess()) {
    auto object = ProcessOf(process, 0);
    if (!object) return false;
    pid = object->state()->pid;
  }
  std::ifstream record(RecordOf(pid));
  std::string line;
  if (std::getline(record, line) && !line.empty()) {
    *image = win::FromUtf8(line);
    return true;
  }
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  *image = win::fs::MachinePathOf(exe);
  if (image->empty()) *image = win::FromUtf8(exe.filename().string());
  return true;
}

// Copies with truncation as the module-name functions do: returns the units
// copied without the NUL.
DWORD CopyOut(const std::u16string& text, LPWSTR out, DWORD size) {
  if (out == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD count = std::min<DWORD>(static_cast<DWORD>(text.size()), size - 1);
  std::memcpy(out, text.data(), count * sizeof(WCHAR));
  out[count] = 0;
  if (count < text.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return count;
}

// The keeper of a program started with an end report: what runs in the
// forked child of a process that may have threads, so async-signal-safe
// calls only. It becomes the program's parent, tells the starter the
// program's id, waits for its end and writes its exit code (as Reap reads
// it, from the kernel's status and the record ExitProcess left) to `end`,
// then ends itself. Its starter may be gone by then.
struct CKeeperPaths {
  char folder[1024];  // the process records' folder, with its slash
  // The folder is copied without a NUL, so this length is its only end mark.
  std::size_t length;
};

// "<folder><pid><suffix>" into `out` (sized 1100).
void RecordPath(const CKeeperPaths& paths, pid_t pid, const char* suffix, char* out) {
  std::memcpy(out, paths.folder, paths.length);
  char digits[16];
  int count = 0;
  for (unsigned long value = static_cast<unsigned long>(pid); count == 0 || value > 0; value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);
  std::size_t at = paths.length;
  while (count > 0) out[at++] = digits[--count];
  for (; *suffix; ++suffix) out[at++] = *suffix;
  out[at] = 0;
}

[[noreturn]] void KeepProgram(pid_t program, int end, const CKeeperPaths& paths) {
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored above so that writing to a starter that has gone fails with an error
  // instead of killing the keeper.
  int status = 0;
  while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  DWORD code = 0xC000013A;  // ended by a signal, as Reap reports it
  char exit_record[1100], record[1100];
  RecordPath(paths, program, ".exit", exit_record);
  RecordPath(paths, program, "", record);
  if (WIFEXITED(status)) {
    code = static_cast<DWORD>(WEXITSTATUS(status));
    const int fd = ::open(exit_record, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char text[24];
      const ssize_t got = ::read(fd, text, sizeof text - 1);
      ::close(fd);
      unsigned long long recorded = 0;
      ssize_t i = 0;
      // Parsed digit by digit to stay within async-signal-safe calls. The value is used when at
      // least one digit was read, it fits 32 bits and its low byte equals the exit status, the
      // same match RecordedExitCode makes.
      for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i) recorded = recorded * 10 + (text[i] - '0');
      if (i > 0 && recorded <= 0xFFFFFFFFull && (recorded & 0xFF) == code) code = static_cast<DWORD>(recorded);
    }
  }
  ::unlink(exit_record);
  ::unlink(record);
  ssize_t written;
  // Sends the four bytes of the code after the records are gone. KeptProcessHandle treats anything
  // shorter as an unknown end.
  do {
    written = ::write(end, &code, sizeof code);
  } while (written < 0 && errno == EINTR);
  ::_exit(0);
}

}  // namespace

namespace win::process {

// Reads the session from the second line of a process record. It returns false, leaving *session
// untouched, when the process is not alive or the record is unreadable or incomplete, so a
// leftover record does not answer for an ended process.
bool RecordedSession(DWORD pid, DWORD* session) {
  const stdfs::path record = RecordOf(static_cast<pid_t>(pid));
  // A symbolic link in the record's place is refused, and the tests below go through the open
  // descriptor, so they apply to the very file that is read.
  const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid());
  char text[1024];
  const std::size_t got = trusted ? win::host::ReadFull(fd, text, sizeof text - 1) : 0;
  ::close(fd);
  if (!trusted || !ProcessAlive(static_cast<pid_t>(pid))) return false;
  std::string content(text, got);
  const std::size_t line = content.find('\n');
  if (line == std::string::npos || line + 1 >= content.size()) return false;
  const char* number = content.c_str() + line + 1;
  char* end = nullptr;
  const unsigned long value = std::strtoul(number, &end, 10);
  // The number must be followed by its newline. A record caught half written, say "C:\a.exe",
  // newline, "1" with no newline after it, is refused rather than read as a session that may lack
  // digits.
  if (end == number || *end != '\n') return false;
  *session = static_cast<DWORD>(value);
  return true;
}

// The owner of the /proc entry stands for the process's account. With uid null it is just a test
// that the process exists.
bool ProcessAccount(DWORD pid, unsigned* uid) {
  struct stat st {};
  if (pid == 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  if (uid) *uid = st.st_uid;
  return true;
}

// A name holding a separator or colon is tried as it stands and its exact error is returned. A
// bare name is looked up folder by folder, first match wins, and any failure there ends as
// ERROR_FILE_NOT_FOUND.
DWORD ResolveProgram(std::u16string_view name, stdfs::path* host, std::u16string* windows_path) {
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  std::u16string text(name);
  if (text.find_first_of(u"\\/:") != std::u16string::npos) return TryWindowsPath(text, host, windows_path);
  std::vector<std::u16string> folders;
  // The current folder is an ordinary account's to fill: a program that
  // root or a service starts by name is never taken from it.
  if (!StartsForTheMachine()) {
    WCHAR current[1024];
    DWORD length = GetCurrentDirectoryW(1024, current);
    // A length of 1024 or more means the path did not fit the buffer; the folder is then left out
    // of the search.
    if (length > 0 && length < 1024) folders.emplace_back(current, length);
  }
  folders.push_back(u"C:\\Windows\\System32");
  folders.push_back(u"C:\\Windows");
  if (const char* path = std::getenv("CALVORIX_PATH")) {
    std::u16string all = FromUtf8(path);
    // Empty entries are skipped: "C:\Tools;;D:\Bin" adds two folders. After the last entry start
    // becomes size + 1, which ends the loop.
    for (std::size_t start = 0; start <= all.size();) {
      std::size_t end = all.find(u';', start);
      if (end == std::u16string::npos) end = all.size();
      if (end > start) folders.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  for (auto folder : folders) {
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    if (TryWindowsPath(folder + text, host, windows_path) == 0) return 0;
  }
  return ERROR_FILE_NOT_FOUND;
}

// Returns 0 or a Windows error code, and does not return success before execve has taken effect in
// the child. With end_report set, a keeper process stands between this process and the program,
// and the caller receives the read end of the pipe that will carry the exit code. Otherwise a Reap
// thread waits for the program directly.
DWORD Launch(const LaunchRequest& request, DWORD* pid_out, HANDLE* handle_out) {
  auto args = SplitCommandLine(request.command_line);
  stdfs::path program;
  std::u16string windows_program;
  DWORD error = request.application.empty() ? ResolveProgram(args.empty() ? u"" : args[0], &program, &windows_program)
                                            : ResolveProgram(request.application, &program, &windows_program);
  if (error != 0) return error;
  stdfs::path directory;
  if (!request.directory.empty()) {
    error = fs::HostPathOf(request.directory, &directory);
    std::error_code ec;
    if (error != 0 || !stdfs::is_directory(directory, ec)) return ERROR_DIRECTORY;
  }

  // Everything the child needs is made before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argv_text{program.string()};
  // The first argument passed on is the program's host path, which execve also uses, so the first
  // word of the command line is dropped even when the application was named separately.
  for (std::size_t i = 1; i < args.size(); ++i) argv_text.push_back(ToUtf8(args[i]));
  std::vector<std::string> env_text;
  if (request.has_environment) {
    env_text = request.environment;
  } else {
    // A service's name is for the service's own process, not its children.
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "CALVORIX_SERVICE_NAME=", 22) != 0) env_text.emplace_back(*e);
    }
  }
  std::vector<std::string> kept;
  for (auto& e : env_text) {
    // Both variables are removed and then added once with this start's values, so neither an
    // inherited nor a caller's copy can reach the program.
    if (e.rfind("CALVORIX_PREFIX=", 0) == 0 || e.rfind("CALVORIX_COMMAND_LINE=", 0) == 0) continue;
    kept.push_back(e);
  }
  kept.push_back("CALVORIX_PREFIX=" + PrefixRoot().string());
  kept.push_back("CALVORIX_COMMAND_LINE=" + ToUtf8(request.command_line));
  // These arrays point into the strings of argv_text and kept; neither vector may change from here
  // until execve.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : kept) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::error_code ec;
  stdfs::create_directories(RecordFolder(), ec);

  // Another account: its groups are looked up now (not after fork).
  std::vector<gid_t> groups;
  gid_t account_gid = 0;
  if (request.as_account) {
    if (::geteuid() != 0) return ERROR_PRIVILEGE_NOT_HELD;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(request.account_uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
      return ERROR_NONE_MAPPED;
    account_gid = found->pw_gid;
    int count = 64;
    groups.resize(count);
    // When 64 entries are too few, the call fails and stores the number needed in count. An
    // account in 80 groups thus gets a second try with room for 80. If that fails too, the
    // supplementary list is empty.
    if (::getgrouplist(found->pw_name, account_gid, groups.data(), &count) < 0) {
      groups.resize(count);
      if (::getgrouplist(found->pw_name, account_gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(count);
  }
  DWORD session = request.session;
  // A caller that left the session open gets 0 for a program with a session of its own, and
  // otherwise the caller's session, with 1 standing if the lookup does not change it.
  if (session == LaunchRequest::kCallerSession) {
    session = 1;
    if (request.new_session) {
      session = 0;
    } else {
      ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &session);
    }
  }

  // Tells a failed start from a good one. The write end is closed on exec, so a successful execve
  // gives the reader end of file with 0 bytes, while a failure sends the child's errno first. The
  // parent must close its own copy of the write end or the read would never finish.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  // A kept program: the keeper tells its id on `told`, its end on `end`.
  int told[2] = {-1, -1}, end[2] = {-1, -1};
  CKeeperPaths paths{};
  if (request.end_report) {
    const std::string folder = RecordFolder().string() + "/";
    // Strictly smaller than the array, as RecordPath relies on.
    if (folder.size() >= sizeof paths.folder || ::pipe2(told, O_CLOEXEC) != 0) {
      ::close(report[0]);
      ::close(report[1]);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (::pipe2(end, O_CLOEXEC) != 0) {
      for (int fd : {report[0], report[1], told[0], told[1]}) ::close(fd);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(paths.folder, folder.c_str(), folder.size());
    paths.length = folder.size();
  }
  auto close_keeper_pipes = [&] {
    for (int fd : {told[0], told[1], end[0], end[1]})
      if (fd >= 0) ::close(fd);
  };
  int output = -1;
  if (!request.output_file.empty()) {
    // Opened before fork, and so with the starter's rights even when the program will run as
    // another account. If it fails, output stays -1 and the standard streams are left as they are.
    output = ::open(request.output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    close_keeper_pipes();
    if (output >= 0) ::close(output);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (pid == 0 && request.end_report) {
    // The keeper holds nothing of its starter's but the pipes it writes.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != report[1] && fd != told[1] && fd != end[1] && fd != output) ::close(fd);
    // The second child becomes the program. Its pid variable is still 0, so it falls through to
    // the same setup code as a program started without a keeper.
    const pid_t program = ::fork();
    // The keeper drops its copy of the report pipe at once. It lives as long as the program, and
    // while it held the write end the starter would wait in its read all that time.
    if (program > 0) {
      ::close(report[1]);
      if (output >= 0) ::close(output);
      (void)!::write(told[1], &program, sizeof program);
      ::close(told[1]);
      KeepProgram(program, end[1], paths);
    }
    // Ending without writing to told makes the starter read no id, which it reports as
    // ERROR_NOT_ENOUGH_MEMORY.
    if (program < 0) ::_exit(127);
    ::close(told[1]);
    ::close(end[1]);
  }
  if (pid == 0) {
    if (request.new_session) ::setsid();
    // The user id goes last: once setuid has given up root, setting the groups and the group id
    // would be refused.
    if (request.as_account && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(account_gid) != 0 ||
                               ::setuid(request.account_uid) != 0)) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    // Comes after the change of account, so the folder must be accessible to the account the
    // program runs as.
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    // Descriptors made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive execve
    // although output itself would not.
    if (output >= 0) {
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      ::dup2(output, 1);
      ::dup2(output, 2);
    }
    // Windows handles are not inherited as descriptors: close the rest.
    for (int fd = 3; fd < 1024; ++fd) {
      // The report pipe is spared so that an execve failure can still be told; execve closes it on
      // success.
      if (fd != report[1]) ::close(fd);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails, since a successful call does not return.
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  if (output >= 0) ::close(output);
  pid_t keeper = 0;
  if (request.end_report) {
    ::close(told[1]);
    ::close(end[1]);
    // fork returned the keeper's id. The program's own id comes through the pipe, and 0 from here
    // on means that no program was made.
    keeper = pid;
    pid = 0;
    if (win::host::ReadFull(told[0], &pid, sizeof pid) != sizeof pid) pid = 0;
    ::close(told[0]);
    // The keeper is this process's child while this process lives.
    std::thread([keeper] {
      int status = 0;
      // Collects the keeper's exit so that it does not remain as a zombie.
      win::host::RetryAfterSignal([&] { return ::waitpid(keeper, &status, 0); });
    }).detach();
  }
  int child_errno = 0;
  // Blocks until the child has either replaced itself with the program or sent its errno.
  const std::size_t got = pid == 0 ? 0 : win::host::ReadFull(report[0], &child_errno, sizeof child_errno);
  ::close(report[0]);
  // A full errno means the child got no further than its setup or execve. Nothing has been
  // recorded for it yet, so there is just the process to collect.
  if (pid == 0 || got == sizeof child_errno) {
    if (keeper == 0) {
      int status;
      ::waitpid(pid, &status, 0);
    } else {
      ::close(end[0]);  // the keeper reaps the program that did not start
    }
    if (pid == 0) return ERROR_NOT_ENOUGH_MEMORY;
    return child_errno == ENOEXEC ? 193 : child_errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  }
  {
    // Written after the start is known to have worked. ImageOf reads the first line,
    // RecordedSession the second, and EnumProcesses goes by the file's name.
    std::ofstream record(RecordOf(pid));
    record << ToUtf8(windows_program) << '\n' << session << '\n';
  }
  if (pid_out) *pid_out = static_cast<DWORD>(pid);
  if (keeper != 0) {
    *request.end_report = end[0];
    if (handle_out) *handle_out = KeptProcessHandle(static_cast<DWORD>(pid), ::dup(end[0]));
    return 0;
  }
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  state->child = true;
  {
    std::lock_guard<std::mutex> lock(g_children_lock);
    g_children[pid] = state;
  }
  // Started last, once the record is written and the map entry made. Reap removes both, and a
  // program that ends at once could otherwise have them put back after the removal.
  std::thread(Reap, state).detach();
  if (handle_out) *handle_out = InsertHandle(std::make_shared<CProcess>(state, PROCESS_ALL_ACCESS, false));
  return 0;
}

// Takes over end_report: the waiting thread closes it after reading. The handle is signalled when
// the keeper writes the code or disappears.
HANDLE KeptProcessHandle(DWORD pid, int end_report) {
  return AdoptStartedProcess(pid, [end_report] {
    DWORD code = 0;
    const bool told = win::host::ReadFull(end_report, &code, sizeof code) == sizeof code;
    ::close(end_report);
    // A keeper that ended without telling (killed) leaves the end unknown.
    return told ? code : static_cast<DWORD>(ERROR_PROCESS_ABORTED);
  });
}

// Gives a handle to a process whose end is learned by some means other than waitpid. wait_for_end
// runs on its own detached thread, should block until the end, and returns the exit code; whatever
// it captures must stay valid until then.
HANDLE AdoptStartedProcess(DWORD pid, std::function<DWORD()> wait_for_end) {
  auto state = std::make_shared<ProcessState>();
  state->pid = static_cast<pid_t>(pid);
  // Its end is told by the waiting thread, as a child's by Reap.
  state->child = true;
  std::thread([state, wait = std::move(wait_for_end)] {
    const DWORD code = wait();
    std::lock_guard<std::mutex> lock(win::DispatcherLock());
    state->exit_code = code;
    state->exited = true;
    win::WakeWaitersLocked(state->header);
  }).detach();
  return InsertHandle(std::make_shared<CProcess>(state, PROCESS_ALL_ACCESS, false));
}

}  // namespace win::process

namespace win::process::internal {

// Translates the Windows arguments into a LaunchRequest that starts as a copy of account, so
// settings made there, such as the account to run as, carry over. The security attributes and the
// inherit flag are unnamed and have no effect.
BOOL CreateProcessFor(const LaunchRequest& account, LPCWSTR application_name, LPWSTR command_line,
                      LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                      LPCWSTR current_directory, LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION information) {
  if ((application_name == nullptr && command_line == nullptr) || startup_info == nullptr || information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (creation_flags & CREATE_SUSPENDED) {
    // A suspended start is not offered: the program would run at once.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  win::process::LaunchRequest request = account;
  if (application_name) request.application = application_name;
  // Without a command line the application's name, quoted, becomes the whole of it, so that the
  // program still sees its name as first argument.
  request.command_line = command_line ? command_line : win::process::QuoteArgument(request.application);
  if (current_directory) request.directory = current_directory;
  if (environment) {
    // Makes Launch use this list in place of the caller's environment, even when the block is
    // empty.
    request.has_environment = true;
    if (creation_flags & CREATE_UNICODE_ENVIRONMENT) {
      // The block is a run of NUL-terminated strings closed by an empty one. For "A=1" and "B=2"
      // the pointer moves 4 units twice and then stands on the closing NUL.
      for (auto* p = static_cast<const char16_t*>(environment); *p;) {
        std::u16string entry(p);
        request.environment.push_back(win::ToUtf8(entry));
        p += entry.size() + 1;
      }
    } else {
      for (auto* p = static_cast<const char*>(environment); *p;) {
        std::string entry(p);
        request.environment.push_back(entry);
        p += entry.size() + 1;
      }
    }
  }
  // In Launch this leads to setsid, and to session 0 when the request leaves the session to the
  // caller's.
  if (creation_flags & DETACHED_PROCESS) request.new_session = true;
  DWORD pid = 0;
  HANDLE process = nullptr;
  DWORD error = win::process::Launch(request, &pid, &process);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  auto object = win::LookupHandleAs<CProcess>(process);
  information->hProcess = process;
  // A second handle over the same state. The caller has two handles to close, and either one can
  // be waited on for the end of the process.
  information->hThread = win::InsertHandle(std::make_shared<CProcess>(object->state(), PROCESS_ALL_ACCESS, true));
  information->dwProcessId = pid;
  information->dwThreadId = pid;  // the main thread's id is the process id
  return TRUE;
}

}  // namespace win::process::internal

extern "C" {

BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                    LPPROCESS_INFORMATION information) {
  return win::process::internal::CreateProcessFor(
      win::process::LaunchRequest{}, application_name, command_line, process_attributes, thread_attributes,
      inherit_handles, creation_flags, environment, current_directory, startup_info, information);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  auto object = ProcessOf(process, 0);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> lock(win::DispatcherLock());
  // Called for its effect: for a process opened by id it notices the end and fills in the code. It
  // needs the dispatcher lock taken above.
  object->IsSignaledFor(0);
  *exit_code = object->state()->exited ? object->state()->exit_code : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  // ExitProcess does not return, so the handle lookup below is for other processes.
  if (process == GetCurrentProcess()) ExitProcess(exit_code);
  auto object = ProcessOf(process, PROCESS_TERMINATE);
  if (!object) return FALSE;
  const auto& state = object->state();
  {
    std::lock_guard<std::mutex> lock(win::DispatcherLock());
    if (state->exited) {
      SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
      return FALSE;
    }
  }
  // The code is stored before the flag, and both before the kill, because Reap may run as soon as
  // the signal lands and reads the code once it sees the flag.
  state->terminate_code = exit_code;
  state->terminated = true;
  // A child's code reaches Reap through the shared state; for another process it is left in a
  // record, where IsSignaledFor looks.
  if (!state->child) {
    std::ofstream(ExitRecordOf(state->pid)) << exit_code << '\n';
  }
  if (::kill(state->pid, SIGKILL) != 0) {
    // Still running (another account's, the administrator's): its own
    // exit code stands.
    const int error = errno;
    state->terminated = false;
    SetLastError(error == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenProcess(DWORD access, BOOL, DWORD process_id) {
  auto pid = static_cast<pid_t>(process_id);
  if (pid <= 0 || !ProcessAlive(pid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Signal 0 sends nothing and just tests permission, so a handle that could not terminate the
  // process is refused here rather than at TerminateProcess.
  if ((access & PROCESS_TERMINATE) && ::kill(pid, 0) != 0 && errno == EPERM) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  ProcessStatePtr state;
  {
    std::lock_guard<std::mutex> lock(g_children_lock);
    auto it = g_children.find(pid);
    if (it != g_children.end()) state = it->second.lock();
  }
  // Either not a child of this process or one whose state is already gone. The new state has child
  // false, so its end is found through CExitWatcher or by polling.
  if (!state) {
    state = std::make_shared<ProcessState>();
    state->pid = pid;
  }
  return win::InsertHandle(std::make_shared<CProcess>(state, access, false));
}

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  auto object = ProcessOf(process, 0);
  return object ? static_cast<DWORD>(object->state()->pid) : 0;
}

// Lists the processes that have a record, plus the caller, in ascending order. With 10 found and a
// buffer of 16 bytes it stores the lowest 4 ids and reports 16 bytes.
BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* bytes_returned) {
  if (ids == nullptr || bytes_returned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<DWORD> found;
  std::error_code ec;
  for (stdfs::directory_iterator it(RecordFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Passes over the ".exit" files, whose names are not all digits.
    if (name.find_first_not_of("0123456789") != std::string::npos || name.empty()) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (ProcessAlive(pid)) {
      found.push_back(static_cast<DWORD>(pid));
    } else if (::kill(pid, 0) != 0) {
      std::error_code ignored;
      stdfs::remove(it->path(), ignored);  // left behind by a parent that ended first
    }
  }
  // The caller is a process of the machine too, however it was started.
  const DWORD self = static_cast<DWORD>(::getpid());
  if (std::find(found.begin(), found.end(), self) == found.end()) found.push_back(self);
  std::sort(found.begin(), found.end());
  // A buffer too small is filled; the caller sees it full and grows it.
  DWORD count = std::min<DWORD>(static_cast<DWORD>(found.size()), bytes / sizeof(DWORD));
  std::copy(found.begin(), found.begin() + count, ids);
  *bytes_returned = count * sizeof(DWORD);
  return TRUE;
}

// Reads the "key: value" pairs of the host's io file, taking call counts from syscr and syscw and
// byte counts from rchar and wchar. The counters are zeroed first, so when the file cannot be read
// they are 0 and the result is still TRUE.
BOOL GetProcessIoCounters(HANDLE process, PIO_COUNTERS counters) {
  if (counters == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t pid = ::getpid();
  if (process != GetCurrentProcess()) {
    auto object = ProcessOf(process, 0);
    if (!object) return FALSE;
    pid = object->state()->pid;
  }
  *counters = IO_COUNTERS{};
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  unsigned long long value;
  while (in >> key >> value) {
    if (key == "syscr:")
      counters->ReadOperationCount = value;
    else if (key == "syscw:")
      counters->WriteOperationCount = value;
    else if (key == "rchar:")
      counters->ReadTransferCount = value;
    else if (key == "wchar:")
      counters->WriteTransferCount = value;
  }
  return TRUE;
}

// Converts the tick counts of the host's stat file to FILETIME units of 100 ns: at 100 ticks a
// second, 250 ticks become 25,000,000. The exit time is always left at zero.
BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel, LPFILETIME user) {
  if (creation == nullptr || exit == nullptr || kernel == nullptr || user == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t pid = ::getpid();
  if (process != GetCurrentProcess()) {
    auto object = ProcessOf(process, 0);
    if (!object) return FALSE;
    pid = object->state()->pid;
  }
  *creation = *exit = *kernel = *user = FILETIME{};
  using namespace win::host;
  std::vector<std::string> f;
  if (!ReadStatFields("/proc/" + std::to_string(pid) + "/stat", f)) return TRUE;  // gone: times unknown
  auto put = [](LPFILETIME out, ULONGLONG hundred_ns) {
    out->dwLowDateTime = static_cast<DWORD>(hundred_ns);
    out->dwHighDateTime = static_cast<DWORD>(hundred_ns >> 32);
  };
  auto ticks = [&f](std::size_t field) { return ClockTicksTo100ns(std::strtoull(f[field].c_str(), nullptr, 10)); };
  put(user, ticks(kStatUserTime));
  put(kernel, ticks(kStatKernelTime));
  // The start time is counted from boot, so the boot time is added to make it a date.
  put(creation, BootFileTime() + ticks(kStatStartTime));
  return TRUE;
}

// On entry *size is the room including the NUL, on success the length without it: an 11-unit path
// needs at least 12 and returns 11. On failure *size is unchanged.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR name, PDWORD size) {
  if (name == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string image;
  if (!ImageOf(process, &image)) return FALSE;
  if (*size <= image.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, image.c_str(), (image.size() + 1) * sizeof(WCHAR));
  *size = static_cast<DWORD>(image.size());
  return TRUE;
}

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, LPDWORD needed) {
  std::u16string image;
  if (needed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ImageOf(process, &image)) return FALSE;
  *needed = sizeof(HMODULE);
  // A null or too small array is not an error; the caller learns the size from *needed and can ask
  // again.
  if (modules && bytes >= sizeof(HMODULE)) modules[0] = kImageModule;
  return TRUE;
}

DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  std::u16string image;
  if (!ImageOf(process, &image)) return 0;
  // A null module stands for the program itself, as does the one value EnumProcessModules hands
  // out.
  if (module != nullptr && module != kImageModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto slash = image.find_last_of(u"\\/");
  return CopyOut(slash == std::u16string::npos ? image : image.substr(slash + 1), name, size);
}

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  std::u16string image;
  if (!ImageOf(process, &image)) return 0;
  if (module != nullptr && module != kImageModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return CopyOut(image, name, size);
}

void ExitProcess(UINT exit_code) {
  // The kernel keeps 8 bits of an exit status; the whole code goes to the
  // process record for a parent of this prefix.
  std::error_code ec;
  // A code up to 0xFF fits the kernel's status whole and needs no record. Launch sets the variable
  // for what it starts, so its absence means that no Launch is waiting for the code.
  if (exit_code > 0xFF && std::getenv("CALVORIX_COMMAND_LINE") && stdfs::is_directory(RecordFolder(), ec)) {
    std::ofstream(ExitRecordOf(::getpid())) << exit_code << '\n';
  }
  // _exit does not flush stdio buffers, so it is done here first; exit handlers and static
  // destructors do not run.
  std::fflush(nullptr);
  ::_exit(static_cast<int>(exit_code & 0xFF));
}

}  // extern "C"

namespace {
// Just remembered for GetPriorityClass; the host's scheduling is not changed.
std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};

// Accepts exactly one class; two flags combined match no case and are refused.
bool IsPriorityClass(DWORD value) {
  switch (value) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Accepts the caller's own process alone, whether by the pseudo handle or by a real handle whose
// id is its own. For an invalid handle GetProcessId gives 0, which also ends as
// ERROR_ACCESS_DENIED.
BOOL SetPriorityClass(HANDLE process, DWORD priority_class) {
  if (process != GetCurrentProcess() && GetProcessId(process) != static_cast<DWORD>(::getpid())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!IsPriorityClass(priority_class)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_priorityClass = priority_class;
  return TRUE;
}

// Applies the same own-process rule as SetPriorityClass and returns 0 on failure.
DWORD GetPriorityClass(HANDLE process) {
  if (process != GetCurrentProcess() && GetProcessId(process) != static_cast<DWORD>(::getpid())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return g_priorityClass;
}
