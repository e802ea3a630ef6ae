// The pages' main actions as the person at the screen takes them: a
// non-root administrator logged on at the console runs the main program's
// own clients (ConsoleActionsProbe.cpp) against a test machine whose
// engine and agent run as services, on its own files: the registry
// cleaner's analysis, fix and roll-back, its browsers' cookies erased but
// for the white-listed ones, duplicates found and removed, the space
// explorer's scan, a file shredded, an image drive analysed. An ordinary
// account logged on after it is refused what needs an administrator and
// changes nothing of the machine's or of the administrator's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gui/testsupport/GuiTestMachine.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kBroken = u"SOFTWARE\\Classes\\CLSID\\{C1EA0000-0000-4000-8000-00000000C0C1}";
const std::u16string kProfile = u"C:\\Users\\cvxconsole";
const std::u16string kDocuments = kProfile + u"\\Documents";
const std::u16string kFirefox = kProfile + u"\\AppData\\Roaming\\Mozilla\\Firefox";
const std::u16string kCookies = kProfile + u"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
const std::u16string kKept = kCookies + u"\\cvxconsole@example.org[1].txt";

fs::path Host(const std::u16string& path) {
  fs::path host;
  EXPECT_EQ(win::fs::HostPathOf(path, &host), 0u) << win::ToUtf8(path);
  return host;
}

void MakeFile(const std::u16string& path, const std::string& text) {
  const fs::path host = Host(path);
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary | std::ios::trunc) << text;
}

bool Exists(const std::u16string& path) { return fs::exists(Host(path)); }

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// A Firefox profile whose cookies.sqlite holds three cookies.
void MakeFirefoxProfile() {
  const fs::path firefox = Host(kFirefox);
  fs::create_directories(firefox / "Profiles" / "t.default");
  std::ofstream(firefox / "profiles.ini") << "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=t\r\n"
                                             "IsRelative=1\r\nPath=Profiles/t.default\r\n";
  const std::string cookies = (firefox / "Profiles" / "t.default" / "cookies.sqlite").string();
  const std::string fill = "sqlite3 -batch '" + cookies + "' < '" + std::getenv("CALVORIX_SOURCE_DIR") +
                           "/state/privacy/tests/fixtures/cookies.sql' && sqlite3 -batch '" + cookies +
                           "' \"INSERT INTO moz_cookies (name, value, host, path) VALUES "
                           "('SID', 'v1', '.example.org', '/'), ('pref', 'v2', '.example.org', '/'), "
                           "('track', 'v3', '.ads.example', '/');\"";
  ASSERT_EQ(std::system(fill.c_str()), 0);
}

std::string FirefoxCookies() {
  return Shell("sqlite3 -batch '" + Host(kFirefox + u"\\Profiles\\t.default\\cookies.sqlite").string() +
               "' 'SELECT name FROM moz_cookies ORDER BY name'");
}

class ConsoleAccountActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    administrator_ = HostAccount("cvxconsole");
    user_ = HostAccount("cvxuser");
    if (!administrator_ || !user_) GTEST_SKIP() << "needs root to make the host accounts cvxconsole and cvxuser";
    ASSERT_EQ(machine_.Start(), "");
    ASSERT_EQ(machine_.AttachFat32Image('D'), "");
    probe_.emplace(fs::read_symlink("/proc/self/exe").parent_path() / "console_actions_probe");
  }

  std::string As(const OtherAccount& account, const std::vector<std::string>& args) {
    return StagedOutputAs(account, *probe_, args);
  }
  // Files the test made in the profile become the account's.
  void GiveProfile(const OtherAccount& account) {
    for (const auto& entry : fs::recursive_directory_iterator(Host(kProfile)))
      ASSERT_EQ(::lchown(entry.path().c_str(), account.uid, account.gid), 0) << entry.path();
  }

  CGuiTestMachine machine_{"console-actions"};
  std::optional<OtherAccount> administrator_, user_;
  std::optional<StagedProgram> probe_;
};

