// Mailslots: CreateMailslotW, GetMailslotInfo, SetMailslotInfo, and the
// reader and writer file objects behind ReadFile and WriteFile.
//
// A mailslot is a Unix datagram socket <prefix>/run/mailslot/<key>.sock
// bound by its reader, beside <key>.lock: the reader holds an exclusive lock
// on that file for the slot's life (so a second CreateMailslotW of the name
// fails, and a slot left by a process that died is taken over) and keeps in
// it what writers must know (maximum message size, who may write, a check
// of the name). Only the accounts the slot admits may read that file, and it
// holds no name: another account learns nothing of the slot from it.
// A reader that ended without closing (killed, or gone without running its
// destructors) leaves both files: the next slot made in the same folder,
// and a writer that finds no reader there, remove them (see
// RemoveAbandonedSlot).
// One WriteFile is one datagram, so a message arrives whole or not at all.
// The reader receives with SO_PASSCRED: every datagram carries its sender's
// credentials from the kernel, and records of accounts the slot does not
// admit are dropped before anyone counts or reads them. A pump thread moves
// arriving records into the reader's queue in memory (up to the slot's
// quota), as the host lets only a few datagrams wait in a socket.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/CaseFold.h"
#include "platform/ipc/IpcInternal.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/sharedfolder.h"
#include "win/text.h"

