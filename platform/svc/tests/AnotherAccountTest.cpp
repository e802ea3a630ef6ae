// What an ordinary account ("nobody") cannot do: hold privileges, load a
// hive, reach the secrets or another account's hive through the registry
// or through the files themselves.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Hives.h"
#include "platform/svc/tests/SvcFixture.h"
#include "tests/support/include/WriteKill.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/logon.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/text.h"
#include "win/wtsapi.h"

namespace {

class AnotherAccountTest : public MachineTest {
 protected:
  void SetUp() override {
    nobody_ = UnprivilegedAccount();
    if (!nobody_) GTEST_SKIP() << "needs an account \"nobody\" to play an ordinary user";
    MachineTest::SetUp();
    ::chmod(prefix_.c_str(), 0755);
    probe_.emplace(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "svc_security_probe");
  }

  // The probe's answer as the other account.
  std::string Probe(const std::vector<std::string>& args) { return StagedOutputAs(*nobody_, *probe_, args); }

  std::optional<OtherAccount> nobody_;
  std::optional<StagedProgram> probe_;
};

TEST_F(AnotherAccountTest, HoldsNoPrivilegeAndLoadsNoHive) {
  EXPECT_EQ(Probe({"adjust"}), std::to_string(ERROR_NOT_ALL_ASSIGNED));
  ASSERT_EQ(win::registry::CreateHiveFile(prefix_ / "drive_c" / "ntuser.dat", 0), ERROR_SUCCESS);
  ::chmod((prefix_ / "drive_c" / "ntuser.dat").c_str(), 0644);
  EXPECT_EQ(Probe({"load", "S-1-5-21-1847392017-2847163050-3381920471-4321", "C:\\ntuser.dat"}),
            std::to_string(ERROR_PRIVILEGE_NOT_HELD));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-1847392017-2847163050-3381920471-4321", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  // Nor take a machine key's ownership, or open it to write.
  EXPECT_EQ(Probe({"open-machine", "SOFTWARE\\Microsoft", "0x80000"}), std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Probe({"open-machine", "SOFTWARE\\Microsoft", "0xF003F"}), std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Probe({"open-machine", "SOFTWARE\\Microsoft", "0x20019"}), "0");
}

// The console logon loads the account's own hive: its HKEY_CURRENT_USER
// works for it, in stores no other ordinary account can read, and what it
// wrote is in its profile's ntuser.dat after the logoff, the next logon's
// start. A hive file that is not the account's own is refused.
TEST_F(AnotherAccountTest, TheConsoleLogonLoadsTheAccountsOwnHive) {
  const std::vector<std::string> set = {"set-user", "Software\\Ostrel\\Calvorix\\2.0", "ThemeChoice", "grey"};
  const std::vector<std::string> query = {"query-user", "Software\\Ostrel\\Calvorix\\2.0", "ThemeChoice", "grey"};
  EXPECT_NE(Probe(set), "0");  // nobody is logged on: the account has no hive
  ASSERT_EQ(win::session::LogonConsoleUser(u"nobody"), 0u);
  EXPECT_EQ(win::session::ReadConsoleState().user, u"nobody");
  EXPECT_EQ(Probe(set), "0");
  EXPECT_EQ(Probe(query), "0");

  const std::u16string sid = win::IdentityOfUid(nobody_->uid).sid;
  const std::filesystem::path users = prefix_ / "registry" / "users";
  for (const std::u16string& name : {sid, sid + u"_Classes"}) {
    struct stat st {};
    ASSERT_EQ(::stat((users / (win::ToUtf8(name) + ".db")).c_str(), &st), 0) << win::ToUtf8(name);
    EXPECT_EQ(st.st_uid, nobody_->uid);
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  const std::filesystem::path profile = prefix_ / "drive_c" / "Users" / "nobody";
  EXPECT_TRUE(std::filesystem::exists(profile / "AppData" / "Local" / "Microsoft" / "Windows" / "UsrClass.dat"));

  ASSERT_EQ(win::session::LogoffConsoleUser(), 0u);
  EXPECT_TRUE(win::session::ReadConsoleState().user.empty());
  EXPECT_FALSE(std::filesystem::exists(users / (win::ToUtf8(sid) + ".db")));
  EXPECT_NE(Probe(query), "0");
  ASSERT_EQ(win::session::LogonConsoleUser(u"nobody"), 0u);
  EXPECT_EQ(Probe(query), "0");  // read back from ntuser.dat
  ASSERT_EQ(win::session::LogoffConsoleUser(), 0u);

  // A folder of the profile made a link to one of root's: nothing is made
  // there, and half a logon is none.
  const std::filesystem::path windows = profile / "AppData" / "Local" / "Microsoft" / "Windows";
  const std::filesystem::path elsewhere = prefix_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::remove_all(windows);
  std::filesystem::create_directory_symlink(elsewhere, windows);
  EXPECT_NE(win::session::LogonConsoleUser(u"nobody"), 0u);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "UsrClass.dat"));
  EXPECT_FALSE(std::filesystem::exists(users / (win::ToUtf8(sid) + ".db")));
  EXPECT_TRUE(win::session::ReadConsoleState().user.empty());

