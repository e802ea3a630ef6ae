// Shared pieces of the sync tests: a fresh prefix per test and the helper
// program that plays the other process.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/include/TestSupport.h"

#include "win/types.h"

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the helper with `arguments`; returns its pid.
  pid_t StartHelper(const std::vector<std::string>& arguments);
  // Waits for a helper to end (it bounds its own waits) and returns its exit
  // status, or -1 when it was killed.
  int WaitHelper(pid_t pid);

  std::optional<TestPrefix> test_prefix_;
  std::filesystem::path prefix_;
};

// The wall clock as FILETIME, for checking times the platform reports.
ULONGLONG TestFileTimeNow();
