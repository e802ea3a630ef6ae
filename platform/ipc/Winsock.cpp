// Winsock over the host's BSD sockets: start-up, sockets, options, select
// and Winsock's error numbers. A SOCKET is the host descriptor. Names and
// addresses of hosts are in WinsockNames.cpp.
//
// The host's numbers for the constants that win/winsock.h gives Winsock's
// numbers are taken below before that header is included; from there on
// every such name in this file means Winsock's number, and the host's
// functions with a name win/winsock.h takes over are called as (::name).
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {
namespace native {
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kReuseAddr = SO_REUSEADDR;
constexpr int kKeepAlive = SO_KEEPALIVE;
constexpr int kDontRoute = SO_DONTROUTE;
constexpr int kBroadcast = SO_BROADCAST;
constexpr int kOobInline = SO_OOBINLINE;
constexpr int kDebug = SO_DEBUG;
constexpr int kLinger = SO_LINGER;
constexpr int kSndBuf = SO_SNDBUF;
constexpr int kRcvBuf = SO_RCVBUF;
constexpr int kSndTimeo = SO_SNDTIMEO;
constexpr int kRcvTimeo = SO_RCVTIMEO;
constexpr int kError = SO_ERROR;
constexpr int kType = SO_TYPE;
constexpr int kAcceptConn = SO_ACCEPTCONN;
constexpr int kInet6 = AF_INET6;
constexpr int kWaitAll = MSG_WAITALL;
constexpr unsigned long kReadable = FIONREAD;
}  // namespace native
}  // namespace

#include "platform/core/HostCalls.h"
#include "platform/ipc/WinsockInternal.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/winsock.h"