namespace win::ipc {
namespace {

using detail::ErrorFromErrno;

// How long a writer waits for room in a reader's queue before giving up: a
// reader that stops reading must not hold its writers (servers) for ever.
constexpr int kWriteRoomWaitMs = 5000;
// What a reader holds in memory at most (the slot's quota); beyond it the
// records wait in the socket and writers feel the back-pressure.
constexpr std::size_t kQueueMessages = 4096;
constexpr std::size_t kQueueBytes = 16u << 20;

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

struct SlotFiles {
  std::filesystem::path socket;
  std::filesystem::path lock;
};

// A name beginning "Local\" is the calling account's own: its slot lives in
// the account's folder (run/mailslot/<uid>, closed to every other account),
// so only writers of that account can reach it. Any other name is the
// machine's. False when the account's folder cannot be had.
bool FilesOf(std::u16string_view name, SlotFiles* files) {
  constexpr std::u16string_view kLocal = u"Local\\";
  std::filesystem::path folder = detail::RunFolder("mailslot");
  if (name.size() > kLocal.size() && win::core::EqualNoCase(name.substr(0, kLocal.size()), kLocal)) {
    folder = AccountFolder(folder);
    if (folder.empty()) return false;
  }
  std::string key = detail::NameKey(name);
  *files = {folder / (key + ".sock"), folder / (key + ".lock")};
  return true;
}

// Removes the files of a slot whose reader is gone, where this account may:
// only while holding the lock file that bears the name, so that a live
// reader's (which holds its lock for its life) or a new reader's (which
// checks after locking that its file still bears the name) are never
// touched. Files this account cannot open are left to their owner and root.
void RemoveAbandonedSlot(const SlotFiles& files) {
  const int fd = host::RetryAfterSignal(
      [&] { return ::open(files.lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return;
  struct stat held {
  }, named{};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      ::lstat(files.lock.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlink(files.socket.c_str());
    ::unlink(files.lock.c_str());
  }
  ::close(fd);
}

// Every abandoned slot of a folder (see RemoveAbandonedSlot).
void RemoveAbandonedSlots(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& lock = it->path();
    if (lock.extension() != ".lock") continue;
    std::filesystem::path socket = lock;
    socket.replace_extension(".sock");
    RemoveAbandonedSlot(SlotFiles{socket, lock});
  }
}

// A new reader that finds its lock file held: a live reader holds it (its
// socket answers, so the name is taken), or one removing an abandoned slot
// holds it for a moment and then takes the file from the name. True when
// the name has become free to try again; false when it is taken.
bool WaitOutRemoval(const SlotFiles& files, int lock_fd) {
  for (int round = 0; round < 2000; ++round) {
    struct stat held {
    }, named{};
    if (::fstat(lock_fd, &held) != 0 || ::lstat(files.lock.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
      return true;
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      ::flock(lock_fd, LOCK_UN);
      return true;  // let go meanwhile: look again from the start
    }
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && detail::ConnectUnix(probe, files.socket) == 0;
    if (probe >= 0) ::close(probe);
    if (live) return false;
    ::usleep(1000);
  }
  return false;
}

// What the reader publishes in its lock file.
struct SlotFacts {
  DWORD max_message_size = 0;
  detail::PeerPolicy policy;
  std::string name_check;  // detail::NameCheck of the slot's name
};

std::string FormatFacts(const SlotFacts& facts) {
  std::ostringstream text;
  text << "max=" << facts.max_message_size << "\nowner=" << facts.policy.owner_uid
       << "\neveryone=" << (facts.policy.everyone ? 1 : 0) << "\ncheck=" << facts.name_check << "\n";
  return text.str();
}

bool ParseFacts(const std::string& text, SlotFacts* facts) {
  std::istringstream lines(text);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    try {
      if (key == "max") {
        facts->max_message_size = static_cast<DWORD>(std::stoul(value));
        seen |= 1;
      } else if (key == "owner") {
        facts->policy.owner_uid = static_cast<unsigned>(std::stoul(value));
        seen |= 2;
      } else if (key == "everyone") {
        facts->policy.everyone = value == "1";
        seen |= 4;
      } else if (key == "check") {
        facts->name_check = value;
        seen |= 8;
      }
    } catch (...) {
      return false;
    }
  }
  return seen == 15;
}

class CMailslotServer;

// Empties every slot's socket into its queue as records arrive. The host
// lets only a few datagrams wait in a socket (net.unix.max_dgram_qlen, often
// 10), and a writer must not be held up by a reader that sleeps between its
// reads; Windows keeps a slot's records in memory up to its quota.
class CMailslotPump {
 public:
  static CMailslotPump& Instance() {
    // Never destroyed: the thread runs for the life of the process.
    static CMailslotPump* pump = new CMailslotPump();
    return *pump;
  }
  uint64_t Add(int fd, CMailslotServer* slot);
  // Returns once the pump is done with the slot, so the slot can go: the
  // pump never keeps a slot alive, and closing the last handle releases the
  // name at once.
  void Remove(uint64_t id, int fd);
  // Watches the slot's socket again (one event at a time per slot).
  void Rearm(uint64_t id, int fd);

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable idle_;
  int epoll_fd_ = -1;
  uint64_t next_id_ = 1;
  uint64_t draining_ = 0;  // the slot the pump works on now
  std::map<uint64_t, CMailslotServer*> slots_;
};

// The reader's end (the handle CreateMailslotW returns).
class CMailslotServer : public fs::IFileObject {
 public:
  CMailslotServer(int socket_fd, int lock_fd, SlotFiles files, SlotFacts facts, DWORD read_timeout)
      : socket_fd_(socket_fd),
        lock_fd_(lock_fd),
        files_(std::move(files)),
        facts_(std::move(facts)),
        read_timeout_(read_timeout) {}
  ~CMailslotServer() override {
    if (pump_id_) CMailslotPump::Instance().Remove(pump_id_, socket_fd_);
    // Unlink both files while the lock is still held so that a new reader's
    // are never removed by mistake (a new reader checks that the lock file
    // it locked is still the one named, see CreateMailslotW); nothing of
    // the slot stays behind in the shared folder.
    ::unlink(files_.socket.c_str());
    ::unlink(files_.lock.c_str());
    ::close(socket_fd_);
    ::close(lock_fd_);
  }
  const char* TypeName() const override { return "Mailslot"; }

  DWORD Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG*) override {
    return ReadRecord(buffer, size, done, nullptr);
  }

  DWORD ReadRecord(void* buffer, DWORD size, DWORD* done, MailslotSender* sender) {
    *done = 0;
    DWORD timeout;
    {
      std::lock_guard<std::mutex> guard(lock_);
      timeout = read_timeout_;
    }
    ULONGLONG deadline = timeout == MAILSLOT_WAIT_FOREVER ? 0 : detail::NowMs() + timeout;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        Drain();
        if (!queue_.empty()) {
          std::vector<BYTE>& message = queue_.front().bytes;
          if (message.size() > size) return ERROR_INSUFFICIENT_BUFFER;  // the message stays
          if (sender) *sender = queue_.front().sender;
          if (!message.empty()) {
            if (!buffer) return ERROR_NOACCESS;
            std::memcpy(buffer, message.data(), message.size());
          }
          *done = static_cast<DWORD>(message.size());
          queued_bytes_ -= message.size();
          queue_.pop_front();
          if (paused_ && !Full()) {
            paused_ = false;
            CMailslotPump::Instance().Rearm(pump_id_, socket_fd_);
          }
          return ERROR_SUCCESS;
        }
      }
      DWORD wait = INFINITE;
      if (timeout != MAILSLOT_WAIT_FOREVER) {
        ULONGLONG now = detail::NowMs();
        if (now >= deadline) return ERROR_SEM_TIMEOUT;
        wait = static_cast<DWORD>(deadline - now);
      }
      if (pump_id_) {
        // The pump takes the records off the socket and says so.
        std::unique_lock<std::mutex> guard(lock_);
        auto arrived = [this] { return !queue_.empty(); };
        if (wait == INFINITE)
          arrived_.wait(guard, arrived);
        else
          arrived_.wait_for(guard, std::chrono::milliseconds(wait), arrived);
      } else {
        detail::WaitReadable(socket_fd_, wait);
      }
    }
  }

