// The socket side of the runtime: the export table and the listening
// endpoint of this process, the serving threads, and client channels to
// other processes' endpoints (one connection per endpoint, calls
// multiplexed by call id).
//
// Serving: a bounded pool of threads waits on one epoll set holding the
// listening socket and every connection, each armed for one wake-up at a
// time. The thread a connection's bytes wake reads them, re-arms the
// connection and serves the call itself, so a call costs no hand-off
// between threads; a new thread joins while none is left waiting, up to
// the bound. Connections and calls of other accounts are held to a share
// of the bounds, a frame's buffer grows only as its bytes arrive, and a
// peer that leaves a frame half sent or a reply unread is dropped.
//
// A peer's death is seen as the end of its connection: every reference it
// held is then released, and every call waiting on a dead server fails
// with RPC_S_SERVER_UNAVAILABLE as an HRESULT.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>

#include "platform/com/ComInternal.h"
#include "win/prefix.h"
#include "win/sharedfolder.h"

namespace win::com {

// ---------------------------------------------------------------- export entries
ExportEntry::~ExportEntry() {
  for (auto& [key, itf] : interfaces) static_cast<IUnknown*>(itf)->Release();
  if (identity) identity->Release();
}

void* ExportEntry::Interface(REFIID iid) {
  std::lock_guard<std::mutex> guard(lock);
  auto it = interfaces.find(GuidKey(iid));
  if (it != interfaces.end()) return it->second;
  void* itf = nullptr;
  if (FAILED(identity->QueryInterface(iid, &itf)) || !itf) return nullptr;
  interfaces[GuidKey(iid)] = itf;
  return itf;
}

// ---------------------------------------------------------------- time-outs
namespace {
std::atomic<int> g_stall_ms{kDefaultStallMs};
std::atomic<int> g_other_account_call_ms{kDefaultOtherAccountCallMs};

// Bytes held by the receive buffers of each other account's connections.
std::mutex g_buffered_mutex;
std::map<unsigned, size_t>& BufferedBytes() {
  static auto* bytes = new std::map<unsigned, size_t>();
  return *bytes;
}

ULONGLONG NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

// Sends every byte of `parts` (MSG_NOSIGNAL: a peer that hangs up must not
// end this process), `descriptor` (when not -1) with the first of them. On
// a full socket it waits for room up to the stall time-out; false when the
// peer is gone or does not read.
bool SendParts(int fd, iovec* parts, int count, int descriptor = -1) {
  int first = 0;
  while (first < count && parts[first].iov_len == 0) ++first;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  while (first < count) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = static_cast<size_t>(count - first);
    if (descriptor >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* item = CMSG_FIRSTHDR(&message);
      item->cmsg_level = SOL_SOCKET;
      item->cmsg_type = SCM_RIGHTS;
      item->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(item), &descriptor, sizeof(int));
    }
    ssize_t n = win::host::RetryAfterSignal([&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd entry{fd, POLLOUT, 0};
      const int ready = win::host::RetryAfterSignal([&] { return ::poll(&entry, 1, StallTimeout()); });
      if (ready <= 0 || (entry.revents & (POLLERR | POLLHUP))) return false;
      continue;
    }
    size_t sent = static_cast<size_t>(n);
    descriptor = -1;  // it went with the first byte
    while (first < count && sent >= parts[first].iov_len) {
      sent -= parts[first].iov_len;
      ++first;
    }
    if (first < count) {
      parts[first].iov_base = static_cast<BYTE*>(parts[first].iov_base) + sent;
      parts[first].iov_len -= sent;
    }
  }
  return true;
}

// The size a frame's header announces, or 0 when it is out of bounds.
uint32_t AnnouncedSize(const BYTE* at) {
  uint32_t size;
  std::memcpy(&size, at, 4);
  return size < kFrameHeader || size > kMaxFrame ? 0 : size;
}

// Room for the next receive: what the frame being read still lacks, but
// never more than has arrived already (at least 16 KiB), so that memory
// follows the bytes a peer actually sent rather than what it announced.
size_t ReceiveRoom(const std::vector<BYTE>& in, size_t have) {
  constexpr size_t kChunk = 16 * 1024;
  size_t want = kChunk;
  if (have >= 4) {
    uint32_t size = AnnouncedSize(in.data());
    if (size != 0 && 4 + size > have) want = std::max(kChunk, std::min<size_t>(4 + size - have, have));
  }
  return want;
}

// Moves the frame at the start of `in` (complete, size already checked)
// into `frame` and the rest of the bytes to the front.
void TakeFrameFrom(std::vector<BYTE>& in, size_t* have, uint32_t size, Frame* frame) {
  frame->type = in[4];
  std::memcpy(&frame->call_id, in.data() + 8, 8);
  frame->body.assign(in.begin() + kFramePrefix, in.begin() + 4 + size);
  size_t rest = *have - (4 + size);
  if (rest) std::memmove(in.data(), in.data() + 4 + size, rest);
  *have = rest;
}
}  // namespace