namespace win::winsock {

namespace {

std::atomic<int> g_startups{0};

int Fail(int error) {
  SetLastError(static_cast<DWORD>(error));
  return SOCKET_ERROR;
}

int FailErrno(int fd, int error) {
  if (error == EAGAIN && fd >= 0) {
    // A blocking socket that gives up has reached its time-out.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) return Fail(WSAETIMEDOUT);
  }
  return Fail(WsaErrorFromErrno(error));
}

// The descriptor of a SOCKET, or -1 when it names no socket.
int FdOf(SOCKET s) {
  if (s > 0x7FFFFFFF) return -1;
  int fd = static_cast<int>(s);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  return fd;
}

int SendFlags(int flags) {
  int host_flags = MSG_NOSIGNAL;  // Winsock has no SIGPIPE
  if (flags & MSG_OOB) host_flags |= MSG_OOB;
  if (flags & MSG_DONTROUTE) host_flags |= MSG_DONTROUTE;
  return host_flags;
}

int RecvFlags(int flags) {
  int host_flags = 0;
  if (flags & MSG_OOB) host_flags |= MSG_OOB;
  if (flags & MSG_PEEK) host_flags |= MSG_PEEK;
  if (flags & MSG_WAITALL) host_flags |= native::kWaitAll;
  return host_flags;
}

// Copies a Winsock address into `storage` with the host's family number.
bool HostAddress(const sockaddr* name, int length, sockaddr_storage* storage, socklen_t* host_length) {
  if (!name || length < static_cast<int>(sizeof(sockaddr)) || length > static_cast<int>(sizeof *storage)) return false;
  std::memcpy(storage, name, static_cast<std::size_t>(length));
  if (storage->ss_family == AF_INET6) storage->ss_family = native::kInet6;
  *host_length = static_cast<socklen_t>(length);
  return true;
}

// Hands a host address back in Winsock's form; WSAEFAULT when the caller's
// buffer is too small.
int WinsockAddress(const sockaddr_storage& storage, socklen_t host_length, sockaddr* name, int* length) {
  if (!name) return 0;
  if (!length || *length < 0) return WSAEFAULT;
  if (static_cast<socklen_t>(*length) < host_length) return WSAEFAULT;
  std::memcpy(name, &storage, host_length);
  if (storage.ss_family == native::kInet6) name->sa_family = AF_INET6;
  *length = static_cast<int>(host_length);
  return 0;
}

bool Started() { return g_startups.load() > 0; }

// The time-outs as set: the host keeps them in its clock ticks (30 ms
// comes back as 32), Winsock gives back the milliseconds it was given.
std::mutex g_timeouts_lock;
std::map<std::pair<int, int>, DWORD>& Timeouts() {
  static auto* timeouts = new std::map<std::pair<int, int>, DWORD>;
  return *timeouts;
}

void RememberTimeout(int fd, int name, DWORD milliseconds) {
  std::lock_guard<std::mutex> guard(g_timeouts_lock);
  Timeouts()[{fd, name}] = milliseconds;
}

DWORD RecalledTimeout(int fd, int name, DWORD host_milliseconds) {
  std::lock_guard<std::mutex> guard(g_timeouts_lock);
  auto found = Timeouts().find({fd, name});
  if (found == Timeouts().end()) return host_milliseconds;
  DWORD set = found->second;
  // Only while the host's value is still the rounding of what was set.
  DWORD difference = set > host_milliseconds ? set - host_milliseconds : host_milliseconds - set;
  return difference < 20 ? set : host_milliseconds;
}

void ForgetTimeouts(int fd) {
  std::lock_guard<std::mutex> guard(g_timeouts_lock);
  Timeouts().erase({fd, SO_RCVTIMEO});
  Timeouts().erase({fd, SO_SNDTIMEO});
}

}  // namespace

int WsaErrorFromErrno(int error) {
  switch (error) {
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAENOTSOCK;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS:
      return WSAEWOULDBLOCK;
    case EALREADY:
      return WSAEALREADY;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EDESTADDRREQ:
      return WSAEDESTADDRREQ;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EPROTOTYPE:
      return WSAEPROTOTYPE;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
      return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
      return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
      return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
      return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENETRESET:
      return WSAENETRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ELOOP:
      return WSAELOOP;
    case ENAMETOOLONG:
      return WSAENAMETOOLONG;
    case EHOSTDOWN:
      return WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return WSAEINVAL;
  }
}

bool IsStarted() { return Started(); }
int HostInet6() { return native::kInet6; }

SOCKET Socket(int family, int type, int protocol) {
  if (!Started()) {
    Fail(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  int host_family;
  if (family == AF_INET)
    host_family = AF_INET;
  else if (family == AF_INET6)
    host_family = native::kInet6;
  else {
    Fail(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd = (::socket)(host_family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    FailErrno(-1, errno);
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int Bind(SOCKET s, const sockaddr* name, int name_length) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  sockaddr_storage address;
  socklen_t length;
  if (!HostAddress(name, name_length, &address, &length)) return Fail(WSAEFAULT);
  // Windows lets a stream socket bind an address whose earlier connections
  // linger in TIME_WAIT (a server restarted at once listens again); the
  // host refuses that unless asked. A port another socket listens on is
  // refused either way.
  int type = 0;
  socklen_t type_length = sizeof type;
  if (::getsockopt(fd, native::kSolSocket, native::kType, &type, &type_length) == 0 && type == SOCK_STREAM) {
    const int on = 1;
    ::setsockopt(fd, native::kSolSocket, native::kReuseAddr, &on, sizeof on);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return FailErrno(fd, errno);
  return 0;
}

int Listen(SOCKET s, int backlog) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (::listen(fd, backlog) != 0) return FailErrno(fd, errno);
  return 0;
}

SOCKET Accept(SOCKET s, sockaddr* name, int* name_length) {
  int fd = FdOf(s);
  if (fd < 0) {
    Fail(WSAENOTSOCK);
    return INVALID_SOCKET;
  }
  if (name && (!name_length || *name_length < static_cast<int>(sizeof(sockaddr)))) {
    Fail(WSAEFAULT);
    return INVALID_SOCKET;
  }
  // The accepted socket has the listening socket's properties, its
  // blocking mode among them.
  int flags = ::fcntl(fd, F_GETFL);
  int accept_flags = SOCK_CLOEXEC | (flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int accepted = win::host::RetryAfterSignal(
      [&] { return ::accept4(fd, reinterpret_cast<sockaddr*>(&address), &length, accept_flags); });
  if (accepted < 0) {
    FailErrno(-1, errno);
    return INVALID_SOCKET;
  }
  if (int error = WinsockAddress(address, length, name, name_length)) {
    ::close(accepted);
    Fail(error);
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(accepted);
}

int Connect(SOCKET s, const sockaddr* name, int name_length) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  sockaddr_storage address;
  socklen_t length;
  if (!HostAddress(name, name_length, &address, &length)) return Fail(WSAEFAULT);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    // A blocking connect interrupted by a signal goes on in the background.
    if (errno == EINTR) return Fail(WSAEINTR);
    return Fail(errno == EAGAIN ? WSAEWOULDBLOCK : WsaErrorFromErrno(errno));
  }
  return 0;
}

int Send(SOCKET s, const char* buffer, int length, int flags) { return SendTo(s, buffer, length, flags, nullptr, 0); }

int Recv(SOCKET s, char* buffer, int length, int flags) { return RecvFrom(s, buffer, length, flags, nullptr, nullptr); }

int SendTo(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int to_length) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (length < 0 || (length > 0 && !buffer)) return Fail(WSAEFAULT);
  sockaddr_storage address;
  socklen_t address_length = 0;
  if (to && !HostAddress(to, to_length, &address, &address_length)) return Fail(WSAEFAULT);
  const ssize_t sent = win::host::RetryAfterSignal([&] {
    return ::sendto(fd, buffer, static_cast<std::size_t>(length), SendFlags(flags),
                    to ? reinterpret_cast<sockaddr*>(&address) : nullptr, address_length);
  });
  if (sent < 0) return FailErrno(fd, errno);
  return static_cast<int>(sent);
}

int RecvFrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* from_length) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (length < 0 || (length > 0 && !buffer)) return Fail(WSAEFAULT);
  sockaddr_storage address{};
  socklen_t address_length = sizeof address;
  const ssize_t got = win::host::RetryAfterSignal([&] {
    return ::recvfrom(fd, buffer, static_cast<std::size_t>(length), RecvFlags(flags),
                      from ? reinterpret_cast<sockaddr*>(&address) : nullptr, from ? &address_length : nullptr);
  });
  if (got < 0) return FailErrno(fd, errno);
  if (from) {
    if (int error = WinsockAddress(address, address_length, from, from_length)) return Fail(error);
  }
  return static_cast<int>(got);
}

int Shutdown(SOCKET s, int how) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  if (::shutdown(fd, how) != 0) return FailErrno(fd, errno);
  return 0;
}

namespace {

// A Winsock option and its host counterpart.
enum class EValue { kBool, kInt, kMilliseconds, kLinger, kError };
struct Option {
  int host_level;
  int host_name;
  EValue value;
};

bool OptionOf(int level, int name, Option* option) {
  if (level == SOL_SOCKET) {
    switch (name) {
      case SO_REUSEADDR:
        *option = {native::kSolSocket, native::kReuseAddr, EValue::kBool};
        return true;
      case SO_KEEPALIVE:
        *option = {native::kSolSocket, native::kKeepAlive, EValue::kBool};
        return true;
      case SO_DONTROUTE:
        *option = {native::kSolSocket, native::kDontRoute, EValue::kBool};
        return true;
      case SO_BROADCAST:
        *option = {native::kSolSocket, native::kBroadcast, EValue::kBool};
        return true;
      case SO_OOBINLINE:
        *option = {native::kSolSocket, native::kOobInline, EValue::kBool};
        return true;
      case SO_DEBUG:
        *option = {native::kSolSocket, native::kDebug, EValue::kBool};
        return true;
      case SO_ACCEPTCONN:
        *option = {native::kSolSocket, native::kAcceptConn, EValue::kBool};
        return true;
      case SO_SNDBUF:
        *option = {native::kSolSocket, native::kSndBuf, EValue::kInt};
        return true;
      case SO_RCVBUF:
        *option = {native::kSolSocket, native::kRcvBuf, EValue::kInt};
        return true;
      case SO_TYPE:
        *option = {native::kSolSocket, native::kType, EValue::kInt};
        return true;
      case SO_SNDTIMEO:
        *option = {native::kSolSocket, native::kSndTimeo, EValue::kMilliseconds};
        return true;
      case SO_RCVTIMEO:
        *option = {native::kSolSocket, native::kRcvTimeo, EValue::kMilliseconds};
        return true;
      case SO_LINGER:
        *option = {native::kSolSocket, native::kLinger, EValue::kLinger};
        return true;
      case SO_ERROR:
        *option = {native::kSolSocket, native::kError, EValue::kError};
        return true;
      default:
        return false;
    }
  }
  if (level == IPPROTO_TCP && name == TCP_NODELAY) {
    *option = {IPPROTO_TCP, TCP_NODELAY, EValue::kBool};
    return true;
  }
  return false;
}

// Winsock's linger: two u_shorts.
struct WinsockLinger {
  unsigned short l_onoff;
  unsigned short l_linger;
};

}  // namespace

int SetSockOpt(SOCKET s, int level, int name, const char* value, int length) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  Option option;
  if (!OptionOf(level, name, &option) || option.value == EValue::kError || name == SO_ACCEPTCONN || name == SO_TYPE)
    return Fail(WSAENOPROTOOPT);
  if (!value || length <= 0) return Fail(WSAEFAULT);
  int result;
  switch (option.value) {
    case EValue::kBool:
    case EValue::kInt: {
      // A BOOL may come as a single byte.
      int number = 0;
      if (length >= static_cast<int>(sizeof number))
        std::memcpy(&number, value, sizeof number);
      else if (option.value == EValue::kBool)
        number = *value != 0;
      else
        return Fail(WSAEFAULT);
      if (option.value == EValue::kBool) number = number != 0;
      result = ::setsockopt(fd, option.host_level, option.host_name, &number, sizeof number);
      break;
    }
    case EValue::kMilliseconds: {
      DWORD milliseconds;
      if (length < static_cast<int>(sizeof milliseconds)) return Fail(WSAEFAULT);
      std::memcpy(&milliseconds, value, sizeof milliseconds);
      timeval time{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
      result = ::setsockopt(fd, option.host_level, option.host_name, &time, sizeof time);
      if (result == 0) RememberTimeout(fd, name, milliseconds);
      break;
    }
    case EValue::kLinger: {
      WinsockLinger given;
      if (length < static_cast<int>(sizeof given)) return Fail(WSAEFAULT);
      std::memcpy(&given, value, sizeof given);
      linger host_linger{given.l_onoff != 0, given.l_linger};
      result = ::setsockopt(fd, option.host_level, option.host_name, &host_linger, sizeof host_linger);
      break;
    }
    default:
      return Fail(WSAENOPROTOOPT);
  }
  if (result != 0) return FailErrno(fd, errno);
  return 0;
}

int GetSockOpt(SOCKET s, int level, int name, char* value, int* length) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  Option option;
  if (!OptionOf(level, name, &option)) return Fail(WSAENOPROTOOPT);
  if (!value || !length) return Fail(WSAEFAULT);
  switch (option.value) {
    case EValue::kBool:
    case EValue::kInt:
    case EValue::kError: {
      int number = 0;
      socklen_t size = sizeof number;
      if (::getsockopt(fd, option.host_level, option.host_name, &number, &size) != 0) return FailErrno(fd, errno);
      if (option.value == EValue::kError && number != 0) number = WsaErrorFromErrno(number);
      if (option.value == EValue::kBool) number = number != 0;
      if (*length < static_cast<int>(sizeof number)) return Fail(WSAEFAULT);
      std::memcpy(value, &number, sizeof number);
      *length = sizeof number;
      return 0;
    }
    case EValue::kMilliseconds: {
      timeval time{};
      socklen_t size = sizeof time;
      if (::getsockopt(fd, option.host_level, option.host_name, &time, &size) != 0) return FailErrno(fd, errno);
      DWORD milliseconds = RecalledTimeout(fd, name, static_cast<DWORD>(time.tv_sec * 1000 + time.tv_usec / 1000));
      if (*length < static_cast<int>(sizeof milliseconds)) return Fail(WSAEFAULT);
      std::memcpy(value, &milliseconds, sizeof milliseconds);
      *length = sizeof milliseconds;
      return 0;
    }
    case EValue::kLinger: {
      linger host_linger{};
      socklen_t size = sizeof host_linger;
      if (::getsockopt(fd, option.host_level, option.host_name, &host_linger, &size) != 0) return FailErrno(fd, errno);
      WinsockLinger given{static_cast<unsigned short>(host_linger.l_onoff != 0),
                          static_cast<unsigned short>(host_linger.l_linger)};
      if (*length < static_cast<int>(sizeof given)) return Fail(WSAEFAULT);
      std::memcpy(value, &given, sizeof given);
      *length = sizeof given;
      return 0;
    }
  }
  return Fail(WSAENOPROTOOPT);
}

int GetSockName(SOCKET s, sockaddr* name, int* name_length) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (!name || !name_length) return Fail(WSAEFAULT);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return FailErrno(fd, errno);
  if (int error = WinsockAddress(address, length, name, name_length)) return Fail(error);
  return 0;
}

