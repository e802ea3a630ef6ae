// Named pipe servers: CreateNamedPipeW, ConnectNamedPipe,
// DisconnectNamedPipe, and the process's acceptor thread.
//
// Each instance listens on its own socket from its creation, as a Windows
// instance is listening before ConnectNamedPipe is called. One thread per
// process (the acceptor) takes every incoming connection of every instance
// at once, reads the client's request and answers it from the instance's
// state: the first client of a listening instance is connected (completing
// a pending ConnectNamedPipe), any other is told the instance is busy, and
// probes from WaitNamedPipeW learn whether it is free. The client's account
// and process come from the socket's peer credentials. A connection that
// sends anything malformed is closed; the instance goes on listening.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "platform/core/CaseFold.h"
#include "platform/ipc/IpcInternal.h"
#include "platform/ipc/PipeEnd.h"
#include "platform/ipc/PipeServer.h"
#include "win/sharedfolder.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/wtsapi.h"

namespace win::ipc {
namespace {

// The connections whose request has not arrived yet, at most.
constexpr std::size_t kMaxPendingRequests = 256;

class CAcceptor {
 public:
  static CAcceptor& Instance() {
    // Never destroyed: the thread runs for the life of the process.
    static CAcceptor* acceptor = new CAcceptor();
    return *acceptor;
  }

  uint64_t AddListener(int fd, std::weak_ptr<CPipeInstance> instance) {
    std::lock_guard<std::mutex> guard(lock_);
    StartLocked();
    uint64_t id = next_id_++;
    entries_[id] = Entry{fd, std::move(instance), true, {}, 0};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, found->second.fd, nullptr);
    entries_.erase(found);
  }

 private:
  struct Entry {
    int fd;
    std::weak_ptr<CPipeInstance> instance;
    bool listener;
    uint8_t request[kRequestSize];
    std::size_t received;
  };

  void StartLocked() {
    if (epoll_fd_ >= 0) return;
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Without one no knock is ever answered.
    if (epoll_fd_ >= 0) std::thread([this] { Run(); }).detach();
  }

  void Run() {
    epoll_event events[32];
    for (;;) {
      const int count = win::host::RetryAfterSignal([&] { return ::epoll_wait(epoll_fd_, events, 32, -1); });
      if (count < 0) return;
      for (int i = 0; i < count; ++i) Handle(events[i].data.u64);
    }
  }

  void Handle(uint64_t id) {
    Entry entry;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto found = entries_.find(id);
      if (found == entries_.end()) return;
      entry = found->second;
    }
    if (entry.listener) {
      AcceptAll(id);
      return;
    }
    const ssize_t got = win::host::RetryAfterSignal(
        [&] { return ::recv(entry.fd, entry.request + entry.received, kRequestSize - entry.received, MSG_DONTWAIT); });
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      Drop(id, true);
      return;
    }
    entry.received += static_cast<std::size_t>(got);
    if (entry.received < kRequestSize) {
      std::lock_guard<std::mutex> guard(lock_);
      auto found = entries_.find(id);
      if (found != entries_.end()) {
        std::memcpy(found->second.request, entry.request, kRequestSize);
        found->second.received = entry.received;
      }
      return;
    }
    Drop(id, false);
    Answer(entry);
  }

  // Accepts under the lock and only while the listener is still
  // registered: its instance closes the descriptor right after Remove(), and
  // the number may at once belong to another instance's socket.
  void AcceptAll(uint64_t listener_id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(listener_id);
    if (found == entries_.end()) return;
    const int listen_fd = found->second.fd;
    const std::weak_ptr<CPipeInstance> instance = found->second.instance;
    for (;;) {
      const int fd = win::host::RetryAfterSignal(
          [&] { return ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
      if (fd < 0) return;
      if (pending_ >= kMaxPendingRequests) {
        ::close(fd);
        continue;
      }
      ++pending_;
      uint64_t id = next_id_++;
      entries_[id] = Entry{fd, instance, false, {}, 0};
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.u64 = id;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    }
  }

  // Forgets a pending connection; closes it when `close` is set.
  void Drop(uint64_t id, bool close) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, found->second.fd, nullptr);
    if (close) ::close(found->second.fd);
    entries_.erase(found);
    --pending_;
  }

  // Answers a complete request; the instance is looked at outside the
  // acceptor's lock.
  void Answer(const Entry& entry) {
    int fd = entry.fd;
    std::shared_ptr<CPipeInstance> instance = entry.instance.lock();
    bool valid = entry.request[0] == 'C' && entry.request[1] == 'V' && entry.request[2] == 'P' &&
                 (entry.request[3] == kOpConnect || entry.request[3] == kOpProbe);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (!instance || !valid || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      ::close(fd);
      return;
    }
    if (entry.request[3] == kOpProbe) {
      instance->Reply(fd, instance->Listening() ? kReplyFree : kReplyTaken);
      ::close(fd);
      return;
    }
    DWORD access;
    std::memcpy(&access, entry.request + 4, sizeof access);
    // Blocking from here on: the connection is an ordinary pipe end.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto connection = std::make_shared<CPipeConnection>(fd);
    connection->peer_pid = peer.pid;
    connection->peer_uid = peer.uid;
    instance->Offer(connection, access);
  }

  std::mutex lock_;
  int epoll_fd_ = -1;
  uint64_t next_id_ = 1;
  std::size_t pending_ = 0;
  std::map<uint64_t, Entry> entries_;
};