void SetStallTimeout(int milliseconds) { g_stall_ms = milliseconds; }
int StallTimeout() { return g_stall_ms; }
void SetOtherAccountCallTimeout(int milliseconds) { g_other_account_call_ms = milliseconds; }
int OtherAccountCallTimeout() { return g_other_account_call_ms; }
bool IsOtherAccount(unsigned uid) { return uid != 0 && uid != static_cast<unsigned>(::geteuid()); }

// ---------------------------------------------------------------- reused buffers
namespace {
constexpr size_t kKeptBufferCapacity = 1u << 20;
thread_local std::vector<std::vector<BYTE>> t_buffers;
}  // namespace

std::vector<BYTE> TakeBuffer() {
  if (t_buffers.empty()) return std::vector<BYTE>();
  std::vector<BYTE> buffer = std::move(t_buffers.back());
  t_buffers.pop_back();
  return buffer;
}

void GiveBuffer(std::vector<BYTE>&& buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kKeptBufferCapacity || t_buffers.size() >= 4) return;
  buffer.clear();
  t_buffers.push_back(std::move(buffer));
}

// ---------------------------------------------------------------- server connections
CServerConnection::CServerConnection(int fd, int pid, unsigned uid)
    : fd_(fd), pid_(pid), uid_(uid), progress_ms_(NowMs()) {}

CServerConnection::~CServerConnection() {
  ResizeBuffer(0);
  ::close(fd_);
}

bool CServerConnection::ResizeBuffer(size_t size) {
  if (IsOtherAccount(uid_) && size != in_.size()) {
    std::lock_guard<std::mutex> guard(g_buffered_mutex);
    size_t& held = BufferedBytes()[uid_];
    const size_t others = held - in_.size();
    if (size > in_.size() && others + size > kMaxPendingBytesPerOtherAccount) return false;
    held = others + size;
    if (held == 0) BufferedBytes().erase(uid_);
  }
  if (size == 0)
    std::vector<BYTE>().swap(in_);
  else
    in_.resize(size);
  return true;
}

void CServerConnection::Send(BYTE type, uint64_t call_id, const std::vector<BYTE>& body) {
  Send(type, call_id, body.data(), body.size(), nullptr, 0);
}

void CServerConnection::Send(BYTE type, uint64_t call_id, const BYTE* first, size_t first_size, const BYTE* second,
                             size_t second_size, int descriptor) {
  BYTE header[kFramePrefix];
  PutFrameHeader(header, type, call_id, first_size + second_size);
  iovec parts[3] = {
      {header, sizeof header}, {const_cast<BYTE*>(first), first_size}, {const_cast<BYTE*>(second), second_size}};
  std::lock_guard<std::mutex> guard(write_mutex_);
  // A peer that does not take its replies loses its connection.
  if (!SendParts(fd_, parts, 3, descriptor)) ::shutdown(fd_, SHUT_RDWR);
}

