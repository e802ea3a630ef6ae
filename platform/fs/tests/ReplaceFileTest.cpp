// ReplaceFileW on a folder drive: a file of the ordinary account nobody,
// replaced by the administrator (root) and by a thread acting for nobody,
// keeps its owner, group, mode and access list, and nobody can still write
// it; where the owner cannot be carried over nothing is replaced. A
// folder nobody may not search refuses it the names below.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/identity.h"
#include "win/text.h"

namespace fsys = std::filesystem;

namespace {

constexpr char kAccessList[] = "system.posix_acl_access";

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nobody_ = UnprivilegedAccount();
    if (!nobody_) GTEST_SKIP() << "needs root and an account \"nobody\" to own the file";
    test_prefix_.emplace("replace");
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    // nobody reaches its folder in the prefix, and owns it.
    const fsys::path drive = test_prefix_->path() / "drive_c";
    folder_ = drive / "Users" / "nobody";
    fsys::create_directories(folder_);
    for (fsys::path at = folder_.parent_path(); at != test_prefix_->root().parent_path(); at = at.parent_path())
      ::chmod(at.c_str(), 0755);
    ASSERT_EQ(::chown(folder_.c_str(), nobody_->uid, nobody_->gid), 0);
    std::ofstream(folder_ / "cookies.txt") << "old\n";
    ASSERT_EQ(::chown((folder_ / "cookies.txt").c_str(), nobody_->uid, nobody_->gid), 0);
    ASSERT_EQ(::chmod((folder_ / "cookies.txt").c_str(), 0640), 0);
  }

  // A temporary file beside the original with `content`, made by whoever
  // the thread is now.
  std::u16string Replacement(const std::string& content) {
    WCHAR name[MAX_PATH] = {};
    EXPECT_NE(GetTempFileNameW(kFolder, u"cks", 0, name), 0u) << GetLastError();
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
    CloseHandle(file);
    return name;
  }

  // The host file of a name in nobody's folder.
  fsys::path HostOf(const std::u16string& name) {
    const std::string text = win::ToUtf8(name);
    return folder_ / text.substr(text.rfind('\\') + 1);
  }

  struct stat Stat(const fsys::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st;
  }
  static std::string Content(const fsys::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The original's owner, group and mode, and nobody may write it.
  void ExpectNobodysFile(const std::string& content, mode_t mode) {
    const fsys::path file = folder_ / "cookies.txt";
    const struct stat st = Stat(file);
    EXPECT_EQ(st.st_uid, nobody_->uid);
    EXPECT_EQ(st.st_gid, nobody_->gid);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Content(file), content);
    EXPECT_EQ(RunAs(*nobody_,
                    [&] {
                      const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
                      return fd >= 0 && ::write(fd, "x", 1) == 1 ? 0 : 1;
                    }),
              0);
  }

  static constexpr const char16_t* kFolder = u"C:\\Users\\nobody";
  static constexpr const char16_t* kFile = u"C:\\Users\\nobody\\cookies.txt";
  std::optional<OtherAccount> nobody_;
  std::optional<TestPrefix> test_prefix_;
  fsys::path folder_;
};

// The POSIX access list of mode 0640 plus read and write for daemon's uid.
std::vector<char> AccessListWithAnotherUser(uid_t uid) {
  struct Entry {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 6, uid}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
  std::vector<char> bytes(4 + sizeof entries);
  const std::uint32_t version = 2;
  std::memcpy(bytes.data(), &version, 4);
  std::memcpy(bytes.data() + 4, entries, sizeof entries);
  return bytes;
}

