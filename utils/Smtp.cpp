// The SMTP client (see Smtp.h).
#include "utils/Smtp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "utils/Base64.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace nq2utils {

namespace {

// Carries one mail conversation with an SMTP server over a socket, in plain text or through a TLS
// channel. OpenSession connects, reads the greeting and lets Greet negotiate EHLO, STARTTLS and
// the login; Transmit then sends a message, and CloseSession ends the conversation. Commands pass
// through Exchange, which sends one and waits for its reply, leaving the text in m_last_reply for
// error reports and later decisions. Reply codes are positive numbers, 0 stands for a reply
// without a numeric code and -1 for a broken or timed-out connection. Methods that report success
// by 0 therefore turn a reply code of 0 into -1.
constexpr std::size_t kChunk = 1024;
// A reply longer than this (a server that never ends its lines) is
// treated as a broken connection.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
constexpr std::size_t kMaxHostBytes = 511;
constexpr uint16_t kDefaultPort = 25;
constexpr char16_t kPlainAuthRefused[] =
    u"Authentication refused: the server offers no encrypted connection for the password";

using Clock = std::chrono::steady_clock;

// The code of a reply: its first three characters when they are digits.
int ReplyCode(const std::u16string& reply) {
  // "250 OK" builds up as 2, 25, 250. A reply that is too short or has no digits gives 0, which no
  // real reply code uses, so it differs from the -1 of a lost connection.
  if (reply.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (reply[i] < u'0' || reply[i] > u'9') return 0;
    code = code * 10 + (reply[i] - u'0');
  }
  return code;
}

bool IsPositive(int code) { return code >= 200 && code <= 299; }

// A line of a reply ends it unless it is "ddd-" (more lines follow).
bool IsFinalLine(const std::string& line) {
  // "250-SIZE" announces more lines, while "250 OK" and a bare "250" end the reply. A line without
  // a code also counts as final, so a malformed reply ends the wait at once and not at the
  // time-out.
  return !(line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
           line[3] == '-');
}

std::u16string ComputerName() {
  WCHAR name[64] = {};
  DWORD size = 64;
  // EHLO and HELO need an argument, so a failure still supplies a name.
  if (!GetComputerNameW(name, &size)) return u"localhost";
  return name;
}

}  // namespace

// Servers word the two LOGIN challenges differently ("Username:", "User
// Name", ...): a recognised word decides, otherwise the first challenge asks
// for the user name and the second for the password.
const std::u16string* CSmtp::ChallengeAnswer(const std::u16string& reply, int index) const {
  CBase64 challenge;
  // The first four characters are the code and its separator, "334 "; the challenge in Base64
  // follows. A shorter reply gives an empty question, and then the index decides.
  const std::string asked = ToAnsi(reply.size() > 4 ? reply.substr(4) : std::u16string());
  challenge.DecodeText(asked.c_str());
  const char* plain = reinterpret_cast<const char*>(challenge.PlainData());
  const std::u16string question = win::FromUtf8(plain ? plain : "");
  // Four letters compared without case cover "Username:" as well as "User Name". The result points
  // into this object's members, so it holds until the credentials change.
  if (_wcsnicmp(question.c_str(), u"user", 4) == 0) return &m_user;
  if (_wcsnicmp(question.c_str(), u"pass", 4) == 0) return &m_password;
  if (index == 0) return &m_user;
  if (index == 1) return &m_password;
  return nullptr;
}

CSmtp::CSmtp() {
  servent* service = getservbyname("SMTP", "tcp");
  // s_port is already in network byte order and only the default needs htons; m_port is kept in
  // network order and goes into the address unconverted.
  m_port = service ? static_cast<uint16_t>(service->s_port) : htons(kDefaultPort);
}

CSmtp::~CSmtp() { CloseSession(); }

