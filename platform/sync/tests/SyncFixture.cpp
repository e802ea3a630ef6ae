// A fresh prefix per test, and starting the helper process.
#include "platform/sync/tests/SyncFixture.h"

#include <time.h>

void SyncTest::SetUp() {
  test_prefix_.emplace("sync");
  prefix_ = test_prefix_->path();
}

void SyncTest::TearDown() { test_prefix_.reset(); }

pid_t SyncTest::StartHelper(const std::vector<std::string>& arguments) {
  const pid_t pid = SpawnHelper("platform_sync_helper", arguments);
  EXPECT_GT(pid, 0);
  return pid;
}

int SyncTest::WaitHelper(pid_t pid) { return ::WaitHelper(pid); }

ULONGLONG TestFileTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<ULONGLONG>(now.tv_sec) + 11644473600ULL) * 10000000ULL +
         static_cast<ULONGLONG>(now.tv_nsec) / 100;
}
