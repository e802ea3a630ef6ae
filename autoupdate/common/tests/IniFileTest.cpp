// The settings sources: CIniFile's text and registry forms, CAutoUpdIni's
// thirteen settings and CVersionIni's lines.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "autoupdate/common/AutoUpdIni.h"
#include "autoupdate/common/VersionIni.h"
#include "common/text/ProxyLogin.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kKey[] = u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings";
constexpr char kLocation[] = "HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\";

class IniFileTest : public ::testing::Test {
 protected:
  IniFileTest() : m_prefix("autoupd-ini") { m_prefix.MapDriveC(); }

  // A file on C: with these bytes; its Windows path.
  std::string File(const std::string& contents, const std::string& name = "test.ini") {
    std::ofstream(m_prefix.path() / "drive_c" / name, std::ios::binary) << contents;
    return "C:\\" + name;
  }
  std::string Read(const std::string& name = "test.ini") {
    std::ifstream in(m_prefix.path() / "drive_c" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void SetString(HKEY key, const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
  }

  TestPrefix m_prefix;
};

TEST_F(IniFileTest, GetValueTakesTheTextAfterTheFirstEquals) {
  struct Case {
    const char* line;
    bool ok;
    const char* value;
  } cases[] = {
      {"Name=value", true, "value"},
      {"Name=value\r", true, "value"},
      {"Name= spaced ", true, " spaced "},
      {"Name=a=b", true, "a=b"},
      {"Name=", false, ""},
      {"Name=\r", false, ""},
      {"Name value", false, ""},
      {"=x", true, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    char buffer[16] = "unset";
    EXPECT_EQ(CIniFile::GetValue(c.line, buffer, sizeof buffer), c.ok);
    EXPECT_STREQ(buffer, c.ok ? c.value : "unset");  // nothing copied on failure
  }
  char small[4];
  ASSERT_TRUE(CIniFile::GetValue("N=abcdef", small, sizeof small));
  EXPECT_STREQ(small, "abc");
  EXPECT_TRUE(CIniFile::IsKey("Versions=1", "Version"));  // a prefix test
  EXPECT_FALSE(CIniFile::IsKey("version=1", "Version"));
  EXPECT_FALSE(CIniFile::IsKey("Ver", "Version"));
}

TEST_F(IniFileTest, VersionFileLines) {
  const std::string digest(64, 'A');
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    int version;
    const char* description;
    const char* file;
  } cases[] = {
      {"crlf", "Version=7\r\nDescription=New build\r\nUpdateFileNameIntel=setup.exe\r\n", true, 7, "New build",
       "setup.exe"},
      {"runs of line feeds and comments", "\n\n# c\n\r\nVersion=3\n\n\nDescription=d\n\n", true, 3, "d", ""},
      {"negative", "Version=-1\n", true, -1, "", ""},
      {"blanks sign and tail", "Version=  +12abc\n", true, 12, "", ""},
      {"clamped", "Version=99999999999\n", true, INT_MAX, "", ""},
      {"no digits", "Version=x\n", true, 0, "", ""},
      {"repeated key", "Version=1\nVersion=2\n", true, 2, "", ""},
      {"unknown name", "Version=9\nSize=5\n", false, 0, "", ""},
      {"empty description", "Version=9\nDescription=\n", false, 0, "", ""},
      {"empty description crlf", "Version=9\r\nDescription=\r\n", false, 0, "", ""},
      {"no equals", "Version 9\n", false, 0, "", ""},
      {"nul ends a line", std::string("Version=4\0junk\n", 15), true, 4, "", ""},
      // Comment padding up to the size bound is read; one byte past it
      // refuses the file before any of it is read.
      {"at the size bound", "Version=5\n#" + std::string(CVersionIni::kMaxFileSize - 12, 'x') + "\n", true, 5, "", ""},
      {"past the size bound", "Version=5\n#" + std::string(CVersionIni::kMaxFileSize - 11, 'x') + "\n", false, 0, "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVersionIni version;
    const std::string path = File(c.text);
    ASSERT_EQ(version.Load(path), c.ok);
    EXPECT_EQ(version.FileName(), c.ok ? path : "");
    if (!c.ok) continue;
    EXPECT_EQ(version.GetVersion(), c.version);
    EXPECT_EQ(version.GetDescription(), c.description);
    EXPECT_EQ(version.GetUpdateFileName(), c.file);
    EXPECT_EQ(version.GetUpdateFileSha256(), "");
  }
  // The digest rides in a comment line: lower-cased when well formed,
  // ignored otherwise.
  std::string lower = digest;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
  for (const auto& [line, expected] : {std::pair<std::string, std::string>{"#UpdateFileSha256=" + digest, lower},
                                       {"#UpdateFileSha256=" + digest.substr(1), ""},
                                       {"#UpdateFileSha256=" + digest.substr(1) + "g", ""}}) {
    CVersionIni version;
    ASSERT_TRUE(version.Load(File("Version=1\r\n" + line + "\r\n")));
    EXPECT_EQ(version.GetUpdateFileSha256(), expected) << line;
  }
}

TEST_F(IniFileTest, SettingsFromATextFileTakeNoSettingLines) {
  CAutoUpdIni settings;
  EXPECT_TRUE(settings.Load(File("# only comments\n\n\r\n#x=y\n")));
  for (int i = 0; i < CAutoUpdIni::kSettingCount; ++i) EXPECT_EQ(settings.Get(CAutoUpdIni::ESetting(i)), "");
  EXPECT_FALSE(CAutoUpdIni().Load(File("# c\nProtocol=http\n")));
  EXPECT_FALSE(CAutoUpdIni().Load("C:\\missing.ini"));
}

// A text form that rewrites each setting line in capitals, within an
// allowance of extra bytes.
class CUpperIni : public CIniFile {
 public:
  explicit CUpperIni(std::size_t extra) : m_extra(extra) {}

 protected:
  bool ParseLine(std::string_view) override { return true; }
  std::size_t GetExtraSize() override { return m_extra; }
  bool FormatLine(std::string_view line, char* buffer) override {
    if (line.rfind("refuse", 0) == 0) return false;
    std::string text(line);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text += "=changed\n";
    std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), kMaxText));
    return true;
  }

