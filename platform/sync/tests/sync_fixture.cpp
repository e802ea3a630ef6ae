// A fresh prefix per test, and starting the helper process.
#include "sync_fixture.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

void SyncTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvx-sync-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  prefix_ = pattern;
  ::setenv("CALVORIX_PREFIX", prefix_.c_str(), 1);
}

void SyncTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(prefix_, ec);
}

pid_t SyncTest::StartHelper(const std::vector<std::string>& arguments) {
  const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                               "platform_sync_helper").string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int SyncTest::WaitHelper(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ULONGLONG TestFileTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<ULONGLONG>(now.tv_sec) + 11644473600ULL) * 10000000ULL +
         static_cast<ULONGLONG>(now.tv_nsec) / 100;
}
