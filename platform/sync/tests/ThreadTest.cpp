// Threads: start-up, suspension, exit codes, ExitThread, ids, times,
// priorities and the work queue.
#include <atomic>
#include <thread>

#include "platform/sync/tests/SyncFixture.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/sync.h"

namespace {

std::atomic<bool> g_ran{false};

DWORD ReturnParameter(LPVOID parameter) {
  g_ran = true;
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
}

struct SetOnDestruction {
  std::atomic<bool>* flag;
  ~SetOnDestruction() { *flag = true; }
};

void EndFromDeepInside(std::atomic<bool>* unwound) {
  SetOnDestruction guard{unwound};
  ExitThread(42);
}

DWORD CallsExitThread(LPVOID parameter) {
  EndFromDeepInside(static_cast<std::atomic<bool>*>(parameter));
  return 7;  // never reached
}

DWORD ReportOwnId(LPVOID parameter) {
  *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
  return 0;
}

}  // namespace

using ThreadTest = SyncTest;

TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterResumeAndReportsItsExitCode) {
  g_ran = false;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(1234), CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(g_ran);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(g_ran);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 1234u);
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(ThreadTest, ExitThreadUnwindsAndSetsTheExitCode) {
  std::atomic<bool> unwound{false};
  HANDLE thread = CreateThread(nullptr, 0, CallsExitThread, &unwound, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(unwound);
  CloseHandle(thread);
}

TEST_F(ThreadTest, EveryThreadHasItsOwnIdAndCreateThreadReportsIt) {
  DWORD reported = 0, id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReportOwnId, &reported, 0, &id);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(reported, id);
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, id);
  EXPECT_NE(other, GetCurrentThreadId());
  EXPECT_NE(GetCurrentThreadId(), 0u);
  CloseHandle(thread);
}

TEST_F(ThreadTest, ThreadsStartedElsewhereGetHandlesThatSignalAtTheirEnd) {
  HANDLE handle = nullptr;
  HANDLE have_handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    DWORD code = 0;
    GetExitCodeThread(GetCurrentThread(), &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    SetEvent(have_handle);
    WaitForSingleObject(go, 10000);
  });
  ASSERT_EQ(WaitForSingleObject(have_handle, 10000), WAIT_OBJECT_0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
  other.join();
  DWORD code = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeThread(handle, &code));
  EXPECT_NE(code, STILL_ACTIVE);
  for (HANDLE h : {handle, have_handle, go}) CloseHandle(h);
}

TEST_F(ThreadTest, ThreadTimesAreFileTimesAroundTheThreadsLife) {
  const ULONGLONG before = TestFileTimeNow();
  HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  const ULONGLONG after = TestFileTimeNow();
  FILETIME creation{}, exit{}, kernel{}, user{};
  ASSERT_TRUE(GetThreadTimes(thread, &creation, &exit, &kernel, &user));
  auto value = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  EXPECT_LE(before, value(creation));
  EXPECT_LE(value(creation), value(exit));
  EXPECT_LE(value(exit), after);
  EXPECT_LT(value(kernel) + value(user), after - before + 10000000ULL);
  // A running thread (this one) has no exit time yet.
  ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user));
  EXPECT_EQ(value(exit), 0u);
  EXPECT_GT(value(creation), 0u);
  EXPECT_LE(value(creation), after);
  CloseHandle(thread);
}

TEST_F(ThreadTest, PrioritiesKeepWindowsValuesAndNeverFailForLackOfRights) {
  // In a thread of its own: lowering this process's main thread could not be
  // undone without rights.
  std::thread([] {
    for (int priority :
         {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
          THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL}) {
      EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), priority)) << priority;
      EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
    }
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }).join();
  EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(0x7000)), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

namespace {

struct PoolProbe {
  std::atomic<int> started{0};
  std::atomic<int> saw_all{0};
  HANDLE all_started;
  HANDLE all_done;
  int total;
};

DWORD PoolItem(LPVOID parameter) {
  auto* probe = static_cast<PoolProbe*>(parameter);
  // Copied first: the probe may be gone once this item has counted itself.
  const int total = probe->total;
  const HANDLE all_done = probe->all_done;
  if (++probe->started == total) SetEvent(probe->all_started);
  // Every item blocks until all have started: only a pool that runs them
  // side by side gets through.
  if (WaitForSingleObject(probe->all_started, 10000) == WAIT_OBJECT_0 && ++probe->saw_all == total) SetEvent(all_done);
  return 0;
}

}  // namespace

TEST_F(ThreadTest, WorkItemsRunSideBySide) {
  PoolProbe probe;
  probe.total = 6;
  probe.all_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  probe.all_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < probe.total; ++i) ASSERT_TRUE(QueueUserWorkItem(PoolItem, &probe, WT_EXECUTEDEFAULT));
  EXPECT_EQ(WaitForSingleObject(probe.all_done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.saw_all, probe.total);
  EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, WT_EXECUTEDEFAULT));
  CloseHandle(probe.all_started);
  CloseHandle(probe.all_done);
}
