// A one-connection server on a loopback port of its own, for the fuzz
// targets of the mail and web clients: it sends its bytes to whoever
// connects first, all at once, then hangs up. Host sockets in a file of their own: the client's
// side includes the platform's Winsock names.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

class CReplyServer {
 public:
  explicit CReplyServer(std::string replies);
  ~CReplyServer();
  CReplyServer(const CReplyServer&) = delete;
  CReplyServer& operator=(const CReplyServer&) = delete;
  // 0 when no port could be had.
  std::uint16_t Port() const { return m_port; }

 private:
  std::string m_replies;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};