  // Root's hive file put in the place of the account's: not loaded for it.
  std::filesystem::remove(profile / "ntuser.dat");
  ASSERT_EQ(win::registry::CreateHiveFile(profile / "ntuser.dat", 0), ERROR_SUCCESS);
  EXPECT_EQ(win::session::LogonConsoleUser(u"nobody"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(win::session::ReadConsoleState().user.empty());
  EXPECT_FALSE(std::filesystem::exists(users / (win::ToUtf8(sid) + ".db")));
}

// A hive file as another tool reads it: its keys and values as .reg text.
std::string ExportedHive(const std::filesystem::path& file) {
  std::string out;
  FILE* pipe = ::popen(("hivexregedit --export '" + file.string() + "' '\\' 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// How that text shows a string value (REG_SZ, its terminator included).
std::string ExportedString(const std::string& name, const std::string& text) {
  std::string line = "\"" + name + "\"=hex(1):";
  char byte[8];
  for (char c : text) {
    std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
    line += byte;
  }
  return line + "00,00";
}

bool HaveHivexTools() { return std::system("command -v hivexregedit >/dev/null 2>&1") == 0; }

// The classes hive is loaded from the profile's UsrClass.dat at the logon,
// whatever store of it is there (making the profile, as user-add does,
// fills both hives), and the logoff writes the account's classes into the
// file and leaves no store that would answer with nobody logged on.
TEST_F(AnotherAccountTest, TheClassesHiveComesFromItsFileAndGoesBackIntoIt) {
  if (!HaveHivexTools()) GTEST_SKIP() << "hivexregedit (libhivex-bin) is needed";
  const std::u16string sid = win::IdentityOfUid(nobody_->uid).sid;
  const std::filesystem::path users = prefix_ / "registry" / "users";
  const std::filesystem::path classes_store = users / (win::ToUtf8(sid) + "_Classes.db");
  const std::filesystem::path usrclass =
      prefix_ / "drive_c" / "Users" / "nobody" / "AppData" / "Local" / "Microsoft" / "Windows" / "UsrClass.dat";
  ASSERT_EQ(win::CreateUserProfile(u"nobody"), 0u);
  EXPECT_FALSE(std::filesystem::exists(classes_store));
  EXPECT_FALSE(std::filesystem::exists(users / (win::ToUtf8(sid) + ".db")));

  const std::vector<std::string> set = {"set-user", "Software\\Classes\\.cvxnote", "Content Type", "text/x-note"};
  const std::vector<std::string> query = {"query-user", "Software\\Classes\\.cvxnote", "Content Type", "text/x-note"};
  ASSERT_EQ(win::session::LogonConsoleUser(u"nobody"), 0u);
  EXPECT_TRUE(std::filesystem::exists(users / (win::ToUtf8(sid) + "_Classes.loaded")));
  EXPECT_EQ(Probe(set), "0");
  ASSERT_EQ(win::session::LogoffConsoleUser(), 0u);
  EXPECT_FALSE(std::filesystem::exists(classes_store));
  EXPECT_NE(Probe(query), "0");
  const std::string exported = ExportedHive(usrclass);
  EXPECT_NE(exported.find("[\\.cvxnote]\n" + ExportedString("Content Type", "text/x-note")), std::string::npos)
      << exported;

  // A store of the classes that no load made (one left by an older
  // machine's profile making) gives way to the file at the next logon.
  std::shared_ptr<win::registry::CHive> stray;
  ASSERT_EQ(win::registry::CreateUserHive(sid + u"_Classes", &stray), ERROR_SUCCESS);
  stray.reset();
  ASSERT_EQ(win::session::LogonConsoleUser(u"nobody"), 0u);
  EXPECT_EQ(Probe(query), "0");
  ASSERT_EQ(win::session::LogoffConsoleUser(), 0u);
  EXPECT_FALSE(std::filesystem::exists(classes_store));
}

// A logon killed at any of its writes to the registry is undone by the
// next logon: the account's files are its true copies, read again, with
// every value they held, and that logon's logoff writes its changes back.
TEST_F(AnotherAccountTest, ALogonKilledAtAnyOfItsWritesIsUndoneByTheNextLogon) {
  if (!HaveHivexTools()) GTEST_SKIP() << "hivexregedit (libhivex-bin) is needed";
  const std::filesystem::path profile = prefix_ / "drive_c" / "Users" / "nobody";
  const std::filesystem::path usrclass = profile / "AppData" / "Local" / "Microsoft" / "Windows" / "UsrClass.dat";
  const std::vector<std::string> theme = {"Software\\Ostrel\\Calvorix\\2.0", "ThemeChoice", "grey"};
  const std::vector<std::string> kind = {"Software\\Classes\\.cvxnote", "Content Type", "text/x-note"};
  auto with = [](const char* verb, const std::vector<std::string>& value) {
    std::vector<std::string> args{verb};
    args.insert(args.end(), value.begin(), value.end());
    return args;
  };
  ASSERT_EQ(win::session::LogonConsoleUser(u"nobody"), 0u);
  ASSERT_EQ(Probe(with("set-user", theme)), "0");
  ASSERT_EQ(Probe(with("set-user", kind)), "0");
  ASSERT_EQ(win::session::LogoffConsoleUser(), 0u);

  const auto logon = [] { return win::session::LogonConsoleUser(u"nobody") == ERROR_SUCCESS; };
  const WriteKillOutcome whole = RunKilledAtWrite(0, logon, WatchRegistryWrites);
  ASSERT_TRUE(whole.done);
  ASSERT_GE(whole.writes, 2);
  ASSERT_EQ(win::session::LogoffConsoleUser(), 0u);
  for (long at = 1; at <= whole.writes; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at) + " of " + std::to_string(whole.writes));
    ASSERT_TRUE(RunKilledAtWrite(at, logon, WatchRegistryWrites).killed);
    ASSERT_EQ(win::session::LogonConsoleUser(u"nobody"), 0u);
    EXPECT_EQ(Probe(with("query-user", theme)), "0");
    EXPECT_EQ(Probe(with("query-user", kind)), "0");
    const std::string round = "round " + std::to_string(at);
    EXPECT_EQ(Probe({"set-user", "Software\\Ostrel\\Calvorix\\2.0", "Round", round}), "0");
    EXPECT_EQ(Probe({"set-user", "Software\\Classes\\.cvxnote", "Round", round}), "0");
    ASSERT_EQ(win::session::LogoffConsoleUser(), 0u);
    for (const std::filesystem::path& file : {profile / "ntuser.dat", usrclass}) {
      const std::string exported = ExportedHive(file);
      EXPECT_NE(exported.find(ExportedString("Round", round)), std::string::npos) << file << "\n" << exported;
    }
  }
}

// A program whose manifest requires the administrator starts for another
// account only with the machine's consent; even with it, this machine
// cannot start a program of the administrator for that account.
TEST_F(AnotherAccountTest, AProgramThatRequiresTheAdministratorAsksTheConsent) {
  std::filesystem::path tools;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\Tools", &tools), 0u);
  std::filesystem::create_directories(tools);
  std::filesystem::copy_file("/bin/true", tools / "Repair.exe");
  std::ofstream(tools / "Repair.exe.manifest")
      << "<assembly><trustInfo><security><requestedPrivileges>"
         "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
         "</requestedPrivileges></security></trustInfo></assembly>";
  ::chmod(tools.c_str(), 0755);
  EXPECT_EQ(Probe({"shell-execute", "C:\\Tools\\Repair.exe"}), std::to_string(ERROR_CANCELLED));
  ASSERT_EQ(win::process::SetElevationConsent(true), 0u);
  EXPECT_EQ(Probe({"shell-execute", "C:\\Tools\\Repair.exe"}), std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(win::process::RequiresAdministrator(tools / "Repair.exe"));
  EXPECT_FALSE(win::process::RequiresAdministrator("/bin/true"));
}

TEST_F(AnotherAccountTest, SecretsAndOtherAccountsHivesAreClosedToItsFilesToo) {
  ASSERT_EQ(win::SetAccountPassword(u"nobody", u"a secret of nobody's"), 0u);
  std::vector<BYTE> stored;
  DWORD type = 0;
  ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, u"SAM\\Calvorix\\Accounts\\nobody", u"Password", &type, &stored),
            0);
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, u"Software\\Private", u"Mine", u"root's own"), 0);

