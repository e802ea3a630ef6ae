// What reaches a program's windows from the machine through the prefix
// tool, a real process: device changes when a drive is attached or
// detached, seen through the queue's descriptor as an event loop of its own
// watches it, and the end of a session that ExitWindowsEx starts.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win/fs.h"
#include "win/logon.h"
#include "win/security.h"
#include "win/text.h"
#include "win/winuser.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

stdfs::path Tool() { return stdfs::path(std::getenv("CALVORIX_BIN_DIR")) / "cvxprefix"; }

pid_t StartTool(const std::vector<std::string>& args) {
  std::vector<std::string> all = {Tool().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int Finish(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh machine made by the prefix tool, set before any window starts
// the process's broadcast listener in it.
class CMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(::mkdtemp(m_folder), nullptr);
    ::setenv("CALVORIX_PREFIX", m_folder, 1);
    ASSERT_EQ(Finish(StartTool({"init"})), 0);
  }
  void TearDown() override {
    // The machine's broker, which its making and each restart started,
    // ends with it rather than write into the folder as it goes.
    Finish(StartTool({"service-stop", "ElevationBroker"}));
    std::error_code ignored;
    stdfs::remove_all(m_folder, ignored);
  }

 private:
  char m_folder[32] = "/tmp/cvx-uie-XXXXXX";
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CMachineEnvironment());

struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
std::mutex g_lock;
std::vector<Seen> g_seen;

std::vector<Seen> SeenSoFar() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_seen;
}

LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_seen.push_back({message, wparam, lparam});
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterRecordingClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = &RecordingProcedure;
    info.lpszClassName = u"SessionEndTestWnd";
    return RegisterClassExW(&info);
  }();
  ASSERT_NE(atom, 0);
}

template <typename F>
bool WaitFor(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Readable(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) == 1 && (ready.revents & POLLIN);
}

// What an event loop does when the queue's descriptor is readable.
void DrainQueue() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(SessionEndTest, DriveChangesReachAWindowWhoseThreadWatchesItsQueueDescriptor) {
  RegisterRecordingClass();
  HWND window = CreateWindowExW(0, u"SessionEndTestWnd", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const int fd = win::ui::MessageQueueDescriptor();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(win::ui::MessageQueueDescriptor(), fd);  // one per thread
  EXPECT_FALSE(Readable(fd, 0));
  // A posted message makes it readable until the queue is empty again.
  ASSERT_TRUE(PostMessageW(window, WM_USER + 5, 1, 2));
  EXPECT_TRUE(Readable(fd, 0));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(Readable(fd, 0));
  DrainQueue();
  EXPECT_FALSE(Readable(fd, 0));

  const stdfs::path folder = stdfs::path(std::getenv("CALVORIX_PREFIX")) / "attached";
  stdfs::create_directories(folder);
  const std::vector<std::vector<std::string>> commands = {{"drive-attach", "t:", folder.string()},
                                                          {"drive-detach", "T:"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_seen.clear();
    }
    // The tool waits for the window's answer, which this thread gives once
    // the descriptor says the broadcast is waiting.
    const pid_t tool = StartTool(command);
    ASSERT_GT(tool, 0);
    ASSERT_TRUE(Readable(fd, 30000));
    DrainQueue();
    EXPECT_EQ(Finish(tool), 0);
    const std::vector<Seen> seen = SeenSoFar();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_DEVICECHANGE);
    EXPECT_EQ(seen[0].wparam, DBT_DEVNODES_CHANGED);
    EXPECT_FALSE(Readable(fd, 0));
  }
  EXPECT_EQ(GetDriveTypeW(u"T:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  DestroyWindow(window);
}

// A thread with a window of the recording class and a message loop.
class CWindowThread {
 public:
  CWindowThread() {
    m_thread = std::thread([this] {
      HWND window =
          CreateWindowExW(0, u"SessionEndTestWnd", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      m_id = GetCurrentThreadId();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(window);
    });
    while (m_id == 0) std::this_thread::yield();
  }
  ~CWindowThread() {
    PostThreadMessageW(m_id, WM_QUIT, 0, 0);
    m_thread.join();
  }

 private:
  std::thread m_thread;
  std::atomic<DWORD> m_id{0};
};

bool SetShutdownPrivilege(bool enabled) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  change.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
  const bool done = LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &change.Privileges[0].Luid) &&
                    AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) &&
                    GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return done;
}

bool SawEnd(LPARAM lparam) {
  for (const Seen& seen : SeenSoFar())
    if (seen.message == WM_ENDSESSION && seen.wparam == TRUE && seen.lparam == lparam) return true;
  return false;
}

size_t Queries() {
  size_t count = 0;
  for (const Seen& seen : SeenSoFar()) count += seen.message == WM_QUERYENDSESSION;
  return count;
}

TEST(SessionEndTest, ExitWindowsEndsTheSimulatedSessionWithTheShutdownPrivilegeChecked) {
  RegisterRecordingClass();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_seen.clear();
  }
  CWindowThread program;
  ASSERT_TRUE(SetShutdownPrivilege(false));
  // Held but not enabled: a shut-down or restart is refused, a log-off is not.
  for (UINT flags : {EWX_SHUTDOWN, EWX_REBOOT | EWX_FORCE, EWX_POWEROFF}) {
    SetLastError(0);
    EXPECT_FALSE(ExitWindowsEx(flags, SHTDN_REASON_MAJOR_APPLICATION)) << flags;
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  }
  ASSERT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0));
  ASSERT_TRUE(WaitFor([] { return SawEnd(ENDSESSION_LOGOFF); }));
  EXPECT_EQ(Queries(), 1u);
  EXPECT_TRUE(win::RecordedShutdownRequests().empty()) << "neither a refusal nor a log-off is the machine's end";

  // A restart: the windows hear of it (not asked, with EWX_FORCE), then the
  // machine boots, carrying out what waited for it.
  const stdfs::path drive_c = stdfs::path(std::getenv("CALVORIX_PREFIX")) / "drive_c";
  std::ofstream(drive_c / "until-restart.tmp") << "x";
  ASSERT_TRUE(MoveFileExW(u"C:\\until-restart.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(SetShutdownPrivilege(true));
  ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED));
  ASSERT_TRUE(WaitFor([] { return SawEnd(0); }));
  EXPECT_TRUE(WaitFor([&] { return !stdfs::exists(drive_c / "until-restart.tmp"); }));
  EXPECT_EQ(Queries(), 1u);

  // A restart that may not force: every window is asked first, and the
  // request is recorded as not forced.
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_seen.clear();
  }
  // The end runs on in a process of its own after this window heard of it;
  // a file waiting for the restart tells when it has reached the boot, so
  // that its message to every window cannot reach a later test's windows.
  std::ofstream(drive_c / "until-second-restart.tmp") << "x";
  ASSERT_TRUE(MoveFileExW(u"C:\\until-second-restart.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, SHTDN_REASON_MAJOR_APPLICATION));
  ASSERT_TRUE(WaitFor([] { return SawEnd(0); }));
  EXPECT_TRUE(WaitFor([&] { return !stdfs::exists(drive_c / "until-second-restart.tmp"); }));
  EXPECT_EQ(Queries(), 1u);
  const std::string account = win::ToUtf8(win::CurrentUser().name);
  EXPECT_EQ(win::RecordedShutdownRequests(),
            (std::vector<std::string>{
                account + "|0|1|1|" + std::to_string(SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED) + "|",
                account + "|0|0|1|" + std::to_string(SHTDN_REASON_MAJOR_APPLICATION) + "|"}));
  ASSERT_TRUE(SetShutdownPrivilege(false));
}

}  // namespace
