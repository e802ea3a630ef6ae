#include "engine/volume/FileExtentQueries.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/volume/FileOb.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/errors.h"

namespace {
constexpr DWORD kLayoutBufferBytes = 131072;

// The reply buffer: one per thread, kept between queries and never
// cleared (only what the driver wrote is read). Every move is checked by
// a walk, and a fresh cleared 128 KB for each cost more than the query.
std::uint8_t* LayoutBuffer() {
  thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kLayoutBufferBytes]);
  return buffer.get();
}

// Walks the driver's extent replies from `current` up to `end`, calling
// visit(start, current, pair) for every pair that reaches past `current`
// (start: the pair's first virtual cluster), then moving `current` to the
// pair's end. `visit` answers false to stop there. Answers the driver's
// error, or ERROR_SUCCESS when the walk ended or was stopped (`*stopped`).
template <typename Visit>
DWORD WalkExtents(HANDLE file, std::uint64_t& current, std::uint64_t end, Visit visit, bool* stopped = nullptr) {
  std::uint8_t* const buffer = LayoutBuffer();
  DWORD answer = ERROR_MORE_DATA;
  while (answer == ERROR_MORE_DATA && current < end) {
    DWORD returned = 0;
    // A reply of no extents may write nothing: the header then reads as none.
    std::memset(buffer, 0, sizeof(trevfs::ExtentListHeader));
    answer = DefragOnlineQueryExtentInformation(file, current, kLayoutBufferBytes, buffer, &returned);
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) return answer;
    trevfs::ExtentListHeader header;
    std::memcpy(&header, buffer, sizeof header);
    const DWORD filled = returned < kLayoutBufferBytes ? returned : kLayoutBufferBytes;
    const std::uint32_t fit =
        filled < sizeof header ? 0 : static_cast<std::uint32_t>((filled - sizeof header) / sizeof(trevfs::ExtentPair));
    const std::uint32_t extents = header.ExtentCount < fit ? header.ExtentCount : fit;
    if (extents == 0) break;
    std::uint64_t start = header.StartingVcn;
    const std::uint64_t before = current;
    for (std::uint32_t i = 0; i < extents && current < end; ++i) {
      trevfs::ExtentPair pair;
      std::memcpy(&pair, buffer + sizeof header + i * sizeof pair, sizeof pair);
      if (pair.NextVcn > current) {
        if (!visit(start, current, pair)) {
          if (stopped) *stopped = true;
          return ERROR_SUCCESS;
        }
        current = pair.NextVcn;
      }
      start = pair.NextVcn;
    }
    if (current == before) break;  // a reply that does not move on would ask forever
  }
  return ERROR_SUCCESS;
}
}  // namespace

bool QueryFileExtents(HANDLE file, std::uint64_t& vcn, std::uint64_t& firstCluster, std::uint64_t& contiguous,
                      std::uint64_t& covered) {
  firstCluster = trevfs::kNoLcn;
  contiguous = 0;
  covered = 0;
  std::uint64_t current = vcn;
  WalkExtents(file, current, UINT64_MAX, [&](std::uint64_t start, std::uint64_t at, const trevfs::ExtentPair& pair) {
    if (pair.Lcn == trevfs::kNoLcn) return true;
    const std::uint64_t from = start > at ? start : at;
    const std::uint64_t lcn = pair.Lcn + (from - start);
    if (firstCluster == trevfs::kNoLcn) {
      vcn = from;
      firstCluster = lcn;
      contiguous = pair.NextVcn - from;
    } else if (firstCluster + contiguous != lcn) {
      return false;
    } else {
      contiguous += pair.NextVcn - from;
    }
    return true;
  });
  if (firstCluster == trevfs::kNoLcn) return false;
  covered = current - vcn;
  return true;
}

