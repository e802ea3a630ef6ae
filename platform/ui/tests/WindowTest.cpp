// Hidden windows: a class and its window procedure, messages posted to a
// window on its owner's thread, messages sent from another thread, and the
// machine's broadcasts reaching a process's top-level windows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "win/handles.h"
#include "win/winuser.h"

namespace {

// The machine of these tests: a temporary prefix, set before any window
// starts the process's broadcast listener in it.
class CPrefixEnvironment : public ::testing::Environment {
 public:
  // gtest runs this once before the first test, so the prefix variable is in place before a test
  // opens a window.
  void SetUp() override {
    // mkdtemp writes the generated name over the X's of the array it is given, so m_folder has to
    // be a writable array. On failure the assertion leaves SetUp before the variable is set.
    ASSERT_NE(::mkdtemp(m_folder), nullptr);
    ::setenv("CALVORIX_PREFIX", m_folder, 1);
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

 private:
  char m_folder[32] = "/tmp/cvx-ui-XXXXXX";
};

// The initialiser registers the environment before main runs. gtest then owns the object and
// deletes it, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CPrefixEnvironment());

struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  DWORD thread;
};
// Entries stay from one test to the next, so a test that reads the list clears it before it
// creates its window.
std::vector<Seen> g_seen;
// Atomic because the test thread changes the answer while the window's thread reads it in the
// procedure.
std::atomic<LRESULT> g_query_answer{TRUE};

// Each message is recorded before it is answered, so a refused query shows up in g_seen too. The
// 42 for WM_USER + 1 lets a sender tell this procedure's answer from a default one.
LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  g_seen.push_back({message, wparam, lparam, GetCurrentThreadId()});
  if (message == WM_QUERYENDSESSION) return g_query_answer;
  if (message == WM_USER + 1) return 42;
  return DefWindowProcW(window, message, wparam, lparam);
}

ATOM RegisterRecordingClass(const char16_t* name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  info.lpfnWndProc = &RecordingProcedure;
  info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  info.lpszClassName = name;
  return RegisterClassExW(&info);
}

// A thread with a hidden window and a message loop until WM_QUIT.
class CWindowThread {
 public:
  // Returns only once the window has been tried: the thread stores m_window first and m_id second,
  // and the wait ends when m_id is no longer 0. A null window() afterwards therefore means that
  // creation failed. The class name is not used after that point, so it need only live as long as
  // this call.
  explicit CWindowThread(const char16_t* class_name) {
    // Started in the body, not in the initialiser list: m_thread is declared before the two
    // atomics, and the thread must not write to them before they are initialised.
    m_thread = std::thread([this, class_name] {
      m_window = CreateWindowExW(0, class_name, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      m_id = GetCurrentThreadId();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      // A window can only be destroyed by the thread that created it, so this happens here after
      // the loop and not in the destructor.
      DestroyWindow(m_window);
    });
    while (m_id == 0) std::this_thread::yield();
  }
  // WM_QUIT makes GetMessageW return 0 and ends the loop. The join then waits until the window is
  // gone, so the members outlive their last use by the thread.
  ~CWindowThread() {
    PostThreadMessageW(m_id, WM_QUIT, 0, 0);
    m_thread.join();
  }
  HWND window() const { return m_window; }
  DWORD id() const { return m_id; }

 private:
  std::thread m_thread;
  std::atomic<HWND> m_window{nullptr};
  std::atomic<DWORD> m_id{0};
};

// The two flags are the values 1 and 2, so the rejected rows cover neither flag and both combined.
TEST(WindowTest, MessageFilterTakesItsTwoFlags) {
  const struct {
    DWORD flag;
    BOOL result;
  } cases[] = {{MSGFLT_ADD, TRUE}, {MSGFLT_REMOVE, TRUE}, {0, FALSE}, {3, FALSE}};
  for (const auto& c : cases) {
    // Cleared for each row, so that a success is seen to leave 0 and a failure cannot pass on the
    // error of the row before.
    SetLastError(0);
    EXPECT_EQ(ChangeWindowMessageFilter(WM_ENDSESSION, c.flag), c.result) << c.flag;
    EXPECT_EQ(GetLastError(), c.result ? 0u : ERROR_INVALID_PARAMETER) << c.flag;
  }
}

// The maximised height is the screen's less 40: 1024 gives 984 and 700 gives 660. The rows change
// the variable within one process, so a measure kept from an earlier call would fail the test.
TEST(WindowTest, ScreenMeasuresFollowTheMachinesScreen) {
  const struct {
    const char* screen;  // CALVORIX_SCREEN, or none
    int width, height, maximised_height;
  } cases[] = {
      {nullptr, 1280, 1024, 984},
      {"1024x700", 1024, 700, 660},  // a small screen, as a program checks for
      {"wide", 1280, 1024, 984},     // not a size: the default
      {"800x30", 1280, 1024, 984},   // no room below the task bar
  };
  for (const auto& c : cases) {
    if (c.screen)
      ::setenv("CALVORIX_SCREEN", c.screen, 1);
    else
      ::unsetenv("CALVORIX_SCREEN");
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.width) << (c.screen ? c.screen : "default");
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.height);
    EXPECT_EQ(GetSystemMetrics(SM_CXMAXIMIZED), c.width);
    EXPECT_EQ(GetSystemMetrics(SM_CYMAXIMIZED), c.maximised_height);
  }
  ::unsetenv("CALVORIX_SCREEN");
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  EXPECT_EQ(GetSystemMetrics(SM_CYSMICON), 16);
}

