// Profiles and their hive files: a real regf hive made by another tool
// loads under HKEY_USERS, changes, and is written back; what another
// account can and cannot do with hives, privileges and the secrets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/svc/tests/SvcFixture.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/logon.h"
#include "win/prefix.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/text.h"

namespace {

// Loads, changes and unloads registry hives through the Windows API, then checks the outcome from
// the host side with stat, raw file bytes and an export made by a separate program. MakeHive
// builds a hive in the visitor's folder; tests load that same file by its C: path under the SID
// below, which needs a CLoadPrivileges object in scope, and unload it once their key handles are
// closed. Tests that need the external program skip when it is absent, and the whole fixture skips
// unless run as root. The last two tests cover who counts as an administrator and how SIDs map to
// account names.
constexpr char16_t kVisitor[] = u"S-1-5-21-1847392017-2847163050-3381920471-4321";

// Switches the backup and restore privileges on for its lifetime.
class CLoadPrivileges {
 public:
  CLoadPrivileges() { Set(SE_PRIVILEGE_ENABLED); }
  ~CLoadPrivileges() { Set(0); }

 private:
  // Attributes of 0 disable a privilege without removing it from the token, so a later object can
  // enable it again. If the token cannot be opened nothing changes, and the test notices when its
  // RegLoadKeyW fails.
  static void Set(DWORD attributes) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
    for (const char16_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
      // One entry per call: the LUID starts as zero and is filled in by the lookup on the next
      // line, because a privilege's LUID is found by name rather than fixed in the code.
      TOKEN_PRIVILEGES change{1, {{{0, 0}, attributes}}};
      LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid);
      AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr);
    }
    CloseHandle(token);
  }
};

// Standard error is folded into the result and the exit status is dropped, so callers judge a
// command by the text it printed. A pipe that cannot be opened gives an empty string.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// The shell prints the tool's path when it finds it and nothing otherwise, so the name in the
// output means the tool can be run.
bool HaveHivexTools() { return Shell("command -v hivexregedit").find("hivexregedit") != std::string::npos; }

class ProfileTest : public MachineTest {
 protected:
  // The skip returns before anything is set up, and the test body is then not run. The base SetUp
  // has to come before prefix_ is used to build the paths.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "profiles and hives are handled as the administrator";
    MachineTest::SetUp();
    folder_ = prefix_ / "drive_c" / "Users" / "visitor";
    std::filesystem::create_directories(folder_);
    hive_ = folder_ / "ntuser.dat";
  }
  // A hive file written by hivexregedit from a .reg text.
  void MakeHive(const std::string& reg) {
    // The merge edits an existing hive, so an empty one has to be created first.
    ASSERT_EQ(win::registry::CreateHiveFile(hive_, 0), ERROR_SUCCESS);
    const std::filesystem::path script = folder_ / "fixture.reg";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // script is complete on disk before the shell command reads it.
    std::ofstream(script, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n" << reg;
    // No key prefix is passed, so the key names in the script count from the root of the hive, as
    // in [\Software].
    const std::string merged = Shell("hivexregedit --merge '" + hive_.string() + "' '" + script.string() + "'");
    // A successful merge prints nothing, so any output at all is taken as a failure and shown.
    ASSERT_EQ(merged, "") << merged;
  }
  // The host side of C:\Users\visitor and its ntuser.dat, the path the tests hand to RegLoadKeyW.
  std::filesystem::path folder_, hive_;
};

