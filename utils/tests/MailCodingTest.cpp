// Base64, quoted-printable, line wrapping, the choice of transfer encoding,
// header texts and the MIME structure of built messages; URL coding through
// the NQ2WebUtils object. Python's base64 and quopri are the independent
// checkers of the encoders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "Nq2Utils.h"
#include "utils/Base64.h"
#include "utils/MailMessage.h"
#include "utils/tests/MailTestSupport.h"
#include "utils/tests/UtilsTestEnvironment.h"
#include "win/atl.h"
#include "win/prefix.h"
#include "win/text.h"

namespace {

using namespace nq2utils;
using win::atl::CComBSTR;
using win::atl::CComPtr;

// Runs the encoders, decoders and message builder on fixed and random input and compares the
// results with literal texts or, for the two transfer encoders, with what one Python run accepts.
// The prefix folder of this environment holds the file passed to Python. The environment is
// registered during static initialization, before the tests run, and GoogleTest owns and deletes
// it, so nothing here may delete the pointer.
auto* const g_environment =
    static_cast<CUtilsTestEnvironment*>(::testing::AddGlobalTestEnvironment(new CUtilsTestEnvironment("mail-coding")));

// High half first, so 0xe9 gives "e9". The loop variable is unsigned because a negative char would
// index before the digit table.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Narrow(const std::u16string& text) { return win::ToUtf8(text); }

TEST(MailCoding, Base64AndQuotedPrintableAgreeWithPython) {
  // Lengths 0 to 4 cover every padding case of base64. The runs of 74 and 73 characters put an
  // escape at the 76-column limit: after 74, the three characters of =E9 would end in column 77;
  // after 73, those of =3D end exactly in column 76.
  std::vector<std::string> inputs = {"",
                                     "a",
                                     "ab",
                                     "abc",
                                     "abcd",
                                     std::string("\0\xff\x80", 3),
                                     "Hello, World!\r\nSecond line = two\r\n",
                                     std::string(80, 'x') + "\r\n" + std::string(200, 'y'),
                                     "trailing blank \r\ntrailing tab\t\r\nend ",
                                     std::string(74, 'p') + "\xe9\xe9\xe9" + std::string(10, 'q'),
                                     std::string(73, 'p') + "=" + std::string(10, 'q'),
                                     ".dot\r\n.\r\n"};
  // The fixed seed gives the same 20 strings, of 0 to 299 bytes, in each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20; ++i) {
    std::string bytes(static_cast<std::size_t>(random() % 300), '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    // Quoted-printable keeps line ends as CR LF pairs only.
    for (std::size_t j = 0; j < bytes.size(); ++j)
      if (bytes[j] == '\r' || bytes[j] == '\n') bytes[j] = 'n';
    inputs.push_back(bytes);
  }
  std::string json = "[";
  for (const std::string& input : inputs) {
    CBase64 base64;
    base64.EncodeBytes(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()));
    const char* encoded = base64.EncodedData();
    std::u16string qp;
    EncodeQuotedPrintable(qp, input);
    std::string escaped_qp;
    // Line breaks and tabs may not stand raw inside a JSON string, and a bare quote or backslash
    // would end or alter it.
    for (char c : Narrow(qp)) {
      if (c == '\\' || c == '"') escaped_qp += '\\';
      if (c == '\r') {
        escaped_qp += "\\r";
      } else if (c == '\n') {
        escaped_qp += "\\n";
      } else if (c == '\t') {
        escaped_qp += "\\t";
      } else {
        escaped_qp += c;
      }
    }
    // The input goes in as hex because its raw bytes need not be valid UTF-8, which JSON requires.
    json += std::string(json.size() > 1 ? "," : "") + "{\"kind\":\"b64\",\"input\":\"" + Hex(input) + "\",\"ours\":\"" +
            (encoded ? encoded : "") + "\"},{\"kind\":\"qp\",\"input\":\"" + Hex(input) + "\",\"ours\":\"" +
            escaped_qp + "\"}";

    // Our decoder reads our encoder back, also with line breaks and blanks.
    std::string spaced;
    // A break after every seventh character falls at changing places within the groups of four, so
    // the decoder must skip blanks in mid-group.
    for (std::size_t j = 0; encoded && encoded[j]; ++j) {
      spaced += encoded[j];
      if (j % 7 == 6) spaced += "\r\n \t";
    }
    CBase64 decoder;
    decoder.DecodeText(spaced.c_str());
    ASSERT_EQ(decoder.PlainLength(), input.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoder.PlainData()), input.size()), input);
  }
  json += "]";
  const std::string cases = (g_environment->prefix() / "coding.json").string();
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // opens it.
  std::ofstream(cases) << json;
  std::string output;
  EXPECT_EQ(RunPython(TestScript("CodingCheck.py") + " " + cases, &output), 0) << output;
}

