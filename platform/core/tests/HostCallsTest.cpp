// The host's process table as the platform reads it: a process may end at
// any moment between the calls that look at it. Extended attributes read
// relative to an open folder, with and without the host's call for it.
// A bounded log keeps its newest whole lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/HostCalls.h"
#include "win/prefix.h"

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
    // Looks while the child ends, for as long as a loaded machine may take
    // to run it: each look answers plainly, whatever state it catches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      EXPECT_NO_THROW(ended = !ProcessAlive(child));
    }
    // Ended for certain (a zombie, not yet reaped): it counts as ended.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(ProcessAlive(child)) << "a zombie counts as ended";
    EXPECT_TRUE(ended);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcessAlive(child));
  }
}

TEST(HostCallsTest, ExtendedAttributesReadAtAnOpenFolder) {
  // In the run's own fresh prefix.
  const std::filesystem::path folder = win::PrefixPath("xattrat");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "file") << "x";
  std::filesystem::create_symlink(folder / "file", folder / "link");
  if (::setxattr((folder / "file").c_str(), "user.test", "value", 5, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on this host's /tmp";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char value[16] = {};
  const ssize_t got = win::host::GetXattrAt(fd, "file", "user.test", value, sizeof value);
  if (got < 0 && errno == ENOSYS) {
    // A host without the call: it is not tried again.
    EXPECT_EQ(win::host::GetXattrAt(fd, "file", "user.test", value, sizeof value), -1);
    EXPECT_EQ(errno, ENOSYS);
  } else {
    ASSERT_EQ(got, 5);
    EXPECT_EQ(std::string(value, 5), "value");
    // The link is not followed, a missing name or value is the host's answer,
    // a buffer too small is ERANGE.
    EXPECT_EQ(win::host::GetXattrAt(fd, "link", "user.test", value, sizeof value), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(win::host::GetXattrAt(fd, "none", "user.test", value, sizeof value), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(win::host::GetXattrAt(fd, "file", "user.other", value, sizeof value), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(win::host::GetXattrAt(fd, "file", "user.test", value, 2), -1);
    EXPECT_EQ(errno, ERANGE);
    // The names listed: the file's, none of the link's own.
    char names[256] = {};
    const ssize_t listed = win::host::ListXattrAt(fd, "file", names, sizeof names);
    if (listed >= 0 || errno != ENOSYS) {
      ASSERT_GT(listed, 0);
      EXPECT_NE(std::string(names, static_cast<std::size_t>(listed)).find(std::string("user.test") + '\0'),
                std::string::npos);
      const ssize_t of_link = win::host::ListXattrAt(fd, "link", names, sizeof names);
      EXPECT_GE(of_link, 0);
      EXPECT_EQ(std::string(names, static_cast<std::size_t>(std::max<ssize_t>(of_link, 0))).find("user.test"),
                std::string::npos);
      EXPECT_EQ(win::host::ListXattrAt(fd, "none", names, sizeof names), -1);
      EXPECT_EQ(errno, ENOENT);
    }
  }
  win::host::ForceNoGetXattrAt(true);
  EXPECT_EQ(win::host::GetXattrAt(fd, "file", "user.test", value, sizeof value), -1);
  EXPECT_EQ(errno, ENOSYS);
  char names[64];
  EXPECT_EQ(win::host::ListXattrAt(fd, "file", names, sizeof names), -1);
  EXPECT_EQ(errno, ENOSYS);
  win::host::ForceNoGetXattrAt(false);
  ::close(fd);
}

TEST(HostCallsTest, ABoundedLogKeepsItsNewestWholeLinesWithinItsBound) {
  // In the run's own fresh prefix.
  const std::filesystem::path folder = win::PrefixPath("bounded-log");
  const std::filesystem::path log = folder / "some.log";
  constexpr std::uintmax_t kBound = 4096;
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(win::host::AppendToLog(log, "line " + std::to_string(i) + "\n", kBound), 0u) << i;
    ASSERT_LE(std::filesystem::file_size(log), kBound) << i;
  }
  std::ifstream in(log);
  std::vector<int> numbers;
  for (std::string line; std::getline(in, line);) {
    ASSERT_EQ(line.rfind("line ", 0), 0u) << line;
    numbers.push_back(std::stoi(line.substr(5)));
  }
  // The oldest went, whole lines at a time; what stays runs without a gap
  // to the newest, and fills at least half the bound's worth of lines.
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 4999);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_GE(numbers.size(), 4096u / 2 / 10);
  // Nothing is left beside it, and a link planted in its place is not followed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  std::filesystem::remove(log);
  std::filesystem::create_symlink(folder / "elsewhere", log);
  EXPECT_NE(win::host::AppendToLog(log, "x\n", kBound), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

}  // namespace