// These default handlers let the session go on: a warning answered with 0 asks for no second
// login, and true from the progress handler continues the sending.
int CSmtp::OnWarning(int, const std::u16string&) { return 0; }
int CSmtp::OnError(int, const std::u16string&) { return 0; }
void CSmtp::OnReply(const char16_t*, int, const std::u16string&) {}
bool CSmtp::OnSendProgress(const char*, std::size_t, std::size_t) { return true; }

void CSmtp::SetCredentials(const std::u16string& user, const std::u16string& password) {
  m_user = user;
  m_password = password;
}

bool CSmtp::WaitReady(bool for_write, DWORD milliseconds) {
  // Bytes the TLS channel has already taken from the socket are invisible to select, which could
  // wait the full time although data is at hand.
  if (!for_write && m_tls && m_tls->HasPending()) return true;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(m_socket, &set);
  fd_set none;
  FD_ZERO(&none);
  // 1500 milliseconds become 1 second and 500000 microseconds. Windows ignores the first argument
  // of select, hence the 0.
  timeval limit{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  int ready = for_write ? select(0, &none, &set, &none, &limit) : select(0, &set, &none, &none, &limit);
  // A time-out (0) and a socket error (negative) both count as not ready.
  return ready > 0;
}

int CSmtp::SendBytes(const char* data, int length) {
  return m_tls ? m_tls->Send(data, length) : send(m_socket, data, length, 0);
}

int CSmtp::ReceiveBytes(char* buffer, int length) {
  return m_tls ? m_tls->Receive(buffer, length) : recv(m_socket, buffer, length, 0);
}

bool CSmtp::SendAll(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The time-out, kept in seconds, applies to each chunk and not to the whole text, so a long
    // message may take longer in total.
    if (!WaitReady(true, m_reply_timeout * 1000)) return false;
    const int chunk = static_cast<int>(std::min(kChunk, bytes.size() - sent));
    int done = SendBytes(bytes.data() + sent, chunk);
    if (done <= 0) return false;
    // A send may take fewer bytes than offered, so the position moves by what was really sent.
    // With full sends, 2500 bytes go out as 1024, 1024 and 452.
    sent += static_cast<std::size_t>(done);
    // Short commands report no progress; a handler that returns false stops the message halfway,
    // and the caller sees a failed send.
    if (bytes.size() > kChunk && !OnSendProgress(bytes.data(), sent, bytes.size())) return false;
  }
  return true;
}

// Reads one whole reply (all its lines) within the reply time-out.
int CSmtp::ReadReply() {
  std::string received;
  // One deadline covers the whole reply, so a server that trickles single bytes cannot extend the
  // wait.
  const auto deadline = Clock::now() + std::chrono::seconds(m_reply_timeout);
  std::size_t line_start = 0;
  bool complete = false;
  while (!complete) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !WaitReady(false, static_cast<DWORD>(left))) {
      // The partial text is kept for the error report; OpenSession puts its own message in only
      // when nothing arrived at all.
      m_last_reply = FromAnsi(received);
      return -1;
    }
    char buffer[kChunk];
    int got = ReceiveBytes(buffer, static_cast<int>(sizeof buffer));
    if (got <= 0) {
      m_last_reply = FromAnsi(received);
      return -1;
    }
    received.append(buffer, static_cast<std::size_t>(got));
    if (received.size() > kMaxReplyBytes) {
      m_last_reply = FromAnsi(received.substr(0, 512));
      return -1;
    }
    // line_start survives from one receive to the next, so a line split over two reads is examined
    // once it is whole. In "250-a\r\n250 b\r\n" the first line continues the reply, line_start
    // becomes 7 and the second line ends it.
    for (std::size_t end; (end = received.find('\n', line_start)) != std::string::npos; line_start = end + 1) {
      std::string line = received.substr(line_start, end - line_start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (IsFinalLine(line)) {
        // Cuts the final line break and whatever came after it; breaks between the lines of the
        // reply stay.
        received.resize(end);
        if (!received.empty() && received.back() == '\r') received.pop_back();
        complete = true;
        break;
      }
    }
  }
  m_last_reply = FromAnsi(received);
  return ReplyCode(m_last_reply);
}

