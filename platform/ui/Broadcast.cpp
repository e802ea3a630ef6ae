// The machine's broadcasts to hidden windows across processes (see
// win::ui in win/winuser.h).
//
// Each process that has a top-level window listens on a Unix stream socket
// "run/ui/<session>.<pid>" of the prefix, open to its own account only
// (mode 0600; the administrator reaches every one) and checked again by
// the peer's credentials. A request is 32 bytes: its kind, the message
// number, a window, wParam and lParam.
// - A broadcast is sent to each top-level window of the process on the
//   window's own thread; the answer is one 8-byte result: 0 when any window
//   answered 0, else 1.
// - A listing answers with the process's top-level windows (WindowEntry
//   and the title's and class name's characters after each), bounded.
// - A post reaches a top-level window of the process only, and only with a
//   message that carries no pointer; the answer is 1 when it was queued.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/HostCalls.h"
#include "platform/ui/UiInternal.h"
#include "win/prefix.h"
#include "win/sharedfolder.h"
#include "win/svc.h"

namespace {

enum ERequestKind : std::uint32_t { kBroadcast = 0, kListWindows = 1, kPostToWindow = 2 };

struct Request {
  std::uint32_t kind;
  std::uint32_t message;
  std::uint64_t window;
  std::uint64_t wparam;
  std::int64_t lparam;
};
static_assert(sizeof(Request) == 32, "broadcast request size");

struct WindowEntry {
  std::uint64_t window;
  std::uint32_t thread;
  std::uint16_t title_length;
  std::uint16_t class_length;
};
static_assert(sizeof(WindowEntry) == 16, "window entry size");

constexpr int kRequestTimeoutMs = 5000;
// What one process may list: more is cut on the way out and refused on the
// way in.
constexpr std::uint32_t kMaxListedWindows = 256;
constexpr std::size_t kMaxListedText = 512;

std::filesystem::path BroadcastFolder() { return win::MakeSharedFolder(win::PrefixPath("run") / "ui"); }

// Held while a request is answered. A post that closes the program can end
// the process before its answer goes out, and the sender would take a
// delivered message for a failed one: the process's normal end waits (for
// at most a request's time) until the answer is out. Never destroyed, since
// the listener may still hold it while static objects go.
std::timed_mutex& AnsweringLock() {
  static auto* lock = new std::timed_mutex;
  return *lock;
}

// Removes the listener's socket when the process ends normally, after the
// request being answered, if any.
struct SocketFile {
  std::string path;
  ~SocketFile() {
    if (path.empty()) return;
    const bool answered = AnsweringLock().try_lock_for(std::chrono::milliseconds(kRequestTimeoutMs));
    ::unlink(path.c_str());
    // Kept held: no request is taken after this.
    (void)answered;
  }
};

bool ReceiveRequest(int client, Request* request) {
  pollfd ready{client, POLLIN, 0};
  if (win::host::RetryAfterSignal([&] { return ::poll(&ready, 1, kRequestTimeoutMs); }) <= 0) return false;
  return win::host::RecvFull(client, request, sizeof *request) == sizeof *request;
}

bool IsTopLevelHere(HWND window) {
  for (HWND own : win::ui::internal::TopLevelWindows())
    if (own == window) return true;
  return false;
}

// Messages whose parameters are numbers only: a pointer would mean nothing
// in another process.
bool PostableAcrossProcesses(UINT message) {
  return message >= WM_USER || message == WM_NULL || message == WM_CLOSE || message == WM_QUERYENDSESSION ||
         message == WM_ENDSESSION;
}

void ServeList(int client) {
  std::string out;
  std::uint32_t count = 0;
  std::string entries;
  for (HWND window : win::ui::internal::TopLevelWindows()) {
    if (count == kMaxListedWindows) break;
    win::ui::internal::WindowRecord record;
    if (!win::ui::internal::ReadWindow(window, &record)) continue;
    const std::u16string title = record.title.substr(0, kMaxListedText);
    const std::u16string name = record.class_name.substr(0, kMaxListedText);
    const WindowEntry entry{reinterpret_cast<std::uint64_t>(window), record.thread,
                            static_cast<std::uint16_t>(title.size()), static_cast<std::uint16_t>(name.size())};
    entries.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    entries.append(reinterpret_cast<const char*>(title.data()), title.size() * sizeof(char16_t));
    entries.append(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(char16_t));
    ++count;
  }
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  out += entries;
  win::host::SendFull(client, out.data(), out.size());
}

void Serve(int client) {
  ucred peer{};
  socklen_t length = sizeof peer;
  Request request{};
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != 0 && peer.uid != ::getuid()) ||
      !ReceiveRequest(client, &request))
    return;
  if (request.kind == kListWindows) return ServeList(client);
  if (request.kind == kPostToWindow) {
    // The window must be this process's own top-level window.
    const HWND window = reinterpret_cast<HWND>(request.window);
    const DWORD owner = win::ui::internal::OwnerThread(window);
    const std::int64_t queued =
        IsTopLevelHere(window) && PostableAcrossProcesses(request.message) && owner != 0 &&
        win::ui::internal::PostToThread(owner, window, request.message, static_cast<WPARAM>(request.wparam),
                                        static_cast<LPARAM>(request.lparam));
    win::host::SendFull(client, &queued, sizeof queued);
    return;
  }
  if (request.kind != kBroadcast) return;
  std::int64_t answer = 1;
  // A power setting travels as its data byte; the windows registered for
  // it get the setting record itself, which lives until they answered.
  const bool power_setting = request.message == WM_POWERBROADCAST && request.wparam == PBT_POWERSETTINGCHANGE;
  POWERBROADCAST_SETTING setting{GUID_MONITOR_POWER_ON, 1, {static_cast<UCHAR>(request.lparam != 0)}};
  const LPARAM lparam = power_setting ? reinterpret_cast<LPARAM>(&setting) : static_cast<LPARAM>(request.lparam);
  for (HWND window : win::ui::internal::TopLevelWindows()) {
    LRESULT result = 0;
    const DWORD owner = win::ui::internal::OwnerThread(window);
    if (power_setting && !win::ui::internal::RegisteredForMonitorPower(window)) continue;
    if (owner == 0 || !win::ui::internal::SendToThread(owner, window, request.message,
                                                       static_cast<WPARAM>(request.wparam), lparam, &result))
      continue;
    if (result == 0) answer = 0;
  }
  win::host::SendFull(client, &answer, sizeof answer);
}