bool CServerConnection::Receive() {
  size_t room = ReceiveRoom(in_, have_);
  if (in_.size() < have_ + room && !ResizeBuffer(have_ + room)) return false;
  const ssize_t n = win::host::RetryAfterSignal([&] { return ::recv(fd_, in_.data() + have_, room, MSG_DONTWAIT); });
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  have_ += static_cast<size_t>(n);
  progress_ms_ = NowMs();
  // A header out of bounds: the stream cannot be followed further.
  if (have_ >= 4 && AnnouncedSize(in_.data()) == 0) return false;
  partial_ = have_ > 0;
  return true;
}

bool CServerConnection::TakeFrame(Frame* frame) {
  if (have_ < kFramePrefix) return false;
  uint32_t size = AnnouncedSize(in_.data());
  if (size == 0 || have_ < 4 + size) return false;
  TakeFrameFrom(in_, &have_, size, frame);
  partial_ = have_ > 0;
  // A large frame's room goes back once it has been served.
  if (have_ == 0 && in_.capacity() > kKeptBufferCapacity) ResizeBuffer(0);
  return true;
}

bool CServerConnection::Stalled(ULONGLONG now_ms, ULONGLONG limit_ms) const {
  return partial_ && now_ms - progress_ms_ > limit_ms;
}

// ---------------------------------------------------------------- serving threads
namespace {

void RefuseCall(CServerConnection& connection, uint64_t call_id) {
  BYTE reply[6] = {};
  LONG hr = RPC_E_SERVERCALL_RETRYLATER;
  std::memcpy(reply, &hr, 4);
  connection.Send(kFrameReply, call_id, reply, sizeof reply, nullptr, 0);
}

class CServingThreads {
 public:
  static CServingThreads& Get() {
    // Never destroyed: its threads run for the life of the process.
    static CServingThreads* threads = new CServingThreads();
    return *threads;
  }

  bool Listen(int listen_fd) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (epoll_ < 0) {
      epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
      wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
      sweep_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
      if (epoll_ < 0 || wake_ < 0 || timer_ < 0 || sweep_ < 0) return false;
      Arm(wake_, &wake_tag_, EPOLL_CTL_ADD);
      Arm(sweep_, &sweep_tag_, EPOLL_CTL_ADD);
    }
    listen_fd_ = listen_fd;
    if (!Arm(listen_fd, &listen_tag_, EPOLL_CTL_ADD)) return false;
    return threads_ > 0 || StartThreadLocked();
  }

 private:
  // How long the one thread waiting for the sockets may be away serving a
  // call before the watcher takes its place: calls that wait on others
  // (callbacks into this process, calls held by the object) are served
  // after this delay at worst, while a short call costs no second thread.
  static constexpr long kWatchDelayNs = 1000000;

