// The MIME message builder: turns a message record into the text the SMTP
// client sends after DATA: headers (written from the last added to the
// first), MIME structure with body parts and file attachments, a transfer
// encoding per part (7bit, 8bit, quoted-printable or base64) chosen from
// the content when not given, line breaking, and the SMTP transparency
// rule for lines that begin with ".". Texts travel in the system ANSI code
// page; header text that is not ASCII goes out as RFC 2047 encoded words.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "win/time.h"
#include "win/types.h"

namespace nq2utils {

enum TransferEncoding { kChooseEncoding = 0, k7Bit = 1, k8Bit = 2, kQuotedPrintable = 3, kBase64 = 4 };
enum MultipartKind { kChooseMultipart = 0, kMixed = 1, kAlternative = 2, kRelated = 3 };

struct CMailAddress {
  std::u16string Name;
  std::u16string Address;
  CMailAddress() = default;
  CMailAddress(std::u16string address, std::u16string name) : Name(std::move(name)), Address(std::move(address)) {}
};

struct CMailBodyPart {
  std::u16string ContentType;
  std::u16string Charset;
  std::u16string ContentId;
  int Encoding = kChooseEncoding;
  std::u16string Text;
  CMailBodyPart(std::u16string text, std::u16string content_type, std::u16string charset, int encoding)
      : ContentType(std::move(content_type)), Charset(std::move(charset)), Encoding(encoding), Text(std::move(text)) {}
};

struct CMailAttachment {
  std::u16string ContentType;  // empty: looked up from the file name
  std::u16string Charset;
  std::u16string ContentId;
  int Encoding = kChooseEncoding;
  std::u16string FilePath;
  std::u16string DisplayName;  // empty: the file name of the path
  int Inline = 0;
};

class CMailMessage {
 public:
  // Now, in local time, with the zone's offset in force.
  CMailMessage();

  CMailAddress Sender;
  CMailAddress Recipient;
  std::u16string Subject;
  std::vector<CMailBodyPart> BodyParts;
  std::vector<CMailAddress> FurtherRecipients;
  std::vector<CMailAddress> BlindRecipients;
  std::vector<CMailAttachment> Attachments;
  std::vector<std::pair<std::u16string, std::u16string>> Headers;
  SYSTEMTIME Date{};
  int Multipart = kChooseMultipart;
  std::u16string MessageId;
  int ZoneOffset = 0;  // hours * 100 + minutes east of Greenwich

  bool HasHeader(const std::u16string& name) const;
  // Removes the first entry of that name (names compare case-sensitively).
  void RemoveHeader(const std::u16string& name);
  void AddHeader(const std::u16string& name, const std::u16string& value);

  // E_INVALIDARG when a text would break out of its command or header: a CR
  // or LF in an address, a display name, the subject, an extra header's
  // name or value or the message id; "<" or ">" in an address; a header
  // name that is empty or holds ":" or a blank.
  HRESULT Validate() const;
};

// The zone offset from a bias in minutes (UTC = local + bias).
int ZoneOffsetFromBias(LONG bias);

// The complete message text. An attachment that cannot be read fails the
// build with its Windows error as an HRESULT, naming the file in
// *failed_attachment.
HRESULT BuildMessageText(CMailMessage& message, std::u16string* text, std::u16string* failed_attachment = nullptr);
void AddStandardHeaders(CMailMessage& message);
// Encodes `bytes` (or, when null, `text` in the ANSI code page) with
// `encoding` (kChooseEncoding: chosen from the content) into `text`; `name`
// receives the encoding's name.
void EncodeContent(int encoding, std::u16string& text, std::u16string& name, const uint8_t* bytes = nullptr,
                   std::size_t count = 0);
// The encoding EncodeContent chooses for these bytes.
int ChooseEncoding(const std::string& content);
// RFC 2045 quoted-printable of ANSI bytes, lines of at most 76 characters.
void EncodeQuotedPrintable(std::u16string& out, const std::string& in);
// Breaks lines longer than `width` after a break character (" -;.,?!") or
// at `width`; every line ends in CR LF but the last.
void WrapLines(std::u16string& out, const std::u16string& in, std::size_t width);
// A header text as it goes out: unchanged when it is printable ASCII, else
// RFC 2047 encoded words of its UTF-8 form.
std::u16string EncodeHeaderText(const std::u16string& text);

// The ANSI code page both ways.
std::string ToAnsi(const std::u16string& text);
std::u16string FromAnsi(const std::string& bytes);

}  // namespace nq2utils