TEST(MailCoding, Base64DecodingIsLenient) {
  CBase64 a, b, c;
  a.DecodeText("QUJD");
  // Three characters carry 18 bits: two whole bytes, and two bits that are dropped.
  b.DecodeText("QUI");  // no fill
  EXPECT_STREQ(reinterpret_cast<const char*>(a.PlainData()), "ABC");
  EXPECT_STREQ(reinterpret_cast<const char*>(b.PlainData()), "AB");
  // 0xd1 without its top bit is 0x51, "Q"; the decoder goes by the low seven bits.
  c.DecodeText("\xd1\xd5\xca\xc4");  // "QUJD" with every top bit set
  EXPECT_STREQ(reinterpret_cast<const char*>(c.PlainData()), "ABC");
  CBase64 never;
  // Null means nothing was encoded yet; encoding zero bytes gives an empty string instead.
  EXPECT_EQ(never.EncodedData(), nullptr);
  never.EncodeBytes(nullptr, 0);
  EXPECT_STREQ(never.EncodedData(), "");
}

TEST(MailCoding, LinesWrapAtBreakCharactersAndEncodingsFollowTheContent) {
  std::u16string out;
  WrapLines(out, std::u16string(76, u'a'), 76);
  EXPECT_EQ(out, std::u16string(76, u'a'));
  WrapLines(out, std::u16string(77, u'a'), 76);
  EXPECT_EQ(out, std::u16string(76, u'a') + u"\r\na");
  // "one two " fills the width of 8 exactly; the blank stays at the end of its line.
  WrapLines(out, u"one two three", 8);
  EXPECT_EQ(out, u"one two \r\nthree");
  WrapLines(out, u"a\rb\nc", 76);
  EXPECT_EQ(out, u"a\r\nb\nc");

  const std::string line80(80, 'x');
  EXPECT_EQ(ChooseEncoding(line80 + "\r\nshort"), kQuotedPrintable);
  EXPECT_EQ(ChooseEncoding(line80), k7Bit) << "the last line is not examined";
  EXPECT_EQ(ChooseEncoding("short\x01 text with one control byte and many more printable ones\r\n"), k8Bit);
  // 8 of 9 bytes are printable, about 89 %; in the next check 9 of 10 make exactly 90 %.
  EXPECT_EQ(ChooseEncoding(std::string("abcdefgh\x01", 9)), kBase64) << "more than 10 % non-printable";
  EXPECT_EQ(ChooseEncoding(std::string("abcdefghi\x01", 10)), k8Bit) << "90 % printable is not below 90 %";
  EXPECT_EQ(ChooseEncoding(std::string(76, 'q') + "\r\n"), k7Bit);

  // Each encoding tells the debugger how long it took.
  const std::filesystem::path channel = win::PrefixPath("log") / "debug.log";
  // A log left from before would supply the line read below.
  std::filesystem::remove(channel);
  ::setenv("CALVORIX_DEBUGGER", "log", 1);
  std::u16string text = u".\r\nbody\r\n.start", name;
  // Rewrites text in place and puts the name of the chosen encoding in name; a dot that starts a
  // line is doubled for SMTP.
  EncodeContent(kChooseEncoding, text, name);
  ::unsetenv("CALVORIX_DEBUGGER");
  EXPECT_EQ(name, u"7bit");
  EXPECT_EQ(text, u"..\r\nbody\r\n..start");
  std::ifstream debug(channel);
  std::string line;
  ASSERT_TRUE(std::getline(debug, line));
  EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+: Encoding took [0-9]+ms"))) << line;
  // The bias is the minutes to add to local time to reach UTC, so its sign flips; the result is
  // hours times 100 plus minutes: -330 gives 5 h 30 min, 530.
  EXPECT_EQ(ZoneOffsetFromBias(-60), 100);
  EXPECT_EQ(ZoneOffsetFromBias(300), -500);
  EXPECT_EQ(ZoneOffsetFromBias(-330), 530);
}

