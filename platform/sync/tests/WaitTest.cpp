// Events and the Wait functions: ordering, consumption, wait-all, time-outs,
// failures, and DuplicateHandle.
#include <thread>

#include "platform/sync/tests/SyncFixture.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/sync.h"

using WaitTest = SyncTest;

TEST_F(WaitTest, AutoResetEventWakesOneWaitManualResetStaysSet) {
  HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);
  CloseHandle(automatic);
  CloseHandle(manual);
}

TEST_F(WaitTest, BlockedWaiterWakesWhenAnotherThreadSets) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD result = 0;
  std::thread waiter([&] {
    SetEvent(waiting);
    result = WaitForSingleObject(event, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(waiting, 10000), WAIT_OBJECT_0);
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the waiter consumed it
  CloseHandle(event);
  CloseHandle(waiting);
}

// Each object wakes only its own waiters: a set wakes the thread waiting on
// that object, whichever of its objects it sleeps on (a named object's
// shared word or its own), and leaves threads waiting on others asleep.
TEST_F(WaitTest, SettingAnObjectWakesTheThreadsWaitingOnItWhateverElseTheyWaitFor) {
  HANDLE local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE named = CreateEventW(nullptr, FALSE, FALSE, u"Local\\WakeTestNamed");
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pair[2] = {named, local};
  struct Case {
    HANDLE set;
    DWORD expected;
  };
  for (const Case& c : {Case{local, WAIT_OBJECT_0 + 1}, Case{named, WAIT_OBJECT_0}}) {
    DWORD mixed = 0, bystander = 0;
    std::thread mixed_waiter([&] { mixed = WaitForMultipleObjects(2, pair, FALSE, 10000); });
    std::thread other_waiter([&] { bystander = WaitForSingleObject(other, 10000); });
    Sleep(50);  // both asleep in their waits
    SetEvent(c.set);
    mixed_waiter.join();
    EXPECT_EQ(mixed, c.expected);
    SetEvent(other);
    other_waiter.join();
    EXPECT_EQ(bystander, WAIT_OBJECT_0);  // woken by its own event, which no one else took
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  }
  for (HANDLE h : {local, named, other}) CloseHandle(h);
}

TEST_F(WaitTest, WaitAnyReturnsLowestSignalledIndexAndConsumesOnlyIt) {
  HANDLE events[3];
  for (auto& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  // A signalled stop event listed first beats the rest.
  SetEvent(events[0]);
  SetEvent(events[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_OBJECT_0);
  for (auto e : events) CloseHandle(e);
}

TEST_F(WaitTest, WaitAllTakesEverythingAtOnceOrNothing) {
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE both[2] = {event, mutex};
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(release, 10000);
    ReleaseMutex(mutex);
  });
  ASSERT_EQ(WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
  // The mutex was not free, so the event was not taken either.
  HANDLE event_only[1] = {event};
  EXPECT_EQ(WaitForMultipleObjects(1, event_only, TRUE, 0), WAIT_OBJECT_0);
  SetEvent(event);
  SetEvent(release);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
  owner.join();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // consumed with the mutex
  EXPECT_TRUE(ReleaseMutex(mutex));                        // and the mutex is ours
  // The same object twice cannot be waited for all at once.
  HANDLE twice[2] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (HANDLE h : {event, mutex, taken, release}) CloseHandle(h);
}

TEST_F(WaitTest, WaitAllReportsAnAbandonedMutexByItsIndex) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  std::thread([&] { WaitForSingleObject(mutex, 0); }).join();
  HANDLE both[2] = {event, mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(event);
  CloseHandle(mutex);
}

TEST_F(WaitTest, BadHandlesAndCountsFail) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7FF0);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE mixed[2] = {event, bogus};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(0, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(event);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);  // closed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WaitTest, DuplicatedHandleNamesTheSameObject) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, event);
  SetEvent(copy);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_TIMEOUT);  // one object: consumed through either
  HANDLE moved = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS));
  EXPECT_FALSE(CloseHandle(event));  // closed by the duplication
  SetEvent(moved);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(
      DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(0x7FF0), GetCurrentProcess(), &moved, 0, FALSE, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(copy);
  CloseHandle(moved);
}

TEST_F(WaitTest, WaitingForTheCurrentThreadTimesOut) {
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
}
