// The kill-at-a-write harness (WriteKill.h): the child counts its writes
// through the watch (the block devices' write observer unless the test names
// another hook) and raises SIGKILL at the one asked for; a job that ends by
// itself sends its count back through a pipe.
#include "tests/support/include/WriteKill.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/io/BlockDevice.h"
#include "platform/registry/Hive.h"

void WatchBlockDeviceWrites(std::function<void()> on_write) {
  win::io::CBlockDevice::SetWriteObserver(std::move(on_write));
}

void WatchRegistryWrites(std::function<void()> on_write) {
  win::registry::CHive::SetCommitObserver(std::move(on_write));
}

WriteKillOutcome RunKilledAtWrite(long kill_at, const std::function<bool()>& job, const WriteWatch& watch) {
  WriteKillOutcome outcome;
  int channel[2];
  if (::pipe(channel) != 0) return outcome;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    long writes = 0;
    watch([&] {
      if (++writes == kill_at) ::raise(SIGKILL);
    });
    const bool done = job();
    const long report[2] = {done ? 1L : 0L, writes};
    const bool sent = ::write(channel[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  long report[2] = {0, 0};
  const bool heard = pid > 0 && ::read(channel[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(channel[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  outcome.killed = pid > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  outcome.done = heard && report[0] != 0;
  outcome.writes = heard ? report[1] : 0;
  return outcome;
}
