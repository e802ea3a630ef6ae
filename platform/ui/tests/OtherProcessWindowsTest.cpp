// Top-level windows across processes of one machine: another process's
// titled window is listed, described and asked to close, and is gone from
// the list once that process ends, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "win/handles.h"
#include "win/winuser.h"

extern char** environ;

namespace {

// The owner program with its standard output on a pipe; started() once it
// said its window can be reached.
class COwnerProcess {
 public:
  explicit COwnerProcess(const std::string& title) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "platform_ui_window_owner").string();
    std::string argument = title;
    char* argv[] = {program.data(), argument.data(), nullptr};
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char said[6] = {};
    m_started = m_pid > 0 && ::read(fds[0], said, 6) == 6 && std::string(said, 6) == "ready\n";
    ::close(fds[0]);
  }
  ~COwnerProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
  }
  bool started() const { return m_started; }
  pid_t pid() const { return m_pid; }
  // The exit code, -1 when it did not exit by itself.
  int Wait() {
    int status = 0;
    const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
    m_pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_started = false;
};

std::vector<HWND> ListedWindows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM into) {
        reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::u16string TitleOf(HWND window) {
  WCHAR title[64] = {};
  GetWindowTextW(window, title, 64);
  return title;
}

bool Listed(HWND window) {
  for (HWND listed : ListedWindows())
    if (listed == window) return true;
  return false;
}

TEST(OtherProcessWindowsTest, AWindowIsListedDescribedAndClosedAcrossProcesses) {
  COwnerProcess owner("Owner Window");
  ASSERT_TRUE(owner.started());
  HWND found = FindWindowW(nullptr, u"Owner Window");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FindWindowW(u"windowownertestwnd", u"Owner Window"), found) << "class names compare without case";
  EXPECT_EQ(FindWindowW(u"OtherClass", u"Owner Window"), nullptr);
  EXPECT_TRUE(Listed(found));
  EXPECT_EQ(TitleOf(found), u"Owner Window");
  WCHAR cut[6] = {};
  EXPECT_EQ(GetWindowTextW(found, cut, 6), 5);
  EXPECT_EQ(std::u16string(cut), u"Owner");
  DWORD process = 0;
  EXPECT_NE(GetWindowThreadProcessId(found, &process), 0u);
  EXPECT_EQ(process, static_cast<DWORD>(owner.pid()));
  EXPECT_TRUE(IsWindow(found));

  // A message whose parameter would be a pointer means nothing there.
  EXPECT_FALSE(PostMessageW(found, WM_SETTEXT, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  ASSERT_TRUE(PostMessageW(found, WM_CLOSE, 0, 0));
  EXPECT_EQ(owner.Wait(), 7);
  EXPECT_FALSE(IsWindow(found));
  EXPECT_FALSE(Listed(found));
  EXPECT_FALSE(PostMessageW(found, WM_CLOSE, 0, 0));
}

TEST(OtherProcessWindowsTest, OwnWindowsAreListedWithTheirMachineWideHandles) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.lpfnWndProc = &DefWindowProcW;
  info.lpszClassName = u"OwnListedWnd";
  ASSERT_NE(RegisterClassExW(&info), 0);
  HWND own = CreateWindowExW(0, u"OwnListedWnd", u"Own", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(Listed(own));
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(own, &process), GetCurrentThreadId());
  EXPECT_EQ(process, static_cast<DWORD>(::getpid()));
  COwnerProcess owner("Second Owner");
  ASSERT_TRUE(owner.started());
  const HWND other = FindWindowW(nullptr, u"Second Owner");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, own) << "handles of two processes never meet";
  DestroyWindow(own);
  UnregisterClassW(u"OwnListedWnd", nullptr);
}

TEST(OtherProcessWindowsTest, AWindowOfAKilledProcessIsNoLongerListed) {
  COwnerProcess owner("Killed Owner");
  ASSERT_TRUE(owner.started());
  const HWND found = FindWindowW(nullptr, u"Killed Owner");
  ASSERT_NE(found, nullptr);
  ::kill(owner.pid(), SIGKILL);
  EXPECT_EQ(owner.Wait(), -1);
  EXPECT_FALSE(Listed(found));
  EXPECT_EQ(FindWindowW(nullptr, u"Killed Owner"), nullptr);
  EXPECT_EQ(TitleOf(found), u"");
}

}  // namespace
