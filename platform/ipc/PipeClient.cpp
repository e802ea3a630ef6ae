// Named pipe clients: CreateFileW on "\\.\pipe\…" (through the file
// module's opener) and WaitNamedPipeW. A client knocks at each live instance
// of the name in turn (see PipeEnd.h for the request and reply) and takes
// the first that accepts it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/ipc/IpcInternal.h"
#include "platform/ipc/PipeEnd.h"
#include "win/text.h"

namespace win::ipc {
namespace {

// How long an instance's process may take to answer a knock; it answers
// from a thread that does nothing else, so this is only reached when that
// process hangs.
constexpr DWORD kAnswerWaitMs = 5000;

class CPipeClient : public CPipeEnd {
 public:
  CPipeClient(PipeConnectionPtr connection, bool message_type, bool can_read, bool can_write, pid_t server_pid)
      : CPipeEnd(message_type, PIPE_READMODE_BYTE, can_read, can_write),
        connection_(std::move(connection)),
        server_pid_(server_pid) {}
  ~CPipeClient() override { connection_->Shutdown(); }
  bool IsServer() const override { return false; }
  PipeConnectionPtr Connection(DWORD* error) override {
    if (connection_->disconnected_by_server) {
      *error = ERROR_PIPE_NOT_CONNECTED;
      return nullptr;
    }
    return connection_;
  }
  pid_t server_pid() const { return server_pid_; }

 private:
  const PipeConnectionPtr connection_;
  const pid_t server_pid_;
};

struct Answer {
  char reply = 0;  // 0: nobody answered
  bool message_type = false;
  pid_t server_pid = 0;
  unsigned server_uid = 0;
  DWORD default_timeout = 0;
  int fd = -1;  // kept open for kReplyAccepted
};

Answer Knock(const std::filesystem::path& socket_path, char operation, DWORD access) {
  Answer answer;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  if (detail::ConnectUnix(fd, socket_path) != 0) {
    // A full backlog: the instance's process has more knocks than it has
    // answered; count it as busy.
    if (errno == EAGAIN) answer.reply = kReplyBusy;
    ::close(fd);
    return answer;
  }
  uint8_t request[kRequestSize] = {'C', 'V', 'P', static_cast<uint8_t>(operation)};
  std::memcpy(request + 4, &access, sizeof access);
  uint8_t reply[kReplySize];
  std::size_t got = 0;
  ULONGLONG deadline = detail::NowMs() + kAnswerWaitMs;
  bool sent = ::send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
  while (sent && got < sizeof reply) {
    ULONGLONG now = detail::NowMs();
    if (now >= deadline || !detail::WaitReadable(fd, static_cast<DWORD>(deadline - now))) break;
    const ssize_t part = win::host::RetryAfterSignal([&] { return ::recv(fd, reply + got, sizeof reply - got, 0); });
    if (part < 0 && errno == EAGAIN) continue;
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  if (got < sizeof reply) {
    ::close(fd);
    return answer;
  }
  answer.reply = static_cast<char>(reply[0]);
  answer.message_type = reply[1] != 0;
  uint32_t pid;
  std::memcpy(&pid, reply + 4, 4);
  answer.server_pid = static_cast<pid_t>(pid);
  std::memcpy(&answer.default_timeout, reply + 8, 4);
  if (answer.reply == kReplyAccepted) {
    // Who serves is the kernel's word (the creator of the listening
    // socket), not the pid the server wrote.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      ::close(fd);
      return Answer{};
    }
    answer.server_pid = peer.pid;
    answer.server_uid = peer.uid;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    answer.fd = fd;
  } else {
    ::close(fd);
  }
  return answer;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE OpenPipeClient(const std::u16string& path, DWORD access) {
  std::u16string name;
  if (DWORD error = detail::SplitObjectPath(path, u"pipe", &name)) return Fail(error);
  DWORD bits = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) bits |= kAccessRead;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) bits |= kAccessWrite;
  bool busy = false, denied = false;
  for (const auto& socket_path : PipeInstanceSockets(name)) {
    Answer answer = Knock(socket_path, kOpConnect, bits);
    if (answer.reply == kReplyAccepted) {
      auto connection = std::make_shared<CPipeConnection>(answer.fd);
      connection->peer_pid = answer.server_pid;
      connection->peer_uid = answer.server_uid;
      return InsertHandle(std::make_shared<CPipeClient>(connection, answer.message_type, (bits & kAccessRead) != 0,
                                                        (bits & kAccessWrite) != 0, answer.server_pid));
    }
    if (answer.reply == kReplyBusy) busy = true;
    if (answer.reply == kReplyDenied) denied = true;
  }
  if (denied && !busy) return Fail(ERROR_ACCESS_DENIED);
  return Fail(busy ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
}

bool ServerProcessOf(HANDLE pipe, pid_t* pid) {
  auto client = LookupHandleAs<CPipeClient>(pipe);
  if (!client) return false;
  *pid = client->server_pid();
  return true;
}

bool NamedPipeServerAccount(HANDLE pipe, unsigned* uid) {
  auto client = LookupHandleAs<CPipeClient>(pipe);
  if (!client) return false;
  DWORD error = 0;
  auto connection = client->Connection(&error);
  if (!connection) return false;
  if (uid) *uid = connection->peer_uid;
  return true;
}

namespace {

const bool g_opener_registered = [] {
  fs::RegisterOpener(fs::EOpenerKind::kPipe,
                     [](const fs::OpenRequest& request) { return OpenPipeClient(request.path, request.access); });
  return true;
}();

}  // namespace
}  // namespace win::ipc

extern "C" {

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout) {
  using namespace win::ipc;
  std::u16string pipe;
  if (!name) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (DWORD error = detail::SplitObjectPath(win::WideView(name), u"pipe", &pipe)) {
    SetLastError(error);
    return FALSE;
  }
  bool have_deadline = false;
  ULONGLONG deadline = 0;
  for (;;) {
    auto sockets = PipeInstanceSockets(pipe);
    if (sockets.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    DWORD default_timeout = 0;
    for (const auto& socket_path : sockets) {
      Answer answer = Knock(socket_path, kOpProbe, 0);
      if (answer.reply == kReplyFree) return TRUE;
      if (answer.reply) default_timeout = answer.default_timeout;
    }
    if (!have_deadline) {
      have_deadline = true;
      DWORD wait = timeout;
      // The system default time-out is 50 ms.
      if (timeout == NMPWAIT_USE_DEFAULT_WAIT) wait = default_timeout ? default_timeout : 50;
      deadline = wait == NMPWAIT_WAIT_FOREVER ? ~0ULL : detail::NowMs() + wait;
    }
    if (detail::NowMs() >= deadline) {
      SetLastError(ERROR_SEM_TIMEOUT);
      return FALSE;
    }
    // Instances may live in other processes: look again shortly.
    timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}
}