  bool Arm(int fd, void* tag, int op) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = tag;
    return ::epoll_ctl(epoll_, op, fd, &event) == 0;
  }

  bool StartThreadLocked() {
    try {
      std::thread([this] { Work(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++threads_;
    return true;
  }

  static constexpr long kSweepPeriodMs = 500;

  void SetSweepTimerLocked(bool armed) {
    if (armed == sweep_armed_) return;
    itimerspec when{};
    when.it_value.tv_nsec = armed ? kSweepPeriodMs * 1000000 : 0;
    when.it_interval = when.it_value;
    ::timerfd_settime(sweep_, 0, &when, nullptr);
    sweep_armed_ = armed;
  }

  void SetWatchTimerLocked(bool armed) {
    if (armed == timer_armed_) return;
    itimerspec when{};
    when.it_value.tv_nsec = armed ? kWatchDelayNs : 0;
    ::timerfd_settime(timer_, 0, &when, nullptr);
    timer_armed_ = armed;
  }

  // Called by a thread that goes off to serve. One thread waits for the
  // sockets, one (the watcher) on a timer: when the thread that went to
  // serve was the only one waiting, the timer starts, and should the call
  // outlast it the watcher takes the sockets. Every call is thus taken by
  // the thread that served the last one, with no second thread woken,
  // unless calls outlast the delay. Up to the bound, a watcher is found
  // (a parked thread, or a new one); beyond it what arrives waits in the
  // sockets until a thread comes back.
  void LeavingToServe() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (idle_ > 0) return;
    SetWatchTimerLocked(true);
    if (watcher_) return;
    if (parked_ > 0)
      park_cv_.notify_one();
    else if (threads_ < kMaxServingThreads)
      StartThreadLocked();
  }

  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      queue_.push_back(std::move(work));
    }
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  enum class ERole { kServe, kWatch, kPark, kWait };

  void Work() {
    for (;;) {
      std::function<void()> work;
      ERole role;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!queue_.empty()) {
          work = std::move(queue_.front());
          queue_.pop_front();
          role = ERole::kServe;
        } else if (idle_ > 0 && !watcher_) {
          watcher_ = true;
          role = ERole::kWatch;
        } else if (idle_ > 0) {
          // Enough threads wait already: this one rests, and ends when it
          // has not been needed for half a minute.
          ++parked_;
          bool needed = park_cv_.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::no_timeout;
          --parked_;
          if (!needed && idle_ > 0) {
            --threads_;
            return;
          }
          continue;
        } else {
          ++idle_;
          SetWatchTimerLocked(false);
          role = ERole::kWait;
        }
      }
      if (role == ERole::kServe) {
        LeavingToServe();
        work();
        continue;
      }
      if (role == ERole::kWatch) {
        uint64_t expired = 0;
        (void)!::read(timer_, &expired, sizeof expired);
        std::lock_guard<std::mutex> guard(mutex_);
        watcher_ = false;
        timer_armed_ = false;
        continue;  // to the sockets, if nobody waits there any more
      }
      // No time limit: the sweep of stalled peers has its own timer, which
      // runs only while a peer owes part of a frame.
      epoll_event event{};
      int n = ::epoll_wait(epoll_, &event, 1, -1);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        --idle_;
      }
      if (n <= 0) continue;
      if (event.data.ptr == &sweep_tag_) {
        uint64_t expired = 0;
        (void)!::read(sweep_, &expired, sizeof expired);
        SweepIfDue();
        Arm(sweep_, &sweep_tag_, EPOLL_CTL_MOD);
      } else if (event.data.ptr == &listen_tag_) {
        AcceptAll();
      } else if (event.data.ptr == &wake_tag_) {
        uint64_t count;
        (void)!::read(wake_, &count, sizeof count);
        Arm(wake_, &wake_tag_, EPOLL_CTL_MOD);
      } else {
        Readable(static_cast<CServerConnection*>(event.data.ptr));
      }
    }
  }

  void AcceptAll() {
    for (;;) {
      int fd = win::host::RetryAfterSignal(
          [&] { return ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); });
      if (fd < 0) {
        if (errno == ECONNABORTED) continue;
        // Out of descriptors: the waiting peers are taken a little later.
        if (errno == EMFILE || errno == ENFILE) ::usleep(10000);
        break;
      }
      ucred cred{};
      socklen_t length = sizeof(cred);
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        ::close(fd);
        continue;
      }
      auto connection = std::make_shared<CServerConnection>(fd, cred.pid, cred.uid);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        bool other = IsOtherAccount(cred.uid);
        if (connections_.size() >= static_cast<size_t>(kMaxConnections) ||
            (other && per_account_[cred.uid] >= kMaxConnectionsPerOtherAccount))
          continue;  // refused: the peer sees its connection end
        connections_[connection.get()] = connection;
        ++per_account_[cred.uid];
      }
      CExporter::Get().ConnectionOpened(cred.pid);
      if (!Arm(fd, connection.get(), EPOLL_CTL_ADD)) Drop(connection.get());
    }
    Arm(listen_fd_, &listen_tag_, EPOLL_CTL_MOD);
  }

  void Drop(CServerConnection* connection) {
    std::shared_ptr<CServerConnection> kept;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = connections_.find(connection);
      if (it == connections_.end()) return;
      kept = std::move(it->second);
      connections_.erase(it);
      if (--per_account_[kept->uid()] <= 0) per_account_.erase(kept->uid());
    }
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, kept->fd(), nullptr);
    ::shutdown(kept->fd(), SHUT_RDWR);
    CExporter::Get().ConnectionClosed(kept->pid());
  }

  // This thread has the connection's turn: nobody else reads it until it
  // is armed again.
  void Readable(CServerConnection* raw) {
    std::shared_ptr<CServerConnection> connection = raw->shared_from_this();
    if (!connection->Receive()) {
      Drop(raw);
      return;
    }
    std::vector<Frame> calls;
    Frame frame;
    bool first = true;
    while (connection->TakeFrame(&frame)) {
      // What is served here may itself wait on a call to this process.
      if (first) LeavingToServe();
      first = false;
      if (frame.type == kFrameAddRef || frame.type == kFrameRelease) {
        // Reference counts are applied in the order they arrive.
        ServeFrame(connection, frame);
      } else {
        calls.push_back(std::move(frame));
      }
      frame = Frame();
    }
    if (connection->Partial()) {
      std::lock_guard<std::mutex> guard(mutex_);
      SetSweepTimerLocked(true);
    }
    if (!Arm(connection->fd(), raw, EPOLL_CTL_MOD)) {
      Drop(raw);
      return;
    }
    // Several calls came at once: all but the last go to other threads.
    for (size_t i = 0; i + 1 < calls.size(); ++i)
      Post([this, connection, f = std::make_shared<Frame>(std::move(calls[i]))] { Serve(connection, *f); });
    if (!calls.empty()) Serve(connection, calls.back());
  }

  void Serve(const std::shared_ptr<CServerConnection>& connection, const Frame& frame) {
    unsigned uid = connection->uid();
    bool other = IsOtherAccount(uid);
    bool admitted = ++connection->in_flight <= kMaxCallsPerConnection;
    if (admitted && other) {
      std::lock_guard<std::mutex> guard(mutex_);
      admitted = busy_[uid] < kMaxCallsPerOtherAccount;
      if (admitted) ++busy_[uid];
    }
    if (!admitted) {
      --connection->in_flight;
      RefuseCall(*connection, frame.call_id);
      return;
    }
    ServeFrame(connection, frame);
    if (other) {
      std::lock_guard<std::mutex> guard(mutex_);
      if (--busy_[uid] <= 0) busy_.erase(uid);
    }
    --connection->in_flight;
  }

  // Drops connections whose peer left a frame half sent. The sweep timer
  // runs while any connection holds part of a frame, and stops after the
  // sweep that finds none.
  void SweepIfDue() {
    ULONGLONG now = NowMs();
    std::vector<std::shared_ptr<CServerConnection>> stalled;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (now < next_sweep_) return;
      next_sweep_ = now + kSweepPeriodMs;
      bool partial = false;
      for (auto& [raw, connection] : connections_) {
        partial = partial || connection->Partial();
        if (connection->Stalled(now, static_cast<ULONGLONG>(StallTimeout()))) stalled.push_back(connection);
      }
      if (!partial) SetSweepTimerLocked(false);
    }
    // The thread that the hang-up wakes drops it.
    for (auto& connection : stalled) ::shutdown(connection->fd(), SHUT_RDWR);
  }

  std::mutex mutex_;
  int epoll_ = -1;
  int wake_ = -1;
  int listen_fd_ = -1;
  char listen_tag_ = 0;
  char wake_tag_ = 0;
  int timer_ = -1;
  bool timer_armed_ = false;
  int sweep_ = -1;  // timer of the stalled peers' sweep
  char sweep_tag_ = 0;
  bool sweep_armed_ = false;
  bool watcher_ = false;
  int threads_ = 0;
  int idle_ = 0;  // threads waiting for the sockets
  int parked_ = 0;
  std::condition_variable park_cv_;
  ULONGLONG next_sweep_ = 0;
  std::deque<std::function<void()>> queue_;
  std::map<CServerConnection*, std::shared_ptr<CServerConnection>> connections_;
  std::map<unsigned, int> per_account_;
  std::map<unsigned, int> busy_;
};

}  // namespace

