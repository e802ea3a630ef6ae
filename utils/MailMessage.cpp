// The MIME message builder (see MailMessage.h).
#include "utils/MailMessage.h"

#include <cstdio>
#include <vector>

#include "utils/Base64.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/time.h"

namespace nq2utils {

namespace {

// Builds the complete text of a MIME mail from a CMailMessage. BuildMessageText validates the
// message, reads the attachments, writes the headers and then passes each body part and attachment
// through EncodeContent, which picks a transfer encoding, wraps the lines and doubles leading
// dots. The result is thus already dot-stuffed for SMTP and must not be stuffed again. Building
// changes the message: generated headers are stored in its Headers list and the multipart kind in
// Multipart. A header is removed before it is added again, so that a repeated build does not pile
// up copies.
constexpr std::size_t kLineWidth = 76;
constexpr char16_t kMailer[] = u"Calvorix";
constexpr char16_t kPreamble[] = u"This is a multipart message in MIME format";
constexpr DWORD kContentTypeBytes = 1024;
// Attachments are read whole; larger files are refused rather than
// exhausting memory.
constexpr uint64_t kMaxAttachmentBytes = 256ull * 1024 * 1024;

std::u16string Ascii(const char* text) { return win::FromUtf8(text); }

std::u16string Hex8(DWORD value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%8.8X", static_cast<unsigned>(value));
  return Ascii(buffer);
}

// The comparison ignores case, as MIME types do, and includes the slash. The result decides
// whether a charset parameter is written.
bool StartsWithTextType(const std::u16string& type) {
  return type.size() >= 5 && _wcsnicmp(type.c_str(), u"text/", 5) == 0;
}

bool HasLineBreak(const std::u16string& text) { return text.find_first_of(u"\r\n") != std::u16string::npos; }

// A header value may be folded (CR LF followed by a blank or a tab, as the
// builder's own values are); any other line break would start a header.
bool IsSafeHeaderValue(const std::u16string& value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == u'\n') return false;
    if (value[i] == u'\r' &&
        (i + 2 >= value.size() || value[i + 1] != u'\n' || (value[i + 2] != u' ' && value[i + 2] != u'\t')))
      return false;
    // After a valid fold this step and the loop's own increment land on the blank, passing over
    // the line feed that would otherwise be refused: in "a\r\n b" the index goes from 1 to 3. A
    // break at the very end of a value fails the length test above.
    if (value[i] == u'\r') i += 1;
  }
  return true;
}

// A display name as a quoted string, or encoded words when it is not ASCII.
std::u16string DisplayName(const std::u16string& name) {
  // EncodeHeaderText returns plain text unchanged, so a difference means encoded words, which must
  // not stand inside quotes. Both forms end in a blank that separates the name from the "<" the
  // caller adds.
  std::u16string encoded = EncodeHeaderText(name);
  if (encoded != name) return encoded + u" ";
  std::u16string quoted = u"\"";
  for (char16_t c : name) {
    // Quotes and backslashes are escaped so that they cannot end the quoted string: A "B" becomes
    // "A \"B\"".
    if (c == u'"' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  return quoted + u"\" ";
}

// Mail dates need English names whatever the locale, hence the fixed tables. The remainders keep
// the indexes inside them; (wMonth + 11) % 12 maps January, 1, to 0 and December, 12, to 11. The
// sign is printed apart from the magnitude, so an offset of 530 reads "+0530".
std::u16string DateText(const SYSTEMTIME& date, int zone_offset) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[80];
  const int offset = zone_offset < 0 ? -zone_offset : zone_offset;
  std::snprintf(buffer, sizeof buffer, "%s, %u %s %04u %u:%02u:%02u %c%4.4d", kDays[date.wDayOfWeek % 7], date.wDay,
                kMonths[(date.wMonth + 11) % 12], date.wYear, date.wHour, date.wMinute, date.wSecond,
                zone_offset > 0 ? '+' : '-', offset);
  return Ascii(buffer);
}

// The "Content Type" registered for the name's extension (from its first
// "."), if any.
std::u16string RegisteredContentType(const std::u16string& display_name) {
  std::size_t dot = display_name.find(u'.');
  if (dot == std::u16string::npos) return std::u16string();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, display_name.substr(dot).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::u16string();
  // The two extra bytes are not offered to the query, so the buffer ends in a zero unit even when
  // the value fills all of kContentTypeBytes.
  std::vector<BYTE> data(kContentTypeBytes + 2, 0);
  DWORD type = 0, size = kContentTypeBytes;
  LSTATUS status = RegQueryValueExW(key, u"Content Type", nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  // A value too long for the buffer also fails the query and counts as unregistered, which makes
  // AppendAttachment keep its default type.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::u16string();
  // Registry strings may be stored with or without a terminator. The cut at the first zero unit
  // handles both, as a search that finds none keeps the whole value.
  std::u16string value(reinterpret_cast<const char16_t*>(data.data()), size / 2);
  return value.substr(0, value.find(u'\0'));
}

// The whole file; a Windows error when it cannot be opened or read.
DWORD ReadWholeFile(const std::u16string& path, std::string* bytes) {
  // Share mode 0 makes the open fail if another handle has the file open for reading or writing,
  // and keeps others from opening it until the handle is closed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = ERROR_SUCCESS;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    error = GetLastError();
  } else if (static_cast<uint64_t>(size.QuadPart) > kMaxAttachmentBytes) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    bytes->assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    // ReadFile may deliver less than asked, so the loop continues from `done`. The size limit
    // checked above keeps the remaining count within a DWORD.
    while (done < bytes->size()) {
      DWORD got = 0;
      if (!ReadFile(file, bytes->data() + done, static_cast<DWORD>(bytes->size() - done), &got, nullptr)) {
        error = GetLastError();
        break;
      }
      if (got == 0) break;
      done += got;
    }
    // If the file ends before the measured size, the unread zero bytes are cut off here.
    bytes->resize(done);
  }
  CloseHandle(file);
  return error == ERROR_SUCCESS ? ERROR_SUCCESS : (error ? error : ERROR_READ_FAULT);
}