  DWORD Write(const void*, DWORD, DWORD* done, const ULONGLONG*) override {
    *done = 0;
    return ERROR_ACCESS_DENIED;
  }

  void Info(DWORD* max_size, DWORD* next_size, DWORD* count, DWORD* timeout) {
    std::lock_guard<std::mutex> guard(lock_);
    Drain();
    if (max_size) *max_size = facts_.max_message_size;
    if (next_size) *next_size = queue_.empty() ? MAILSLOT_NO_MESSAGE : static_cast<DWORD>(queue_.front().bytes.size());
    if (count) *count = static_cast<DWORD>(queue_.size());
    if (timeout) *timeout = read_timeout_;
  }

  void SetTimeout(DWORD timeout) {
    std::lock_guard<std::mutex> guard(lock_);
    read_timeout_ = timeout;
  }

  void Start() { pump_id_ = CMailslotPump::Instance().Add(socket_fd_, this); }

  // The pump's turn: take what has arrived, and watch for more unless the
  // quota is full (a read makes room and watches again).
  void DrainFromPump() {
    std::lock_guard<std::mutex> guard(lock_);
    Drain();
    if (!queue_.empty()) arrived_.notify_all();
    paused_ = Full();
    if (!paused_) CMailslotPump::Instance().Rearm(pump_id_, socket_fd_);
  }

 private:
  // Moves every datagram waiting in the socket into the queue, dropping
  // those of senders the slot does not admit and those over the size limit.
  // Called with lock_ held.
  bool Full() const { return queue_.size() >= kQueueMessages || queued_bytes_ >= kQueueBytes; }

  void Drain() {
    while (!Full()) {
      const ssize_t length = win::host::RetryAfterSignal(
          [&] { return ::recv(socket_fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT); });
      if (length < 0) return;
      std::vector<BYTE> message(static_cast<std::size_t>(length));
      iovec part{message.data(), message.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t got =
          win::host::RetryAfterSignal([&] { return ::recvmsg(socket_fd_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC); });
      if (got < 0) return;
      bool admitted = false;
      MailslotSender from;
      for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_CREDENTIALS &&
            item->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
          ucred sender;
          std::memcpy(&sender, CMSG_DATA(item), sizeof sender);
          admitted = facts_.policy.Allows(sender.uid);
          from = MailslotSender{static_cast<unsigned>(sender.uid), static_cast<DWORD>(sender.pid)};
        } else if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
          // Descriptors have no meaning in a mailslot; never keep them.
          std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
            ::close(fd);
          }
        }
      }
      if (!admitted || (header.msg_flags & MSG_TRUNC)) continue;
      if (facts_.max_message_size != 0 && message.size() > facts_.max_message_size) continue;
      message.resize(static_cast<std::size_t>(got));
      queued_bytes_ += message.size();
      queue_.push_back(Record{std::move(message), from});
    }
  }

  const int socket_fd_;
  const int lock_fd_;
  const SlotFiles files_;
  const SlotFacts facts_;
  std::mutex lock_;
  DWORD read_timeout_;
  struct Record {
    std::vector<BYTE> bytes;
    MailslotSender sender;
  };
  std::deque<Record> queue_;
  std::size_t queued_bytes_ = 0;
  std::condition_variable arrived_;
  uint64_t pump_id_ = 0;
  bool paused_ = false;
};