TEST(WindowTest, ClassesWindowsAndMessagesRunOnTheOwnersThread) {
  ASSERT_NE(RegisterRecordingClass(u"TestHiddenWnd"), 0);
  EXPECT_EQ(RegisterRecordingClass(u"testhiddenwnd"), 0);  // names without case
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  g_seen.clear();
  {
    // The third spelling of the name: lookup on creation ignores case just as registration does.
    CWindowThread owner(u"TESTHIDDENWND");
    ASSERT_NE(owner.window(), nullptr);
    EXPECT_TRUE(IsWindow(owner.window()));
    // Posting only queues the message and returns at once, so its arrival has to be waited for
    // below.
    EXPECT_TRUE(PostMessageW(owner.window(), WM_USER + 2, 7, 8));
    // Sent from this thread: it runs on the owner's and its answer returns.
    EXPECT_EQ(SendMessageW(owner.window(), WM_USER + 1, 0, 0), 42);
    EXPECT_EQ(SendMessageW(owner.window(), WM_QUERYENDSESSION, 0, 0), TRUE);
    // The posted one may run after the sent ones: those come first.
    while (g_seen.size() < 3) std::this_thread::yield();
    // Counted instead of looked up by position, since the posted message has no fixed place among
    // the sent ones.
    EXPECT_EQ(std::count_if(g_seen.begin(), g_seen.end(),
                            [](const Seen& seen) { return seen.message == WM_USER + 2u && seen.wparam == 7u; }),
              1);
    for (const Seen& seen : g_seen) EXPECT_EQ(seen.thread, owner.id());
  }
  // Done after the block, because a class cannot be unregistered while a window of it still
  // exists.
  EXPECT_TRUE(UnregisterClassW(u"TestHiddenWnd", nullptr));
}

TEST(WindowTest, BroadcastsReachTheTopLevelWindowsOfTheInteractiveSession) {
  ASSERT_NE(RegisterRecordingClass(u"BroadcastWnd"), 0);
  g_seen.clear();
  {
    CWindowThread owner(u"BroadcastWnd");
    auto reply = win::ui::BroadcastSystemMessage(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0,
                                                 win::ui::BroadcastTarget::kAllSessions, 5000);
    EXPECT_EQ(reply.processes, 1u);

    // A log-off that a window refuses is called off: WM_ENDSESSION FALSE.
    g_query_answer = FALSE;
    // The window refuses, so the session stays and the window is told so with FALSE.
    EXPECT_FALSE(win::ui::EndSession(true, false));
    g_query_answer = TRUE;
    // Here the window agrees, yet the second argument still ends the round with WM_ENDSESSION
    // FALSE.
    EXPECT_FALSE(win::ui::EndSession(true, true));  // called off by the tool
    EXPECT_TRUE(win::ui::EndSession(false, false));
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const Seen& seen : g_seen) got.emplace_back(seen.message, seen.wparam);
    const std::vector<std::pair<UINT, WPARAM>> expected = {{WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE},
                                                           {WM_QUERYENDSESSION, 0},
                                                           {WM_ENDSESSION, FALSE},
                                                           {WM_QUERYENDSESSION, 0},
                                                           {WM_ENDSESSION, FALSE},
                                                           {WM_QUERYENDSESSION, 0},
                                                           {WM_ENDSESSION, TRUE}};
    EXPECT_EQ(got, expected);
    // An assertion, unlike the comparison above, stops the test here, so the indexing below cannot
    // run past a shorter list.
    ASSERT_EQ(g_seen.size(), expected.size());
    // Entry 1 is the query of the first call, whose first argument is true and marks a log-off.
    // Entry 5 is the query of the last call, where it is false and the flag is absent.
    EXPECT_EQ(g_seen[1].lparam, ENDSESSION_LOGOFF);
    EXPECT_EQ(g_seen[5].lparam, 0);
    for (const Seen& seen : g_seen) EXPECT_EQ(seen.thread, owner.id());
  }
}

}  // namespace

namespace {

TEST(WindowTitleTest, TopLevelWindowsAreWalkedWithTheirTitles) {
  ASSERT_NE(RegisterRecordingClass(u"CvxTitledClass"), 0);
  HWND first =
      CreateWindowExW(0, u"CvxTitledClass", u"First title", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HWND second =
      CreateWindowExW(0, u"CvxTitledClass", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  // Handed to the callback through its LPARAM, since a lambda used as a plain function pointer
  // cannot capture anything.
  struct Walk {
    std::vector<HWND> seen;
    HWND stop_at;
  } walk{{}, first};
  // TRUE is expected even though the callback ends the walk early by returning FALSE at `first`.
  EXPECT_TRUE(EnumWindows(
      [](HWND window, LPARAM lparam) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(lparam);
        w->seen.push_back(window);
        return window != w->stop_at;
      },
      reinterpret_cast<LPARAM>(&walk)));
  ASSERT_FALSE(walk.seen.empty());
  // Holds whichever of the two windows is met first, since only `first` stops the walk.
  EXPECT_EQ(walk.seen.back(), first) << "the walk ends where the callback says so";

  // Room for five characters and the terminator, so "First title" is cut to "First" and the
  // returned count is 5.
  WCHAR title[6];
  EXPECT_EQ(GetWindowTextW(first, title, 6), 5);
  EXPECT_EQ(std::u16string(title), u"First");
  EXPECT_EQ(GetWindowTextW(second, title, 6), 0);
  // The buffer still held "First", so this shows that an empty title is written out as an empty
  // string.
  EXPECT_EQ(title[0], 0);
  DestroyWindow(first);
  EXPECT_EQ(GetWindowTextW(first, title, 6), 0);
  DestroyWindow(second);
}

}  // namespace