struct PipeFiles {
  std::filesystem::path folder;
  std::string key;
};

// A name "Sessions\<n>\<name>" is one session's: its instances live in
// that session's folder, where only the session's user and root can make
// them, so that no other account takes the name before its server. Any
// other name is the machine's. False when the session's folder cannot be
// had (no such session, no user in it) or the name is not of that form.
bool FilesOf(const std::u16string& name, PipeFiles* files) {
  constexpr std::u16string_view kSessions = u"Sessions\\";
  std::filesystem::path folder = detail::RunFolder("pipe");
  const std::u16string_view view(name);
  if (view.size() > kSessions.size() && win::core::EqualNoCase(view.substr(0, kSessions.size()), kSessions)) {
    std::size_t at = kSessions.size();
    DWORD session = 0;
    while (at < view.size() && view[at] >= u'0' && view[at] <= u'9' && session < 100000)
      session = session * 10 + static_cast<DWORD>(view[at++] - u'0');
    if (at == kSessions.size() || at + 1 >= view.size() || view[at] != u'\\') return false;
    folder = win::session::SessionFolder(folder, session);
    if (folder.empty()) return false;
  }
  *files = {folder, detail::NameKey(name)};
  return true;
}

std::atomic<unsigned> g_serial{0};

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

std::vector<std::filesystem::path> PipeInstanceSockets(const std::u16string& name) {
  std::vector<std::filesystem::path> sockets;
  PipeFiles files;
  if (!FilesOf(name, &files)) return sockets;
  std::string head = files.key + "-";
  std::error_code ec;
  for (auto& item : std::filesystem::directory_iterator(files.folder, ec)) {
    std::string file = item.path().filename().string();
    if (file.compare(0, head.size(), head) != 0 || file.size() < 5 || file.substr(file.size() - 5) != ".sock") continue;
    pid_t pid = static_cast<pid_t>(std::strtol(file.c_str() + head.size(), nullptr, 10));
    if (!detail::ProcessAlive(pid)) {
      ::unlink(item.path().c_str());
      continue;
    }
    sockets.push_back(item.path());
  }
  return sockets;
}

CPipeInstance::CPipeInstance(const Settings& settings)
    : CPipeEnd(settings.message_type, settings.read_mode, (settings.direction & PIPE_ACCESS_INBOUND) != 0,
               (settings.direction & PIPE_ACCESS_OUTBOUND) != 0),
      settings_(settings) {}

