// The SMTP client and the mailer object against real servers on local
// ports: Debian's aiosmtpd with STARTTLS (a throw-away certificate made
// here) and AUTH LOGIN, whose stored messages Python's email package reads
// back; and a scripted server for replies a good server never gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Nq2Utils.h"
#include "utils/MailMessage.h"
#include "utils/Smtp.h"
#include "utils/tests/MailTestSupport.h"
#include "utils/tests/UtilsTestEnvironment.h"
#include "win/atl.h"
#include "win/text.h"
#include "win/winsock.h"

namespace {

using namespace nq2utils;
using win::atl::CComBSTR;
using win::atl::CComPtr;
namespace stdfs = std::filesystem;

// Starts Python SMTP servers as child processes, drives CSmtp or the mailer object against them,
// and checks what each server wrote into its folder. Test and server talk through files there: one
// holds the port, another asks the server to stop, and stored messages or a log show what arrived.
// A server must be ready before a client connects, and a scripted one must have exited before its
// log is read. GoogleTest owns the environment registered here.
auto* const g_environment =
    static_cast<CUtilsTestEnvironment*>(::testing::AddGlobalTestEnvironment(new CUtilsTestEnvironment("smtp")));

const std::u16string kProductKey = u"Software\\Ostrel\\Calvorix\\2.0";

// A file that cannot be opened gives an empty string; CServer::Ready relies on this when no port
// was written.
std::string ReadAll(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One server process of SmtpServer.py, stopped at the end.
class CServer {
 public:
  // Returns when the server has written its port or after 30 seconds. A failed start throws
  // nothing; it leaves m_port empty, so callers check Ready before they use Address.
  CServer(const stdfs::path& folder, const std::vector<std::string>& args) : m_folder(folder) {
    stdfs::create_directories(folder);
    m_pid = ::fork();
    if (m_pid == 0) {
      std::vector<std::string> all = {UTILS_TEST_PYTHON, TestScript("SmtpServer.py")};
      all.insert(all.end(), args.begin(), args.end());
      // The pointers lead into the strings of all, which must not change from here on; execvp
      // needs the closing null.
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stdfs::exists(folder / "port") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_port = ReadAll(folder / "port");
  }
  // Asks first and forces later: the stop file, up to 100 waits of 50 ms, about 5 seconds, then
  // SIGKILL and a blocking wait so that no zombie stays behind.
  ~CServer() {
    std::ofstream(m_folder / "stop") << "";
    // After Log, or a failed fork, m_pid is -1, and kill with -1 would signal every process this
    // user may signal.
    if (m_pid <= 0) return;
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
  }
  std::u16string Address() const { return win::FromUtf8("127.0.0.1:" + m_port); }
  bool Ready() const { return !m_port.empty(); }
  // The scripted server's log, once it has ended its connection.
  std::string Log() {
    // Blocks until the child exits, so the client must have closed its connection; a server that
    // waits for the stop file would hang the test here.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return ReadAll(m_folder / "log");
  }

 private:
  stdfs::path m_folder;
  pid_t m_pid = -1;
  std::string m_port;
};

// Gives each server a folder of its own; a port file left by an earlier one would make the new one
// look ready too soon.
int g_folders = 0;
stdfs::path NewFolder() { return g_environment->prefix() / ("smtp-" + std::to_string(++g_folders)); }

// Pairs WSAStartup, asking for version 2.2, with WSACleanup. Declare it before the CSmtp, as the
// tests do: locals are destroyed in reverse, so the session ends while Winsock is still up.
class CWinsockScope {
 public:
  CWinsockScope() {
    WSADATA data{};
    WSAStartup(0x0202, &data);
  }
  ~CWinsockScope() { WSACleanup(); }
};

// The real server: a throw-away certificate for 127.0.0.1, trusted by the
// mailer through its setting.
class RealServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = NewFolder();
    stdfs::create_directories(m_folder);
    m_cert = (m_folder / "cert.pem").string();
    const std::string key = (m_folder / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + m_cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    m_server = std::make_unique<CServer>(m_folder, std::vector<std::string>{"real", m_folder.string(), m_cert, key});
    ASSERT_TRUE(m_server->Ready());
    // The mailer object has to find the certificate through the registry; a CSmtp is given it
    // directly by SetTrustedCertificates.
    ASSERT_EQ(
        win::registry::SetString(HKEY_LOCAL_MACHINE, kProductKey, u"SmtpTrustedCertificates", win::FromUtf8(m_cert)),
        ERROR_SUCCESS);
  }
  // Runs even if SetUp failed halfway, when m_server may still be null, which reset allows. The
  // value is removed so that it cannot reach later tests.
  void TearDown() override {
    m_server.reset();
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"SmtpTrustedCertificates");
  }
  // Numbers start at 1 in each test, since each has a new folder. The output is returned even if
  // the checker failed.
  std::string Tree(int number) {
    std::string output;
    EXPECT_EQ(
        RunPython(TestScript("MimeCheck.py") + " " + (m_folder / ("msg-" + std::to_string(number) + ".eml")).string(),
                  &output),
        0)
        << output;
    return output;
  }

  stdfs::path m_folder;
  std::string m_cert;
  std::unique_ptr<CServer> m_server;
};

TEST_F(RealServerTest, AMessageWithAttachmentsArrivesThroughStartTlsAndAuthLogin) {
  // Two attachments: binary bytes and a text file.
  std::string binary;
  // 37 is odd, so every 256 steps pass through all 256 byte values, zero, CR and LF among them.
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>((i * 37) & 0xFF));
  // The drive_c folder under the prefix is the client's drive C, so this is the mail folder of the
  // attachment paths below.
  const stdfs::path files = g_environment->prefix() / "drive_c" / "mail";
  stdfs::create_directories(files);
  std::ofstream(files / "data.bin", std::ios::binary) << binary;
  std::ofstream(files / "notes.txt", std::ios::binary) << "first line\r\n.\r\nlast line\r\n";

