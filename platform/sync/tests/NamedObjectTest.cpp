// Named objects shared between the processes of one prefix: existence,
// namespaces, abandonment by killed processes, cross-process events.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/sync/tests/SyncFixture.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/sharedfolder.h"
#include "win/sync.h"
#include "win/text.h"

using NamedObjectTest = SyncTest;

namespace {

// The database writer lock's form: a GUID, then a path with every "\"
// turned into ":" (long enough to need hashing into a file name).
std::u16string DatabaseLockName() {
  std::u16string path = u"C::ProgramData:Ostrel:Calvorix:2.0:";
  for (int i = 0; i < 12; ++i) path += u"a-rather-long-folder-name:";
  return u"B048BB1E-6BC7-4fef-B2C0-288E2B8F7DA7:" + path + u"Calvorix.db";
}

}  // namespace

TEST_F(NamedObjectTest, SecondCreateOpensTheSameObjectAndSays183) {
  SetLastError(12345);
  HANDLE first = CreateMutexW(nullptr, FALSE, u"Local\\CalvorixSingleInstance");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE second = CreateMutexW(nullptr, TRUE, u"Global\\CalvorixSingleInstance");  // one namespace
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The initial ownership asked by the second create is ignored.
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    ReleaseMutex(first);
  }).join();

  // Another process sees it too, and no longer once the last handle is gone.
  EXPECT_EQ(WaitHelper(StartHelper({"create-mutex", "CalvorixSingleInstance"})), 183);
  CloseHandle(first);
  EXPECT_EQ(WaitHelper(StartHelper({"create-mutex", "Local\\CalvorixSingleInstance"})), 183);
  CloseHandle(second);
  EXPECT_EQ(WaitHelper(StartHelper({"create-mutex", "Local\\CalvorixSingleInstance"})), 0);
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Local\\CalvorixSingleInstance"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedObjectTest, OpenFindsOnlyExistingObjectsOfItsKind) {
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Local\\NoSuchEvent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Local\\Shared");
  ASSERT_NE(event, nullptr);
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Shared");
  ASSERT_NE(opened, nullptr);
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // One namespace for every kind: the name is taken by an event.
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\Shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Names are case-sensitive, and may hold "\" and ":".
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, u"Local\\shared");
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE odd = CreateEventW(nullptr, TRUE, FALSE, u"x\\..\\..:y/z");
  EXPECT_NE(odd, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  for (HANDLE h : {event, opened, other, odd}) CloseHandle(h);
}

TEST_F(NamedObjectTest, SemaphoreIsSharedByName) {
  HANDLE a = CreateSemaphoreW(nullptr, 0, 3, u"Local\\Slots");
  HANDLE b = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Local\\Slots");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(ReleaseSemaphore(b, 3, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(a, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  HANDLE both[2] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(NamedObjectTest, AgentMutexCreatedOwnedIsReenteredByItsThread) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Local\\Nq2AgentS1Mutex");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, u"Local\\Waiting");
  EXPECT_EQ(WaitHelper(StartHelper({"wait-mutex", "Local\\Nq2AgentS1Mutex", "Local\\Waiting", "0"})), 2);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitHelper(StartHelper({"wait-mutex", "Local\\Nq2AgentS1Mutex", "Local\\Waiting", "10000"})), 0);
  CloseHandle(waiting);
  CloseHandle(mutex);
}

TEST_F(NamedObjectTest, MutexOfAKilledProcessGoesAbandonedToTheNextWaitingProcess) {
  const std::u16string name = DatabaseLockName();
  const std::string name8 = win::ToUtf8(name);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"Local\\HolderReady");
  HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, u"Local\\WaiterWaiting");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);

  const pid_t holder = StartHelper({"hold-mutex", name8, "Local\\HolderReady"});
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);  // the holder owns it
  const pid_t waiter = StartHelper({"wait-mutex", name8, "Local\\WaiterWaiting", "10000"});
  ASSERT_EQ(WaitForSingleObject(waiting, 10000), WAIT_OBJECT_0);

  // Killed while owning it; left unreaped (a zombie) while the waiter decides.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  EXPECT_EQ(WaitHelper(waiter), 128);  // WAIT_ABANDONED, then released by the waiter
  EXPECT_EQ(WaitHelper(holder), -1);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Killed again, with this process as the next waiter.
  ResetEvent(ready);
  const pid_t second = StartHelper({"hold-mutex", name8, "Local\\HolderReady"});
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owned now, recursively
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitHelper(second), -1);
  for (HANDLE h : {ready, waiting, mutex}) CloseHandle(h);
}

