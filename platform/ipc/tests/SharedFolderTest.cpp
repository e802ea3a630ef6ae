// What another account can plant in the run folders that every account
// shares: links that would make a process write wherever they point, and
// files of its own under the names a server is about to use. Played by
// "nobody" against a prefix of root.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/ipc/IpcInternal.h"
#include "platform/ipc/tests/IpcFixture.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/ipc.h"

namespace {

class SharedFolderTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    account_ = UnprivilegedAccount();
    if (!account_) GTEST_SKIP() << "needs root and an account \"nobody\" to play another user";
    // Outside the prefix, where a followed link would write.
    outside_ = prefix_.parent_path() / (prefix_.filename().string() + "-outside");
    std::filesystem::create_directories(outside_);
    std::ofstream(outside_ / "precious") << "keep me";
  }
  void TearDown() override {
    std::error_code ignored;
    if (!outside_.empty()) std::filesystem::remove_all(outside_, ignored);
    IpcTest::TearDown();
  }

  // Plants a link at `at` to `target` as the other account.
  void PlantLink(const std::filesystem::path& at, const std::filesystem::path& target) {
    const std::string from = target.string(), to = at.string();
    EXPECT_EQ(RunAs(*account_, [&] { return ::symlink(from.c_str(), to.c_str()) == 0 ? 0 : 1; }), 0) << to;
  }

  void ExpectOutsideUntouched() {
    std::ifstream in(outside_ / "precious");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
    EXPECT_FALSE(std::filesystem::exists(outside_ / "created"));
  }

  std::optional<OtherAccount> account_;
  std::filesystem::path outside_;
};

TEST_F(SharedFolderTest, PlantedLinksAreNotFollowedAndTheServerStillStarts) {
  const std::u16string slot = u"\\\\.\\mailslot\\" + NewId();
  const std::u16string pipe = u"\\\\.\\pipe\\" + NewId();
  std::u16string slot_name, pipe_name;
  ASSERT_EQ(win::ipc::detail::SplitObjectPath(slot, u"mailslot", &slot_name), ERROR_SUCCESS);
  ASSERT_EQ(win::ipc::detail::SplitObjectPath(pipe, u"pipe", &pipe_name), ERROR_SUCCESS);
  const auto mailslots = win::ipc::detail::RunFolder("mailslot");
  const auto pipes = win::ipc::detail::RunFolder("pipe");
  PlantLink(mailslots / (win::ipc::detail::NameKey(slot_name) + ".lock"), outside_ / "precious");
  PlantLink(pipes / (win::ipc::detail::NameKey(pipe_name) + ".0.lock"), outside_ / "created");

  HANDLE reader = CreateMailslotW(slot.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  ExpectOutsideUntouched();
  // The planted names were taken back: plain files of root now.
  struct stat st {};
  ASSERT_EQ(::lstat((mailslots / (win::ipc::detail::NameKey(slot_name) + ".lock")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  CloseHandle(server);
  CloseHandle(reader);
}

TEST_F(SharedFolderTest, FactsPublishedByAnotherAccountInAReadersNameAreNotBelieved) {
  // A slot file written by nobody that claims root made the slot and lets
  // everyone write: a writer must not take it for root's slot.
  const std::u16string slot = u"\\\\.\\mailslot\\" + NewId();
  std::u16string name;
  ASSERT_EQ(win::ipc::detail::SplitObjectPath(slot, u"mailslot", &name), ERROR_SUCCESS);
  const std::string facts = "max=0\nowner=0\neveryone=1\ncheck=" + win::ipc::detail::NameCheck(name) + "\n";
  const std::string file =
      (win::ipc::detail::RunFolder("mailslot") / (win::ipc::detail::NameKey(name) + ".lock")).string();
  ASSERT_EQ(RunAs(*account_,
                  [&] {
                    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    bool ok = fd >= 0 && ::write(fd, facts.data(), facts.size()) == static_cast<ssize_t>(facts.size());
                    return ok ? 0 : 1;
                  }),
            0);
  HANDLE writer = CreateFileW(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Root's own slot of that name replaces the forged file, rather than
  // writing its facts into a file that nobody could change afterwards.
  HANDLE reader = CreateMailslotW(slot.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  writer = CreateFileW(slot.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  CloseHandle(reader);
}

TEST_F(SharedFolderTest, ASlotsLockFileTellsAnotherAccountNothing) {
  // Root's slot with default security: another account cannot read its
  // lock file, and the file does not hold the slot's name.
  const std::u16string slot = u"\\\\.\\mailslot\\" + NewId();
  std::u16string name;
  ASSERT_EQ(win::ipc::detail::SplitObjectPath(slot, u"mailslot", &name), ERROR_SUCCESS);
  HANDLE reader = CreateMailslotW(slot.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const auto file = win::ipc::detail::RunFolder("mailslot") / (win::ipc::detail::NameKey(name) + ".lock");
  const std::string path = file.string();
  EXPECT_EQ(RunAs(*account_, [&] { return ::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
  std::ifstream in(file);
  const std::string facts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(facts.find(win::ipc::detail::FoldedName(name)), std::string::npos) << facts;
  CloseHandle(reader);

  // A slot that admits everyone shows its facts to every writer, still
  // without the name.
  SECURITY_ATTRIBUTES everyone{sizeof(SECURITY_ATTRIBUTES), EveryoneDescriptor(), FALSE};
  reader = CreateMailslotW(slot.c_str(), 0, 0, &everyone);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RunAs(*account_,
                  [&] {
                    std::ifstream other(path);
                    const std::string seen((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>());
                    return !seen.empty() && seen.find(win::ipc::detail::FoldedName(name)) == std::string::npos ? 0 : 1;
                  }),
            0);
  CloseHandle(reader);
}

}  // namespace
