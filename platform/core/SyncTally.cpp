// The sync tally (win/synctally.h): counters in a file that every process
// of the machine maps, so that a service's syncs are counted where the
// benchmark that drives it can read them.
#include "win/synctally.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace win {

namespace {

constexpr std::size_t kCounters = static_cast<std::size_t>(ESyncCause::kCount);
static_assert(sizeof(std::atomic<std::uint64_t>) == sizeof(std::uint64_t));
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The mapped counters, or null when no tally is asked for (or the file
// cannot be used: the count is for measuring and never stops a sync).
std::atomic<std::uint64_t>* Counters() {
  static std::atomic<std::uint64_t>* const counters = []() -> std::atomic<std::uint64_t>* {
    const char* path = std::getenv("CALVORIX_SYNC_TALLY");
    if (!path || !*path) return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    constexpr off_t kBytes = kCounters * sizeof(std::uint64_t);
    struct stat st;
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && (st.st_size >= kBytes || ::ftruncate(fd, kBytes) == 0))
      map = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(map);
  }();
  return counters;
}

thread_local ESyncCause t_cause = ESyncCause::kOther;

}  // namespace

const char* SyncCauseName(ESyncCause cause) {
  switch (cause) {
    case ESyncCause::kRingDepth:
      return "ring depth";
    case ESyncCause::kHeldCap:
      return "held-page cap";
    case ESyncCause::kStageEnd:
      return "stage end";
    case ESyncCause::kStatistics:
      return "statistics";
    case ESyncCause::kRecordPause:
      return "record pause";
    default:
      return "other";
  }
}

void CountSync() { CountSync(t_cause); }

void CountSync(ESyncCause cause) {
  if (auto* counters = Counters()) counters[static_cast<std::size_t>(cause)].fetch_add(1, std::memory_order_relaxed);
}

ESyncCause CurrentSyncCause() { return t_cause; }

CSyncCause::CSyncCause(ESyncCause cause) : previous_(t_cause) { t_cause = cause; }
CSyncCause::~CSyncCause() { t_cause = previous_; }

SyncCounts ReadSyncTally(const std::filesystem::path& file) {
  SyncCounts counts{};
  std::ifstream in(file, std::ios::binary);
  for (auto& count : counts) {
    std::uint8_t bytes[8] = {};
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) break;
    for (int i = 7; i >= 0; --i) count = count << 8 | bytes[i];
  }
  return counts;
}

}  // namespace win