TEST_F(ProfileTest, AHiveWrittenByAnotherToolLoadsChangesAndIsWrittenBack) {
  if (!HaveHivexTools()) GTEST_SKIP() << "hivexregedit (libhivex-bin) is needed";
  MakeHive(
      "[\\Software]\r\n\r\n[\\Software\\Fixture]\r\n\"Name\"=\"fixture value\"\r\n\"Count\"=dword:0000002a\r\n\r\n"
      "[\\Software\\Fixture\\Sub]\r\n@=\"default\"\r\n\r\n[\\Software\\Gone]\r\n\"x\"=dword:00000001\r\n");
  const std::u16string file = u"C:\\Users\\visitor\\ntuser.dat";
  HKEY key = nullptr;
  // Shows that the SID has no key yet, so whatever is read under it later came from the hive.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, kVisitor, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Tried before the privileges are switched on: being root is not enough to load a hive.
  EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kVisitor, file.c_str()), ERROR_PRIVILEGE_NOT_HELD);
  CLoadPrivileges privileges;
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kVisitor, file.c_str()), ERROR_SUCCESS);
  // A second load on a name in use is refused and leaves the first in place, as the reads that
  // follow show.
  EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kVisitor, file.c_str()), ERROR_ALREADY_EXISTS);

  const std::u16string fixture = std::u16string(kVisitor) + u"\\Software\\Fixture";
  std::u16string name;
  ASSERT_EQ(win::registry::GetString(HKEY_USERS, fixture, u"Name", &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"fixture value");
  DWORD count = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_USERS, fixture, u"Count", &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 42u);
  // The empty value name is the key's default value, written as @ in the script.
  EXPECT_EQ(win::registry::GetString(HKEY_USERS, fixture + u"\\Sub", u"", &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"default");

  // Changed through the registry API.
  EXPECT_EQ(win::registry::SetString(HKEY_USERS, fixture, u"Name", u"changed \u00e9t\u00e9"), ERROR_SUCCESS);
  // The New key does not exist yet, so setting the value has to create it. The eight bytes all
  // differ, which makes their order visible in the export below.
  EXPECT_EQ(win::registry::SetQword(HKEY_USERS, fixture + u"\\New", u"Big", 0x0102030405060708ull), ERROR_SUCCESS);
  EXPECT_EQ(win::registry::DeleteTree(HKEY_USERS, std::u16string(kVisitor) + u"\\Software\\Gone"), ERROR_SUCCESS);
  // A type no Windows version names is a number like another: kept.
  EXPECT_EQ(win::registry::SetBinary(HKEY_USERS, fixture, u"Odd", "\x01\x02", 2, 0x00F9FF04), ERROR_SUCCESS);

  // Not while a key below it is open here.
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, fixture.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kVisitor), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // The export below reads the file itself, so the changes have to be in it by the time this
  // returns.
  ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, kVisitor), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, kVisitor, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // The file, read by the other tool, shows the changes.
  const std::string exported = Shell("hivexregedit --export '" + hive_.string() + "' '\\'");
  EXPECT_NE(exported.find("[\\Software\\Fixture]"), std::string::npos) << exported;
  // hex(1) is a REG_SZ shown as raw UTF-16LE: 63,00 is c, e9,00 is the accented e, and the last
  // 00,00 is the terminator. This checks the encoding in the file, not just what our own reader
  // makes of it.
  EXPECT_NE(exported.find("\"Name\"=hex(1):63,00,68,00,61,00,6e,00,67,00,65,00,64,00,20,00,e9,00,74,00,e9,00,00,00"),
            std::string::npos)
      << exported;
  // hex(b) is a REG_QWORD with its low byte first, so 0x0102030405060708 appears as 08 down to 01.
  EXPECT_NE(exported.find("[\\Software\\Fixture\\New]\n\"Big\"=hex(b):08,07,06,05,04,03,02,01"), std::string::npos)
      << exported;
  EXPECT_NE(exported.find("\"Count\"=dword:0000002a"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("Gone"), std::string::npos) << exported;
  // And it loads again with what was written.
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kVisitor, file.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(win::registry::GetString(HKEY_USERS, fixture, u"Name", &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"changed \u00e9t\u00e9");
  std::vector<BYTE> odd;
  DWORD type = 0;
  // The value was set before the unload, so its type number and both bytes have been through the
  // file and back.
  EXPECT_EQ(win::registry::GetRaw(HKEY_USERS, fixture, u"Odd", &type, &odd), ERROR_SUCCESS);
  EXPECT_EQ(type, 0x00F9FF04u);
  EXPECT_EQ(odd, (std::vector<BYTE>{1, 2}));
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kVisitor), ERROR_SUCCESS);
}

