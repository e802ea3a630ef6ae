// The mailer object (see KvSMTPMailer.h).
#include "utils/KvSMTPMailer.h"

#include "utils/BstrText.h"
#include "utils/KvLog.h"
#include "utils/MailMessage.h"
#include "utils/Smtp.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/winsock.h"

namespace nq2utils {

namespace {

// Turns the calls on the mailer object into one SMTP session per Send. The properties only store
// values; Send passes its arguments to SendPlainMessage, which checks them, builds a CMailMessage,
// sets up a CSmtp from the stored properties and two registry values, then opens the session,
// transmits and closes it. Server and credentials must therefore be set before Send. One mutex
// guards the stored values and is held for the whole exchange, so a property call from another
// thread waits until a running send is over.
constexpr WORD kWinsockVersion = 0x0002;  // 2.0

// Starts Windows Sockets for one send.
class CWinsock {
 public:
  // Windows counts WSAStartup and WSACleanup per process, so this pair can nest with other users
  // of the library.
  CWinsock() {
    WSADATA data{};
    WSAStartup(kWinsockVersion, &data);
  }
  ~CWinsock() { WSACleanup(); }
};

bool HasLineBreak(const std::u16string& text) { return text.find_first_of(u"\r\n") != std::u16string::npos; }

}  // namespace

// With delimiters " ,;" the text "a@x, b@y;" gives the run 0 to 3, resumes at 3, skips to 5 and
// gives 5 to 8; the last search finds only ";" and ends the loop. Adjacent delimiters thus yield
// no empty entries.
std::vector<std::u16string> SplitList(const std::u16string& text, const std::u16string& delimiters) {
  std::vector<std::u16string> list;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t start = text.find_first_not_of(delimiters, position);
    if (start == std::u16string::npos) break;
    std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::u16string::npos) end = text.size();
    list.push_back(text.substr(start, end - start));
    position = end;
  }
  return list;
}

bool HasNonAsciiChar(const std::u16string& text) {
  for (char16_t c : text)
    if (c >= 128) return true;
  return false;
}

// The first conversion call only measures and the second fills the buffer. Lengths are passed
// explicitly, so no terminator is counted or stored. *bytes is assigned only after both succeed,
// so a failure leaves it empty.
HRESULT ToMultiByte(UINT code_page, const std::u16string& text, std::string* bytes) {
  bytes->clear();
  // WideCharToMultiByte treats a length of 0 as an error, so empty text has to return before it.
  if (text.empty()) return S_OK;
  int size =
      WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return HRESULT_FROM_WIN32(GetLastError());
  std::string converted(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), converted.data(), size, nullptr,
                          nullptr) != size)
    return HRESULT_FROM_WIN32(GetLastError());
  *bytes = std::move(converted);
  return S_OK;
}

HRESULT CKvSMTPMailer::Send(BSTR from_email, BSTR to_email, BSTR subject, BSTR message, BSTR* status) {
  if (!status) return E_POINTER;
  *status = nullptr;
  std::lock_guard<std::mutex> guard(m_lock);
  std::u16string text;
  HRESULT hr = SendPlainMessage(TextUpToNul(from_email), TextUpToNul(to_email), TextUpToNul(subject),
                                TextUpToNul(message), &text);
  // The status is handed out whether or not the send succeeded, as it carries the server's reply;
  // a failure to copy it takes the place of hr.
  if (FAILED(CopyToBstr(text, status))) return E_OUTOFMEMORY;
  return hr;
}