  // Through the registry: refused.
  EXPECT_EQ(Probe({"open-machine", "SAM\\Calvorix\\Accounts\\nobody", "0x20019"}), std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Probe({"open-users", "S-1-5-18\\Software\\Private"}), std::to_string(ERROR_ACCESS_DENIED));
  // Only root checks passwords now: another account learns nothing by trying.
  EXPECT_EQ(Probe({"logon", "nobody", "a secret of nobody's"}), std::to_string(ERROR_LOGON_FAILURE));

  // Through the files: whatever it can read holds neither the hash nor root's value.
  const std::string hash(reinterpret_cast<const char*>(stored.data()), stored.size());
  const std::string mine = win::ToUtf8(u"root's own");
  std::u16string wide = u"root's own";
  const std::string mine_utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  const std::string registry = (prefix_ / "registry").string();
  int readable = -1;
  EXPECT_EQ(RunAs(*nobody_,
                  [&] {
                    if (::open((registry + "/sam.db").c_str(), O_RDONLY) >= 0) return 1;
                    if (::open((registry + "/users/S-1-5-18.db").c_str(), O_RDONLY) >= 0) return 2;
                    for (const std::string& content : ReadableContents(registry)) {
                      if (content.find(hash) != std::string::npos) return 3;
                      if (content.find(mine_utf16) != std::string::npos) return 4;
                    }
                    return 0;
                  }),
            0);
  (void)readable;
  (void)mine;
}