void Listen(int listener) {
  for (;;) {
    int client = win::host::RetryAfterSignal([&] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); });
    if (client < 0) return;
    std::lock_guard<std::timed_mutex> answering(AnsweringLock());
    Serve(client);
    ::close(client);
  }
}

// Connects to one listener; -1 when it is gone.
int ConnectTo(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) {
    ::close(fd);
    return -1;
  }
  std::strcpy(address.sun_path, path.c_str());
  if (win::host::RetryAfterSignal(
          [&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); }) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

DWORD OwnSession() {
  DWORD session = 1;
  ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &session);
  return session;
}

// The listener of `process` in this session, when it is this account's:
// other accounts' windows are not reached, as across a session boundary.
// -1 when there is none.
int ConnectToProcess(DWORD process) {
  const std::filesystem::path path = BroadcastFolder() / (std::to_string(OwnSession()) + "." + std::to_string(process));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return -1;
  const int fd = ConnectTo(path);
  if (fd < 0) return -1;
  // Every read of the answer is bounded in time as well as in size.
  timeval limit{kRequestTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

bool ReadText(int fd, std::size_t length, std::u16string* text) {
  text->resize(length);
  return length == 0 || win::host::RecvFull(fd, text->data(), length * sizeof(char16_t)) == length * sizeof(char16_t);
}

// The top-level windows `process` lists; an answer that breaks the bounds
// or names a window that is not the process's own is dropped whole.
std::vector<win::ui::internal::OtherWindow> ListWindowsOf(DWORD process) {
  std::vector<win::ui::internal::OtherWindow> windows;
  const int fd = ConnectToProcess(process);
  if (fd < 0) return windows;
  const Request request{kListWindows, 0, 0, 0, 0};
  std::uint32_t count = 0;
  bool sound = win::host::SendFull(fd, &request, sizeof request) == sizeof request &&
               win::host::RecvFull(fd, &count, sizeof count) == sizeof count && count <= kMaxListedWindows;
  for (std::uint32_t i = 0; sound && i < count; ++i) {
    WindowEntry entry{};
    win::ui::internal::OtherWindow window;
    sound = win::host::RecvFull(fd, &entry, sizeof entry) == sizeof entry && entry.title_length <= kMaxListedText &&
            entry.class_length <= kMaxListedText &&
            win::ui::internal::ProcessOfWindow(reinterpret_cast<HWND>(entry.window)) == process &&
            ReadText(fd, entry.title_length, &window.title) && ReadText(fd, entry.class_length, &window.class_name);
    window.window = reinterpret_cast<HWND>(entry.window);
    window.process = process;
    window.thread = entry.thread;
    if (sound) windows.push_back(std::move(window));
  }
  ::close(fd);
  if (!sound) windows.clear();
  return windows;
}

}  // namespace

namespace win::ui::internal {

std::vector<OtherWindow> OtherProcessesWindows() {
  std::vector<OtherWindow> all;
  const std::string session = std::to_string(OwnSession()) + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(BroadcastFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(session, 0) != 0) continue;
    char* end = nullptr;
    const unsigned long process = std::strtoul(name.c_str() + session.size(), &end, 10);
    if (*end != 0 || process == 0 || process == static_cast<unsigned long>(::getpid())) continue;
    for (OtherWindow& window : ListWindowsOf(static_cast<DWORD>(process))) all.push_back(std::move(window));
  }
  return all;
}

bool FindOtherWindow(HWND window, OtherWindow* found) {
  const DWORD process = ProcessOfWindow(window);
  if (process == 0 || process == static_cast<DWORD>(::getpid())) return false;
  for (OtherWindow& listed : ListWindowsOf(process))
    if (listed.window == window) {
      *found = std::move(listed);
      return true;
    }
  return false;
}

bool PostToOtherProcess(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const DWORD process = ProcessOfWindow(window);
  if (process == 0 || process == static_cast<DWORD>(::getpid())) return false;
  const int fd = ConnectToProcess(process);
  if (fd < 0) return false;
  const Request request{kPostToWindow, message, reinterpret_cast<std::uint64_t>(window),
                        static_cast<std::uint64_t>(wparam), static_cast<std::int64_t>(lparam)};
  std::int64_t queued = 0;
  const bool sent = win::host::SendFull(fd, &request, sizeof request) == sizeof request &&
                    win::host::RecvFull(fd, &queued, sizeof queued) == sizeof queued;
  ::close(fd);
  return sent && queued == 1;
}

void EnsureBroadcastListener() {
  static std::once_flag once;
  std::call_once(once, [] {
    static SocketFile file;
    DWORD session = 1;
    ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &session);
    const std::filesystem::path path = BroadcastFolder() / (std::to_string(session) + "." + std::to_string(::getpid()));
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || path.string().size() >= sizeof address.sun_path) {
      if (listener >= 0) ::close(listener);
      return;
    }
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());  // left by an earlier process of the same number
    // Made closed (umask) and then opened to this account alone.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 8) != 0) {
      ::close(listener);
      return;
    }
    file.path = path.string();
    std::thread(Listen, listener).detach();
  });
}

}  // namespace win::ui::internal

