// The syncs a measured side made, by cause (win/synctally.h): a benchmark
// names a tally file before the programs it measures start, reads the
// counters before and after each round and prints each cause's median.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "win/synctally.h"

namespace benchcommon {

class CSyncRounds {
 public:
  // Every process started from here on counts its syncs into `file`.
  explicit CSyncRounds(const std::filesystem::path& file) : file_(file) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    ::setenv("CALVORIX_SYNC_TALLY", file_.c_str(), 1);
  }
  void Begin() { start_ = win::ReadSyncTally(file_); }
  void End() {
    const win::SyncCounts now = win::ReadSyncTally(file_);
    win::SyncCounts round{};
    for (std::size_t i = 0; i < round.size(); ++i) round[i] = now[i] - start_[i];
    rounds_.push_back(round);
  }
  // The counters of the last round.
  const win::SyncCounts& Last() const { return rounds_.back(); }
  void Print(const char* label) const {
    std::printf("%s\n", label);
    double total = 0;
    for (std::size_t i = 0; i < win::SyncCounts{}.size(); ++i) {
      if (static_cast<win::ESyncCause>(i) == win::ESyncCause::kRecordPause) continue;  // not a sync
      std::vector<double> samples;
      for (const auto& round : rounds_) samples.push_back(static_cast<double>(round[i]));
      total += Median(samples);
      char name[64];
      std::snprintf(name, sizeof name, "  %s:", win::SyncCauseName(static_cast<win::ESyncCause>(i)));
      PrintSamples(name, samples, "");
    }
    std::vector<double> sums;
    for (const auto& round : rounds_) {
      double sum = 0;
      for (std::size_t i = 0; i < round.size(); ++i)
        if (static_cast<win::ESyncCause>(i) != win::ESyncCause::kRecordPause) sum += static_cast<double>(round[i]);
      sums.push_back(sum);
    }
    PrintSamples("  all syncs:", sums, "");
  }

 private:
  std::filesystem::path file_;
  win::SyncCounts start_{};
  std::vector<win::SyncCounts> rounds_;
};

}  // namespace benchcommon