// A look at a hive that changes nothing (a listing that reads a logged-off
// user's keys) leaves its file as it was: not a byte, not its time.
TEST_F(ProfileTest, AHiveOnlyReadIsNotWrittenBack) {
  if (!HaveHivexTools()) GTEST_SKIP() << "hivexregedit (libhivex-bin) is needed";
  MakeHive("[\\Software]\r\n\r\n[\\Software\\Fixture]\r\n\"Name\"=\"fixture value\"\r\n");
  auto contents = [&] {
    std::ifstream in(hive_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string before = contents();
  struct stat was {};
  // Taken after the contents were read, which is harmless: reading can move the access time, but
  // only the inode and the modification time are compared.
  ASSERT_EQ(::stat(hive_.c_str(), &was), 0);
  CLoadPrivileges privileges;
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kVisitor, u"C:\\Users\\visitor\\ntuser.dat"), ERROR_SUCCESS);
  std::u16string name;
  EXPECT_EQ(win::registry::GetString(HKEY_USERS, std::u16string(kVisitor) + u"\\Software\\Fixture", u"Name", &name),
            ERROR_SUCCESS);
  EXPECT_EQ(name, u"fixture value");
  ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, kVisitor), ERROR_SUCCESS);
  EXPECT_TRUE(contents() == before);
  struct stat is {};
  ASSERT_EQ(::stat(hive_.c_str(), &is), 0);
  // Equal bytes alone would not prove that nothing was written. The same inode rules out a new
  // file renamed over the old one, and the same modification time, down to the nanosecond, rules
  // out rewriting it in place.
  EXPECT_EQ(is.st_ino, was.st_ino);
  EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
  EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
}

// Whether libhivex is mapped into this process.
bool HivexMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  // Each mapped region has its own line, which ends with the path of the file behind it, so the
  // library's name in any line is enough.
  while (std::getline(maps, line))
    if (line.find("libhivex") != std::string::npos) return true;
  return false;
}