uint64_t CMailslotPump::Add(int fd, CMailslotServer* slot) {
  std::lock_guard<std::mutex> guard(lock_);
  if (epoll_fd_ < 0) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Without it readers still drain their sockets on every read.
    if (epoll_fd_ < 0) return 0;
    std::thread([this] { Run(); }).detach();
  }
  uint64_t id = next_id_++;
  slots_[id] = slot;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = id;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
  return id;
}

void CMailslotPump::Remove(uint64_t id, int fd) {
  std::unique_lock<std::mutex> guard(lock_);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  slots_.erase(id);
  idle_.wait(guard, [this, id] { return draining_ != id; });
}

void CMailslotPump::Rearm(uint64_t id, int fd) {
  if (!id) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (!slots_.count(id)) return;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = id;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event);
}

void CMailslotPump::Run() {
  epoll_event events[16];
  for (;;) {
    const int count = win::host::RetryAfterSignal([&] { return ::epoll_wait(epoll_fd_, events, 16, -1); });
    if (count < 0) return;
    for (int i = 0; i < count; ++i) {
      CMailslotServer* slot = nullptr;
      {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = slots_.find(events[i].data.u64);
        if (found == slots_.end()) continue;
        slot = found->second;
        draining_ = found->first;
      }
      // A slot being closed waits in Remove() until this is over.
      slot->DrainFromPump();
      {
        std::lock_guard<std::mutex> guard(lock_);
        draining_ = 0;
      }
      idle_.notify_all();
    }
  }
}

// A writer's end (CreateFileW on a mailslot name).
class CMailslotClient : public fs::IFileObject {
 public:
  CMailslotClient(int fd, DWORD max_message_size) : fd_(fd), max_message_size_(max_message_size) {}
  ~CMailslotClient() override { ::close(fd_); }
  const char* TypeName() const override { return "Mailslot"; }
  int Fd() const { return fd_; }

  DWORD Read(void*, DWORD, DWORD* done, const ULONGLONG*) override {
    *done = 0;
    return ERROR_ACCESS_DENIED;
  }