int GetPeerName(SOCKET s, sockaddr* name, int* name_length) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (!name || !name_length) return Fail(WSAEFAULT);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return FailErrno(fd, errno);
  if (int error = WinsockAddress(address, length, name, name_length)) return Fail(error);
  return 0;
}

BOOL GetPeerAccount(SOCKET s, DWORD* uid) {
  int fd = FdOf(s);
  if (fd < 0) return Fail(WSAENOTSOCK), FALSE;
  if (!uid) return Fail(WSAEFAULT), FALSE;
  sockaddr_storage own{}, peer{};
  socklen_t own_length = sizeof own, peer_length = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
      (own.ss_family != AF_INET && own.ss_family != AF_INET6))
    return Fail(WSAENOTCONN), FALSE;
  // The peer's socket is the one whose own end is our peer and whose other
  // end is us; an IPv6 peer is looked up as strictly as an IPv4 one.
  uid_t owner = 0;
  if (!host::TcpSocketOwner(reinterpret_cast<const sockaddr*>(&peer), reinterpret_cast<const sockaddr*>(&own), &owner))
    return Fail(WSAENOTCONN), FALSE;
  *uid = owner;
  return TRUE;
}

int Select(int, WinsockFdSet* read, WinsockFdSet* write, WinsockFdSet* except, const timeval* timeout) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  // One poll entry per socket, whichever sets name it.
  std::vector<pollfd> entries;
  auto entry_of = [&entries](SOCKET s) -> pollfd* {
    int fd = s > 0x7FFFFFFF ? -1 : static_cast<int>(s);
    for (auto& entry : entries)
      if (entry.fd == fd) return &entry;
    entries.push_back(pollfd{fd, 0, 0});
    return &entries.back();
  };
  WinsockFdSet* sets[3] = {read, write, except};
  const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
  for (int i = 0; i < 3; ++i) {
    if (!sets[i]) continue;
    if (sets[i]->fd_count > FD_SETSIZE) return Fail(WSAEINVAL);
    for (u_int j = 0; j < sets[i]->fd_count; ++j) {
      if (FdOf(sets[i]->fd_array[j]) < 0) return Fail(WSAENOTSOCK);
      entry_of(sets[i]->fd_array[j])->events |= wanted[i];
    }
  }
  if (entries.empty()) return Fail(WSAEINVAL);
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);
  long long wait_ms = timeout ? static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000 : -1;
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  int ready;
  for (;;) {
    int wait = wait_ms < 0 ? -1 : static_cast<int>(std::min<long long>(wait_ms, 0x7FFFFFFF));
    ready = ::poll(entries.data(), entries.size(), wait);
    if (ready >= 0 || errno != EINTR) break;
    if (wait_ms >= 0) {
      struct timespec now {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
      wait_ms = std::max(0LL, wait_ms - spent);
      start = now;
    }
  }
  if (ready < 0) return FailErrno(-1, errno);
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    if (!sets[i]) continue;
    u_int kept = 0;
    for (u_int j = 0; j < sets[i]->fd_count; ++j) {
      SOCKET s = sets[i]->fd_array[j];
      short events = entry_of(s)->revents;
      bool failed = (events & POLLERR) != 0;
      bool keep = i == 0   ? (events & (POLLIN | POLLHUP | POLLERR)) != 0
                  : i == 1 ? (events & POLLOUT) && !failed
                           // A connect that failed shows among the exceptions.
                           : (events & POLLPRI) || ((entry_of(s)->events & POLLOUT) && failed);
      if (keep) sets[i]->fd_array[kept++] = s;
    }
    sets[i]->fd_count = kept;
    count += static_cast<int>(kept);
  }
  return count;
}

}  // namespace win::winsock