namespace win::ui {

BroadcastReply BroadcastSystemMessage(UINT message, WPARAM wparam, LPARAM lparam, BroadcastTarget target,
                                      DWORD timeout_ms) {
  BroadcastReply reply;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(BroadcastFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (target == BroadcastTarget::kInteractiveSession && name.rfind("0.", 0) == 0) continue;
    int fd = ConnectTo(entry.path());
    if (fd < 0) {
      // Its process is gone; where this account may, the name goes too.
      if (errno == ECONNREFUSED) ::unlink(entry.path().c_str());
      continue;
    }
    const Request request{kBroadcast, message, 0, static_cast<std::uint64_t>(wparam),
                          static_cast<std::int64_t>(lparam)};
    std::int64_t answer = 0;
    pollfd ready{fd, POLLIN, 0};
    if (win::host::SendFull(fd, &request, sizeof request) == sizeof request &&
        win::host::RetryAfterSignal([&] { return ::poll(&ready, 1, static_cast<int>(timeout_ms)); }) > 0 &&
        win::host::RecvFull(fd, &answer, sizeof answer) == sizeof answer) {
      ++reply.processes;
      if (answer == 0) ++reply.refusals;
    }
    ::close(fd);
  }
  return reply;
}

bool EndSession(bool logoff, bool cancel, bool force) {
  const LPARAM lparam = logoff ? ENDSESSION_LOGOFF : 0;
  const BroadcastTarget target = logoff ? BroadcastTarget::kInteractiveSession : BroadcastTarget::kAllSessions;
  constexpr DWORD kAnswerMs = 20000;
  bool ends = !cancel;
  if (!force) ends = BroadcastSystemMessage(WM_QUERYENDSESSION, 0, lparam, target, kAnswerMs).refusals == 0 && ends;
  BroadcastSystemMessage(WM_ENDSESSION, ends ? TRUE : FALSE, lparam, target, kAnswerMs);
  // Services end on the service manager's shut-down notice, not on the
  // session's messages.
  if (ends && !logoff) win::svc::NotifyServicesOfShutdown();
  return ends;
}

}  // namespace win::ui
