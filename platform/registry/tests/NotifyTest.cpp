// RegNotifyChangeKeyValue: the event is signalled for changes of this
// process and of others, for the subtree when asked, and for deletion.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RegistryFixture.h"
#include "win/sync.h"

extern char** environ;

namespace {

constexpr DWORD kAllChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
constexpr DWORD kWaitLimitMs = 30000;  // generous: the waits end as soon as the change is seen

struct CEvent {
  HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~CEvent() { CloseHandle(handle); }
};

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