TEST_F(ConsoleAccountActionsTest, TheConsoleAdministratorRunsEachPagesActionAndAnOrdinaryAccountIsRefused) {
  ASSERT_EQ(PrefixTool("user-add --administrator cvxconsole"), "");
  ASSERT_EQ(PrefixTool("console-logon cvxconsole"), "");
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kBroken + u"\\InprocServer32", u"",
                                     u"C:\\Program Files\\Gone\\gone.dll"),
            0);
  MakeFirefoxProfile();
  MakeFile(kCookies + u"\\cvxconsole@example.org[1].txt", "kept\n");
  MakeFile(kCookies + u"\\cvxconsole@ads.example[1].txt", "track\n");
  MakeFile(kDocuments + u"\\Dup\\a.txt", "the same words");
  MakeFile(kDocuments + u"\\Dup\\Sub\\b.txt", "the same words");
  MakeFile(kDocuments + u"\\secret.doc", "top secret");
  MakeFile(kDocuments + u"\\letter.doc", "dear");
  GiveProfile(*administrator_);

  EXPECT_EQ(As(*administrator_, {"registry", win::ToUtf8(kBroken)}),
            "analyze=0 listed=1 fix=0 gone=1 rollback=0 back=1");
  // Found: three cookies of Firefox, two of Internet Explorer; erased but
  // for the one white-listed of each.
  EXPECT_EQ(As(*administrator_, {"traces", win::ToUtf8(kKept)}),
            "whitelist=0 analyze=0 found=1:2,2:3, erase=0 results=1:1/0,2:2/0,");
  EXPECT_EQ(FirefoxCookies(), "SID\n");
  EXPECT_TRUE(Exists(kKept));
  EXPECT_FALSE(Exists(kCookies + u"\\cvxconsole@ads.example[1].txt"));
  // The space explorer sees the documents before the finder and the
  // shredder take some.
  EXPECT_EQ(As(*administrator_, {"space", win::ToUtf8(kDocuments)}), "scan=0 bytes=42 folders=1");
  const std::string duplicates = As(*administrator_, {"duplicates", win::ToUtf8(kDocuments + u"\\Dup")});
  // One copy deleted without error; the other stays.
  EXPECT_EQ(duplicates.rfind("analyze=0 groups=1 delete=0 deleted=", 0), 0u) << duplicates;
  EXPECT_EQ(duplicates.find(','), duplicates.size() - 1) << duplicates;
  EXPECT_EQ(duplicates.substr(duplicates.size() - 3), ":0,") << duplicates;
  EXPECT_NE(Exists(kDocuments + u"\\Dup\\a.txt"), Exists(kDocuments + u"\\Dup\\Sub\\b.txt"));
  EXPECT_EQ(As(*administrator_, {"shred", win::ToUtf8(kDocuments + u"\\secret.doc")}), "shred=0 results=0:10");
  EXPECT_FALSE(Exists(kDocuments + u"\\secret.doc"));
  EXPECT_EQ(As(*administrator_, {"analyze", "D:"}), "init=0 volume=1 analyze=0 completed=1");

  // An ordinary account at the console: refused, and nothing changes.
  ASSERT_EQ(PrefixTool("user-add cvxuser"), "");
  ASSERT_EQ(PrefixTool("console-logon cvxuser"), "");
  const std::string denied = "0x80070005";
  EXPECT_EQ(As(*user_, {"registry", win::ToUtf8(kBroken)}), "options=" + denied);
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kBroken + u"\\InprocServer32"));
  EXPECT_EQ(As(*user_, {"traces", win::ToUtf8(kKept)}), "whitelist=" + denied);
  EXPECT_TRUE(Exists(kKept));
  EXPECT_EQ(FirefoxCookies(), "SID\n");
  EXPECT_EQ(As(*user_, {"analyze", "D:"}), "init=0 volume=1 analyze=" + denied);
  // The administrator's file is out of the ordinary account's reach: the
  // shredder is refused it, and the file stays.
  const std::string shred = As(*user_, {"shred", win::ToUtf8(kDocuments + u"\\letter.doc")});
  EXPECT_EQ(shred, "shred=0 results=" + denied + ":-1");
  EXPECT_TRUE(Exists(kDocuments + u"\\letter.doc"));
  ASSERT_EQ(PrefixTool("console-logoff"), "");
}

}  // namespace
