// The machine's broadcasts to hidden windows across processes (see
// win::ui in win/winuser.h).
//
// Each process that has a top-level window listens on a Unix stream socket
// "run/ui/<session>.<pid>" of the prefix, open to its own account only
// (mode 0600; the administrator reaches every one) and checked again by
// the peer's credentials. A request is one message (24 bytes: the message
// number, a pad, wParam, lParam); the listener sends it to each top-level
// window of the process on the window's own thread and answers with one
// 8-byte result: 0 when any window answered 0, else 1.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "HostCalls.h"
#include "UiInternal.h"
#include "win/prefix.h"
#include "win/sharedfolder.h"
#include "win/svc.h"

namespace {

struct Request {
  std::uint32_t message;
  std::uint32_t pad;
  std::uint64_t wparam;
  std::int64_t lparam;
};
static_assert(sizeof(Request) == 24, "broadcast request size");

constexpr int kRequestTimeoutMs = 5000;

std::filesystem::path BroadcastFolder() { return win::MakeSharedFolder(win::PrefixPath("run") / "ui"); }

// Removes the listener's socket when the process ends normally.
struct SocketFile {
  std::string path;
  ~SocketFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool ReceiveRequest(int client, Request* request) {
  pollfd ready{client, POLLIN, 0};
  if (win::host::RetryAfterSignal([&] { return ::poll(&ready, 1, kRequestTimeoutMs); }) <= 0) return false;
  return win::host::RecvFull(client, request, sizeof *request) == sizeof *request;
}

void Serve(int client) {
  ucred peer{};
  socklen_t length = sizeof peer;
  Request request{};
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      (peer.uid != 0 && peer.uid != ::getuid()) || !ReceiveRequest(client, &request))
    return;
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
  if (win::host::RetryAfterSignal([&] {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace win::ui::internal {

void EnsureBroadcastListener() {
  static std::once_flag once;
  std::call_once(once, [] {
    static SocketFile file;
    DWORD session = 1;
    ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &session);
    const std::filesystem::path path =
        BroadcastFolder() / (std::to_string(session) + "." + std::to_string(::getpid()));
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
    const Request request{message, 0, static_cast<std::uint64_t>(wparam), static_cast<std::int64_t>(lparam)};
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