  DWORD Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG*) override {
    return Send(buffer, size, done, kWriteRoomWaitMs);
  }

  // One datagram; waits at most `wait_ms` for room in the reader's queue.
  DWORD Send(const void* buffer, DWORD size, DWORD* done, int wait_ms) {
    *done = 0;
    if (max_message_size_ != 0 && size > max_message_size_) return ERROR_INVALID_PARAMETER;
    if (size > 0 && !buffer) return ERROR_NOACCESS;
    std::lock_guard<std::mutex> guard(lock_);
    bool grown = false;
    ULONGLONG deadline = detail::NowMs() + static_cast<ULONGLONG>(wait_ms);
    for (;;) {
      const ssize_t sent =
          win::host::RetryAfterSignal([&] { return ::send(fd_, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
      if (sent >= 0) {
        *done = static_cast<DWORD>(sent);
        return ERROR_SUCCESS;
      }
      if (errno == EMSGSIZE && !grown) {
        // A message larger than the default socket buffer: make room once.
        int wanted = static_cast<int>(std::min<ULONGLONG>(static_cast<ULONGLONG>(size) + 65536u, 0x7FFFFFFFu));
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
        grown = true;
        continue;
      }
      if (errno == EAGAIN) {
        ULONGLONG now = detail::NowMs();
        if (now >= deadline) return ERROR_TIMEOUT;
        pollfd entry{fd_, POLLOUT, 0};
        ::poll(&entry, 1, static_cast<int>(deadline - now));
        continue;
      }
      // The reader is gone: the slot no longer exists.
      if (errno == ECONNREFUSED || errno == ENOTCONN || errno == ECONNRESET) return ERROR_FILE_NOT_FOUND;
      return ErrorFromErrno(errno);
    }
  }

 private:
  const int fd_;
  const DWORD max_message_size_;
  std::mutex lock_;
};

}  // namespace

DWORD ReadMailslotRecord(HANDLE slot, void* buffer, DWORD size, DWORD* read, MailslotSender* sender) {
  auto server = LookupHandleAs<CMailslotServer>(slot);
  if (!server || !read || !sender) return server ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
  return server->ReadRecord(buffer, size, read, sender);
}

DWORD WriteMailslotNoWait(HANDLE writer, const void* buffer, DWORD size) {
  auto client = LookupHandleAs<CMailslotClient>(writer);
  if (!client) return ERROR_INVALID_HANDLE;
  DWORD done = 0;
  return client->Send(buffer, size, &done, 0);
}

DWORD WaitMailslotRoom(const HANDLE* writers, std::size_t count, DWORD timeout_ms) {
  // The objects stay alive through the wait even if a handle is closed.
  std::vector<std::shared_ptr<CMailslotClient>> clients;
  std::vector<pollfd> entries;
  for (std::size_t i = 0; i < count; ++i) {
    if (auto client = LookupHandleAs<CMailslotClient>(writers[i])) {
      entries.push_back(pollfd{client->Fd(), POLLOUT, 0});
      clients.push_back(std::move(client));
    }
  }
  if (entries.empty()) return ERROR_INVALID_HANDLE;
  // A connected datagram socket polls writable once its peer's queue has
  // room, and the peer's read wakes it.
  const ULONGLONG deadline = detail::NowMs() + timeout_ms;
  for (;;) {
    const ULONGLONG now = detail::NowMs();
    const int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    const int ready = ::poll(entries.data(), entries.size(), wait);
    if (ready > 0) return ERROR_SUCCESS;
    if (ready == 0) return ERROR_TIMEOUT;
    if (errno != EINTR) return ErrorFromErrno(errno);
  }
}

// Opens a writer's handle on "\\.\mailslot\…", "\\*\mailslot\…" or
// "\\<this computer>\mailslot\…".
HANDLE OpenMailslotWriter(const std::u16string& path, DWORD access) {
  std::u16string name;
  if (DWORD error = detail::SplitObjectPath(path, u"mailslot", &name)) return Fail(error);
  if (access & (GENERIC_READ | FILE_READ_DATA)) return Fail(ERROR_ACCESS_DENIED);
  SlotFiles files;
  if (!FilesOf(name, &files)) return Fail(ERROR_FILE_NOT_FOUND);
  std::string text;
  uid_t owner = 0;
  // A slot that does not admit this account keeps its facts from it.
  if (!ReadSharedFile(files.lock, &text, &owner))
    return Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  SlotFacts facts;
  bool known = ParseFacts(text, &facts);
  // Facts count only as written by the account they name: another account
  // cannot publish a slot in a reader's name.
  if (!known || facts.name_check != detail::NameCheck(name) || facts.policy.owner_uid != owner)
    return Fail(ERROR_FILE_NOT_FOUND);
  // The reader drops what it does not admit anyway; saying so here gives
  // the writer Windows' answer.
  if (!facts.policy.Allows(static_cast<unsigned>(::geteuid()))) return Fail(ERROR_ACCESS_DENIED);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrorFromErrno(errno));
  if (detail::ConnectUnix(fd, files.socket) != 0) {
    int error = errno;
    ::close(fd);
    // Its reader is gone without closing: nothing of it need stay.
    if (error == ECONNREFUSED || error == ENOENT) RemoveAbandonedSlot(files);
    return Fail(error == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  }
  return InsertHandle(std::make_shared<CMailslotClient>(fd, facts.max_message_size));
}

namespace {

// Writers reach mailslots through CreateFileW.
const bool g_opener_registered = [] {
  fs::RegisterOpener(fs::EOpenerKind::kMailslot,
                     [](const fs::OpenRequest& request) { return OpenMailslotWriter(request.path, request.access); });
  return true;
}();

}  // namespace
}  // namespace win::ipc

