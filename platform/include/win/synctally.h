// A count of the syncs a process makes (fdatasync of an image, of a
// database, of a file), by why it made them: for benchmarks that weigh
// what the crash rules cost. Off unless CALVORIX_SYNC_TALLY names a file;
// then every process of the machine adds its syncs to the counters in that
// file (ESyncCause::kCount 64-bit little-endian counters, shared by all
// the processes that map it), and a benchmark reads them before and after
// the part it measures. One more counter beside the syncs: the engine's
// pauses for a file record it could not read (kRecordPause, one per pause;
// the flush the pause makes counts under its own cause), which a benchmark
// of a whole run reports with the syncs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace win {

enum class ESyncCause : int {
  kRingDepth,   // a chain of dependent moves deeper than the held writes can wait
  kHeldCap,     // held writes beyond what a volume lets wait in memory
  kStageEnd,    // a stage of moves ends: the volume settles or publishes
  kStatistics,  // the record of a finished run
  kOther,
  kRecordPause,  // not a sync: the engine paused before reading a file record again
  kCount
};
using SyncCounts = std::array<std::uint64_t, static_cast<std::size_t>(ESyncCause::kCount)>;

// How a cause is printed ("ring depth", "held-page cap" ...).
const char* SyncCauseName(ESyncCause cause);

// One sync made by this thread, counted under the thread's present cause;
// or one made for another thread, under the cause that thread had.
void CountSync();
void CountSync(ESyncCause cause);
ESyncCause CurrentSyncCause();

// The syncs this thread makes while alive are counted under `cause`
// (kOther outside any).
class CSyncCause {
 public:
  explicit CSyncCause(ESyncCause cause);
  ~CSyncCause();
  CSyncCause(const CSyncCause&) = delete;
  CSyncCause& operator=(const CSyncCause&) = delete;

 private:
  ESyncCause previous_;
};

// The counters in a tally file (zero for a missing one).
SyncCounts ReadSyncTally(const std::filesystem::path& file);

}  // namespace win
