// CTlsChannel: the TLS side of an SMTP connection after STARTTLS, over the
// library OpenSSL. The server's certificate must chain to a trusted
// authority (the system's, plus an optional file of certificates that a
// setting names) and must name the host that was asked for (a DNS name or
// an IP address). Reads and writes go through the platform's Winsock, so
// a peer that hangs up never raises a signal and the socket's time-outs
// bound every wait.
#pragma once

#include <memory>
#include <string>

#include "win/winsock.h"

struct ssl_st;
struct ssl_ctx_st;

namespace nq2utils {

class CTlsChannel {
 public:
  ~CTlsChannel();
  CTlsChannel(const CTlsChannel&) = delete;
  CTlsChannel& operator=(const CTlsChannel&) = delete;

  // Runs the client handshake on `socket`; null and a description in
  // *error when it fails (no fallback to plain text: the caller drops the
  // connection).
  static std::unique_ptr<CTlsChannel> Start(SOCKET socket, const std::string& host,
                                            const std::string& trusted_certificates, std::string* error);

  // As send and recv: bytes moved, 0 for a closed connection, -1 for an error.
  int Send(const char* data, int length);
  int Receive(char* buffer, int length);
  // Decrypted bytes already waiting, which no poll of the socket shows.
  bool HasPending() const;
  // Reads and drops whatever has arrived, without waiting: a readable
  // socket may hold only session records (such as TLS 1.3 tickets) after
  // which a blocking read would wait for data that is not coming.
  void DiscardArrived();

 private:
  CTlsChannel() = default;
  ssl_ctx_st* m_context = nullptr;
  ssl_st* m_session = nullptr;
  SOCKET m_socket = INVALID_SOCKET;
};

}  // namespace nq2utils