HRESULT CKvSMTPMailer::SendPlainMessage(const std::u16string& from, const std::u16string& to,
                                        const std::u16string& subject, const std::u16string& body,
                                        std::u16string* status) {
  // CR and LF would start new commands or headers; angle brackets would end
  // an address early.
  if (HasLineBreak(subject) || from.find_first_of(u"\r\n<>") != std::u16string::npos ||
      to.find_first_of(u"\r\n<>") != std::u16string::npos) {
    *status = u"The sender, the recipients and the subject may hold no line break and no angle bracket";
    return E_INVALIDARG;
  }
  // Declared before smtp and therefore destroyed after it, so that Windows Sockets is still
  // started while smtp is torn down.
  CWinsock winsock;
  CMailMessage message;
  // The address doubles as display name, which AddStandardHeaders renders as "a@x" <a@x>.
  message.Sender = CMailAddress(from, from);
  message.Subject = subject;
  const std::vector<std::u16string> recipients = SplitList(to, u" ,;");
  // The list is empty when `to` is empty or holds only delimiters; `to` itself then stands in, so
  // Recipient is set on both paths.
  if (recipients.empty()) {
    message.Recipient = CMailAddress(to, to);
  } else {
    message.Recipient = CMailAddress(recipients[0], recipients[0]);
    for (std::size_t i = 1; i < recipients.size(); ++i)
      message.FurtherRecipients.emplace_back(recipients[i], recipients[i]);
  }
  // UTF-7 output is pure ASCII, so widening it with FromUtf8 gives one unit per byte and the later
  // ANSI conversion in EncodeContent leaves it unchanged.
  if (HasNonAsciiChar(body)) {
    std::string utf7;
    if (HRESULT hr = ToMultiByte(CP_UTF7, body, &utf7); FAILED(hr)) return hr;
    message.BodyParts.emplace_back(win::FromUtf8(utf7), u"text/plain", u"utf-7", kChooseEncoding);
  } else {
    message.BodyParts.emplace_back(body, u"text/plain", u"iso-8859-1", kChooseEncoding);
  }

  CSmtp smtp;
  // With Authentication at 0 a stored user name and password stay unused.
  if (m_authentication != 0) smtp.SetCredentials(m_user_name, m_password);
  // The initial 0 keeps plain authentication off unless the registry read stores a non-zero value.
  DWORD allow_plain = 0;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, kAllowPlainAuthValue, &allow_plain);
  smtp.SetAllowPlainAuthentication(allow_plain != 0);
  std::u16string trusted;
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, kProductKey, kTrustedCertificatesValue, &trusted) == ERROR_SUCCESS)
    smtp.SetTrustedCertificates(win::ToUtf8(trusted));

  if (!smtp.OpenSession(m_server)) {
    *status = smtp.LastReply();
    return HRESULT_FROM_WIN32(ERROR_BAD_NET_RESP);
  }
  // Any result but 0 becomes E_FAIL; the detail reaches the caller only through the status text.
  int result = smtp.Transmit(message);
  *status = smtp.LastReply();  // the server's last word on the mail, before QUIT
  smtp.CloseSession();
  return result == 0 ? S_OK : E_FAIL;
}

HRESULT CKvSMTPMailer::get_Server(BSTR* server) {
  if (!server) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  return CopyToBstr(m_server, server);
}

HRESULT CKvSMTPMailer::put_Server(BSTR server) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_server = TextUpToNul(server);
  return S_OK;
}

HRESULT CKvSMTPMailer::get_Authentication(LONG* authentication) {
  if (!authentication) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *authentication = m_authentication;
  return S_OK;
}

HRESULT CKvSMTPMailer::put_Authentication(LONG authentication) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Any non-zero value turns authentication on; the number is kept as given, so the getter returns
  // the same one.
  m_authentication = authentication;
  return S_OK;
}

HRESULT CKvSMTPMailer::get_UserName(BSTR* user_name) {
  if (!user_name) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  return CopyToBstr(m_user_name, user_name);
}

HRESULT CKvSMTPMailer::put_UserName(BSTR user_name) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_user_name = TextUpToNul(user_name);
  return S_OK;
}

HRESULT CKvSMTPMailer::put_Password(BSTR password) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_password = TextUpToNul(password);
  return S_OK;
}

}  // namespace nq2utils
