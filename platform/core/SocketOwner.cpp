// The account holding a TCP socket of this computer (see HostCalls.h).
//
// A server asks this for every peer it accepts, so it must cost the same
// whatever else the machine holds: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) look one socket up by its two ends, as the kernel
// finds a socket for an arriving packet, where the socket tables in /proc
// list every socket of the machine and grow with every connection another
// account opens or leaves in TIME_WAIT. The tables are read only where the
// kernel offers no diagnostics (built without them, or a sandbox that
// refuses the socket).
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/HostCalls.h"

namespace win::host {

namespace {

std::atomic<bool> g_no_diagnostics{false};

// The TCP states in which a peer still holds its socket: established, or
// half-closed after sending (FIN_WAIT1/2) before the server looked.
bool HeldState(unsigned state) { return state == TCP_ESTABLISHED || state == TCP_FIN_WAIT1 || state == TCP_FIN_WAIT2; }

// One end as the kernel's tables and diagnostics spell it: the family, the
// address as four 32-bit words as they lie in memory, the port.
struct End {
  int family = 0;
  std::uint32_t words[4] = {};
  std::uint16_t port = 0;  // host order
};

bool EndOf(const sockaddr* address, End* end) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    end->family = AF_INET;
    end->words[0] = in->sin_addr.s_addr;
    end->port = ntohs(in->sin_port);
    return true;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    end->family = AF_INET6;
    std::memcpy(end->words, &in6->sin6_addr, sizeof end->words);
    end->port = ntohs(in6->sin6_port);
    return true;
  }
  return false;
}

enum class EAnswer { kFound, kNotFound, kUnavailable };

// Closes a descriptor when it goes.
struct CDescriptor {
  int fd;
  ~CDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The socket diagnostics' answer for the one socket with these ends.
EAnswer AskDiagnostics(const End& local, const End& remote, uid_t* owner) {
  if (g_no_diagnostics) return EAnswer::kUnavailable;
  CDescriptor diag{RetryAfterSignal([] { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); })};
  if (diag.fd < 0) return EAnswer::kUnavailable;
  // The kernel answers at once; the bound only guards against one that does not.
  const timeval wait{5, 0};
  ::setsockopt(diag.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  message.request.sdiag_family = static_cast<__u8>(local.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(local.port);
  message.request.id.idiag_dport = htons(remote.port);
  std::memcpy(message.request.id.idiag_src, local.words, sizeof local.words);
  std::memcpy(message.request.id.idiag_dst, remote.words, sizeof remote.words);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (RetryAfterSignal([&] {
        return ::sendto(diag.fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                        sizeof kernel);
      }) != static_cast<ssize_t>(sizeof message))
    return EAnswer::kUnavailable;
  alignas(nlmsghdr) char reply[8192];
  const ssize_t got = RetryAfterSignal([&] { return ::recv(diag.fd, reply, sizeof reply, 0); });
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return EAnswer::kUnavailable;
  const auto* answer = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(answer, static_cast<unsigned>(got))) return EAnswer::kUnavailable;
  if (answer->nlmsg_type == NLMSG_ERROR) {
    if (answer->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EAnswer::kUnavailable;
    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(answer))->error;
    // No such socket; any other refusal says nothing about the peer.
    return error == ENOENT ? EAnswer::kNotFound : EAnswer::kUnavailable;
  }
  if (answer->nlmsg_type != SOCK_DIAG_BY_FAMILY || answer->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return EAnswer::kUnavailable;
  const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(answer));
  // A socket its owner closed is the kernel's alone (inode 0).
  if (!HeldState(socket->idiag_state) || socket->idiag_inode == 0) return EAnswer::kNotFound;
  *owner = static_cast<uid_t>(socket->idiag_uid);
  return EAnswer::kFound;
}

// "ADDRESS:PORT" of a table row: the address's 32-bit words as they lie in
// memory, each printed in hex, the port in host order.
bool RowEndMatches(const std::string& text, const End& end) {
  const std::size_t colon = text.find(':');
  const std::size_t words = end.family == AF_INET ? 1 : 4;
  if (colon != words * 8) return false;
  for (std::size_t i = 0; i < words; ++i) {
    const std::string word = text.substr(i * 8, 8);
    if (static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16)) != end.words[i]) return false;
  }
  return std::strtoul(text.c_str() + colon + 1, nullptr, 16) == end.port;
}

// The table of the ends' family, read row by row.
bool ReadTable(const End& local, const End& remote, uid_t* owner) {
  // Each row: "sl: local rem st tx:rx tr:when retrnsmt uid timeout inode".
  std::ifstream table(local.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local_text, remote_text, state, queues, timer, retransmits;
    unsigned long uid = 0, timeout = 0, inode = 0;
    if (!(row >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode))
      continue;
    if (!RowEndMatches(local_text, local) || !RowEndMatches(remote_text, remote)) continue;
    if (!HeldState(static_cast<unsigned>(std::strtoul(state.c_str(), nullptr, 16))) || inode == 0) return false;
    *owner = static_cast<uid_t>(uid);
    return true;
  }
  return false;
}

}  // namespace

bool TcpSocketOwner(const sockaddr* local, const sockaddr* remote, uid_t* owner) {
  End own, other;
  if (!local || !remote || !EndOf(local, &own) || !EndOf(remote, &other) || own.family != other.family) return false;
  switch (AskDiagnostics(own, other, owner)) {
    case EAnswer::kFound:
      return true;
    case EAnswer::kNotFound:
      return false;
    case EAnswer::kUnavailable:
      break;
  }
  return ReadTable(own, other, owner);
}

void ForceNoSocketDiagnostics(bool force) { g_no_diagnostics = force; }

}  // namespace win::host
