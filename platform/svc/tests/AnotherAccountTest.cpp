// What an ordinary account ("nobody") cannot do: hold privileges, load a
// hive, reach the secrets or another account's hive through the registry
// or through the files themselves.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SvcFixture.h"
#include "win/errors.h"
#include "win/logon.h"
#include "win/registry.h"
#include "win/text.h"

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
  std::string Probe(const std::vector<std::string>& args) {
    std::vector<std::string> environment = probe_->Environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = probe_->path().string();
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return "";
    std::string output;
    std::thread reader([&] {
      char buffer[256];
      ssize_t got;
      while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
    });
    RunAs(*nobody_, [&] {
      ::dup2(fds[1], 1);
      ::execve(program.c_str(), argv.data(), envp.data());
      return 101;
    });
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }

  std::optional<OtherAccount> nobody_;
  std::optional<StagedProgram> probe_;
};

// Every file below `folder` the account can read, whole.
std::vector<std::string> ReadableContents(const std::string& folder) {
  std::vector<std::string> out;
  std::vector<std::string> pending = {folder};
  while (!pending.empty()) {
    const std::string at = pending.back();
    pending.pop_back();
    DIR* dir = ::opendir(at.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = at + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(path);
        continue;
      }
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
      if (fd < 0) continue;
      std::string content;
      char buffer[65536];
      ssize_t got;
      while ((got = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
      ::close(fd);
      out.push_back(std::move(content));
    }
    ::closedir(dir);
  }
  return out;
}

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

}  // namespace