void CSmtp::DiscardArrived() {
  if (m_tls) {
    m_tls->DiscardArrived();
    return;
  }
  while (WaitReady(false, 0)) {
    char buffer[kChunk];
    // A connection closed by the server stays readable and returns 0, so without this break the
    // loop would not end.
    if (ReceiveBytes(buffer, static_cast<int>(sizeof buffer)) <= 0) break;
  }
}

// A null command only reads, which is how OpenSession takes the greeting. OnReply is called for
// replies that arrived whole, whatever their code.
int CSmtp::Exchange(const char16_t* command) {
  if (m_socket == INVALID_SOCKET) return -1;
  // What is left of earlier replies goes before a command (never before
  // the greeting, which may already have arrived).
  if (command) DiscardArrived();
  if (command && !SendAll(ToAnsi(command))) {
    // Clearing the text keeps the previous command's reply from being reported as the reason for
    // this failure.
    m_last_reply.clear();
    return -1;
  }
  int code = ReadReply();
  if (code == -1) return -1;
  OnReply(command, code, m_last_reply);
  return code;
}

bool CSmtp::OpenSession(const std::u16string& host_and_port) {
  std::u16string host = host_and_port;
  uint16_t port = m_port;
  // "mail:2525" gives host "mail" and port 2525. A suffix that is not a number from 1 to 65535
  // stays part of the host name, and the port remains m_port.
  if (std::size_t colon = host.rfind(u':'); colon != std::u16string::npos && colon + 1 < host.size()) {
    unsigned long number = 0;
    bool digits = true;
    for (std::size_t i = colon + 1; i < host.size(); ++i) {
      if (host[i] < u'0' || host[i] > u'9' || number > 65535) digits = false;
      number = number * 10 + (host[i] - u'0');
    }
    if (digits && number > 0 && number <= 65535) {
      port = htons(static_cast<uint16_t>(number));
      host.resize(colon);
    }
  }
  m_host = ToAnsi(host);
  if (m_host.size() > kMaxHostBytes || m_host.empty()) return false;
  if (m_socket != INVALID_SOCKET) CloseSession();

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = port;
  address.sin_addr.s_addr = inet_addr(m_host.c_str());
  // The host is first read as a dotted address; a name lookup follows when that fails.
  if (address.sin_addr.s_addr == INADDR_NONE) {
    hostent* entry = gethostbyname(m_host.c_str());
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0]) {
      m_last_reply = u"The server's name is not known";
      return false;
    }
    std::memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
  }
  m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (m_socket == INVALID_SOCKET) return false;
  // Every wait of a TLS read or write is bounded as the replies are.
  const DWORD timeout = m_reply_timeout * 1000;
  setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The error is read before CloseSession, whose socket calls could replace it.
    m_last_reply = u"The server cannot be reached (Windows Sockets error " +
                   win::FromUtf8(std::to_string(WSAGetLastError())) + u")";
    CloseSession();
    return false;
  }
  int code = Exchange(nullptr);
  if (code == -1 && m_last_reply.empty()) m_last_reply = u"The server did not greet in time";
  if (code != 220) {
    Fail(code);
    OnError(code, m_last_reply);
    CloseSession();
    return false;
  }
  // Greet has already reported its failure through OnError, so the connection is just closed.
  if (Greet() != 0) {
    CloseSession();
    return false;
  }
  return true;
}

