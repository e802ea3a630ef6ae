// Shared pieces of the ipc tests: a fresh prefix per test, the helper
// program that plays the other processes, and small wide-string helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/include/TestSupport.h"

#include "win/security.h"
#include "win/types.h"

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the helper with `arguments`; returns its pid.
  pid_t StartHelper(const std::vector<std::string>& arguments);
  // Waits for a helper to end (it bounds its own waits) and returns its exit
  // status, or -1 when it was killed.
  int WaitHelper(pid_t pid);
  // Sets the computer name of the prefix.
  void SetComputerName(const std::u16string& name);

  std::optional<TestPrefix> test_prefix_;
  std::filesystem::path prefix_;
};

// A fresh lower-case UUID, as the suite names its mailslots and pipes.
std::u16string NewId();
// A security descriptor that grants every account all access (a DACL of
// one entry for Everyone), for objects other accounts must reach.
PSECURITY_DESCRIPTOR EveryoneDescriptor();
std::string Narrow(const std::u16string& text);
