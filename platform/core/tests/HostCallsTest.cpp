// The host's process table as the platform reads it: a process may end at
// any moment between the calls that look at it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "HostCalls.h"

namespace {

using win::host::ProcessAlive;
using win::host::ReadStatFields;

TEST(HostCallsTest, AStatThatCannotBeReadIsAFailureNotAnException) {
  std::vector<std::string> fields;
  EXPECT_TRUE(ReadStatFields("/proc/self/stat", fields));
  // A read that fails once the file is open: a folder here, a process that
  // ended after the open in the process table (ESRCH).
  bool read = true;
  EXPECT_NO_THROW(read = ReadStatFields("/proc/self", fields));
  EXPECT_FALSE(read);
  EXPECT_FALSE(ReadStatFields("/proc/0/stat", fields));
}

TEST(HostCallsTest, ProcessesEndingWhileTheyAreLookedAtAreSeenAlivePlainly) {
  for (int round = 0; round < 100; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    bool ended = false;
    for (int look = 0; look < 1000 && !ended; ++look) {
      EXPECT_NO_THROW(ended = !ProcessAlive(child));
    }
    EXPECT_TRUE(ended) << "a zombie counts as ended";
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcessAlive(child));
  }
}

}  // namespace