 private:
  std::size_t m_extra;
};

TEST_F(IniFileTest, RewriteKeepsCommentsAndStaysWithinItsAllowance) {
  const std::string original = "# head\r\na\r\n\n\nb\n";
  CUpperIni roomy(64);
  ASSERT_TRUE(roomy.Load(File(original)));
  ASSERT_TRUE(roomy.Save(false));
  EXPECT_EQ(Read(), "# head\r\nA=changed\nB=changed\n");

  CUpperIni tight(0);
  ASSERT_TRUE(tight.Load(File(original)));
  EXPECT_FALSE(tight.Save(false));  // would grow past the file's size
  EXPECT_EQ(Read(), original);
  CUpperIni refusing(64);
  ASSERT_TRUE(refusing.Load(File("a\nrefuse\n")));
  EXPECT_FALSE(refusing.Save(false));
  EXPECT_EQ(Read(), "a\nrefuse\n");
  EXPECT_FALSE(CUpperIni(64).Save(false));  // nothing loaded: no file
  EXPECT_FALSE(CUpperIni(64).Save(true));   // nothing loaded: never the hive's root
}

TEST_F(IniFileTest, RegistryFormReadsStringValuesOnly) {
  win::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
            ERROR_SUCCESS);
  SetString(key.Get(), u"Protocol", u"ftp");
  SetString(key.Get(), u"Auto_Check", u"Yes");
  SetString(key.Get(), u"Install_Option", u"Notify");
  const DWORD number = 5;
  ASSERT_EQ(RegSetValueExW(key.Get(), u"Ftp_Server", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  const char16_t unterminated[] = {u'a', u'b'};
  ASSERT_EQ(RegSetValueExW(key.Get(), u"Http_Url", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), 4),
            ERROR_SUCCESS);
  const std::u16string expandable = u"%TEMP%\\x";
  ASSERT_EQ(RegSetValueExW(key.Get(), u"Update_Root_Dir", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(expandable.c_str()), 18),
            ERROR_SUCCESS);

  CAutoUpdIni settings;
  ASSERT_TRUE(settings.Load("hklm\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\"));  // any case
  EXPECT_EQ(settings.KeyPath(), "Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings");
  EXPECT_EQ(settings.ValueName(), "");
  EXPECT_EQ(settings.FileName(), "");
  EXPECT_EQ(settings.GetProtocol(), "ftp");
  EXPECT_TRUE(settings.Is(CAutoUpdIni::kAutoCheck, "yes"));
  EXPECT_EQ(settings.GetInstallOption(), "Notify");
  EXPECT_EQ(settings.GetFtpServer(), "");               // REG_DWORD
  EXPECT_EQ(settings.GetHttpUrl(), "");                 // not terminated
  EXPECT_EQ(settings.GetUpdateRootDir(), "%TEMP%\\x");  // unexpanded
  EXPECT_EQ(settings.GetSoftwareName(), "");

  EXPECT_FALSE(CAutoUpdIni().Load("HKLM\\Software\\Ostrel\\Missing\\"));
  EXPECT_FALSE(CAutoUpdIni().Load("HKLM\\"));  // no key named: never the root
}

TEST_F(IniFileTest, RegistrySaveWritesAllThirteenAndKeepsTheLoginProtected) {
  CAutoUpdIni missing;
  missing.Set(CAutoUpdIni::kSoftwareName, "x");
  ASSERT_FALSE(missing.Load(kLocation));
  EXPECT_FALSE(missing.Save(true));
  win::UniqueKey probe;
  EXPECT_EQ(probe.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ), ERROR_FILE_NOT_FOUND);  // nothing created

  win::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
            ERROR_SUCCESS);
  SetString(key.Get(), u"Password", u"older plain");
  SetString(key.Get(), u"User_Name", u"older name");
  SetString(key.Get(), u"Proxy_Server", u"http://fetcher:pw@proxy.example:8080");
  CAutoUpdIni settings;
  ASSERT_TRUE(settings.Load(kLocation));
  EXPECT_EQ(settings.GetPassword(), "older plain");
  EXPECT_EQ(settings.GetUserName(), "older name");
  // An older plain proxy login is read, and saved protected.
  EXPECT_EQ(settings.GetProxyServer(), "http://fetcher:pw@proxy.example:8080");
  settings.SetSoftwareName(std::string(300, 'n'));
  EXPECT_EQ(settings.GetSoftwareName().size(), CIniFile::kMaxText);
  settings.SetPassword("pw");
  settings.SetHttpUrl("http://127.0.0.1:8080/upd");
  ASSERT_TRUE(settings.Save(true));

  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 11u);  // every setting but the login, empty ones too
  for (const char16_t* name : {u"Password", u"User_Name"})
    EXPECT_EQ(RegQueryValueExW(key.Get(), name, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  CAutoUpdIni again;
  ASSERT_TRUE(again.Load(kLocation));
  for (int i = 0; i < CAutoUpdIni::kSettingCount; ++i)
    EXPECT_EQ(again.Get(CAutoUpdIni::ESetting(i)), settings.Get(CAutoUpdIni::ESetting(i))) << i;
  EXPECT_EQ(again.GetPassword(), "pw");
  EXPECT_EQ(again.GetUserName(), "older name");
  std::u16string plain_proxy;
  ASSERT_EQ(win::registry::ReadString(key.Get(), u"Proxy_Server", plain_proxy), ERROR_SUCCESS);
  EXPECT_EQ(plain_proxy, u"http://proxy.example:8080");
}

// Saved settings: no part of a proxy login reaches the plain value that
// every account reads, nor the bytes of the registry's public files; the
// protected copy keeps the list whole.
TEST_F(IniFileTest, NoProxyLoginReachesAPublicPlace) {
  const struct {
    const char* proxy;
    std::vector<const char*> secrets;
  } cases[] = {
      {"http://pxuser7:PwPath7@proxy.corp:8080/?x=1", {"pxuser7", "PwPath7"}},
      {"http://pxuser8:PwHash8@proxy.corp:8080#x", {"pxuser8", "PwHash8"}},
      {"http://pxuser9:PwComma9@h1:80,http://h2:81", {"pxuser9", "PwComma9"}},
      {"http://pxuserA:PwLineA@h1:80\r\nhttps=h2:81", {"pxuserA", "PwLineA"}},
      {"http=pxuserB:PwTabB@h1:80\thttps=h2:81", {"pxuserB", "PwTabB"}},
      {"http://pxuserC:PwHostC@pr\xf4xy:80", {"pxuserC", "PwHostC"}},
      {"http://pxuserD:PwNoHostD@", {"pxuserD", "PwNoHostD"}},
      {"pxuserE:1234 PwBlankE@h", {"pxuserE", "PwBlankE"}},
      {"http=http://pxuserF:PwF@h:1;https=https://pxuserF:PwG;x=@h:2", {"pxuserF", "PwF", "PwG"}},
  };
  win::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
            ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    CAutoUpdIni settings;
    ASSERT_TRUE(settings.Load(kLocation));
    settings.SetProxyServer(c.proxy);
    ASSERT_TRUE(settings.Save(true));
    std::u16string plain;
    ASSERT_EQ(win::registry::ReadString(key.Get(), u"Proxy_Server", plain), ERROR_SUCCESS);
    // What the agent answers an ordinary account.
    const std::string answer = ProxyWithoutLogin(std::string(c.proxy));
    CAutoUpdIni again;
    ASSERT_TRUE(again.Load(kLocation));
    EXPECT_EQ(again.GetProxyServer(), c.proxy);
    for (const char* name : {"machine.db", "machine.db-wal"}) {
      std::ifstream file(m_prefix.path() / "registry" / name, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      for (const char* secret : c.secrets) {
        const std::u16string wide(secret, secret + std::strlen(secret));
        EXPECT_EQ(content.find(Utf16Bytes(wide)), std::string::npos) << name << " holds " << secret;
        EXPECT_EQ(content.find(secret), std::string::npos) << name << " holds " << secret;
        EXPECT_EQ(plain.find(wide), std::u16string::npos) << secret;
        EXPECT_EQ(answer.find(secret), std::string::npos) << secret;
      }
    }
  }
}

TEST(ProxyLoginTest, EveryEntryLosesItsLoginAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:pass@host:8080", "http://host:8080"},
      {"user:pass@host:8080", "host:8080"},
      {"http=u:p@one:1 ftp=two:2", "http=one:1 ftp=two:2"},
      // Without an entry that names itself, "one:1;u" may be a login.
      {"one:1;u@two:2", "two:2"},
      {"http://u:p@w@host", "http://host"},
      {"host:3128", "host:3128"},
      {"", ""},
      // Passwords hold any character: "=", ";", "@", blanks, base64.
      {"http://pxuser:Px=Secret-1@h", "http://h"},
      {"http://u:ends-with=@h:80", "http://h:80"},
      {"https=u2:a b@h", "https=h"},
      {"http=http://u:a;b=c@one:1;https=https://v:w@x;y@two:2", "http=http://one:1;https=https://two:2"},
      {"http=http://u:a;b=http://c@h ftp=f:21", "http=http://h ftp=f:21"},
      {"http://u:cGFzcz0=+/x==@[::1]:3128/", "http://[::1]:3128/"},
      {"socks=s:1080 https=https://u:p@w @ s;x@h:8", "socks=s:1080 https=https://h:8"},
      {"http://u:1 2@h", "http://h"},
      {"http://one:1;https=https://u:p@two:2", "http://one:1;https=https://two:2"},
      // Whatever follows the last "@" of an entry, what stands before it
      // is a login: a path and query, a fragment, a "," list, control
      // characters, a host out of the grammar, nothing at all.
      {"http://u:PwPath7@proxy.corp:8080/?x=1", "http://proxy.corp:8080/?x=1"},
      {"http://u:Pw#1@h:80#frag", "http://h:80#frag"},
      {"http://u:p@h1:80,http://h2:81", "http://h1:80,http://h2:81"},
      {"http://u:p@h1:80\r\nhttp://h2:81", "http://h1:80\r\nhttp://h2:81"},
      {"http=u:p@h1:80\thttps=h2:81", "http=h1:80\thttps=h2:81"},
      {"http://u:p@pr\xc3\xb4xy:80", "http://pr\xc3\xb4xy:80"},
      {"http://u:p@", "http://"},
      {"http://u:p@ ftp=f:21", "http:// ftp=f:21"},
      {"u:1234 5@h", "h"},
      // After an "@" that no host follows, a later entry may be the rest
      // of the password.
      {"http://u:a@h1/?q ftp=v:b@f:21", "http://f:21"},
  };
  for (const auto& [proxy, plain] : cases) EXPECT_EQ(ProxyWithoutLogin(proxy), plain) << proxy;
  // The wide form, as the agent answers it.
  EXPECT_EQ(ProxyWithoutLogin(u"http=http://u:p@one:1;https=https://u:p@two:2"),
            u"http=http://one:1;https=https://two:2");
}

}  // namespace
