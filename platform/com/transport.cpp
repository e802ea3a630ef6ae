// The socket side of the runtime: the export table and the listening
// endpoint of this process (server connections, one thread per connection
// reading requests, one thread per call), and client channels to other
// processes' endpoints (one connection per endpoint, calls multiplexed by
// call id, one reader thread delivering replies).
//
// A peer's death is seen as the end of its connection: every reference it
// held is then released, and every call waiting on a dead server fails
// with RPC_S_SERVER_UNAVAILABLE as an HRESULT.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <system_error>

#include "runtime.h"
#include "win/prefix.h"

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

// ---------------------------------------------------------------- call threads
// Threads that serve calls: an idle one takes the next call, a new one is
// started when none is idle (a call may wait on another, so the number is
// not capped here), and one idle for half a minute ends.
namespace {
class CCallThreads {
 public:
  static CCallThreads& Get() {
    static CCallThreads* threads = new CCallThreads();
    return *threads;
  }
  bool Run(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(std::move(work));
    if (idle_ >= static_cast<int>(queue_.size())) {
      cv_.notify_one();
      return true;
    }
    try {
      std::thread([this] { Work(); }).detach();
    } catch (const std::system_error&) {
      queue_.pop_back();
      return false;
    }
    return true;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        work = nullptr;  // what the call held goes before the thread waits again
        lock.lock();
        continue;
      }
      ++idle_;
      bool more = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
      --idle_;
      if (!more) return;
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
};
}  // namespace

// ---------------------------------------------------------------- server connections
CServerConnection::~CServerConnection() { ::close(fd_); }

void CServerConnection::Send(BYTE type, uint64_t call_id, const std::vector<BYTE>& body) {
  std::vector<BYTE> frame = EncodeFrame(type, call_id, body);
  std::lock_guard<std::mutex> guard(write_mutex_);
  WriteAll(fd_, frame.data(), frame.size());
}

void CServerConnection::Run() {
  std::shared_ptr<CServerConnection> self = shared_from_this();
  auto refuse = [this](uint64_t call_id) {
    CWireWriter reply;
    reply.Pod(static_cast<LONG>(RPC_E_SERVERCALL_RETRYLATER));
    reply.Pod(static_cast<BYTE>(0));
    reply.Pod(static_cast<BYTE>(0));
    Send(kFrameReply, call_id, reply.bytes());
  };
  Frame frame;
  // A short, oversized or broken frame ends the connection; a well-formed
  // frame of an unknown type or for an unknown object gets an error reply.
  for (;;) {
    try {
      if (!ReadFrame(fd_, &frame)) break;
    } catch (const std::bad_alloc&) {
      break;
    }
    if (frame.type == kFrameAddRef || frame.type == kFrameRelease) {
      // Reference counts are applied in order, on this thread.
      ServeFrame(self, std::move(frame));
    } else if (++in_flight_ > kMaxCallsPerConnection) {
      --in_flight_;
      refuse(frame.call_id);
    } else {
      uint64_t call_id = frame.call_id;
      auto work = [self, f = std::make_shared<Frame>(std::move(frame))] {
        ServeFrame(self, std::move(*f));
        self->CallDone();
      };
      if (!CCallThreads::Get().Run(std::move(work))) {
        --in_flight_;
        refuse(call_id);
      }
    }
    frame = Frame();
  }
  ::shutdown(fd_, SHUT_RDWR);
  CExporter::Get().ConnectionClosed(this, pid_);
}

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
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  ::unlink(socket_path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return E_FAIL;
  }
  // Any local account may connect; servers decide from the caller's
  // credentials what it may do.
  ::chmod(socket_path.c_str(), 0666);
  try {
    std::thread([this, fd] { AcceptLoop(fd); }).detach();
  } catch (const std::system_error&) {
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

void CExporter::AcceptLoop(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        ::usleep(10000);
        continue;
      }
      return;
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
      ++connections_per_pid_[cred.pid];
    }
    try {
      std::thread([connection] { connection->Run(); }).detach();
    } catch (const std::system_error&) {
      // Out of threads: the peer sees its connection end.
      ConnectionClosed(connection.get(), cred.pid);
    }
  }
}

void CExporter::ConnectionClosed(CServerConnection*, int peer_pid) {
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
  std::filesystem::path dir = win::PrefixPath("run") / "com";
  std::error_code ec;
  if (std::filesystem::create_directories(dir, ec)) {
    // Servers and clients of every account meet here; the sticky bit keeps
    // each one's files its own.
    ::chmod(dir.c_str(), 01777);
  }
  return dir.string();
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
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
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
  try {
    std::thread([channel] { channel->ReadLoop(); }).detach();
  } catch (const std::system_error&) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  *hr = S_OK;
  return channel;
}

CChannel::~CChannel() {
  if (fd_ >= 0) ::close(fd_);
}

void CChannel::ReadLoop() {
  Frame frame;
  while (ReadFrame(fd_, &frame)) {
    if (frame.type != kFrameReply) break;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = pending_.find(frame.call_id);
    if (it != pending_.end()) {
      it->second->reply = std::move(frame.body);
      it->second->done = true;
      cv_.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    dead_ = true;
    cv_.notify_all();
  }
  ::shutdown(fd_, SHUT_RDWR);
  // References this process granted to the dead peer go with it.
  CExporter::Get().PeerGone(peer_pid_);
}

HRESULT CChannel::Request(BYTE type, const std::vector<BYTE>& body, std::vector<BYTE>* reply) {
  Pending pending;
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (dead_) return HRESULT_RPC_SERVER_UNAVAILABLE;
    id = next_call_++;
    pending_[id] = &pending;
  }
  std::vector<BYTE> frame = EncodeFrame(type, id, body);
  bool sent;
  {
    std::lock_guard<std::mutex> guard(write_mutex_);
    sent = WriteAll(fd_, frame.data(), frame.size());
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!sent) {
    dead_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }
  cv_.wait(lock, [&] { return pending.done || dead_; });
  pending_.erase(id);
  if (!pending.done) return HRESULT_RPC_SERVER_UNAVAILABLE;
  *reply = std::move(pending.reply);
  return S_OK;
}

}  // namespace win::com