int CSmtp::StartTls() {
  int code = Exchange(u"STARTTLS\r\n");
  // After a refusal the session continues unencrypted, and Authenticate then withholds the
  // password unless m_allow_plain_auth is set.
  if (code != 220) return code == -1 ? -1 : 0;  // refused: the connection stays plain
  std::string error;
  m_tls = CTlsChannel::Start(m_socket, m_host, m_trusted_certificates, &error);
  if (!m_tls) {
    m_last_reply = win::FromUtf8(error);
    return -1;
  }
  // The session starts again: the server forgets what it said before.
  m_extended = 0;
  m_starttls_offered = false;
  // The channel is in place by now, so this EHLO already travels encrypted. m_starttls_offered
  // stays false, as TLS is not started twice.
  code = Exchange((u"EHLO " + ComputerName() + u"\r\n").c_str());
  if (code != 250) return code;
  m_extended = 1;
  return 0;
}

int CSmtp::Greet() {
  const std::u16string name = ComputerName();
  m_extended = 0;
  m_starttls_offered = false;
  int code = m_use_ehlo ? Exchange((u"EHLO " + name + u"\r\n").c_str()) : 0;
  if (code == 250) {
    m_extended = 1;
    std::u16string upper = m_last_reply;
    // Keywords of the EHLO reply may come in either case; folding ASCII letters is enough to find
    // STARTTLS.
    for (char16_t& c : upper)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    m_starttls_offered = upper.find(u"STARTTLS") != std::u16string::npos;
  } else {
    // Reached when EHLO is switched off or not answered with 250. m_extended then stays 0, so
    // neither TLS nor a login is tried.
    code = Exchange((u"HELO " + name + u"\r\n").c_str());
    if (code != 250) {
      Fail(code);
      OnError(code, m_last_reply);
      return code == 0 ? -1 : code;
    }
  }
  // Set before STARTTLS, so that a failure there still makes CloseSession send QUIT.
  m_greeted = 1;
  if (m_extended && m_starttls_offered && !m_tls) {
    code = StartTls();
    if (code != 0) {
      Fail(-1);
      OnError(code, m_last_reply);
      return code;
    }
  }
  // The result is left aside: a failed login does not prevent the session from opening, since a
  // server may accept mail without one. If it insists, it answers 530 to the sender, and
  // SendSender logs in once more.
  if (m_extended) Authenticate();
  return 0;
}

int CSmtp::Authenticate() {
  // No user name means there is nothing to do, which counts as success.
  if (m_user.empty()) return 0;
  if (!m_tls && !m_allow_plain_auth) {
    m_last_reply = kPlainAuthRefused;
    // The 530 is made here and nothing is sent, so the credentials do not leave the computer.
    OnWarning(530, m_last_reply);
    return 530;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    int code = Exchange(u"AUTH LOGIN\r\n");
    if (code != 334) {
      OnWarning(code, m_last_reply);
      return code;
    }
    bool retry = false;
    int challenges = 0;
    while (code == 334) {
      // The index rises with each challenge and matters only when the wording is not recognised.
      const std::u16string* answer = ChallengeAnswer(m_last_reply, challenges++);
      if (!answer) {
        // A third challenge: cancel, so that the server does not take the
        // next command for an answer.
        code = Exchange(u"*\r\n");
        break;
      }
      CBase64 encoded;
      const std::string bytes = ToAnsi(*answer);
      encoded.EncodeText(bytes.c_str());
      const char* text = encoded.EncodedData();
      code = Exchange((win::FromUtf8(text ? text : "") + u"\r\n").c_str());
      if (code == 535) {
        // A handler that returns 1 gets one more attempt, and may set new credentials first,
        // because ChallengeAnswer reads them afresh. A second 535 goes to OnError.
        if (OnWarning(535, m_last_reply) == 1 && attempt == 0) {
          retry = true;
          break;
        }
        OnError(535, m_last_reply);
        return 535;
      }
    }
    if (retry) continue;
    if (code == 235) return 0;
    Fail(code);
    OnError(code, m_last_reply);
    return code;
  }
  return 535;
}

