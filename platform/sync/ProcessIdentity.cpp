// Process identity for mutex owners: a pid and its start time, so that a
// recycled pid is not taken for the owner that died (/proc reading is the
// host layer's).
#include <unistd.h>

#include <atomic>

#include "platform/sync/SyncInternal.h"

namespace win::sync {

bool ProcessAlive(pid_t pid, std::uint64_t start_time) {
  std::uint64_t now = ProcessStartTime(pid);
  return now != 0 && now == start_time;
}

std::uint64_t OwnProcessStartTime() {
  // Cached per pid: a forked child is a new owner.
  static std::atomic<pid_t> cached_pid{0};
  static std::atomic<std::uint64_t> cached_start{0};
  pid_t pid = ::getpid();
  if (cached_pid.load() != pid) {
    cached_start = ProcessStartTime(pid);
    cached_pid = pid;
  }
  return cached_start;
}

}  // namespace win::sync
