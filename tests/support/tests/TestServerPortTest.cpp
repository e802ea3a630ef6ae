// The ports handed to servers under test: a port one test program holds is
// never given to another running beside it, and is free for the others
// again once its holder ends, even by a crash. Real processes: a forked
// child plays the other test program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/include/TestSupport.h"

namespace {

// A child process that takes a port with TestServerPort, reports it and
// waits to be killed.
struct PortHoldingChild {
  pid_t pid = -1;
  unsigned short port = 0;

  PortHoldingChild() {
    int report[2];
    if (::pipe(report) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      const unsigned short taken = TestServerPort();
      (void)!::write(report[1], &taken, sizeof taken);
      for (;;) ::pause();
    }
    ::close(report[1]);
    if (pid > 0 && ::read(report[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(report[0]);
  }
  // Ends the child the way a crash would.
  void Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~PortHoldingChild() { Kill(); }
};

bool BindsOnLoopback(unsigned short port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return bound;
}

}  // namespace

TEST(TestServerPortTest, APortHeldByAnotherTestProgramIsNotGivenUntilThatProgramDies) {
  PortHoldingChild other;
  ASSERT_GT(other.pid, 0);
  ASSERT_NE(other.port, 0);
  EXPECT_FALSE(HoldTestServerPort(other.port));
  other.Kill();
  EXPECT_TRUE(HoldTestServerPort(other.port));
  // Now this program's: not given a second time.
  EXPECT_FALSE(HoldTestServerPort(other.port));
}

TEST(TestServerPortTest, TheGivenPortIsFreeForTheServerAndHeldFromOthers) {
  const unsigned short first = TestServerPort(), second = TestServerPort();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(BindsOnLoopback(first));
  EXPECT_FALSE(HoldTestServerPort(first));
}