// Each line that begins with "." gets a second one (also after a line feed
// without its carriage return, which some servers end a line at).
std::u16string DotStuff(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // SMTP ends a mail at a line holding only "." and the receiving server strips one leading dot,
    // so ".a" travels as "..a". The test for i == 0 is needed because the caller places this text
    // right after a blank line.
    if (text[i] == u'.' && (i == 0 || text[i - 1] == u'\n')) out += u'.';
    out += text[i];
  }
  return out;
}

bool IsPrintable(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 126); }

// An empty boundary means the attachment is the whole mail: no separator is written and its header
// lines continue those of the message.
void AppendAttachment(std::u16string& out, const CMailAttachment& attachment, const std::string& content,
                      const std::u16string& boundary) {
  if (!boundary.empty()) out += u"\r\n--" + boundary + u"\r\n";
  std::u16string display = attachment.DisplayName;
  if (display.empty()) {
    std::size_t slash = attachment.FilePath.rfind(u'\\');
    display = slash == std::u16string::npos ? attachment.FilePath : attachment.FilePath.substr(slash + 1);
  }
  // The type is settled by rising priority: the generic default, then the one registered for the
  // extension, then the one set on the attachment.
  std::u16string type = u"application/octet-stream";
  if (std::u16string registered = RegisteredContentType(display); !registered.empty()) type = registered;
  if (!attachment.ContentType.empty()) type = attachment.ContentType;
  const std::u16string quoted_name = u"\"" + EncodeHeaderText(display) + u"\"";
  out += u"Content-Type: " + type;
  if (StartsWithTextType(type)) out += u";\r\n\tcharset=\"" + attachment.Charset + u"\"";
  out += u";\r\n\tname=" + quoted_name + u"\r\n";
  std::u16string encoded, name;
  // content.data() is not null even for an empty file, so EncodeContent takes the bytes and does
  // not fall back to the text in `encoded`.
  EncodeContent(attachment.Encoding, encoded, name, reinterpret_cast<const uint8_t*>(content.data()), content.size());
  out += u"Content-Transfer-Encoding: " + name + u"\r\n";
  out += std::u16string(u"Content-Disposition: ") + (attachment.Inline ? u"inline" : u"attachment");
  out += u";\r\n\tfilename=" + quoted_name;
  if (!attachment.ContentId.empty()) out += u"\r\nContent-ID: <" + attachment.ContentId + u">";
  out += u"\r\n\r\n" + encoded;
}

}  // namespace

