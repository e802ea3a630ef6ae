// What every timed benchmark here shares: rounds of the measured side and of
// its baseline taken in turns (so that a change in the machine's load hits
// both), their medians and ratio, and the machine's load beside them.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace benchcommon {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Times `step` once, in seconds.
inline double Time(const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  return Seconds(Clock::now() - start);
}

// Copies an image for a round and flushes the copy to the disk before
// anything is timed: otherwise the first sync of whichever side runs next
// also writes out the whole copy, and that side pays for the set-up.
inline bool CopyImageSynced(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  const int fd = ::open(to.c_str(), O_RDWR);
  if (fd < 0) return false;
  const bool flushed = ::fdatasync(fd) == 0;
  ::close(fd);
  return flushed;
}

// Runs each side `rounds` times, the sides in turn (A B A B ...), and returns
// each side's samples.
inline std::vector<std::vector<double>> Alternate(int rounds, const std::vector<std::function<double()>>& sides) {
  std::vector<std::vector<double>> samples(sides.size());
  for (int round = 0; round < rounds; ++round)
    for (std::size_t side = 0; side < sides.size(); ++side) samples[side].push_back(sides[side]());
  return samples;
}

// The 1-minute load average and the processors, printed with every figure
// (the machine is shared, and a loaded machine shows in the ratios' spread).
inline void PrintLoad() {
  double load[3] = {};
  if (getloadavg(load, 3) < 1) load[0] = -1;
  std::printf("machine load (1 min): %.2f on %ld processors\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
}

inline void PrintSamples(const char* label, const std::vector<double>& samples, const char* unit, double scale = 1) {
  std::string text;
  for (double s : samples) {
    char one[32];
    std::snprintf(one, sizeof one, " %.3f", s * scale);
    text += one;
  }
  std::printf("%-34s median %10.3f %s  (rounds:%s)\n", label, Median(samples) * scale, unit, text.c_str());
}

}  // namespace benchcommon
