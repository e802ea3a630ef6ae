// Top-level windows across processes of one machine: another process's
// titled window is listed, described and asked to close, and is gone from
// the list once that process ends, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/include/WindowOwnerProcess.h"
#include "win/handles.h"
#include "win/winuser.h"

namespace {

// Runs the window calls of this process against windows owned by a child process, which
// CWindowOwnerProcess starts with the window title it is given. Each test waits for Ready() before
// it looks the window up, since the window may not exist earlier. The handle found is kept past
// the child's end, so that the same value can be shown to have gone stale. The helpers reduce
// enumeration and title reading to plain values the tests can compare.
std::vector<HWND> ListedWindows() {
  std::vector<HWND> windows;
  // EnumWindows makes its calls before it returns, so the local vector's address stays valid in
  // the LPARAM; returning FALSE would stop the listing early.
  EnumWindows(
      [](HWND window, LPARAM into) {
        reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::u16string TitleOf(HWND window) {
  // Zeroed so that a failed read yields an empty title, which the killed-process test expects; 63
  // characters fit beside the terminator.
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
  CWindowOwnerProcess owner("Owner Window");
  ASSERT_TRUE(owner.Ready());
  HWND found = FindWindowW(nullptr, u"Owner Window");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FindWindowW(u"windowownertestwnd", u"Owner Window"), found) << "class names compare without case";
  EXPECT_EQ(FindWindowW(u"OtherClass", u"Owner Window"), nullptr);
  EXPECT_TRUE(Listed(found));
  EXPECT_EQ(TitleOf(found), u"Owner Window");
  WCHAR cut[6] = {};
  // Six units hold five characters and the terminator, so "Owner Window" is cut to "Owner" and the
  // count leaves the terminator out.
  EXPECT_EQ(GetWindowTextW(found, cut, 6), 5);
  EXPECT_EQ(std::u16string(cut), u"Owner");
  DWORD process = 0;
  EXPECT_NE(GetWindowThreadProcessId(found, &process), 0u);
  EXPECT_EQ(process, static_cast<DWORD>(owner.Pid()));
  EXPECT_TRUE(IsWindow(found));

  // A message whose parameter would be a pointer means nothing there.
  EXPECT_FALSE(PostMessageW(found, WM_SETTEXT, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  ASSERT_TRUE(PostMessageW(found, WM_CLOSE, 0, 0));
  // WM_CLOSE is only posted, so the checks below must wait until the process has ended.
  EXPECT_EQ(owner.Wait(), CWindowOwnerProcess::kClosedByMessage);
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
  // Never shown and of zero size, yet expected in the list: visibility plays no part.
  HWND own = CreateWindowExW(0, u"OwnListedWnd", u"Own", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(Listed(own));
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(own, &process), GetCurrentThreadId());
  EXPECT_EQ(process, static_cast<DWORD>(::getpid()));
  CWindowOwnerProcess owner("Second Owner");
  ASSERT_TRUE(owner.Ready());
  const HWND other = FindWindowW(nullptr, u"Second Owner");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, own) << "handles of two processes never meet";
  // The window goes first, as a class with a living window cannot be unregistered.
  DestroyWindow(own);
  UnregisterClassW(u"OwnListedWnd", nullptr);
}

TEST(OtherProcessWindowsTest, AWindowOfAKilledProcessIsNoLongerListed) {
  CWindowOwnerProcess owner("Killed Owner");
  ASSERT_TRUE(owner.Ready());
  const HWND found = FindWindowW(nullptr, u"Killed Owner");
  ASSERT_NE(found, nullptr);
  ::kill(owner.Pid(), SIGKILL);
  // SIGKILL gives the owner no chance to destroy its window, so the list cannot depend on its
  // cleaning up.
  EXPECT_EQ(owner.Wait(), -1);
  EXPECT_FALSE(Listed(found));
  EXPECT_EQ(FindWindowW(nullptr, u"Killed Owner"), nullptr);
  EXPECT_EQ(TitleOf(found), u"");
}

}  // namespace