TEST(MailCoding, MessagesHaveTheirHeadersAndStructure) {
  CMailMessage message;
  message.Sender = CMailAddress(u"from@example.org", u"");
  message.Recipient = CMailAddress(u"to@example.org", u"");
  message.FurtherRecipients.emplace_back(u"cc@example.org", u"Carl \"C\" Copy");
  message.Subject = u"Grüße";
  message.ZoneOffset = 0;
  // The third field is the day of the week, 0 for Sunday, which 13 December 2026 is.
  message.Date = SYSTEMTIME{2026, 12, 0, 13, 9, 5, 7, 0};
  message.BodyParts.emplace_back(u"hello", u"text/plain", u"iso-8859-1", kChooseEncoding);
  std::u16string text;
  ASSERT_EQ(BuildMessageText(message, &text), S_OK);
  const std::string built = Narrow(text);
  EXPECT_EQ(
      built.find("From: <from@example.org>\r\nTo: <to@example.org>,\r\n\t\"Carl \\\"C\\\" Copy\" <cc@example.org>\r\n"
                 "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\nDate: Sun, 13 Dec 2026 9:05:07 -0000\r\n"
                 "Importance: Normal\r\nX-Mailer: Calvorix\r\n"),
      0u)
      << built;
  EXPECT_NE(built.find("MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                       "Content-Transfer-Encoding: 7bit\r\n\r\nhello"),
            std::string::npos)
      << built;
  // One body part without attachments needs no multipart wrapper.
  EXPECT_EQ(built.find("boundary"), std::string::npos);

  // Text that would start a header or a command of its own is refused.
  message.Subject = u"hi\r\nBcc: everyone@example.org";
  EXPECT_EQ(BuildMessageText(message, &text), E_INVALIDARG);
  // Restored so that the next refusal can come only from the address.
  message.Subject = u"hi";
  message.Recipient.Address = u"to@example.org>\r\nRCPT TO:<x@example.org";
  EXPECT_EQ(BuildMessageText(message, &text), E_INVALIDARG);

  // An attachment that cannot be read is reported, not dropped.
  message.Recipient.Address = u"to@example.org";
  CMailAttachment missing;
  missing.FilePath = u"C:\\no\\such.bin";
  message.Attachments.push_back(missing);
  std::u16string failed;
  // The folder itself does not exist, hence path, not file, not found.
  EXPECT_EQ(BuildMessageText(message, &text, &failed), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(failed, u"C:\\no\\such.bin");
}

TEST(WebUtils, UrlCodingWorksOnUtf16Units) {
  CComPtr<INQ2WebUtils> web;
  ASSERT_EQ(web.CoCreateInstance(u"NQ2Utils.NQ2WebUtils", nullptr, CLSCTX_INPROC_SERVER), S_OK);
  // Each call gets an empty BSTR of its own. The check is non-fatal since ASSERT needs a function
  // returning void.
  auto encode = [&](const std::u16string& in) {
    CComBSTR out;
    EXPECT_EQ(web->UrlEncode(CComBSTR(in), &out), S_OK);
    return out.str();
  };
  auto decode = [&](const std::u16string& in) {
    CComBSTR out;
    EXPECT_EQ(web->UrlDecode(CComBSTR(in), &out), S_OK);
    return out.str();
  };
  EXPECT_EQ(encode(u" %\t"), u"+%25%09");
  // Units below 256 become one escape, not UTF-8 bytes; the euro sign above that passes unchanged.
  // A plus is escaped because a bare one decodes to a blank.
  EXPECT_EQ(encode(u"\u00e9\u20ac+"), u"%e9\u20ac%2b");
  EXPECT_EQ(encode(u"Az09!'()*-._"), u"Az09!'()*-._");
  EXPECT_EQ(encode(u"\"`#$&,/:;<=>?@[\\]^{|}~"), u"%22%60%23%24%26%2c%2f%3a%3b%3c%3d%3e%3f%40%5b%5c%5d%5e%7b%7c%7d%7e");
  // An escape yields one UTF-16 unit, so %C3%A9 gives two. %00 and %zz both end the text; %-1
  // reads as -1, stored as 0xffff.
  const struct {
    const char16_t* in;
    std::u16string out;
  } decoded[] = {{u"%41", u"A"},
                 {u"%e9%E9", u"\u00e9\u00e9"},
                 {u"%C3%A9", u"\u00c3\u00a9"},
                 {u"a+b%2b", u"a b+"},
                 {u"x%00y", u"x"},
                 {u"x%zzy", u"x"},
                 {u"%-1", u"\uffff"},
                 {u"end%4", u"end\u0004"},
                 {u"end%", u"end"}};
  for (const auto& c : decoded) EXPECT_EQ(decode(c.in), c.out) << Narrow(c.in);
  for (const std::u16string& text : {std::u16string(u"a b%c\u00ff\u0100 +/?"), std::u16string(u"\u00e9t\u00e9")})
    EXPECT_EQ(decode(encode(text)), text);
  EXPECT_EQ(web->UrlEncode(nullptr, nullptr), E_POINTER);
  CComBSTR out;
  // A null input counts as empty text.
  EXPECT_EQ(web->UrlDecode(nullptr, &out), S_OK);
  EXPECT_EQ(out.str(), u"");
}

}  // namespace