int CSmtp::SendSender(const std::u16string& address) {
  const std::u16string command = u"MAIL FROM: <" + address + u">\r\n";
  int code = Exchange(command.c_str());
  // One new authentication for a server that asks for it; wrong
  // credentials would otherwise be answered 530 for ever.
  if (code == 530) {
    // Authenticate overwrites m_last_reply, so the server's refusal is saved and put back if the
    // login leaves no text of its own.
    const std::u16string refusal = m_last_reply;
    int authenticated = Authenticate();
    if (authenticated != 0) {
      if (authenticated != -1 && m_last_reply.empty()) m_last_reply = refusal;
      Fail(authenticated);
      OnError(code, m_last_reply);
      return authenticated;
    }
    // With no user name set, Authenticate returns 0 as well; the repeated command then meets the
    // same 530, which is reported below.
    code = Exchange(command.c_str());
  }
  if (IsPositive(code)) return 0;
  Fail(code);
  OnError(code, m_last_reply);
  return code == 0 ? -1 : code;
}

int CSmtp::SendRecipient(const std::u16string& address) {
  int code = Exchange((u"RCPT TO: <" + address + u">\r\n").c_str());
  if (IsPositive(code)) return 0;
  // A refused recipient is a warning only, because others may be accepted; Transmit decides by
  // their number.
  OnWarning(code, m_last_reply);
  return code == 0 ? -1 : code;
}

int CSmtp::Transmit(CMailMessage& message) {
  // Blind recipients alone are not enough: a main or a further recipient must be present.
  if (message.Sender.Address.empty() || (message.Recipient.Address.empty() && message.FurtherRecipients.empty()))
    return -1;
  // The text is made before anything is sent: a message that cannot be
  // built (a header that would break out of its line, an attachment that
  // cannot be read) is not sent at all.
  std::u16string text, failed_attachment;
  if (HRESULT hr = BuildMessageText(message, &text, &failed_attachment); FAILED(hr)) {
    m_last_reply = failed_attachment.empty() ? std::u16string(u"The message holds a line break in an address or header")
                                             : u"The attachment cannot be read: " + failed_attachment;
    OnError(-1, m_last_reply);
    return -1;
  }

  int result = SendSender(message.Sender.Address);
  if (result != 0) return result;
  int accepted = 0;
  if (!message.Recipient.Address.empty()) {
    result = SendRecipient(message.Recipient.Address);
    if (result == 0) accepted = 1;
  }
  for (const auto* list : {&message.FurtherRecipients, &message.BlindRecipients}) {
    for (const CMailAddress& recipient : *list) {
      result = SendRecipient(recipient.Address);
      if (result == 0) ++accepted;
      if (result == -1) break;
    }
  }
  // One accepted recipient is enough to go on: with answers 550, 250 and 250 the message goes to
  // two. With none, result holds the last refusal and cannot be 0, since the check at the top
  // ensures that at least one was tried.
  if (accepted == 0) {
    Fail(result);
    OnError(result, m_last_reply);
    return result;
  }
  int code = Exchange(u"DATA\r\n");
  if (code != 354) {
    Fail(code);
    OnError(code, m_last_reply);
    return code == 0 ? -1 : code;
  }
  // Added after the message was built, because the builder doubles leading dots and would spoil
  // the closing one. The first CR LF ends the last line, so that the dot stands on a line alone.
  text += u"\r\n.\r\n";
  code = Exchange(text.c_str());
  if (IsPositive(code)) return 0;
  Fail(code);
  OnError(code, m_last_reply);
  return code == 0 ? -1 : code;
}

void CSmtp::CloseSession() {
  // Makes a second call harmless, such as the destructor's after an explicit close.
  if (m_socket == INVALID_SOCKET) return;
  if (m_greeted) {
    int code = Exchange(u"QUIT\r\n");
    if (code != 221) {
      Fail(code);
      OnError(code, m_last_reply);
    }
  }
  m_greeted = 0;
  // QUIT had to go out through the channel first; now the channel is released while its socket is
  // still open.
  m_tls.reset();
  shutdown(m_socket, SD_BOTH);
  closesocket(m_socket);
  m_socket = INVALID_SOCKET;
}

}  // namespace nq2utils