CPipeInstance::~CPipeInstance() {
  if (acceptor_id_) CAcceptor::Instance().Remove(acceptor_id_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (connection_) connection_->Shutdown();
  if (pending_) CompleteConnect(STATUS_CANCELLED);
}

void CPipeInstance::Start(int listen_fd, std::filesystem::path socket_path) {
  listen_fd_ = listen_fd;
  socket_path_ = std::move(socket_path);
  acceptor_id_ =
      CAcceptor::Instance().AddListener(listen_fd_, std::static_pointer_cast<CPipeInstance>(shared_from_this()));
}

void CPipeInstance::Reply(int fd, char answer) const {
  uint8_t reply[kReplySize] = {};
  reply[0] = static_cast<uint8_t>(answer);
  reply[1] = settings_.message_type ? 1 : 0;
  uint32_t pid = static_cast<uint32_t>(::getpid());
  std::memcpy(reply + 4, &pid, 4);
  std::memcpy(reply + 8, &settings_.default_timeout, 4);
  // A fresh socket always has room for a few bytes.
  ::send(fd, reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool CPipeInstance::Listening() {
  std::lock_guard<std::mutex> guard(lock_);
  return state_ == EState::kListening;
}

void CPipeInstance::Offer(const PipeConnectionPtr& connection, DWORD access) {
  std::lock_guard<std::mutex> guard(lock_);
  bool wants_read = (access & kAccessRead) != 0, wants_write = (access & kAccessWrite) != 0;
  // The client reads what the server writes and the other way round.
  bool allowed =
      settings_.policy.Allows(connection->peer_uid) && (!wants_read || can_write_) && (!wants_write || can_read_);
  if (!allowed) {
    Reply(connection->fd, kReplyDenied);
    return;
  }
  if (state_ != EState::kListening) {
    Reply(connection->fd, kReplyBusy);
    return;
  }
  Reply(connection->fd, kReplyAccepted);
  connection_ = connection;
  state_ = EState::kConnected;
  if (pending_) CompleteConnect(STATUS_SUCCESS);
  changed_.notify_all();
}

PipeConnectionPtr CPipeInstance::Connection(DWORD* error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ == EState::kConnected && connection_) return connection_;
  *error = state_ == EState::kListening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
  return nullptr;
}

void CPipeInstance::CompleteConnect(NTSTATUS status) {
  pending_->Internal = static_cast<ULONG_PTR>(static_cast<DWORD>(status));
  pending_->InternalHigh = 0;
  HANDLE event = pending_->hEvent;
  pending_ = nullptr;
  if (event) SetEvent(event);
}

DWORD CPipeInstance::Connect(LPOVERLAPPED overlapped) {
  std::unique_lock<std::mutex> guard(lock_);
  if (state_ == EState::kDisconnected) state_ = EState::kListening;
  if (state_ == EState::kConnected) {
    // A client that came and went already leaves nothing to connect to.
    pollfd entry{connection_->fd, POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP))) return ERROR_NO_DATA;
    return ERROR_PIPE_CONNECTED;
  }
  if (pending_) return ERROR_INVALID_PARAMETER;
  if (overlapped) {
    overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
    pending_ = overlapped;
    return ERROR_IO_PENDING;
  }
  cancelled_ = false;
  changed_.wait(guard, [this] { return state_ != EState::kListening || cancelled_; });
  if (state_ == EState::kConnected) return ERROR_SUCCESS;
  return ERROR_OPERATION_ABORTED;
}

DWORD CPipeInstance::Disconnect() {
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ == EState::kListening) {
    if (pending_) CompleteConnect(STATUS_PIPE_DISCONNECTED);
    state_ = EState::kDisconnected;
    return ERROR_SUCCESS;
  }
  if (connection_) {
    // Tell the client this was a disconnection, not the end of the server.
    uint8_t frame[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ::send(connection_->fd, frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
    connection_->Shutdown();
    connection_.reset();
  }
  state_ = EState::kDisconnected;
  return ERROR_SUCCESS;
}

void CPipeInstance::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_) CompleteConnect(STATUS_CANCELLED);
  cancelled_ = true;
  changed_.notify_all();
}

bool CPipeInstance::Client(pid_t* pid, unsigned* uid) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!connection_) return false;
  if (pid) *pid = connection_->peer_pid;
  if (uid) *uid = connection_->peer_uid;
  return true;
}

}  // namespace win::ipc