// ---------------------------------------------------------------- the exporter
CExporter& CExporter::Get() {
  // Never destroyed: threads of the runtime may still run at exit.
  static CExporter* exporter = new CExporter();
  return *exporter;
}

HRESULT CExporter::Endpoint(std::string* path) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (listen_fd_ >= 0) {
    *path = endpoint_;
    return S_OK;
  }
  std::filesystem::path dir = EndpointFolder();
  std::random_device random;
  char name[64];
  snprintf(name, sizeof(name), "p%d-%08x.sock", static_cast<int>(getpid()), random());
  std::string socket_path = (dir / name).string();
  sockaddr_un address{};
  if (socket_path.size() >= sizeof(address.sun_path)) return E_FAIL;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return E_FAIL;
  ::unlink(socket_path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return E_FAIL;
  }
  // Any local account may connect; servers decide from the caller's
  // credentials what it may do.
  ::chmod(socket_path.c_str(), 0666);
  if (!CServingThreads::Get().Listen(fd)) {
    ::close(fd);
    ::unlink(socket_path.c_str());
    return E_OUTOFMEMORY;
  }
  listen_fd_ = fd;
  endpoint_ = socket_path;
  // The socket file goes with a process that ends normally; one left by a
  // killed process is removed by the first client it refuses.
  static std::string* at_exit_path = new std::string(socket_path);
  std::atexit([] { ::unlink(at_exit_path->c_str()); });
  *path = endpoint_;
  return S_OK;
}