extern "C" {

int WSAStartup(WORD version_requested, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  BYTE major = LOBYTE(version_requested), minor = HIBYTE(version_requested);
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  if (major < 1 || (major == 1 && minor < 1)) {
    data->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  data->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : version_requested;
  ++win::winsock::g_startups;
  return 0;
}

int WSACleanup() {
  int count = win::winsock::g_startups.load();
  while (count > 0 && !win::winsock::g_startups.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) return win::winsock::Fail(WSANOTINITIALISED);
  return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

int closesocket(SOCKET s) {
  int fd = win::winsock::FdOf(s);
  if (fd < 0) return win::winsock::Fail(WSAENOTSOCK);
  win::winsock::ForgetTimeouts(fd);
  ::close(fd);
  return 0;
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  int fd = win::winsock::FdOf(s);
  if (fd < 0) return win::winsock::Fail(WSAENOTSOCK);
  if (!argument) return win::winsock::Fail(WSAEFAULT);
  // Winsock's codes are 32-bit longs; compare their bits.
  DWORD code = static_cast<DWORD>(command);
  if (code == static_cast<DWORD>(FIONBIO)) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return win::winsock::FailErrno(-1, errno);
    flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return win::winsock::FailErrno(-1, errno);
    return 0;
  }
  if (code == static_cast<DWORD>(FIONREAD)) {
    int available = 0;
    if (::ioctl(fd, native::kReadable, &available) != 0) return win::winsock::FailErrno(-1, errno);
    *argument = static_cast<u_long>(available);
    return 0;
  }
  return win::winsock::Fail(WSAEINVAL);
}

int __WSAFDIsSet(SOCKET s, WinsockFdSet* set) {
  if (!set) return 0;
  for (u_int i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return 1;
  return 0;
}
}
