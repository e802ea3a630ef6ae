// Waitable timers: relative and absolute due times, periods, manual reset,
// cancellation.
#include <fstream>

#include "platform/sync/tests/SyncFixture.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/sync.h"
#include "win/time.h"

using TimerTest = SyncTest;

namespace {
LARGE_INTEGER Due(LONGLONG value) {
  LARGE_INTEGER due;
  due.QuadPart = value;
  return due;
}
}  // namespace

TEST_F(TimerTest, RelativeAndAbsoluteDueTimesFireOnce) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);  // never set
  struct Case {
    const char* what;
    LONGLONG due;
  };
  for (const Case& c :
       {Case{"relative 20 ms", -200000}, Case{"absolute in 20 ms", LONGLONG(TestFileTimeNow()) + 200000},
        Case{"absolute in the past", LONGLONG(TestFileTimeNow()) - 10000000}}) {
    SCOPED_TRACE(c.what);
    LARGE_INTEGER due = Due(c.due);
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);  // auto-reset, no period
  }
  CloseHandle(timer);
}

TEST_F(TimerTest, PeriodicTimerFiresAgainUntilCancelled) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LARGE_INTEGER due = Due(-10 * 10000);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 10, nullptr, nullptr, FALSE));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0) << i;
  EXPECT_TRUE(CancelWaitableTimer(timer));
  WaitForSingleObject(timer, 0);  // a signal from just before the cancel
  EXPECT_EQ(WaitForSingleObject(timer, 100), WAIT_TIMEOUT);
  CloseHandle(timer);
}

TEST_F(TimerTest, ManualResetTimerStaysSignalledAndResumeStillFires) {
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  LARGE_INTEGER due = Due(-1);
  SetLastError(0);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);  // waking the machine is not possible here
  EXPECT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  // Setting again makes it non-signalled until due.
  due = Due(-3600LL * 10000000);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  CloseHandle(timer);
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(TimerTest, TimerWakesAWaitForSeveralObjects) {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LARGE_INTEGER due = Due(-20 * 10000);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  HANDLE handles[2] = {stop, timer};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0 + 1);
  CloseHandle(stop);
  CloseHandle(timer);
}

TEST_F(TimerTest, ThePrefixClockOffsetMovesSystemTimeAndAbsoluteDueTimes) {
  const LONGLONG hour = 3600LL * 10000000;
  { std::ofstream(prefix_ / "clock-offset") << "3600\n"; }
  FILETIME moved{};
  GetSystemTimeAsFileTime(&moved);
  const LONGLONG offset = ((LONGLONG(moved.dwHighDateTime) << 32) | moved.dwLowDateTime) - LONGLONG(TestFileTimeNow());
  EXPECT_NEAR(double(offset), double(hour), 5e7);  // within 5 s
  // Due in an hour of the wall clock: in 20 ms of the machine's clock.
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LARGE_INTEGER due = Due(LONGLONG(TestFileTimeNow()) + hour + 200000);
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 10000), WAIT_OBJECT_0);
  CloseHandle(timer);
  // A changed offset is seen at once; without the file the clock is the wall's.
  std::ofstream(prefix_ / "clock-offset") << "-60\n";
  GetSystemTimeAsFileTime(&moved);
  EXPECT_LT(((LONGLONG(moved.dwHighDateTime) << 32) | moved.dwLowDateTime),
            LONGLONG(TestFileTimeNow()) - 50 * 10000000LL);
  std::filesystem::remove(prefix_ / "clock-offset");
  GetSystemTimeAsFileTime(&moved);
  EXPECT_NEAR(double(((LONGLONG(moved.dwHighDateTime) << 32) | moved.dwLowDateTime) - LONGLONG(TestFileTimeNow())), 0,
              5e7);
}
