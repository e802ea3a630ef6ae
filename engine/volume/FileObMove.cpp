// CFileOb::MoveRange: one file range moved in chunks with progress, then
// checked against what the volume reports.
#include <algorithm>

#include "engine/volume/FileExtentQueries.h"
#include "engine/volume/FileOb.h"
#include "win/sync.h"

namespace {
bool Signalled(HANDLE event) {
  return event != nullptr && event != INVALID_HANDLE_VALUE && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}
}  // namespace

bool CFileOb::MoveRange(HANDLE, HANDLE volume, HANDLE file, std::uint32_t largestChunk, std::uint64_t firstVcn,
                        std::uint64_t target, std::uint64_t count, MoveProgressCallback progress, void* userData,
                        const std::u16string& text, const std::u16string& extra, HANDLE stopEvent) const {
  const std::uint64_t span = GetVcnSpan();
  const bool compressed = IsCompressed();
  if (progress != nullptr && !(compressed && count < span)) progress(userData, text, 0, extra);
  const std::uint64_t end = firstVcn + count;
  const std::uint64_t chunkLimit = largestChunk == 0 ? 0xFFFFFFFFull : largestChunk;
  std::uint64_t vcn = firstVcn, lcn = target, remaining = count;
  std::uint32_t reported = 0;
  // A sparse file's range would keep its holes as gaps at the target: its
  // allocated runs go one after another instead, each in its own requests,
  // and runs already where they belong stay.
  std::vector<AllocatedRun> runs;
  if (IsSparse() && !ReadAllocatedRuns(file, firstVcn, count, runs)) return false;
  std::size_t nextRun = 0;
  std::uint64_t runLeft = 0;
  while (vcn < end && !Signalled(stopEvent)) {
    std::uint64_t chunk = std::min(remaining, chunkLimit);
    if (IsSparse()) {
      if (runLeft == 0) {
        while (nextRun < runs.size() && runs[nextRun].lcn == lcn) lcn += runs[nextRun++].length;
        if (nextRun == runs.size()) break;
        vcn = runs[nextRun].vcn;
        runLeft = runs[nextRun++].length;
      }
      chunk = std::min(runLeft, chunkLimit);
      runLeft -= chunk;
      remaining = end - vcn;
    }
    // The answer is not trusted either way: the layout check below decides.
    DefragOnlineMoveFile(volume, file, vcn, lcn, static_cast<DWORD>(chunk));
    vcn += chunk;
    lcn += chunk;
    remaining -= chunk;
    std::uint32_t percent = 0;
    bool report = false;
    if (compressed) {
      percent = span == 0 ? 100 : static_cast<std::uint32_t>(vcn * 100 / span);
      report = percent <= 99;
    } else {
      percent = static_cast<std::uint32_t>((vcn - firstVcn) * 100 / count);
      report = vcn < end;
    }
    if (report && percent > reported) {
      if (progress != nullptr) progress(userData, text, percent, extra);
      reported = percent;
    }
  }
  std::uint64_t breakVcn, breakLength, nextExpected;
  return !FindLayoutBreak(file, firstVcn, target, count, breakVcn, breakLength, nextExpected);
}