TEST_F(NamedObjectTest, ObjectLeftByKilledProcessesAloneIsGone) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"Local\\HolderReady");
  const pid_t holder = StartHelper({"hold-mutex", "Local\\Orphan", "Local\\HolderReady"});
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Local\\Orphan");
  ASSERT_NE(opened, nullptr);  // exists while the holder lives
  CloseHandle(opened);
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  EXPECT_EQ(WaitHelper(holder), -1);
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Local\\Orphan"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE fresh = CreateMutexW(nullptr, FALSE, u"Local\\Orphan");
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);  // new, not abandoned
  ReleaseMutex(fresh);
  CloseHandle(fresh);
  CloseHandle(ready);
}

TEST_F(NamedObjectTest, EventSetInOneProcessWakesAWaiterInAnother) {
  HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, u"Local\\StopNow");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"Local\\WaiterReady");
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Local\\WaiterDone");
  const pid_t waiter =
      StartHelper({"wait-event", "Local\\StopNow", "Local\\WaiterReady", "Local\\WaiterDone", "10000"});
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(SetEvent(stop));
  EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitHelper(waiter), 0);
  EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_TIMEOUT);  // auto-reset: the other process took it
  for (HANDLE h : {stop, ready, done}) CloseHandle(h);
}

TEST_F(NamedObjectTest, NamedObjectsLiveInThePrefixAndLeaveNothingBehind) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, DatabaseLockName().c_str());
  ASSERT_NE(a, nullptr);
  const auto folder = prefix_ / "run" / "sync";
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != ".lock") {
      ++files;
      EXPECT_LT(entry.path().filename().string().size(), 200u);
    }
  EXPECT_EQ(files, 1);
  CloseHandle(a);
  for (auto& entry : std::filesystem::directory_iterator(folder)) EXPECT_EQ(entry.path().filename(), ".lock");
}

TEST_F(NamedObjectTest, EachAccountHasItsOwnNamespaceForItsNamesAndItsOwnFirstInstance) {
  if (!UnprivilegedAccount()) GTEST_SKIP() << "needs root and an account \"nobody\" to play another user";
  ::chmod(prefix_.c_str(), 0755);
  // What the prefix tool's init makes for every account.
  win::MakeSharedFolder(prefix_ / "run" / "objects");
  const std::string name = "FD0E0E0D-07E3-4F70-AD05-E3F4B12DBE9F";
  HANDLE mine = CreateMutexW(nullptr, FALSE, win::FromUtf8(name).c_str());
  ASSERT_NE(mine, nullptr);
  // The other account's first start is a first instance, its second start
  // is not, in either spelling of its session's names.
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "create-mutex", name})), 0);
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "create-mutex-twice", name})), 183);
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "create-mutex-twice", "Local\\" + name})), 183);
  // Its objects stay in its own folder, closed to every other account.
  struct stat st {};
  const auto own = prefix_ / "run" / "objects" / std::to_string(UnprivilegedAccount()->uid);
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, UnprivilegedAccount()->uid);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The administrator's instance is still the one it made.
  EXPECT_EQ(WaitHelper(StartHelper({"create-mutex", name})), 183);
  CloseHandle(mine);

  // A name planted where the account's folder goes is not used: the account
  // then has no namespace of its own and cannot make the object.
  std::filesystem::remove_all(own);
  std::filesystem::create_directory_symlink(prefix_ / "run" / "sync", own);
  EXPECT_NE(WaitHelper(StartHelper({"--as-nobody", "create-mutex", name})), 0);
  EXPECT_FALSE(std::filesystem::exists(prefix_ / "run" / "sync" / ("n-" + name)));
  std::filesystem::remove(own);
}
