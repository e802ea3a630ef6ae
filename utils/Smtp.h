// CSmtp: the client side of SMTP (RFC 5321) with STARTTLS (RFC 3207) and
// the LOGIN authentication exchange. It connects through Windows Sockets,
// greets (EHLO, else HELO), moves to TLS when the server offers it,
// authenticates when it has a user name, runs one mail transaction for a
// message record (MailMessage.h) and closes with QUIT.
//
// Results: 0 for success, the SMTP reply code that ended a step, or -1
// when the connection failed, was closed or a reply did not arrive in
// time. Only 2xx replies succeed (354 for DATA); a reply that does not
// begin with three digits counts as code 0, a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "utils/MailMessage.h"
#include "utils/SmtpTls.h"
#include "win/winsock.h"

namespace nq2utils {

class CSmtp {
 public:
  CSmtp();
  virtual ~CSmtp();
  CSmtp(const CSmtp&) = delete;
  CSmtp& operator=(const CSmtp&) = delete;

  // Told of a refused recipient, of a first AUTH LOGIN reply other than 334
  // and of a 535 reply (1 retries the authentication once).
  virtual int OnWarning(int code, const std::u16string& text);
  virtual int OnError(int code, const std::u16string& text);
  // Every reply Exchange reads, with the command sent (null for the greeting).
  virtual void OnReply(const char16_t* command, int code, const std::u16string& text);
  // After each 1024-byte chunk of a longer command; false stops the sending.
  virtual bool OnSendProgress(const char* data, std::size_t sent, std::size_t total);

  // `host` is a host name or dotted IPv4 address, optionally followed by
  // ":port" (else the services database's SMTP port, else 25).
  bool OpenSession(const std::u16string& host);
  int Transmit(CMailMessage& message);
  void CloseSession();
  int Exchange(const char16_t* command);
  int Greet();
  int Authenticate();
  int SendSender(const std::u16string& address);
  int SendRecipient(const std::u16string& address);

  void SetCredentials(const std::u16string& user, const std::u16string& password);
  // AUTH on a connection that is not encrypted sends the password readable
  // by anyone on the way: refused unless allowed here.
  void SetAllowPlainAuthentication(bool allow) { m_allow_plain_auth = allow; }
  // A PEM file of certificates trusted besides the system's.
  void SetTrustedCertificates(const std::string& path) { m_trusted_certificates = path; }
  void SetReplyTimeout(DWORD seconds) { m_reply_timeout = seconds; }

  const std::u16string& LastReply() const { return m_last_reply; }
  bool IsEncrypted() const { return m_tls != nullptr; }
  bool IsExtended() const { return m_extended != 0; }

 private:
  int ReadReply();
  void DiscardArrived();
  bool SendAll(const std::string& bytes);
  bool WaitReady(bool for_write, DWORD milliseconds);
  int SendBytes(const char* data, int length);
  int ReceiveBytes(char* buffer, int length);
  int StartTls();
  const std::u16string* ChallengeAnswer(const std::u16string& reply, int index) const;
  void Fail(int code) {
    if (code == -1) m_greeted = 0;
  }

  int m_use_ehlo = 1;
  DWORD m_reply_timeout = 30;
  uint16_t m_port = 0;  // network byte order
  std::u16string m_user;
  std::u16string m_password;
  SOCKET m_socket = INVALID_SOCKET;
  std::u16string m_last_reply;
  int m_greeted = 0;
  int m_extended = 0;
  bool m_starttls_offered = false;
  bool m_allow_plain_auth = false;
  std::string m_host;
  std::string m_trusted_certificates;
  std::unique_ptr<CTlsChannel> m_tls;
};

}  // namespace nq2utils
