// The loopback reply server (see ReplyServer.h).
#include "tests/support/include/ReplyServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Binds to port 0, so the kernel picks a free port, and getsockname reads it back for m_port. The
// thread starts only when all of that succeeded, and it serves one client.
CReplyServer::CReplyServer(std::string replies) : m_replies(std::move(replies)) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] {
    // The client may give up before it connects.
    pollfd incoming{m_listener, POLLIN, 0};
    if (::poll(&incoming, 1, 5000) != 1 || !(incoming.revents & POLLIN)) return;
    const int peer = ::accept(m_listener, nullptr, nullptr);
    if (peer < 0) return;
    ::send(peer, m_replies.data(), m_replies.size(), MSG_NOSIGNAL);
    ::shutdown(peer, SHUT_WR);
    char ignored[4096];
    // Reads until the client closes its side: closing with unread input would reset the connection
    // and could cost the client replies still on their way.
    while (::recv(peer, ignored, sizeof ignored, 0) > 0) {
    }
    ::close(peer);
  });
}

CReplyServer::~CReplyServer() {
  // A client that never came: the wait for it ends now.
  if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
  // The thread still uses the listener, so the descriptor is closed only after the join; its
  // number could otherwise be reused under the thread.
  if (m_thread.joinable()) m_thread.join();
  if (m_listener >= 0) ::close(m_listener);
}