extern "C" {

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD out_buffer_size,
                        DWORD in_buffer_size, DWORD default_timeout, LPSECURITY_ATTRIBUTES security) {
  using namespace win::ipc;
  if (!name) return Fail(ERROR_INVALID_NAME);
  std::u16string_view path = win::WideView(name);
  if (path.size() < 4 || path[2] != u'.') return Fail(ERROR_INVALID_NAME);
  std::u16string pipe;
  if (DWORD error = detail::SplitObjectPath(path, u"pipe", &pipe)) return Fail(error);
  DWORD direction = open_mode & PIPE_ACCESS_DUPLEX;
  bool message_type = (pipe_mode & PIPE_TYPE_MESSAGE) != 0;
  DWORD read_mode = pipe_mode & PIPE_READMODE_MESSAGE;
  if (direction == 0 || max_instances == 0 || max_instances > PIPE_UNLIMITED_INSTANCES ||
      (read_mode == PIPE_READMODE_MESSAGE && !message_type))
    return Fail(ERROR_INVALID_PARAMETER);

  PipeFiles files;
  if (!FilesOf(pipe, &files)) return Fail(ERROR_ACCESS_DENIED);
  // Counting and adding an instance happen under the name's lock, so that
  // two processes never both take the last free instance.
  // The lock is each account's own (only its creator and root may add
  // instances, see below), made without following a planted link and
  // readable by nobody else, so that no other account can hold it.
  uid_t self = ::geteuid();
  std::filesystem::path lock_path = files.folder / (files.key + "." + std::to_string(self) + ".lock");
  win::host::CLockFile lock(lock_path, win::host::CLockFile::EFolder::kShared);
  if (lock.fd() < 0) return Fail(ERROR_ACCESS_DENIED);
  auto instances = PipeInstanceSockets(pipe);
  std::size_t existing = instances.size();
  if ((open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) && existing > 0) return Fail(ERROR_ACCESS_DENIED);
  // More instances of a pipe are its creator's (or LocalSystem's) to make:
  // another account must not take over some of its clients.
  for (const auto& other : instances) {
    struct stat st;
    if (self != 0 && ::stat(other.c_str(), &st) == 0 && st.st_uid != self) return Fail(ERROR_ACCESS_DENIED);
  }
  if (existing >= max_instances) return Fail(ERROR_PIPE_BUSY);

  char file[96];
  std::snprintf(file, sizeof file, "%s-%d-%u.sock", files.key.c_str(), static_cast<int>(::getpid()), g_serial++);
  std::filesystem::path socket_path = files.folder / file;
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(detail::ErrorFromErrno(errno));
  if (detail::BindUnix(fd, socket_path) != 0 || ::listen(fd, 16) != 0) {
    DWORD error = detail::ErrorFromErrno(errno);
    ::close(fd);
    return Fail(error);
  }
  // Any account may knock; the instance admits by the peer's credentials.
  ::chmod(socket_path.c_str(), 0666);

  CPipeInstance::Settings settings;
  settings.direction = direction;
  settings.message_type = message_type;
  settings.read_mode = read_mode;
  settings.max_instances = max_instances;
  settings.out_buffer_size = out_buffer_size;
  settings.in_buffer_size = in_buffer_size;
  settings.default_timeout = default_timeout;
  settings.policy = detail::PolicyFromSecurity(security);
  auto instance = std::make_shared<CPipeInstance>(settings);
  instance->Start(fd, socket_path);
  return win::InsertHandle(instance);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto instance = win::LookupHandleAs<win::ipc::CPipeInstance>(pipe);
  if (!instance) return win::ipc::FailBool(win::LookupHandle(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  DWORD error = instance->Connect(overlapped);
  if (error) return win::ipc::FailBool(error);
  return TRUE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto instance = win::LookupHandleAs<win::ipc::CPipeInstance>(pipe);
  if (!instance) return win::ipc::FailBool(win::LookupHandle(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  DWORD error = instance->Disconnect();
  if (error) return win::ipc::FailBool(error);
  return TRUE;
}
}
