// Crash tests: a job run in a child process that is killed (SIGKILL) at its
// n-th write to a volume image, the way a power cut or a killed mover stops
// it. The writes counted are, unless the test names other ones, the
// platform's block-device writes, which every file system of the platform
// and the driver make.
#pragma once

#include <functional>

struct WriteKillOutcome {
  bool killed = false;  // the child died at the write asked for
  bool done = false;    // otherwise: what the job returned
  long writes = 0;      // otherwise: the writes it made
};

// Installs `on_write` where the code under test calls it at each of its
// writes (before or after the write, as that code's hook does).
using WriteWatch = std::function<void(std::function<void()> on_write)>;
// The platform's block devices: after each write.
void WatchBlockDeviceWrites(std::function<void()> on_write);
// The platform's registry: after each change that reached a hive file.
void WatchRegistryWrites(std::function<void()> on_write);

// Runs `job` in a forked child, killed at its `kill_at`-th write (never when
// `kill_at` <= 0). A first run with no kill tells how many writes the whole
// job takes, so that later runs can pick where to stop it.
WriteKillOutcome RunKilledAtWrite(long kill_at, const std::function<bool()>& job,
                                  const WriteWatch& watch = WatchBlockDeviceWrites);
