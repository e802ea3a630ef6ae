// The person at the screen as the machine logs it on: a host account of
// its own, one of the machine's administrators but not root, logged on at
// the console with the prefix tool. What the main program keeps of it (the
// Options' General pane, the skin, a tweak) is saved and read back by a
// later start and after a logoff and a new logon; an ordinary account
// logged on after it keeps its own settings, is refused what Windows
// refuses it, and changes nothing of the administrator's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/wtsapi.h"

namespace {

namespace stdfs = std::filesystem;

// What a fresh profile shows: the splash screen on, the blue skin, fast
// menus off, every tweak listed; the two that read the preference mask
// say that they cannot read it (Windows' own is 8 bytes, the catalogue
// reads 4).
constexpr char kUnread[] = "unread=3-63CCB57A,6-C383BC3C";
const std::string kFreshAdministrator = std::string("admin=1 splash=1 skin=0 fastmenus=0 ") + kUnread;
const std::string kFreshUser = std::string("admin=0 splash=1 skin=0 fastmenus=0 ") + kUnread;

class ConsoleAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    administrator_ = HostAccount("cvxconsole");
    user_ = HostAccount("cvxuser");
    if (!administrator_ || !user_) GTEST_SKIP() << "needs root to make the host accounts cvxconsole and cvxuser";
    prefix_.emplace("console-account");
    ::chmod(prefix_->path().c_str(), 0755);  // the accounts reach the machine
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    probe_.emplace(stdfs::read_symlink("/proc/self/exe").parent_path() / "console_account_probe");
  }

  std::string As(const OtherAccount& account, const std::vector<std::string>& args) {
    return StagedOutputAs(account, *probe_, args);
  }
  static std::string Logon(const std::string& name) { return PrefixTool("console-logon " + name); }

  std::optional<OtherAccount> administrator_, user_;
  std::optional<TestPrefix> prefix_;
  std::optional<StagedProgram> probe_;
};

TEST_F(ConsoleAccountTest, TheConsoleAdministratorsSettingsStayItsOwn) {
  ASSERT_EQ(PrefixTool("user-add --administrator cvxconsole"), "");
  ASSERT_EQ(Logon("cvxconsole"), "");
  EXPECT_EQ(As(*administrator_, {"read"}), kFreshAdministrator);
  EXPECT_EQ(As(*administrator_, {"save", "1"}), "general=0 tweak=0");
  const std::string saved = std::string("admin=1 splash=0 skin=1 fastmenus=1 ") + kUnread;
  EXPECT_EQ(As(*administrator_, {"read"}), saved);  // the next start
  // No other ordinary account opens the hive, its store or its log.
  const std::u16string sid = win::IdentityOfUid(administrator_->uid).sid;
  const stdfs::path users = prefix_->path() / "registry" / "users";
  const std::vector<stdfs::path> hive_files = {
      users / (win::ToUtf8(sid) + ".db"), users / (win::ToUtf8(sid) + ".db-wal"),
      users / (win::ToUtf8(sid) + "_Classes.db"), prefix_->path() / "drive_c" / "Users" / "cvxconsole" / "ntuser.dat"};
  for (const stdfs::path& file : hive_files) {
    EXPECT_TRUE(stdfs::exists(file)) << file;
    EXPECT_EQ(RunAs(*user_, [&] { return ::open(file.c_str(), O_RDONLY) < 0 ? 0 : 1; }), 0) << file;
  }
  // Kept in the profile's hive file from one logon to the next.
  ASSERT_EQ(PrefixTool("console-logoff"), "");
  ASSERT_EQ(Logon("cvxconsole"), "");
  EXPECT_EQ(As(*administrator_, {"read"}), saved);

  // An ordinary account at the console after it: a fresh profile of its
  // own, where its settings work as the administrator's do.
  ASSERT_EQ(PrefixTool("user-add cvxuser"), "");
  ASSERT_EQ(Logon("cvxuser"), "");
  EXPECT_EQ(win::session::ReadConsoleState().user, u"cvxuser");
  EXPECT_EQ(As(*user_, {"read"}), kFreshUser);
  EXPECT_EQ(As(*user_, {"save", "2"}), "general=0 tweak=0");
  EXPECT_EQ(As(*user_, {"read"}), std::string("admin=0 splash=0 skin=2 fastmenus=1 ") + kUnread);
  // Refused what Windows refuses an ordinary account: another account's
  // hive, loading a hive file at all, the machine's keys.
  const std::string others = "users=" + std::to_string(ERROR_FILE_NOT_FOUND) +
                             " load=" + std::to_string(ERROR_PRIVILEGE_NOT_HELD) +
                             " machine=" + std::to_string(ERROR_ACCESS_DENIED);
  EXPECT_EQ(As(*user_, {"others", win::ToUtf8(sid), "C:\\Users\\cvxconsole\\ntuser.dat"}), others);

  // The administrator's settings are as it left them.
  ASSERT_EQ(Logon("cvxconsole"), "");
  EXPECT_EQ(As(*administrator_, {"read"}), saved);
  ASSERT_EQ(PrefixTool("console-logoff"), "");
}

// The console's account set up again on a machine that has it
// (scripts/console-user keeps what exists): the account has made its
// document a link to a file of root's and its browser profile's folder a
// link to a folder of root's. The script writes into the profile as the
// account, so neither of root's changes.
TEST_F(ConsoleAccountTest, SettingTheConsoleUserUpAgainWritesNothingThroughItsLinks) {
  const char* bin = std::getenv("CALVORIX_BIN_DIR");
  const char* source = std::getenv("CALVORIX_SOURCE_DIR");
  ASSERT_TRUE(bin && source);
  const std::string script = std::string(source) + "/scripts/console-user '" + bin + "' cvxconsole >/dev/null 2>&1";
  ASSERT_EQ(std::system(script.c_str()), 0) << script;
  const stdfs::path profile = prefix_->path() / "drive_c" / "Users" / "cvxconsole";
  const stdfs::path notes = profile / "Documents" / "Notes.txt";
  const stdfs::path browser = profile / "AppData" / "Roaming" / "Mozilla" / "Firefox" / "Profiles" / "demo.default";
  struct stat st {};
  ASSERT_EQ(::stat(notes.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, administrator_->uid);
  ASSERT_TRUE(stdfs::exists(browser / "cookies.sqlite"));
  ASSERT_EQ(PrefixTool("console-logoff"), "");

  // Root's own file and folder, closed to the account.
  const stdfs::path roots = prefix_->path() / "roots-own";
  stdfs::create_directories(roots / "folder");
  ::chmod(roots.c_str(), 0700);
  ::chmod((roots / "folder").c_str(), 0700);
  const stdfs::path secret = roots / "secret.txt";
  { std::ofstream(secret) << "root's own"; }
  ::chmod(secret.c_str(), 0600);
  ASSERT_EQ(RunAs(*administrator_,
                  [&] {
                    std::error_code ec;
                    stdfs::remove(notes, ec);
                    stdfs::remove_all(browser, ec);
                    return ::symlink(secret.c_str(), notes.c_str()) == 0 &&
                                   ::symlink((roots / "folder").c_str(), browser.c_str()) == 0
                               ? 0
                               : 1;
                  }),
            0);

  ASSERT_EQ(std::system(script.c_str()), 0) << script;
  std::ifstream read(secret);
  const std::string kept((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "root's own");
  EXPECT_TRUE(stdfs::is_empty(roots / "folder"));
  EXPECT_TRUE(stdfs::is_symlink(notes));
  EXPECT_EQ(::lstat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