std::string CExporter::EndpointIfListening() {
  std::lock_guard<std::mutex> guard(mutex_);
  return endpoint_;
}

void CExporter::ConnectionOpened(int peer_pid) {
  std::lock_guard<std::mutex> guard(mutex_);
  ++connections_per_pid_[peer_pid];
}

void CExporter::ConnectionClosed(int peer_pid) {
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = connections_per_pid_.find(peer_pid);
    if (it != connections_per_pid_.end() && --it->second <= 0) {
      connections_per_pid_.erase(it);
      last = true;
    }
  }
  if (last) PeerGone(peer_pid);
}

HRESULT CExporter::Export(IUnknown* object, REFIID iid, int peer_pid, uint64_t* oid) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity)
    return E_NOINTERFACE;
  if (!(iid == IID_IUnknown) && !FindInterface(iid)) {
    identity->Release();
    return E_NOINTERFACE;
  }
  std::string ignored;
  if (peer_pid != 0) {
    HRESULT hr = Endpoint(&ignored);
    if (FAILED(hr)) {
      identity->Release();
      return hr;
    }
  }
  std::shared_ptr<ExportEntry> entry;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = by_identity_.find(identity);
    if (found != by_identity_.end()) {
      entry = entries_[found->second];
      identity->Release();
    } else {
      entry = std::make_shared<ExportEntry>();
      // Object ids are not guessable, so that a peer reaches only objects
      // it was given.
      static std::mt19937_64 generator{std::random_device{}()};
      do {
        entry->oid = generator();
      } while (entry->oid == 0 || entries_.count(entry->oid));
      entry->identity = identity;
      entries_[entry->oid] = entry;
      by_identity_[identity] = entry->oid;
    }
    ++entry->refs[peer_pid];
    ++entry->total;
  }
  if (!entry->Interface(iid)) {
    ReleaseRefs(entry->oid, peer_pid, 1);
    return E_NOINTERFACE;
  }
  *oid = entry->oid;
  return S_OK;
}