// The hive library comes with the first hive file a process loads, not with
// the platform, so the programs that load none never map it. Checked in a
// process started afresh for it.
TEST_F(ProfileTest, TheHiveLibraryIsMappedByTheFirstHiveFile) {
  if (!HaveHivexTools()) GTEST_SKIP() << "hivexregedit (libhivex-bin) is needed";
  MakeHive("[\\Software]\r\n");
  // This style runs the test binary again for the child instead of only forking, so a library
  // mapped by an earlier test is not inherited. The child goes through SetUp and MakeHive again
  // before it reaches the statement, so creating a hive file must not map the library either.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells what went wrong: 1 means the library was mapped before the load, 2 that
  // the load failed, 3 that it succeeded without mapping the library.
  EXPECT_EXIT(
      {
        if (HivexMapped()) std::_Exit(1);
        CLoadPrivileges privileges;
        if (RegLoadKeyW(HKEY_USERS, kVisitor, u"C:\\Users\\visitor\\ntuser.dat") != ERROR_SUCCESS) std::_Exit(2);
        std::_Exit(HivexMapped() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each case damages a fresh copy of one good hive and expects three things: the load is refused as
// not being a registry file, no key appears under the SID, and the file keeps its damaged bytes
// rather than being repaired.
TEST_F(ProfileTest, ADamagedHiveLoadsNothingAndItsFileStaysAsItWas) {
  ASSERT_EQ(win::registry::CreateHiveFile(hive_, 0), ERROR_SUCCESS);
  std::string good;
  {
    std::ifstream in(hive_, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  CLoadPrivileges privileges;
  const std::u16string file = u"C:\\Users\\visitor\\ntuser.dat";
  struct Damage {
    const char* what;
    // Offset at which the bytes below overwrite the same number of bytes in the file.
    std::size_t at;
    std::string bytes;
    std::size_t keep;  // bytes kept of the file (0: all)
  };
  // The two cuts overwrite nothing. 0x1010 is 4112 bytes: the 4096 of the header and 16 more, so
  // the file ends just after the first bin has begun. The last entry gives its length because a
  // plain literal would stop at the first zero byte and lose half of the offset.
  const Damage damages[] = {
      {"not a hive", 0, "MZ\x90", 0},
      {"cut inside the header", 0, "", 100},
      {"cut inside the first bin", 0, "", 0x1010},
      {"bad checksum", 0x1FC, "\x01\x02\x03\x04", 0},
      {"root outside the bins", 0x24, std::string("\xF0\xFF\x00\x00", 4), 0},
  };
  for (const Damage& d : damages) {
    std::string bytes = good;
    // Cut first, then overwrite: the replacement has to land in the file as it will be written.
    if (d.keep) bytes.resize(d.keep);
    bytes.replace(d.at, d.bytes.size(), d.bytes);
    std::ofstream(hive_, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kVisitor, file.c_str()), ERROR_NOT_REGISTRY_FILE) << d.what;
    HKEY key = nullptr;
    // A key left behind would also make the next round fail with ERROR_ALREADY_EXISTS instead of
    // the error under test.
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, kVisitor, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND) << d.what;
    std::ifstream in(hive_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << d.what;
  }
  // A link where the file was is not followed.
  std::filesystem::remove(hive_);
  // The link points at the registry's own database, a file the load must not reach through a
  // profile path. Any failure will do here; no particular code is required.
  std::filesystem::create_symlink(prefix_ / "registry" / "machine.db", hive_);
  EXPECT_NE(RegLoadKeyW(HKEY_USERS, kVisitor, file.c_str()), ERROR_SUCCESS);
}

TEST_F(ProfileTest, EachAccountHasItsProfileFolderAndHive) {
  // The administrator makes the profile of an ordinary account.
  EXPECT_EQ(win::CreateUserProfile(u"nobody"), ERROR_SUCCESS);
  EXPECT_EQ(win::CreateUserProfile(u"no such account here"), ERROR_NONE_MAPPED);
  // The test relies on the host giving the account nobody the uid 65534.
  const win::UserIdentity nobody = win::IdentityOfUid(65534);
  std::u16string path;
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE,
                                     u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + nobody.sid,
                                     u"ProfileImagePath", &path),
            ERROR_SUCCESS);
  EXPECT_EQ(path, u"C:\\Users\\nobody");
  std::filesystem::path host;
  ASSERT_EQ(win::fs::HostPathOf(path + u"\\ntuser.dat", &host), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  // Root created the file, yet it has to belong to the account, with no access for group or
  // others.
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // HKEY_USERS: the default profile, the service accounts, and the classes of each.
  for (const char16_t* name : {u".DEFAULT", u"S-1-5-18", u"S-1-5-19", u"S-1-5-20", u"S-1-5-18_Classes"}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, name, 0, KEY_READ, &key), ERROR_SUCCESS) << win::ToUtf8(name);
    RegCloseKey(key);
  }
  // The account's hive loads under its SID, holds a fresh profile's folders and names the account as its keys' owner.
  CLoadPrivileges privileges;
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, nobody.sid.c_str(), (path + u"\\ntuser.dat").c_str()), ERROR_SUCCESS);
  std::u16string app_data;
  EXPECT_EQ(win::registry::GetString(
                HKEY_USERS, nobody.sid + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                u"AppData", &app_data),
            ERROR_SUCCESS);
  EXPECT_EQ(app_data, u"C:\\Users\\nobody\\AppData\\Roaming");
  HKEY key = nullptr;
  // READ_CONTROL is all that reading the owner from the key's security descriptor takes.
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, nobody.sid.c_str(), 0, READ_CONTROL, &key), ERROR_SUCCESS);
  // Will point into the descriptor rather than to memory of its own, so the descriptor is freed
  // only after the last use of the owner.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      GetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor),
      ERROR_SUCCESS);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(owner, &text));
  EXPECT_EQ(std::u16string(text), nobody.sid);
  WCHAR name[260], domain[260];
  DWORD name_size = 260, domain_size = 260;
  SID_NAME_USE use{};
  ASSERT_TRUE(LookupAccountSidW(nullptr, owner, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(std::u16string(name), u"nobody");
  EXPECT_EQ(std::u16string(domain), u"CALVORIX-PC");
  LocalFree(text);
  LocalFree(descriptor);
  // An open key below the hive makes the unload fail with ERROR_ACCESS_DENIED, so this close has
  // to come first.
  RegCloseKey(key);
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, nobody.sid.c_str()), ERROR_SUCCESS);
}

