// The console session: who is logged on (and whose word on it counts), the
// user's token, and starting a program as that user in the console session.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/svc/tests/SvcFixture.h"
#include "win/process.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/wtsapi.h"

namespace {

namespace stdfs = std::filesystem;

// Checks that the recorded console user decides whose token is handed out, and that a program
// started with it gets that account and session. Each test writes the console state first, then
// asks for the token or reads the state back. SetUp needs root and the account nobody, opens the
// prefix to other accounts and copies the child program into it, so that nobody can reach the
// program wherever the build lives.
class SessionTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a program as another account";
    const passwd* entry = ::getpwnam("nobody");
    if (!entry) GTEST_SKIP() << "needs the account nobody";
    uid_ = entry->pw_uid;
    ::chmod(prefix_.c_str(), 0755);
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\tools\\child.exe", &child_), 0u);
    stdfs::create_directories(child_.parent_path());
    stdfs::copy_file(stdfs::read_symlink("/proc/self/exe").parent_path() / "svc_test_child", child_);
    ::chmod(child_.parent_path().c_str(), 0755);
  }
  uid_t uid_ = 0;
  stdfs::path child_;
};

TEST_F(SessionTest, NobodyAtTheConsoleHasNoToken) {
  HANDLE token = nullptr;
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
  EXPECT_FALSE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  win::session::ConsoleState state;
  state.user = u"no-such-account-here";
  // A name without an account is refused when written, so it can't surface later as a failed
  // logon.
  EXPECT_EQ(win::session::WriteConsoleState(state), static_cast<DWORD>(ERROR_NONE_MAPPED));
  state.user = u"nobody";
  ASSERT_EQ(win::session::WriteConsoleState(state), 0u);
  EXPECT_FALSE(WTSQueryUserToken(0, &token));  // the services' session has no user
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(SessionTest, AStateFileOfAnotherAccountIsNotBelieved) {
  win::session::ConsoleState state;
  state.user = u"nobody";
  ASSERT_EQ(win::session::WriteConsoleState(state), 0u);
  const stdfs::path file = prefix_ / "session" / "console";
  // A group of -1 leaves the group as it is, so the owner is the one thing changed.
  ASSERT_EQ(::chown(file.c_str(), uid_, static_cast<gid_t>(-1)), 0);
  EXPECT_TRUE(win::session::ReadConsoleState().user.empty());
  // Root owns the file again before the mode changes, so the second check tests the mode alone.
  ASSERT_EQ(::chown(file.c_str(), 0, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);  // writable by anyone: worth nothing either
  EXPECT_TRUE(win::session::ReadConsoleState().user.empty());
}

TEST_F(SessionTest, TheConsoleUsersProgramRunsAsThatAccountInTheConsoleSession) {
  win::session::ConsoleState state;
  state.user = u"nobody";
  ASSERT_EQ(win::session::WriteConsoleState(state), 0u);
  HANDLE user = nullptr, token = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &user));
  // Starting a process takes a primary token, so one is made from the user's and the original can
  // be closed.
  ASSERT_TRUE(DuplicateTokenEx(user, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &token));
  CloseHandle(user);
  LPVOID environment = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&environment, token, FALSE));
  bool named = false;
  // The block is a run of null-terminated strings closed by an empty one; size plus one steps over
  // each string and its terminator.
  for (auto* p = static_cast<const char16_t*>(environment); *p; p += std::u16string(p).size() + 1)
    named = named || std::u16string(p) == u"USERNAME=nobody";
  EXPECT_TRUE(named);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::u16string line = u"\"C:\\tools\\child.exe\" sleep";
  // CreateProcessAsUserW may write to its command line, so it gets a mutable buffer with its own
  // terminator.
  line.push_back(0);
  ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE,
                                   NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT, environment, nullptr, &startup,
                                   &process));
  DestroyEnvironmentBlock(environment);
  CloseHandle(token);
  unsigned account = 0;
  ASSERT_TRUE(win::process::ProcessAccount(process.dwProcessId, &account));
  // Asked of the running process, not of the token, so it proves the account really changed.
  EXPECT_EQ(account, uid_);
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(process.dwProcessId, &session));
  EXPECT_EQ(session, 1u);
  TerminateProcess(process.hProcess, 1);
  // The wait lets the child end before the fixture cleans up the prefix it runs from.
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
}

}  // namespace