  CWinsockScope winsock;
  CSmtp smtp;
  // Certificates and credentials come before OpenSession: TLS is already up when it returns.
  smtp.SetTrustedCertificates(m_cert);
  smtp.SetCredentials(u"mailer", u"s3cret");
  ASSERT_TRUE(smtp.OpenSession(m_server->Address())) << win::ToUtf8(smtp.LastReply());
  EXPECT_TRUE(smtp.IsEncrypted());
  CMailMessage message;
  message.Sender = CMailAddress(u"sender@example.org", u"Sender");
  message.Recipient = CMailAddress(u"first@example.org", u"");
  message.BlindRecipients.emplace_back(u"hidden@example.org", u"");
  message.Subject = u"Report d\u00e9j\u00e0 vu";
  message.BodyParts.emplace_back(u"Plain text body\r\n.\r\nafter the dot", u"text/plain", u"iso-8859-1",
                                 kChooseEncoding);
  // A second body part makes the texts multipart/alternative; the attachments put multipart/mixed
  // around them.
  message.BodyParts.emplace_back(u"Caf\u00e9 cr\u00e8me \u00e0 la carte", u"text/plain", u"windows-1252",
                                 kChooseEncoding);
  CMailAttachment data;
  // With no content type set, the file goes out as base64 under its own name.
  data.FilePath = u"C:\\mail\\data.bin";
  CMailAttachment notes;
  notes.FilePath = u"C:\\mail\\notes.txt";
  notes.ContentType = u"text/plain";
  notes.Charset = u"us-ascii";
  message.Attachments = {data, notes};
  // Zero is success; a refusal gives the server's code, and a reply without a code gives -1.
  ASSERT_EQ(smtp.Transmit(message), 0) << win::ToUtf8(smtp.LastReply());
  smtp.CloseSession();