TEST_F(ReplaceFileTest, TheAdministratorsReplacementKeepsTheOwnersSecurity) {
  const fsys::path file = folder_ / "cookies.txt";
  const passwd* daemon = ::getpwnam("daemon");
  std::vector<char> list;
  if (daemon) {
    list = AccessListWithAnotherUser(daemon->pw_uid);
    if (::setxattr(file.c_str(), kAccessList, list.data(), list.size(), 0) != 0) list.clear();
  }
  const std::u16string temporary = Replacement("new\n");
  ASSERT_EQ(Stat(HostOf(temporary)).st_uid, 0u) << "root's own file";

  ASSERT_TRUE(ReplaceFileW(kFile, temporary.c_str(), nullptr, REPLACEFILE_WRITE_THROUGH, nullptr, nullptr))
      << GetLastError();
  EXPECT_EQ(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
  ExpectNobodysFile("new\n", 0640 | (list.empty() ? 0 : 060));
  if (!list.empty()) {
    std::vector<char> now(list.size() + 16);
    const ssize_t size = ::getxattr(file.c_str(), kAccessList, now.data(), now.size());
    ASSERT_GT(size, 0);
    now.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(now, list) << "daemon's entry stays";
  }
}

TEST_F(ReplaceFileTest, AThreadActingForTheOwnerKeepsItsMode) {
  std::u16string temporary;
  {
    win::CFileSystemIdentity acting(nobody_->uid);
    ASSERT_TRUE(acting.Active());
    temporary = Replacement("mine\n");
    EXPECT_EQ(Stat(HostOf(temporary)).st_uid, nobody_->uid) << "made as the owner";
    ASSERT_TRUE(ReplaceFileW(kFile, temporary.c_str(), nullptr, 0, nullptr, nullptr)) << GetLastError();
  }
  ExpectNobodysFile("mine\n", 0640);
}

TEST_F(ReplaceFileTest, NothingIsReplacedWhenTheOwnerCannotBeCarriedOver) {
  const fsys::path file = folder_ / "cookies.txt";
  // A file of root's in nobody's folder: nobody cannot give a file to root.
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  {
    win::CFileSystemIdentity acting(nobody_->uid);
    ASSERT_TRUE(acting.Active());
    const std::u16string temporary = Replacement("mine\n");
    EXPECT_FALSE(ReplaceFileW(kFile, temporary.c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES) << "the replacement stays";
    DeleteFileW(temporary.c_str());
  }
  EXPECT_EQ(Content(file), "old\n");
  EXPECT_EQ(Stat(file).st_uid, 0u);

  // A replacement with a second name elsewhere is no file to hand over.
  ASSERT_EQ(::chown(file.c_str(), nobody_->uid, nobody_->gid), 0);
  const std::u16string temporary = Replacement("new\n");
  const fsys::path second = test_prefix_->root() / "second-name";
  ASSERT_EQ(::link((HostOf(temporary)).c_str(), second.c_str()), 0);
  EXPECT_FALSE(ReplaceFileW(kFile, temporary.c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Stat(second).st_uid, 0u);
  EXPECT_EQ(Content(file), "old\n");

  // The calls' own errors.
  EXPECT_FALSE(ReplaceFileW(u"C:\\Users\\nobody\\missing.txt", temporary.c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ReplaceFileW(kFile, temporary.c_str(), u"C:\\backup.txt", 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A caller that may not search a folder is refused what lies in it, as
// Windows refuses another account's profile, rather than told that
// nothing is there; a name missing from a folder it may search is still
// not found.
TEST_F(ReplaceFileTest, AFolderTheCallerMayNotSearchRefusesItsNames) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Private", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Private\\Sub", nullptr));
  std::ofstream(folder_.parent_path().parent_path() / "Private" / "a.txt") << "a";
  ASSERT_EQ(::chmod((folder_.parent_path().parent_path() / "Private").c_str(), 0700), 0);
  win::CFileSystemIdentity acting(nobody_->uid);
  ASSERT_TRUE(acting.Active());
  const struct {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"C:\\Private\\a.txt", ERROR_ACCESS_DENIED},      {u"C:\\private\\A.TXT", ERROR_ACCESS_DENIED},
      {u"C:\\Private\\Sub\\b.txt", ERROR_ACCESS_DENIED}, {u"C:\\Private\\missing.txt", ERROR_ACCESS_DENIED},
      {u"C:\\missing.txt", ERROR_FILE_NOT_FOUND},        {u"C:\\Missing\\a.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileAttributesW(c.name), INVALID_FILE_ATTRIBUTES) << win::ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << win::ToUtf8(c.name);
  }
}

}  // namespace