std::shared_ptr<ExportEntry> CExporter::Find(uint64_t oid) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries_.find(oid);
  return it == entries_.end() ? nullptr : it->second;
}

HRESULT CExporter::AddRefs(uint64_t oid, int peer_pid, uint32_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries_.find(oid);
  if (it == entries_.end()) return RPC_E_DISCONNECTED;
  if (count == 0 || count > 0x10000) return E_INVALIDARG;
  it->second->refs[peer_pid] += count;
  it->second->total += count;
  return S_OK;
}

HRESULT CExporter::ReleaseRefs(uint64_t oid, int peer_pid, uint32_t count) {
  std::shared_ptr<ExportEntry> dropped;  // released after the lock
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(oid);
    if (it == entries_.end()) return RPC_E_DISCONNECTED;
    ExportEntry& entry = *it->second;
    auto held = entry.refs.find(peer_pid);
    // A peer can only give back what it holds.
    if (held == entry.refs.end() || held->second < count) return E_INVALIDARG;
    held->second -= count;
    entry.total -= count;
    if (held->second == 0) entry.refs.erase(held);
    if (entry.total == 0) {
      dropped = it->second;
      by_identity_.erase(entry.identity);
      entries_.erase(it);
    }
  }
  return S_OK;
}

void CExporter::PeerGone(int peer_pid) {
  std::vector<std::shared_ptr<ExportEntry>> dropped;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      ExportEntry& entry = *it->second;
      auto held = entry.refs.find(peer_pid);
      if (held != entry.refs.end()) {
        entry.total -= held->second;
        entry.refs.erase(held);
      }
      if (entry.total == 0) {
        dropped.push_back(it->second);
        by_identity_.erase(entry.identity);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void CExporter::Disconnect(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return;
  std::shared_ptr<ExportEntry> dropped;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = by_identity_.find(identity);
    if (found != by_identity_.end()) {
      dropped = entries_[found->second];
      entries_.erase(found->second);
      by_identity_.erase(found);
    }
  }
  identity->Release();
}

size_t CExporter::ExportCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

std::string EndpointFolder() {
  // Servers and clients of every account meet here; the sticky bit keeps
  // each one's files its own.
  return MakeSharedFolder(win::PrefixPath("run") / "com").string();
}

bool IsRuntimeEndpoint(const std::string& endpoint) {
  std::string folder = EndpointFolder() + "/";
  if (endpoint.compare(0, folder.size(), folder) != 0) return false;
  std::string name = endpoint.substr(folder.size());
  // p<pid>-<8 hex digits>.sock
  size_t i = 0;
  if (name.size() < 16 || name[i++] != 'p') return false;
  size_t digits = i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == digits || i >= name.size() || name[i++] != '-') return false;
  for (int k = 0; k < 8; ++k, ++i)
    if (i >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return name.compare(i, std::string::npos, ".sock") == 0;
}

// ---------------------------------------------------------------- client channels
std::shared_ptr<CChannel> CChannel::Connect(const std::string& endpoint, HRESULT* hr) {
  *hr = HRESULT_RPC_SERVER_UNAVAILABLE;
  sockaddr_un address{};
  if (endpoint.size() >= sizeof(address.sun_path) || !IsRuntimeEndpoint(endpoint)) return nullptr;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  const int rc = win::host::RetryAfterSignal(
      [&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)); });
  if (rc != 0 && errno == ECONNREFUSED) {
    // Nobody listens any more: the process that made it is gone.
    ::unlink(endpoint.c_str());
  }
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (rc != 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<CChannel> channel(new CChannel());
  channel->endpoint_ = endpoint;
  channel->fd_ = fd;
  channel->peer_pid_ = cred.pid;
  channel->peer_uid_ = cred.uid;
  *hr = S_OK;
  return channel;
}

CChannel::~CChannel() {
  if (fd_ >= 0) ::close(fd_);
}