  const std::string envelope = ReadAll(m_folder / "msg-1.json");
  EXPECT_NE(envelope.find("\"to\": [\"first@example.org\", \"hidden@example.org\"]"), std::string::npos) << envelope;
  EXPECT_NE(envelope.find("\"tls\": true"), std::string::npos) << envelope;
  const std::string tree = Tree(1);
  auto hex = [](const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
  };
  // multipart/mixed [ multipart/alternative [ two texts ], data.bin, notes.txt ]
  const std::string expected_start = "{\"type\": \"multipart/mixed\"";
  EXPECT_EQ(tree.find(expected_start), 0u) << tree;
  const std::size_t alternative = tree.find("\"type\": \"multipart/alternative\"");
  // The server stores lines with bare line feeds; a line holding only "."
  // arrives as that line (it was sent stuffed, "..").
  const std::size_t first_text = tree.find("\"payload\": \"" + hex("Plain text body\n.\nafter the dot") + "\"");
  // The payload is compared in the bytes of its charset: one byte 0xe9 for the accented e, where
  // UTF-8 would have two.
  const std::size_t second_text = tree.find("\"payload\": \"" + hex("Caf\xe9 cr\xe8me \xe0 la carte") + "\"");
  const std::size_t binary_part =
      tree.find("\"filename\": \"data.bin\", \"encoding\": \"base64\", \"payload\": \"" + hex(binary) + "\"");
  const std::size_t notes_part = tree.find("\"payload\": \"" + hex("first line\n.\nlast line\n") + "\"");
  EXPECT_NE(alternative, std::string::npos) << tree;
  EXPECT_LT(alternative, first_text) << tree;
  EXPECT_LT(first_text, second_text) << tree;
  EXPECT_LT(second_text, binary_part) << tree;
  EXPECT_LT(binary_part, notes_part) << tree;
  // The checker prints JSON with non-ASCII characters escaped, so the backslashes here are part of
  // the text sought.
  EXPECT_NE(tree.find("\"subject\": \"Report d\\u00e9j\\u00e0 vu\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("\"defects\": []"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("hidden@example.org"), std::string::npos) << "a blind recipient is in no header";
}

TEST_F(RealServerTest, TheMailerSendsNonAsciiBodiesAsUtf7) {
  CComPtr<INQ2SMTPMailer> mailer;
  ASSERT_EQ(mailer.CoCreateInstance(u"NQ2Utils.NQ2SMTPMailer", nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(mailer->put_Server(CComBSTR(m_server->Address())), S_OK);
  ASSERT_EQ(mailer->put_Authentication(1), S_OK);
  ASSERT_EQ(mailer->put_UserName(CComBSTR(u"mailer")), S_OK);
  ASSERT_EQ(mailer->put_Password(CComBSTR(u"s3cret")), S_OK);
  CComBSTR status;
  const std::u16string body = u"Temp\u00e9rature: 21\u00b0C \u20ac\r\n.\r\nend";
  // The recipient list is split at semicolons and commas, and the blank after a semicolon is
  // dropped.
  ASSERT_EQ(mailer->Send(CComBSTR(u"from@example.org"), CComBSTR(u"a@example.org; b@example.org,c@example.org"),
                         CComBSTR(u"Weekly"), CComBSTR(body), &status),
            S_OK)
      << win::ToUtf8(status.str());
  EXPECT_EQ(status.str().substr(0, 3), u"250");
  const std::string envelope = ReadAll(m_folder / "msg-1.json");
  EXPECT_NE(envelope.find("[\"a@example.org\", \"b@example.org\", \"c@example.org\"]"), std::string::npos) << envelope;
  const std::string tree = Tree(1);
  EXPECT_NE(tree.find("\"type\": \"text/plain\", \"charset\": \"utf-7\""), std::string::npos) << tree;
  std::string output;
  // Python decodes the UTF-7 body back to the text that was sent.
  const std::string script =
      "import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
      "sys.stdout.buffer.write(m.get_payload(decode=True).decode('utf-7').encode('utf-8'))";
  // The script stands in double quotes for the shell, so it may itself use only single quotes.
  ASSERT_EQ(RunPython("-c \"" + script + "\" " + (m_folder / "msg-1.eml").string(), &output), 0) << output;
  // The literal is split because the C would be read as a further hex digit of \xb0. CR LF has
  // become LF, and the last line has gained a line end.
  EXPECT_EQ(output,
            "Temp\xc3\xa9rature: 21\xc2\xb0"
            "C \xe2\x82\xac\n.\nend\n");
  CComBSTR user;
  EXPECT_EQ(mailer->get_UserName(&user), S_OK);
  EXPECT_EQ(user.str(), u"mailer");

  // Wrong credentials: a failure with the server's words, not S_OK.
  ASSERT_EQ(mailer->put_Password(CComBSTR(u"wrong")), S_OK);
  // The same object is used again, so Send must log in anew with the changed password; nothing
  // gets as far as being stored.
  EXPECT_EQ(
      mailer->Send(CComBSTR(u"from@example.org"), CComBSTR(u"a@example.org"), CComBSTR(u"x"), CComBSTR(u"y"), &status),
      E_FAIL);
  EXPECT_FALSE(status.str().empty());
  EXPECT_FALSE(stdfs::exists(m_folder / "msg-2.eml"));
}

// A scripted server: the script, then the log of what the client sent
// (and in *data the message data exactly as it came, before any unstuffing).
std::string RunScripted(const std::string& script, const std::function<void(const std::u16string&)>& client,
                        std::string* data = nullptr) {
  const stdfs::path folder = NewFolder();
  stdfs::create_directories(folder);
  std::ofstream(folder / "script.json") << script;
  CServer server(folder, {"scripted", folder.string(), (folder / "script.json").string()});
  EXPECT_TRUE(server.Ready());
  client(server.Address());
  std::string log = server.Log();
  if (data) *data = ReadAll(folder / "data");
  return log;
}

// ANSWER holds two rounds of a prompt and 235, because the 530 case below logs in twice.
const char kAuthReplies[] =
    "\"EHLO\": [\"250-scripted\\n250 AUTH LOGIN\"], \"AUTH\": [\"334 VXNlcm5hbWU6\"], "
    "\"ANSWER\": [\"334 UGFzc3dvcmQ6\", \"235 ok\", \"334 UGFzc3dvcmQ6\", \"235 ok\"]";

TEST(ScriptedServer, HeloWithoutAuthAndDotStuffing) {
  std::string data;
  const std::string log = RunScripted(
      "{\"replies\": {\"EHLO\": [\"502 no\"], \"DATA\": [\"354 go\"]}}",
      [&](const std::u16string& address) {
        CWinsockScope winsock;
        CSmtp smtp;
        // Credentials are set, yet no AUTH may follow: a server that refuses EHLO has announced no
        // login.
        smtp.SetCredentials(u"user", u"pass");
        ASSERT_TRUE(smtp.OpenSession(address));
        EXPECT_FALSE(smtp.IsExtended());
        CMailMessage message;
        message.Sender = CMailAddress(u"s@example.org", u"");
        message.Recipient = CMailAddress(u"r@example.org", u"");
        message.BodyParts.emplace_back(u"one\r\n.\r\ntwo", u"text/plain", u"us-ascii", 0);
        EXPECT_EQ(smtp.Transmit(message), 0);
      },
      &data);
  EXPECT_NE(data.find("\r\none\r\n..\r\ntwo"), std::string::npos) << data;
  EXPECT_NE(log.find("EHLO "), std::string::npos);
  EXPECT_NE(log.find("HELO "), std::string::npos);
  EXPECT_EQ(log.find("AUTH"), std::string::npos) << log;
  // QUIT is expected although the test never calls CloseSession.
  EXPECT_NE(log.find("QUIT"), std::string::npos) << log;
}

TEST(ScriptedServer, RepliesAGoodServerNeverGivesEndTheTransaction) {
  struct Case {
    const char* name;
    std::string replies;
    int expected;
    int mail_commands;
  };
  // Each entry replaces the replies to one or more commands. Of these replies only 530 makes the
  // client log in again and repeat MAIL; the second 530 ends it, so the count is 2 there and 1
  // elsewhere.
  const Case cases[] = {
      {"a reply without a code", "\"MAIL\": [\"abc\"]", -1, 1},
      {"a refused sender", "\"MAIL\": [\"550 no such sender\"]", 550, 1},
      {"530 twice: one new authentication", std::string(kAuthReplies) + ", \"MAIL\": [\"530 auth first\"]", 530, 2},
      {"only recipient refused", "\"RCPT\": [\"550 unknown\"]", 550, 1},
      {"a refused end of data", "\"DATA\": [\"354 go\"], \"DATA-END\": [\"554 spam\"]", 554, 1},
      {"a code without a number at the end of data", "\"DATA\": [\"354 go\"], \"DATA-END\": [\"xyz\"]", -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects 0, so a session that fails to open, leaving this untouched, fails the
    // comparison as well.
    int result = 0;
    const std::string log = RunScripted("{\"replies\": {" + c.replies + "}}", [&](const std::u16string& address) {
      CWinsockScope winsock;
      CSmtp smtp;
      // The scripted connection has no TLS, and the 530 case needs a login.
      smtp.SetAllowPlainAuthentication(true);
      smtp.SetCredentials(u"user", u"pass");
      ASSERT_TRUE(smtp.OpenSession(address)) << win::ToUtf8(smtp.LastReply()) << " at " << win::ToUtf8(address);
      CMailMessage message;
      message.Sender = CMailAddress(u"s@example.org", u"");
      message.Recipient = CMailAddress(u"r@example.org", u"");
      message.BodyParts.emplace_back(u"text", u"text/plain", u"us-ascii", 0);
      result = smtp.Transmit(message);
      smtp.CloseSession();
    });
    EXPECT_EQ(result, c.expected) << log;
    std::size_t mails = 0;
    for (std::size_t at = log.find("MAIL FROM"); at != std::string::npos; at = log.find("MAIL FROM", at + 1)) ++mails;
    EXPECT_EQ(mails, static_cast<std::size_t>(c.mail_commands)) << log;
    // The refused sender also gives 550, so the replies tell the cases apart. With the only
    // recipient refused, the client may not go on to DATA.
    if (c.expected == 550 && c.replies.find("RCPT") != std::string::npos) {
      EXPECT_EQ(log.find("DATA"), std::string::npos) << log;
    }
  }
}

// The server offers AUTH LOGIN and credentials are set; only the missing encryption holds the
// password back. The session still opens, without a login.
TEST(ScriptedServer, NoPasswordOverAPlainConnectionUnlessAllowed) {
  const std::string log =
      RunScripted("{\"replies\": {" + std::string(kAuthReplies) + "}}", [&](const std::u16string& address) {
        CWinsockScope winsock;
        CSmtp smtp;
        smtp.SetCredentials(u"user", u"pass");
        ASSERT_TRUE(smtp.OpenSession(address));
      });
  EXPECT_EQ(log.find("AUTH"), std::string::npos) << log;
}

TEST(ScriptedServer, TheMailerReportsRefusalsAndRefusesLineBreaks) {
  CComPtr<INQ2SMTPMailer> mailer;
  ASSERT_EQ(mailer.CoCreateInstance(u"NQ2Utils.NQ2SMTPMailer", nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComBSTR status;
  const std::string log =
      RunScripted("{\"replies\": {\"RCPT\": [\"550 5.1.1 mailbox unavailable\"]}}", [&](const std::u16string& address) {
        mailer->put_Server(CComBSTR(address));
        EXPECT_EQ(mailer->Send(CComBSTR(u"s@example.org"), CComBSTR(u"r@example.org"), CComBSTR(u"subject"),
                               CComBSTR(u"body"), &status),
                  E_FAIL);
      });
  EXPECT_EQ(status.str(), u"550 5.1.1 mailbox unavailable");
  EXPECT_EQ(log.find("DATA"), std::string::npos) << log;

  // A line break in the subject or an address never reaches a server.
  mailer->put_Server(CComBSTR(u"127.0.0.1:1"));
  // With port 1 set, a client that tried to connect would get the connection error of the later
  // Send; E_INVALIDARG shows that the check comes first.
  EXPECT_EQ(mailer->Send(CComBSTR(u"s@example.org"), CComBSTR(u"r@example.org"),
                         CComBSTR(u"hi\r\nBcc: all@example.org"), CComBSTR(u"body"), &status),
            E_INVALIDARG);
  EXPECT_EQ(mailer->Send(CComBSTR(u"s@example.org>\r\nRCPT TO:<x@example.org"), CComBSTR(u"r@example.org"),
                         CComBSTR(u"hi"), CComBSTR(u"body"), &status),
            E_INVALIDARG);
  // Nobody listens there: the connection fails.
  EXPECT_EQ(
      mailer->Send(CComBSTR(u"s@example.org"), CComBSTR(u"r@example.org"), CComBSTR(u"hi"), CComBSTR(u"body"), &status),
      HRESULT_FROM_WIN32(ERROR_BAD_NET_RESP));
  EXPECT_EQ(mailer->Send(nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

}  // namespace