// The person at the console is an administrator only when root's own list
// names the account; a list another account could write names nobody.
TEST_F(ProfileTest, AnAccountIsAnAdministratorOnlyWhenRootsListNamesIt) {
  EXPECT_FALSE(win::IdentityOfUid(65534).is_administrator);
  const std::filesystem::path list = win::AdministratorsFile();
  // One line ends in CR LF and the other in LF, and the name that matters is not the first one.
  // The file is changed step by step below, and each call has to judge it as it stands at that
  // moment.
  std::ofstream(list) << "someone\r\nnobody\n";
  ::chmod(list.c_str(), 0644);
  EXPECT_TRUE(win::IdentityOfUid(65534).is_administrator);
  // Root is an administrator although the list does not name it.
  EXPECT_TRUE(win::IdentityOfUid(0).is_administrator);
  ::chmod(list.c_str(), 0666);
  // The contents are unchanged; the write permission for others is enough to make the list count
  // for nothing.
  EXPECT_FALSE(win::IdentityOfUid(65534).is_administrator);
  ::chmod(list.c_str(), 0644);
  ASSERT_EQ(::chown(list.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(win::IdentityOfUid(65534).is_administrator);
  std::filesystem::remove(list);
  std::ofstream(prefix_ / "elsewhere") << "nobody\n";
  std::filesystem::create_symlink(prefix_ / "elsewhere", list);
  // The target does name the account, so it is the link itself that disqualifies the list.
  EXPECT_FALSE(win::IdentityOfUid(65534).is_administrator);

  // Adding a name replaces the planted link with root's own list and
  // leaves the file it pointed to alone; a second add changes nothing.
  ASSERT_EQ(win::AddAdministrator("someone"), ERROR_SUCCESS);
  ASSERT_EQ(win::AddAdministrator("someone"), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::is_symlink(list));
  // Names from the link's target must not be carried over into the new list.
  EXPECT_FALSE(win::IdentityOfUid(65534).is_administrator);
  std::ifstream written(list);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "someone\n");
  std::ifstream target(prefix_ / "elsewhere");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "nobody\n");
  // Names are kept one to a line, so a line break inside one would add two entries.
  EXPECT_EQ(win::AddAdministrator("a\nb"), ERROR_INVALID_PARAMETER);
}

TEST_F(ProfileTest, AccountNamesOfWellKnownSids) {
  struct Case {
    const char16_t* sid;
    const char16_t* domain;
    const char16_t* name;
  };
  const Case cases[] = {{u"S-1-5-18", u"NT AUTHORITY", u"SYSTEM"},
                        {u"BA", u"BUILTIN", u"Administrators"},
                        {u"S-1-1-0", u"", u"Everyone"}};
  for (const Case& c : cases) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(c.sid, &sid));
    WCHAR name[260], domain[260];
    DWORD name_size = 260, domain_size = 260;
    SID_NAME_USE use{};
    ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use));
    EXPECT_EQ(std::u16string(domain) + u"\\" + name, std::u16string(c.domain) + u"\\" + c.name);
    // A short buffer: the size needed, terminator included.
    DWORD short_size = 2;
    // The call above stored the length of the domain here, so the full capacity has to be set
    // again for only the name to be too short.
    domain_size = 260;
    EXPECT_FALSE(LookupAccountSidW(nullptr, sid, name, &short_size, domain, &domain_size, &use));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // SYSTEM has 6 characters, so 7 is expected.
    EXPECT_EQ(short_size, std::u16string(c.name).size() + 1);
    LocalFree(sid);
  }
  PSID unknown = nullptr;
  // A well-formed SID that belongs to no account: converting it works, and only the lookup fails.
  ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-21-1-2-3-4", &unknown));
  WCHAR name[260], domain[260];
  DWORD name_size = 260, domain_size = 260;
  SID_NAME_USE use{};
  EXPECT_FALSE(LookupAccountSidW(nullptr, unknown, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  LocalFree(unknown);
}

}  // namespace