bool CChannel::Alive() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (dead_) return false;
  // A caller reading the socket sees a hang-up itself.
  if (reading_ || !pending_.empty()) return true;
  pollfd entry{fd_, POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    MarkDead();
    return false;
  }
  return true;
}

void CChannel::MarkDead() {
  dead_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  cv_.notify_all();
}

bool CChannel::ReadReplies() {
  // Only the reader touches `in_` and `have_`.
  size_t room = ReceiveRoom(in_, have_);
  if (in_.size() < have_ + room) in_.resize(have_ + room);
  const ssize_t n = win::host::RetryAfterSignal([&] { return ::recv(fd_, in_.data() + have_, room, 0); });
  if (n <= 0) return false;
  have_ += static_cast<size_t>(n);
  return have_ < 4 || AnnouncedSize(in_.data()) != 0;
}

void CChannel::Deliver() {
  while (have_ >= kFramePrefix) {
    uint32_t size = AnnouncedSize(in_.data());
    if (size == 0 || have_ < 4 + size) return;
    uint64_t call_id;
    std::memcpy(&call_id, in_.data() + 8, 8);
    auto it = in_[4] == kFrameReply ? pending_.find(call_id) : pending_.end();
    if (it != pending_.end()) {
      it->second->reply->assign(in_.begin() + kFramePrefix, in_.begin() + 4 + size);
      it->second->done = true;
    }
    size_t rest = have_ - (4 + size);
    if (rest) std::memmove(in_.data(), in_.data() + 4 + size, rest);
    have_ = rest;
  }
}

HRESULT CChannel::Exchange(BYTE type, std::vector<BYTE>& frame, std::vector<BYTE>* reply) {
  Pending pending;
  pending.reply = reply;
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (dead_) return HRESULT_RPC_SERVER_UNAVAILABLE;
    id = next_call_++;
    pending_[id] = &pending;
  }
  PutFrameHeader(frame.data(), type, id, frame.size() - kFramePrefix);
  bool sent;
  {
    std::lock_guard<std::mutex> guard(write_mutex_);
    sent = WriteAll(fd_, frame.data(), frame.size());
  }
  bool release_peer = false;
  // An object of another account answers within its time or is cut off.
  const bool limited = IsOtherAccount(peer_uid_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OtherAccountCallTimeout());
  bool timed_out = false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!sent) MarkDead();
  while (!pending.done && !dead_) {
    if (limited && std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      MarkDead();
      break;
    }
    if (reading_) {
      if (limited)
        cv_.wait_until(lock, deadline);
      else
        cv_.wait(lock);
      continue;
    }
    reading_ = true;
    lock.unlock();
    bool ready = true;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{fd_, POLLIN, 0};
      ready = win::host::RetryAfterSignal(
                  [&] { return ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count()))); }) != 0;
    }
    bool alive = !ready || ReadReplies();
    lock.lock();
    reading_ = false;
    if (!ready) {
      cv_.notify_all();
      continue;
    }
    if (alive) {
      Deliver();
    } else {
      MarkDead();
      release_peer = !peer_released_;
      peer_released_ = true;
    }
    // Others wait for their replies or for a turn at reading.
    if (pending_.size() > 1 || dead_) cv_.notify_all();
  }
  pending_.erase(id);
  if (!pending_.empty()) cv_.notify_all();
  lock.unlock();
  // References this process granted to the dead peer go with it.
  if (release_peer) CExporter::Get().PeerGone(peer_pid_);
  if (pending.done) return S_OK;
  return timed_out ? RPC_E_TIMEOUT : HRESULT_RPC_SERVER_UNAVAILABLE;
}

HRESULT CChannel::Request(BYTE type, const std::vector<BYTE>& body, std::vector<BYTE>* reply) {
  std::vector<BYTE> frame(kFramePrefix + body.size());
  if (!body.empty()) std::memcpy(frame.data() + kFramePrefix, body.data(), body.size());
  return Exchange(type, frame, reply);
}

}  // namespace win::com