bool ReadAllocatedRuns(HANDLE file, std::uint64_t firstVcn, std::uint64_t count, std::vector<AllocatedRun>& runs) {
  runs.clear();
  const std::uint64_t end = firstVcn + count;
  std::uint64_t current = firstVcn;
  const DWORD answer =
      WalkExtents(file, current, end, [&](std::uint64_t start, std::uint64_t at, const trevfs::ExtentPair& pair) {
        const std::uint64_t from = start > at ? start : at;
        const std::uint64_t to = pair.NextVcn < end ? pair.NextVcn : end;
        if (pair.Lcn != trevfs::kNoLcn && to > from) runs.push_back({from, pair.Lcn + (from - start), to - from});
        return true;
      });
  return answer == ERROR_SUCCESS || answer == ERROR_HANDLE_EOF;
}

bool FindLayoutBreak(HANDLE file, std::uint64_t firstVcn, std::uint64_t expectedLcn, std::uint64_t count,
                     std::uint64_t& breakVcn, std::uint64_t& breakLength, std::uint64_t& nextExpected) {
  breakVcn = trevfs::kNoLcn;
  breakLength = 0;
  nextExpected = expectedLcn;
  std::uint64_t current = firstVcn;
  std::uint64_t expected = expectedLcn;
  bool found = false;
  WalkExtents(
      file, current, firstVcn + count,
      [&](std::uint64_t start, std::uint64_t at, const trevfs::ExtentPair& pair) {
        if (pair.Lcn == trevfs::kNoLcn) return true;
        if (pair.Lcn + (at - start) != expected) {
          breakVcn = at;
          breakLength = pair.NextVcn - start;
          return false;
        }
        expected = pair.Lcn + (pair.NextVcn - start);
        nextExpected = expected;
        return true;
      },
      &found);
  return found;
}

void CountClustersToGap(HANDLE file, std::uint64_t& vcn, std::uint64_t& allocated) {
  allocated = 0;
  std::uint64_t current = vcn;
  bool first = true;
  // One extent per request: the header and a single pair.
  std::uint8_t buffer[32] = {};
  for (;;) {
    DWORD returned = 0;
    const DWORD answer = DefragOnlineQueryExtentInformation(file, current, sizeof buffer, buffer, &returned);
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) return;
    trevfs::ExtentListHeader header;
    std::memcpy(&header, buffer, sizeof header);
    if (header.ExtentCount == 0) return;
    trevfs::ExtentPair pair;
    std::memcpy(&pair, buffer + sizeof header, sizeof pair);
    if (first) {
      vcn = current;
      first = false;
    }
    if (pair.NextVcn <= header.StartingVcn || pair.Lcn == trevfs::kNoLcn) return;
    const std::uint64_t from = header.StartingVcn > current ? header.StartingVcn : current;
    allocated += pair.NextVcn - from;
    current = pair.NextVcn;
    if (answer == ERROR_SUCCESS) return;
  }
}

std::uint64_t QueryExtentsOfNamedFile(const CFileOb& file, HANDLE driver, HANDLE volume, const std::u16string& root,
                                      const VolumeInfoRecord* info) {
  constexpr DWORD kCountBufferBytes = 1024;
  CLocalScopeFileOpen opened(file, driver, volume, root, info);
  if (opened.GetHandle() == INVALID_HANDLE_VALUE) return 0;
  std::uint64_t current = file.GetVcnSpan(), total = 0;
  std::uint8_t buffer[kCountBufferBytes] = {};
  for (;;) {
    DWORD returned = 0;
    const DWORD answer =
        DefragOnlineQueryExtentInformation(opened.GetHandle(), current, sizeof buffer, buffer, &returned);
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) return 0;
    trevfs::ExtentListHeader header;
    std::memcpy(&header, buffer, sizeof header);
    const std::uint32_t fit = (kCountBufferBytes - sizeof header) / sizeof(trevfs::ExtentPair);
    const std::uint32_t extents = header.ExtentCount < fit ? header.ExtentCount : fit;
    std::uint64_t start = header.StartingVcn, last = current;
    for (std::uint32_t i = 0; i < extents; ++i) {
      trevfs::ExtentPair pair;
      std::memcpy(&pair, buffer + sizeof header + i * sizeof pair, sizeof pair);
      if (start >= current) ++total;
      start = pair.NextVcn;
      last = pair.NextVcn;
    }
    if (answer == ERROR_SUCCESS) return total;
    if (last <= current) return total;  // a reply that does not move on would ask forever
    current = last;
  }
}
