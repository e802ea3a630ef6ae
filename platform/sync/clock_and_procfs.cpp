// The wall clock as FILETIME, and what /proc tells about processes and
// threads: start times (to know a mutex owner is still the same live
// process) and CPU times of threads.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sync_internal.h"

namespace win::sync {

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr ULONGLONG kEpochDifference = 11644473600ULL;
}  // namespace

ULONGLONG FileTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<ULONGLONG>(now.tv_sec) + kEpochDifference) * 10000000ULL +
         static_cast<ULONGLONG>(now.tv_nsec) / 100;
}

bool ReadStatFields(const std::string& path, std::vector<std::string>& fields) {
  std::ifstream in(path);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold blanks and parentheses: the fields
  // we want follow its last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  fields.clear();
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields.size() > kStatStartTime;
}

std::uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::vector<std::string> fields;
  if (!ReadStatFields("/proc/" + std::to_string(pid) + "/stat", fields)) return 0;
  // A zombie has ended: it owns nothing any more.
  if (fields[kStatState] == "Z" || fields[kStatState] == "X") return 0;
  return std::strtoull(fields[kStatStartTime].c_str(), nullptr, 10);
}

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

ULONGLONG ClockTicksTo100ns(std::uint64_t ticks) {
  static const long per_second = ::sysconf(_SC_CLK_TCK);
  return ticks * 10000000ULL / static_cast<ULONGLONG>(per_second > 0 ? per_second : 100);
}

ULONGLONG BootFileTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) == 0)
      return (std::strtoull(line.c_str() + 6, nullptr, 10) + kEpochDifference) * 10000000ULL;
  }
  return 0;
}

}  // namespace win::sync