extern "C" {

HANDLE CreateMailslotW(LPCWSTR name, DWORD max_message_size, DWORD read_timeout, LPSECURITY_ATTRIBUTES security) {
  using namespace win::ipc;
  if (!name) return Fail(ERROR_INVALID_NAME);
  std::u16string_view path = win::WideView(name);
  // Only the local form names a slot to create.
  if (path.size() < 4 || path[2] != u'.') return Fail(ERROR_INVALID_NAME);
  std::u16string slot;
  if (DWORD error = detail::SplitObjectPath(path, u"mailslot", &slot)) return Fail(error);
  SlotFiles files;
  if (!FilesOf(slot, &files)) return Fail(ERROR_ACCESS_DENIED);
  // Another account may have planted a link or a file of its own here. A
  // reader that closes removes its lock file while holding it, so a file
  // locked here that no longer bears the name was just removed: try again.
  // Slots of readers that ended without closing go first.
  RemoveAbandonedSlots(files.lock.parent_path());
  int lock_fd = -1;
  for (int attempt = 0; lock_fd < 0; ++attempt) {
    lock_fd = win::OpenSharedFile(files.lock, O_RDWR | O_CREAT, 0600);
    if (lock_fd < 0) return Fail(errno == ELOOP ? ERROR_ACCESS_DENIED : detail::ErrorFromErrno(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      const bool free_now = WaitOutRemoval(files, lock_fd);
      ::close(lock_fd);
      lock_fd = -1;
      if (!free_now || attempt == 8) return Fail(ERROR_ALREADY_EXISTS);
      continue;
    }
    struct stat held {
    }, named{};
    if (::fstat(lock_fd, &held) == 0 && ::lstat(files.lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      break;
    ::close(lock_fd);
    lock_fd = -1;
    if (attempt == 8) return Fail(ERROR_ALREADY_EXISTS);
  }
  SlotFacts facts;
  facts.max_message_size = max_message_size;
  facts.policy = detail::PolicyFromSecurity(security, false);
  facts.name_check = detail::NameCheck(slot);
  // Readable by the writers the slot admits: everyone, or its owner and root.
  ::fchmod(lock_fd, facts.policy.everyone ? 0644 : 0600);
  std::string text = FormatFacts(facts);
  if (::ftruncate(lock_fd, 0) != 0 ||
      ::pwrite(lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    DWORD error = detail::ErrorFromErrno(errno);
    ::close(lock_fd);
    return Fail(error);
  }
  // A socket left by a reader that ended without closing is ours to replace.
  ::unlink(files.socket.c_str());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      detail::BindUnix(fd, files.socket) != 0) {
    DWORD error = detail::ErrorFromErrno(errno);
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return Fail(error);
  }
  // Any account may send; the reader decides from each sender's credentials.
  ::chmod(files.socket.c_str(), 0666);
  auto server = std::make_shared<CMailslotServer>(fd, lock_fd, std::move(files), std::move(facts), read_timeout);
  server->Start();
  return win::InsertHandle(server);
}

BOOL GetMailslotInfo(HANDLE mailslot, LPDWORD max_message_size, LPDWORD next_size, LPDWORD message_count,
                     LPDWORD read_timeout) {
  auto server = win::LookupHandleAs<win::ipc::CMailslotServer>(mailslot);
  if (!server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  server->Info(max_message_size, next_size, message_count, read_timeout);
  return TRUE;
}

BOOL SetMailslotInfo(HANDLE mailslot, DWORD read_timeout) {
  auto server = win::LookupHandleAs<win::ipc::CMailslotServer>(mailslot);
  if (!server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  server->SetTimeout(read_timeout);
  return TRUE;
}
}