TEST_F(AnotherAccountTest, SecretsOfAnOlderPrefixMoveOutOfTheMachineHive) {
  // An older prefix kept the accounts in the machine hive: put them there as it did.
  const std::filesystem::path machine = prefix_ / "registry" / "machine.db";
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, u"SAMOLD\\Calvorix\\Accounts\\nobody", u"Password",
                                     "0123456789abcdef0123456789abcdef0123456789abcdef", 48),
            0);
  std::error_code ec;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(machine.c_str(), &db), SQLITE_OK);
    // The link key SAM goes; SAMOLD becomes SAM (name UTF-16LE, fold upper-cased UTF-16BE).
    ASSERT_EQ(sqlite3_exec(db,
                           "DELETE FROM keys WHERE parent = 1 AND fold = x'00530041004D';"
                           "UPDATE keys SET name = x'530041004D00', fold = x'00530041004D' WHERE parent = 1 AND"
                           " fold = x'00530041004D004F004C0044'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // The secrets hive not made yet, as in that prefix.
  for (const char* f : {"sam.db", "sam.db-wal", "sam.db-shm"}) std::filesystem::remove(prefix_ / "registry" / f, ec);
  std::vector<BYTE> moved;
  DWORD type = 0;
  ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, u"SAM\\Calvorix\\Accounts\\nobody", u"Password", &type, &moved),
            0);
  EXPECT_EQ(std::string(moved.begin(), moved.end()), "0123456789abcdef0123456789abcdef0123456789abcdef");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SAM", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Nothing of it is left in the files every account reads.
  std::string machine_bytes;
  for (const char* f : {"machine.db", "machine.db-wal"}) {
    std::ifstream in(prefix_ / "registry" / f, std::ios::binary);
    machine_bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(machine_bytes.find("0123456789abcdef0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((prefix_ / "registry" / "sam.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A machine key closed to ordinary accounts, as the update settings keep
// their password, and one that every account reads.
constexpr char16_t kOpenKey[] = u"SOFTWARE\\Ostrel\\Settings";
constexpr char16_t kClosedKey[] = u"SOFTWARE\\Ostrel\\Settings\\Protected";
constexpr char16_t kClosedToUsers[] = u"D:P(A;;KA;;;SY)(A;;KA;;;BA)";
constexpr char16_t kOpenToUsers[] = u"D:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)";
constexpr char16_t kSecret[] = u"pr0xy-s3cret-of-the-admin";
constexpr char16_t kPlain[] = u"proxy.example-of-everyone";

LSTATUS SetKeySecurity(HKEY key, const char16_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
    return static_cast<LSTATUS>(GetLastError());
  const LSTATUS status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return status;
}

void PutClosedAndOpenValues() {
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kOpenKey, u"Proxy", kPlain), 0);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(kClosedToUsers, SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClosedKey, 0, nullptr, 0, KEY_ALL_ACCESS, &attributes, &key, nullptr),
            ERROR_SUCCESS);
  LocalFree(descriptor);
  const std::u16string secret = kSecret;
  ASSERT_EQ(RegSetValueExW(key, u"Password", 0, REG_SZ, reinterpret_cast<const BYTE*>(secret.c_str()),
                           static_cast<DWORD>((secret.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::u16string ReadSecret() {
  std::vector<BYTE> data;
  DWORD type = 0;
  if (win::registry::GetRaw(HKEY_LOCAL_MACHINE, kClosedKey, u"Password", &type, &data) != 0 || data.size() < 2)
    return u"<none>";
  std::u16string text(data.size() / 2, u'\0');
  std::memcpy(text.data(), data.data(), text.size() * 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// What the other account finds in the files of the prefix: 1 for the open
// value, 2 for the closed one.
int FoundInReadableFiles(const OtherAccount& account, const std::filesystem::path& prefix) {
  const std::string plain = Utf16Bytes(kPlain), secret = Utf16Bytes(kSecret), folder = prefix.string();
  return RunAs(account, [&] {
    int found = 0;
    for (const std::string& content : ReadableContents(folder)) {
      if (content.find(plain) != std::string::npos) found |= 1;
      if (content.find(secret) != std::string::npos) found |= 2;
    }
    return found;
  });
}

TEST_F(AnotherAccountTest, ValuesOfKeysClosedToOrdinaryAccountsAreInNoFileTheyCanRead) {
  PutClosedAndOpenValues();
  EXPECT_EQ(ReadSecret(), kSecret);
  EXPECT_EQ(Probe({"query-machine", win::ToUtf8(kClosedKey), "Password"}), std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Probe({"query-machine", win::ToUtf8(kOpenKey), "Proxy"}), "0");
  EXPECT_EQ(FoundInReadableFiles(*nobody_, prefix_), 1);
  struct stat st {};
  ASSERT_EQ(::stat((prefix_ / "registry" / "machine-closed.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Opened to every account, the key's values move where they can read
  // them; closed again, they leave those files again. None is lost.
  struct Step {
    const char16_t* sddl;
    DWORD nobody_reads;
    int found;
  };
  for (const Step& step : {Step{kOpenToUsers, ERROR_SUCCESS, 3}, Step{kClosedToUsers, ERROR_ACCESS_DENIED, 1},
                           Step{kOpenToUsers, ERROR_SUCCESS, 3}, Step{kClosedToUsers, ERROR_ACCESS_DENIED, 1}}) {
    SCOPED_TRACE(win::ToUtf8(step.sddl));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClosedKey, 0, WRITE_DAC, &key), ERROR_SUCCESS);
    ASSERT_EQ(SetKeySecurity(key, step.sddl), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadSecret(), kSecret);
    EXPECT_EQ(Probe({"query-machine", win::ToUtf8(kClosedKey), "Password"}), std::to_string(step.nobody_reads));
    EXPECT_EQ(FoundInReadableFiles(*nobody_, prefix_), step.found);
  }
  // A closed key's values go with the key.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kClosedKey), ERROR_SUCCESS);
  EXPECT_EQ(ReadSecret(), u"<none>");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((prefix_ / "registry" / "machine-closed.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM vals", -1, &rows, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(rows, 0), 0);
  sqlite3_finalize(rows);
  sqlite3_close(db);
}

// A machine hive from before the closed store gives up the values of its
// closed keys on its next opening; so does one whose move was cut short
// after the store had its copy (a crash between the two files' commits).
TEST_F(AnotherAccountTest, AMachineHiveFromBeforeGivesUpTheValuesOfItsClosedKeys) {
  const std::filesystem::path registry = prefix_ / "registry";
  const std::filesystem::path machine = registry / "machine.db";
  for (const bool store_kept : {false, true}) {
    SCOPED_TRACE(store_kept ? "the store kept its copy" : "no store yet");
    PutClosedAndOpenValues();
    // The older file: the closed key's values beside every other value, the
    // older layout and version.
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(machine.c_str(), &db), SQLITE_OK);
      const std::string attach = "ATTACH '" + (registry / "machine-closed.db").string() + "' AS store";
      ASSERT_EQ(sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db,
                             "INSERT INTO vals(key, name, fold, type, data)"
                             " SELECT key, name, fold, type, data FROM store.vals;"
                             "DETACH store;"
                             "ALTER TABLE keys DROP COLUMN closed; ALTER TABLE hive DROP COLUMN sealed;"
                             "UPDATE hive SET version = 3; PRAGMA wal_checkpoint(TRUNCATE);",
                             nullptr, nullptr, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db);
      const std::string copy = "VACUUM INTO '" + machine.string() + ".old'";
      ASSERT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    std::error_code ec;
    if (!store_kept)
      for (const char* f : {"machine-closed.db", "machine-closed.db-wal", "machine-closed.db-shm"})
        std::filesystem::remove(registry / f, ec);
    std::filesystem::rename(machine.string() + ".old", machine);
    ::chmod(machine.c_str(), 0644);
    ASSERT_EQ(FoundInReadableFiles(*nobody_, prefix_), 3);  // the older file, as it was

    // The next opening moves the value, and nothing of it stays readable.
    EXPECT_EQ(ReadSecret(), kSecret);
    EXPECT_EQ(FoundInReadableFiles(*nobody_, prefix_), 1);
    EXPECT_EQ(Probe({"query-machine", win::ToUtf8(kOpenKey), "Proxy"}), "0");
    EXPECT_EQ(Probe({"query-machine", win::ToUtf8(kClosedKey), "Password"}), std::to_string(ERROR_ACCESS_DENIED));
  }
}

}  // namespace
