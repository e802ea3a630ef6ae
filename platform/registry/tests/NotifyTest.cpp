// RegNotifyChangeKeyValue: the event is signalled for changes of this
// process and of others (woken by the change, not found by a poll), for the
// subtree when asked, for deletion and for the key's handle closed.
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/tests/RegistryFixture.h"
#include "win/sync.h"

extern char** environ;

namespace {

constexpr DWORD kAllChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
constexpr DWORD kWaitLimitMs = 30000;  // generous: the waits end as soon as the change is seen

std::atomic<bool> g_synchronousReturned{false};

struct CEvent {
  HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~CEvent() { CloseHandle(handle); }
};

// Whether the registry's change watcher (the thread "RegNotify") sleeps in
// its wait with no time limit, so that only an event can wake it. Looks
// until the thread is seen asleep in that wait: /proc gives the system call
// a thread sleeps in and its arguments ("<number> <arg1> ... <arg6> <sp>
// <pc>"); ppoll's third argument is its time limit, none when null.
bool WatcherSleepsWithoutTimeLimit() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (!std::getline(comm, name) || name != "RegNotify") continue;
      std::ifstream syscall(task.path() / "syscall");
      std::string number, fd_list, count, limit;
      if (syscall >> number >> fd_list >> count >> limit && number == std::to_string(SYS_ppoll)) return limit == "0x0";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

TEST_F(RegistryTest, NotificationFollowsChanges) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched");
  CEvent own, tree, gone;
  ASSERT_NE(own.handle, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, kAllChanges, own.handle, TRUE), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(own.handle, 0), WAIT_TIMEOUT);
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(own.handle, kWaitLimitMs), WAIT_OBJECT_0);

  // A change deep below reaches a subtree watch.
  HKEY deep = Create(key, u"A\\B");
  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, kAllChanges, tree.handle, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(deep, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(tree.handle, kWaitLimitMs), WAIT_OBJECT_0);

  // Deleting the watched key signals its watch.
  ASSERT_EQ(RegNotifyChangeKeyValue(deep, FALSE, kAllChanges, gone.handle, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(SHDeleteKeyW(key, u"A"), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(gone.handle, kWaitLimitMs), WAIT_OBJECT_0);
  RegCloseKey(deep);

  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0x100, own.handle, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, kAllChanges, nullptr, TRUE), ERROR_INVALID_PARAMETER);
  HKEY read_only = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched", 0, KEY_QUERY_VALUE, &read_only), ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(read_only, FALSE, kAllChanges, own.handle, TRUE), ERROR_ACCESS_DENIED);
  RegCloseKey(read_only);
  RegCloseKey(key);
}

TEST_F(RegistryTest, NotificationFilterSeparatesNamesFromValues) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filtered");
  CEvent values, names, names_again;
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, values.handle, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, names.handle, TRUE), ERROR_SUCCESS);
  RegCloseKey(Create(key, u"First"));
  EXPECT_EQ(WaitForSingleObject(names.handle, kWaitLimitMs), WAIT_OBJECT_0);
  // The watcher looks at its registrations in order, so once a later one
  // has fired the value watch has been looked at after the new subkey too.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, names_again.handle, TRUE), ERROR_SUCCESS);
  RegCloseKey(Create(key, u"Second"));
  EXPECT_EQ(WaitForSingleObject(names_again.handle, kWaitLimitMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(values.handle, 0), WAIT_TIMEOUT);
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(values.handle, kWaitLimitMs), WAIT_OBJECT_0);
  RegCloseKey(key);
}

TEST_F(RegistryTest, NotificationSeesAnotherProcess) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Shared");
  CEvent changed;
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, kAllChanges, changed.handle, TRUE), ERROR_SUCCESS);
  // Nothing polls for the change: the watcher sleeps until a write wakes it.
  EXPECT_TRUE(WatcherSleepsWithoutTimeLimit());
  // The writer program of the multi-process test writes one value.
  std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "platform_registry_writer").string();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char key_arg[] = "SOFTWARE\\Ostrel\\Shared", tag[] = "other", count[] = "1";
  char* argv[] = {program.data(), key_arg, tag, count, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ::close(fds[1]);
  EXPECT_EQ(WaitForSingleObject(changed.handle, kWaitLimitMs), WAIT_OBJECT_0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  RegCloseKey(key);
}

// Closing the watched key's handle signals its watch, as Windows does; a
// synchronous registration returns once the change is made.
TEST_F(RegistryTest, NotificationEndsWithItsHandleAndWaitsWhenSynchronous) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Closed");
  CEvent closed;
  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, kAllChanges, closed.handle, TRUE), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(closed.handle, 0), WAIT_TIMEOUT);
  RegCloseKey(key);
  EXPECT_EQ(WaitForSingleObject(closed.handle, kWaitLimitMs), WAIT_OBJECT_0);

  key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Synchronous");
  std::thread writer([] {
    HKEY same = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Synchronous", 0, KEY_WRITE, &same), ERROR_SUCCESS);
    DWORD v = 1;
    // Written until the waiter has returned: a write before its
    // registration would not end the wait.
    while (RegSetValueExW(same, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) == ERROR_SUCCESS &&
           !g_synchronousReturned.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RegCloseKey(same);
  });
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
  g_synchronousReturned = true;
  writer.join();
  RegCloseKey(key);
}