// Characters the ANSI code page lacks come out as its substitutes. A failed conversion gives an
// empty string, which callers cannot tell from empty input.
std::string ToAnsi(const std::u16string& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::u16string FromAnsi(const std::string& bytes) {
  if (bytes.empty()) return std::u16string();
  int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string text(static_cast<std::size_t>(size > 0 ? size : 0), u'\0');
  if (size > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

// Windows gives the bias as the minutes to add to local time to reach UTC, so the sign is turned
// round; taking off 40 more per whole hour changes 60 per hour into 100. A bias of -330 gives 330
// + 200 = 530, and 480 gives -480 - 320 = -800. Division truncates towards zero, so both signs
// work alike.
int ZoneOffsetFromBias(LONG bias) { return static_cast<int>(-bias - (bias / 60) * 40); }

CMailMessage::CMailMessage() {
  GetLocalTime(&Date);
  TIME_ZONE_INFORMATION zone{};
  DWORD in_force = GetTimeZoneInformation(&zone);
  // The seasonal part is added only for the season in force; a zone without seasons keeps the base
  // bias. For example, 300 with a daylight bias of -60 gives 240, which becomes the offset -400.
  LONG bias = zone.Bias;
  if (in_force == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  if (in_force == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  ZoneOffset = ZoneOffsetFromBias(bias);
}

// Names are compared exactly, case included, so a header meant to override a default must be
// spelled as AddStandardHeaders spells it.
bool CMailMessage::HasHeader(const std::u16string& name) const {
  for (const auto& header : Headers)
    if (header.first == name) return true;
  return false;
}

// Drops the first match only and keeps the order of the rest; a missing name is no error.
void CMailMessage::RemoveHeader(const std::u16string& name) {
  for (auto it = Headers.begin(); it != Headers.end(); ++it) {
    if (it->first == name) {
      Headers.erase(it);
      return;
    }
  }
}

// Does not look for an existing entry, so a caller that wants one header of a name removes the old
// one first. Position matters, since BuildMessageText writes the list from back to front.
void CMailMessage::AddHeader(const std::u16string& name, const std::u16string& value) {
  Headers.emplace_back(name, value);
}

// Covers the fields that are pasted into header lines, where a line break would begin a new line
// of its own. Angle brackets are refused in addresses because the builder adds its own pair.
// FilePath is not checked: a display name taken from it goes through EncodeHeaderText, which
// encodes control characters.
HRESULT CMailMessage::Validate() const {
  auto address_ok = [](const CMailAddress& a) {
    return !HasLineBreak(a.Name) && a.Address.find_first_of(u"\r\n<>") == std::u16string::npos;
  };
  if (!address_ok(Sender) || !address_ok(Recipient)) return E_INVALIDARG;
  for (const auto* list : {&FurtherRecipients, &BlindRecipients})
    for (const CMailAddress& a : *list)
      if (!address_ok(a)) return E_INVALIDARG;
  if (HasLineBreak(Subject) || HasLineBreak(MessageId)) return E_INVALIDARG;
  // Folded values have to pass, because an earlier build leaves its own folded To, Subject and
  // Content-Type values in Headers.
  for (const auto& [name, value] : Headers)
    if (name.empty() || name.find_first_of(u"\r\n: \t") != std::u16string::npos || !IsSafeHeaderValue(value))
      return E_INVALIDARG;
  for (const CMailAttachment& a : Attachments)
    if (HasLineBreak(a.DisplayName) || HasLineBreak(a.ContentType) || HasLineBreak(a.Charset) ||
        HasLineBreak(a.ContentId))
      return E_INVALIDARG;
  for (const CMailBodyPart& p : BodyParts)
    if (HasLineBreak(p.ContentType) || HasLineBreak(p.Charset) || HasLineBreak(p.ContentId)) return E_INVALIDARG;
  return S_OK;
}

std::u16string EncodeHeaderText(const std::u16string& text) {
  bool plain = true;
  for (char16_t c : text)
    if (c < 32 || c > 126) plain = false;
  if (plain) return text;
  // Encoded words of whole characters, each at most 75 characters long.
  constexpr std::size_t kBytesPerWord = 45;
  std::u16string out;
  std::string chunk;
  auto flush = [&]() {
    if (chunk.empty()) return;
    CBase64 base64;
    base64.EncodeBytes(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<uint32_t>(chunk.size()));
    // Readers drop the white space between adjacent encoded words, so this fold keeps lines short
    // without adding a blank to the decoded text.
    if (!out.empty()) out += u"\r\n ";
    out += u"=?utf-8?B?" + Ascii(base64.EncodedData()) + u"?=";
    chunk.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    // A surrogate pair is taken as one character, so its UTF-8 bytes are made together and stay in
    // one encoded word.
    std::size_t units = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
    std::string bytes = win::ToUtf8(std::u16string_view(text).substr(i, units));
    // Flushing before the addition keeps a chunk within 45 bytes and never splits a character. 45
    // bytes make 60 Base64 characters; with 10 for the prefix and 2 for the suffix a word has 72.
    if (chunk.size() + bytes.size() > kBytesPerWord) flush();
    chunk += bytes;
    i += units;
  }
  flush();
  return out;
}

// `in` must not be the same string as `out`, which is cleared before `in` is read. A carriage
// return ends a line with or without a line feed after it, and is written as CR LF; a lone line
// feed is ordinary text.
void WrapLines(std::u16string& out, const std::u16string& in, std::size_t width) {
  static constexpr char16_t kBreaks[] = u" -;.,?!";
  out.clear();
  out.reserve(in.size() + 2 * (in.size() / 60) + 2);
  std::size_t position = 0;
  while (position < in.size()) {
    std::size_t end = in.find(u'\r', position);
    const bool ended = end != std::u16string::npos;
    if (!ended) end = in.size();
    std::u16string_view rest(in.data() + position, end - position);
    while (rest.size() > width) {
      std::size_t cut = width;
      // The cut falls after the break character, which stays on the upper line. At width 10,
      // "hello world foo" has its last break at index 5, so "hello " is cut off and "world foo"
      // fits. Text without a break in reach, such as Base64, is cut at exactly the width.
      std::size_t last_break = rest.substr(0, width).find_last_of(kBreaks);
      if (last_break != std::u16string_view::npos) cut = last_break + 1;
      out.append(rest.substr(0, cut));
      out += u"\r\n";
      rest.remove_prefix(cut);
    }
    out.append(rest);
    if (ended) out += u"\r\n";
    position = end + (ended ? 1 : 0);
    if (ended && position < in.size() && in[position] == u'\n') ++position;
  }
}

// Works in two passes: the first escapes bytes, the second splits the result into lines. CR and LF
// count as printable and pass the first unescaped, so the second still finds the line ends.
void EncodeQuotedPrintable(std::u16string& out, const std::string& in) {
  std::string escaped;
  for (unsigned char c : in) {
    if (IsPrintable(c) && c != '=') {
      escaped += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "=%2.2X", c);
      escaped += buffer;
    }
  }
  std::string result;
  std::size_t position = 0;
  while (position < escaped.size()) {
    std::size_t end = escaped.find('\r', position);
    const bool ended = end != std::string::npos;
    if (!ended) end = escaped.size();
    std::string line = escaped.substr(position, end - position);
    for (;;) {
      // A soft break adds "=" to the line, so at most 75 characters are taken to stay within 76.
      // An escape has three characters: one starting at index 74 or 73 would be split by a cut at
      // 75, so the cut moves in front of it.
      while (line.size() > kLineWidth) {
        std::size_t cut = 75;
        if (line[74] == '=') {
          cut = 74;
        } else if (line[73] == '=') {
          cut = 73;
        }
        result += line.substr(0, cut) + "=\r\n";
        line.erase(0, cut);
      }
      // Blanks at a line's end may be lost in transport, so the last one is escaped. That adds two
      // characters, hence the return to the width test: 75 characters ending in a blank grow to 77
      // and are split at 74, before the "=20". The line then ends in a digit, so this happens once
      // per line.
      if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        const char* escape = line.back() == ' ' ? "=20" : "=09";
        line.pop_back();
        line += escape;
        continue;
      }
      break;
    }
    result += line;
    if (ended) result += "\r\n";
    position = end + (ended ? 1 : 0);
    if (ended && position < escaped.size() && escaped[position] == '\n') ++position;
  }
  // Zero bytes were escaped as "=00", so the conversion from a C string does not stop early.
  out = Ascii(result.c_str());
}

int ChooseEncoding(const std::string& content) {
  // Besides giving the plain answer, this keeps the percentage below from dividing by zero.
  if (content.empty()) return k7Bit;
  std::size_t printable = 0;
  bool non_printable = false, long_line = false;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (IsPrintable(c)) {
      ++printable;
    } else {
      non_printable = true;
    }
    if (c == '\r') {
      // The text after the last carriage return is not examined.
      if (i > line_start && i - line_start - 1 > kLineWidth) long_line = true;
      // From the second line on this points at the line feed of the preceding CR LF, which is why
      // the length test takes 1 off. Its check of i > line_start keeps the unsigned subtraction
      // from wrapping.
      line_start = i + 1;
    }
  }
  // The percentage is rounded down: of 1000 bytes, 100 unprintable ones give 90 and pass, while
  // 101 give 89 and choose Base64. This test comes first, so a mostly binary content gets Base64
  // whatever its line lengths.
  if (printable * 100 / content.size() < 90) return kBase64;
  if (long_line) return kQuotedPrintable;
  if (non_printable) return k8Bit;
  return k7Bit;
}

// With `bytes` given, `text` is output only; without it, `text` is both the source and the result.
// The source is copied into `content` first because every branch overwrites `text`. `name`
// receives the word for the Content-Transfer-Encoding header.
void EncodeContent(int encoding, std::u16string& text, std::u16string& name, const uint8_t* bytes, std::size_t count) {
  const DWORD started = GetTickCount();
  const std::string content = bytes ? std::string(reinterpret_cast<const char*>(bytes), count) : ToAnsi(text);
  if (encoding == kChooseEncoding) encoding = ChooseEncoding(content);
  switch (encoding) {
    case k8Bit:
      name = u"8bit";
      WrapLines(text, FromAnsi(content), kLineWidth);
      break;
    case kQuotedPrintable:
      name = u"quoted-printable";
      EncodeQuotedPrintable(text, content);
      break;
    case kBase64: {
      name = u"base64";
      CBase64 base64;
      base64.EncodeBytes(reinterpret_cast<const uint8_t*>(content.data()), static_cast<uint32_t>(content.size()));
      const char* encoded = base64.EncodedData();
      WrapLines(text, encoded ? Ascii(encoded) : std::u16string(), kLineWidth);
      break;
    }
    // Also takes any value not listed above. Characters over 126 are replaced only when the caller
    // asked for this encoding itself, as ChooseEncoding returns it only for content that is wholly
    // printable or empty.
    default: {
      name = u"7bit";
      std::u16string plain = FromAnsi(content);
      for (char16_t& c : plain)
        if (c > 126) c = u'?';
      WrapLines(text, plain, kLineWidth);
      break;
    }
  }
  // Has to follow the wrapping, since a new line break can put a "." at the start of a line.
  text = DotStuff(text);
  WCHAR timing[64];
  wsprintfW(timing, u"Encoding took %dms\n", static_cast<int>(GetTickCount() - started));
  OutputDebugStringW(timing);
}

// The first four headers are defaults that give way to the caller's own; those after them are
// rebuilt from the message's fields and replace what was there. As the list is written backwards,
// From, added last, becomes the first line of the mail.
void AddStandardHeaders(CMailMessage& message) {
  if (!message.HasHeader(u"X-Priority")) message.AddHeader(u"X-Priority", u"3 (Normal)");
  if (!message.HasHeader(u"X-MSMail-Priority")) message.AddHeader(u"X-MSMail-Priority", u"Normal");
  if (!message.HasHeader(u"X-Mailer")) message.AddHeader(u"X-Mailer", kMailer);
  if (!message.HasHeader(u"Importance")) message.AddHeader(u"Importance", u"Normal");
  message.RemoveHeader(u"Date");
  message.AddHeader(u"Date", DateText(message.Date, message.ZoneOffset));
  message.RemoveHeader(u"Subject");
  message.AddHeader(u"Subject", EncodeHeaderText(message.Subject));

  std::u16string to;
  if (!message.Recipient.Name.empty()) to += DisplayName(message.Recipient.Name);
  if (!message.Recipient.Address.empty()) to += u"<" + message.Recipient.Address + u">";
  for (const CMailAddress& further : message.FurtherRecipients) {
    // The fold keeps a long list off a single line in a form IsSafeHeaderValue accepts. The comma
    // is left out while nothing precedes it, as when Recipient is empty.
    if (!to.empty()) to += u",\r\n\t";
    if (!further.Name.empty()) to += DisplayName(further.Name);
    to += u"<" + further.Address + u">";
  }
  // BlindRecipients are deliberately absent from this and every other generated header, since the
  // other receivers would see them.
  message.RemoveHeader(u"To");
  message.AddHeader(u"To", to);
  std::u16string from;
  if (!message.Sender.Name.empty()) from += DisplayName(message.Sender.Name);
  from += u"<" + message.Sender.Address + u">";
  message.RemoveHeader(u"From");
  message.AddHeader(u"From", from);
}

// On failure *text stays empty. failed_attachment may be null and is set only when a file cannot
// be read, not when validation fails.
HRESULT BuildMessageText(CMailMessage& message, std::u16string* text, std::u16string* failed_attachment) {
  text->clear();
  if (HRESULT hr = message.Validate(); FAILED(hr)) return hr;

  // Every attachment is read first: one that cannot be read stops the build.
  std::vector<std::string> contents;
  for (const CMailAttachment& attachment : message.Attachments) {
    std::string bytes;
    if (DWORD error = ReadWholeFile(attachment.FilePath, &bytes); error != ERROR_SUCCESS) {
      if (failed_attachment) *failed_attachment = attachment.FilePath;
      return HRESULT_FROM_WIN32(error);
    }
    contents.push_back(std::move(bytes));
  }

  std::u16string& out = *text;
  message.RemoveHeader(u"Content-Type");
  // A message with a single part needs no boundaries: its Content-Type lines simply continue the
  // message headers. One body with one attachment counts 2 and becomes multipart.
  const bool multipart = message.Attachments.size() + message.BodyParts.size() > 1;
  std::u16string outer, inner;
  if (multipart) {
    // The 000 and 001 in the two boundaries keep outer and inner apart even when both are made in
    // the same tick.
    outer = u"CSmtpMsgPart123X456_000_" + Hex8(GetTickCount());
    // The choice is stored in the message, so a later build of the same object finds it already
    // made.
    if (message.Multipart == kChooseMultipart) message.Multipart = message.Attachments.empty() ? kAlternative : kMixed;
    const char16_t* kind = message.Multipart == kMixed     ? u"mixed"
                           : message.Multipart == kRelated ? u"related"
                                                           : u"alternative";
    message.AddHeader(u"Content-Type", std::u16string(u"multipart/") + kind + u";\r\n\tboundary=\"" + outer + u"\"");
  }
  message.RemoveHeader(u"MIME-Version");
  message.AddHeader(u"MIME-Version", u"1.0");
  message.RemoveHeader(u"Message-ID");
  if (!message.MessageId.empty()) message.AddHeader(u"Message-ID", u"<" + message.MessageId + u">");
  AddStandardHeaders(message);
  for (auto it = message.Headers.rbegin(); it != message.Headers.rend(); ++it)
    out += it->first + u": " + it->second + u"\r\n";
  // The leading line break makes the blank line that ends the headers. Without multipart it must
  // not be written here, as the part still has header lines to add; the blank line after those
  // ends them.
  if (multipart) out += std::u16string(u"\r\n") + kPreamble + u"\r\n";

  // Several bodies with an attachment need two levels: the bodies are alternatives of each other
  // inside the inner part, while the attachments stand beside that part in the outer one.
  if (!message.Attachments.empty() && message.BodyParts.size() > 1 && multipart) {
    inner = u"CSmtpMsgPart123X456_001_" + Hex8(GetTickCount());
    out += u"\r\n--" + outer + u"\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + inner + u"\"\r\n";
  }
  for (const CMailBodyPart& part : message.BodyParts) {
    if (multipart) out += u"\r\n--" + (inner.empty() ? outer : inner) + u"\r\n";
    out += u"Content-Type: " + part.ContentType;
    if (StartsWithTextType(part.ContentType)) out += u";\r\n\tcharset=\"" + part.Charset + u"\"";
    out += u"\r\n";
    // EncodeContent overwrites the string it reads, so it gets a copy and the message keeps its
    // original text.
    std::u16string encoded = part.Text, name;
    EncodeContent(part.Encoding, encoded, name);
    out += u"Content-Transfer-Encoding: " + name;
    if (!part.ContentId.empty()) out += u"\r\nContent-ID: <" + part.ContentId + u">";
    out += u"\r\n\r\n" + encoded;
  }
  // The inner part must be closed before the attachments, which use the outer boundary.
  if (!inner.empty()) out += u"\r\n--" + inner + u"--\r\n";
  // contents[i] belongs to Attachments[i] because the reading loop adds one entry per attachment
  // or returns.
  for (std::size_t i = 0; i < message.Attachments.size(); ++i)
    AppendAttachment(out, message.Attachments[i], contents[i], multipart ? outer : std::u16string());
  if (multipart) out += u"\r\n--" + outer + u"--\r\n";
  return S_OK;
}

}  // namespace nq2utils
