// The volume model's moves: choosing target space in the allocation view,
// moving a file's clusters through the support driver, checking where they
// really landed, keeping the bitmaps and the extent tree in step, and
// counting failed attempts per file.
//
// No move trusts a request's answer: after every move the file's runs are
// read back from the volume and the touched bitmap ranges are read again.
#include <algorithm>
#include <cstring>

#include "common/eventlog/EngineEventLog.h"
#include "common/translation/FormatArg.h"
#include "engine/volume/FileExtentQueries.h"
#include "engine/volume/Volume.h"
#include "win/errors.h"

namespace {
constexpr std::uint32_t kLargestRequestBytes = 2097152;
constexpr DWORD kCompressedSpanBufferBytes = 262144;
constexpr int kGiveUpEventType = 8;
constexpr int kGiveUpEventId = 0x40000013;

// No splitting: the whole range in one request.
constexpr std::uint32_t kOneRequest = 0;
}  // namespace

// Rounds up to the move granularity, or to the compression unit for a compressed file; a null file
// means the plain granularity. With a unit of 16, 17 becomes 32 and 16 stays 16. A granularity of
// zero counts as 1, which keeps the division valid.
std::uint64_t CVolume::AlignUp(std::uint64_t n, const CFileOb* file) const {
  const std::uint64_t g =
      file != nullptr && file->IsCompressed() ? kCompressionUnit : std::max<std::uint32_t>(m_moveGranularity, 1);
  return (n + g - 1) / g * g;
}

// The counterpart of AlignUp: with a unit of 16, 17 becomes 16 and 15 becomes 0. Callers that
// round a free run down must expect that zero.
std::uint64_t CVolume::AlignDown(std::uint64_t n, const CFileOb* file) const {
  const std::uint64_t g =
      file != nullptr && file->IsCompressed() ? kCompressionUnit : std::max<std::uint32_t>(m_moveGranularity, 1);
  return n / g * g;
}

// Clusters per request under the 2 MiB limit: 512 at 4096 bytes per cluster. The result is at
// least 1, even for an unknown cluster size or a cluster larger than the limit.
std::uint32_t CVolume::GetMaxMoveChunk() const {
  return m_bytesPerCluster == 0 ? 1 : std::max<std::uint32_t>(kLargestRequestBytes / m_bytesPerCluster, 1);
}

// Called with the size of a move just before it is requested; without a rule it does nothing.
void CVolume::CheckSnapshotAllowance(std::uint64_t clusters) {
  // The rule signals the stop event itself; the loops notice it at their next check.
  if (m_snapshotRule) m_snapshotRule->CheckMove(clusters);
}

void CVolume::ReportMoveGiveUp(const CFileOb& file) {
  std::u16string path;
  file.GetFullPath(m_mountPoint, m_volume, &m_volumeInfo, path);
  // The MFT's own bitmap is retried by every pass; it is not worth a log line.
  if (path.size() < 3 || path.find(u"$MFT::$BITMAP") != std::u16string::npos) return;
  const CFormatText message = FormatArg(Translate("Unable to move file %1 after many attempts.  Skipping file."), path);
  if (m_moveLog != nullptr) {
    m_moveLog(kGiveUpEventType, kGiveUpEventId, message.Text());
  } else {
    LogEngineEvent(kGiveUpEventType, kGiveUpEventId, message.Text());
  }
}

// The attempt is counted first and the total read afterwards. The test is for equality, so a file
// whose count is already past the limit is not reported.
void CVolume::CountFailedAttempt(CFileOb& file) {
  if (!file.CountMoveAttempt() && file.GetMoveAttempts() == CFileOb::kMaxMoveAttempts) ReportMoveGiveUp(file);
}

// Reads back the whole of each chosen free run, not only the part that was filled, so the marks
// set by MarkUsed give way to the real state.
void CVolume::RefreshRuns(const std::vector<CExtent>& list) {
  for (const CExtent& run : list) m_bitmaps.Refresh(run.Lcn(), run.Clusters());
}

// Tells whether a part of the file still lies in the range to be vacated, which decides if a
// failed move counts as an attempt. A failed query answers false, so a file that cannot be read is
// not charged.
bool CVolume::RunsInVacatedRange(HANDLE handle, std::uint64_t vcn, std::uint64_t count, std::uint64_t vacateFirst,
                                 std::uint64_t vacateLast) const {
  const std::uint64_t end = vcn + count;
  std::uint64_t current = vcn;
  while (current < end) {
    std::uint64_t runVcn = current, lcn, contiguous, covered;
    if (!QueryFileExtents(handle, runVcn, lcn, contiguous, covered) || covered == 0) return false;
    const bool firstInside = lcn >= vacateFirst && lcn <= vacateLast;
    // The two tests together catch every overlap. For a range of 100-199, a run at 150 starts
    // inside it, and a run of 90-120 starts before it but covers cluster 100.
    const bool coversFirst = lcn <= vacateFirst && vacateFirst < lcn + contiguous;
    if (firstInside || coversFirst) return true;
    // Steps by virtual clusters, while the tests above use the length on disk. A covered count of
    // zero would never advance, hence the return above.
    current = runVcn + covered;
  }
  return false;
}

// Moves vcn and target past the runs that already landed between target and placedEnd, and stops
// at the first run outside. Holes on disk are accepted: with target 1000 and placedEnd 1031, runs
// of 1000-1015 and 1020-1027 leave target at 1028.
void CVolume::FollowPlacedRuns(HANDLE handle, std::uint64_t& vcn, std::uint64_t& target, std::uint64_t placedEnd,
                               std::uint64_t span) const {
  while (vcn < span) {
    std::uint64_t runVcn = vcn, lcn, contiguous, covered;
    if (!QueryFileExtents(handle, runVcn, lcn, contiguous, covered) || covered == 0) return;
    if (lcn < target || lcn + contiguous - 1 > placedEnd) return;
    target = lcn + contiguous;
    vcn = runVcn + covered;
  }
}

// Goes from the best result to the worst: a directory whole, then another file whole if asked,
// then a piece spread over several runs. movesWhole tells the caller that the list was sized for
// the whole file and not for vcnCount.
bool CVolume::ChooseFreeRuns(CFileOb& file, std::uint64_t vcnCount, std::uint64_t vacateFirst, std::uint64_t vacateLast,
                             bool wholeFile, std::uint64_t searchStart, std::uint64_t searchEnd,
                             std::vector<CExtent>& list, bool& movesWhole) {
  movesWhole = false;
  list.clear();
  const std::uint64_t granularity = std::max<std::uint32_t>(m_moveGranularity, 1);
  const std::uint64_t allocated = file.GetAllocatedClusters();
  if (file.GetKind() == kKindDirectory &&
      m_bitmaps.FindFreeRunBackward(allocated, granularity, vacateFirst, vacateLast, list)) {
    movesWhole = true;
    return true;
  }
  // Each search starts with an empty list, so nothing left by a failed one is taken for a target.
  list.clear();
  if (wholeFile &&
      m_bitmaps.FindLargestFreeRun(allocated, granularity, searchStart, searchEnd, vacateFirst, vacateLast, list)) {
    movesWhole = true;
    return true;
  }
  // Spread over the free runs from the end backward.
  list.clear();
  if (m_bitmaps.CollectFreeRunsBackward(vcnCount, granularity, vacateFirst, vacateLast, list)) return true;
  // The view may be stale: read the whole of it once and look again.
  list.clear();
  m_bitmaps.Refresh(0, kNone);
  // After the fresh read a list that is too short is good enough: the caller moves what fits and
  // finds the rest still remaining.
  m_bitmaps.CollectFreeRunsBackward(vcnCount, granularity, vacateFirst, vacateLast, list);
  return !list.empty();
}

// pieceVcns of 0 means the whole file or nothing. Otherwise the piece is the fallback, and a
// directory is still tried whole before it.
bool CVolume::ChooseOneFreeRun(CFileOb& file, std::uint64_t vacateFirst, std::uint64_t vacateLast, bool wholeFile,
                               std::uint64_t searchStart, std::uint64_t searchEnd, std::vector<CExtent>& list,
                               bool& movesWhole, std::uint64_t pieceVcns) {
  const std::uint64_t granularity = std::max<std::uint32_t>(m_moveGranularity, 1);
  const std::uint64_t allocated = file.GetAllocatedClusters();
  // Holds for both searches for the whole file; it is taken back below before the piece is tried.
  movesWhole = true;
  list.clear();
  if (wholeFile &&
      m_bitmaps.FindLargestFreeRun(allocated, granularity, searchStart, searchEnd, vacateFirst, vacateLast, list))
    return true;
  // No fresh read of the whole view when none is found: on a nearly full
  // volume that is the common answer, and the file only stays where it is.
  list.clear();
  if ((pieceVcns == 0 || file.GetKind() == kKindDirectory) &&
      m_bitmaps.FindFreeRunBackward(allocated, granularity, vacateFirst, vacateLast, list))
    return true;
  movesWhole = false;
  list.clear();
  return pieceVcns != 0 && m_bitmaps.FindFreeRunBackward(pieceVcns, granularity, vacateFirst, vacateLast, list);
}

// Moves the extent under the iterator out of the vacated range. The result is 1 only when
// everything asked for was moved. With a result of 0, ok tells the cases apart: 0 means no free
// run was found, 1 that the file was left, refused or only partly moved. A caller that passes
// keptWhole asks for the gentler choice that does not split a piece, and learns through it when
// the file was left in place on purpose.
int CVolume::MoveFileRange(const std::u16string& message, ExtentIterator& iterator, std::uint64_t vacateFirst,
                           std::uint64_t vacateLast, int& ok, bool wholeFile, std::uint64_t searchStart,
                           std::uint64_t searchEnd, bool* keptWhole) {
  ok = 1;
  if (keptWhole != nullptr) *keptWhole = false;
  CFileOb* file = iterator.extent.OwnerFile();
  if (file == nullptr) return 0;
  if (file->IsCompressed()) return MoveCompressedRange(message, iterator, vacateFirst, vacateLast, ok);
  const CExtent& extent = iterator.extent;
  std::uint64_t startVcn = AlignDown(extent.Vcn(), file);
  // The extent is widened to whole granules on both sides: with a granularity of 4, VCNs 5-9
  // become start 4 and count 8, so VCNs 4-11.
  std::uint64_t vcnCount = AlignUp(extent.LastVcn() - startVcn + 1, file);
  std::vector<CExtent> list;
  bool movesWhole = false;
  // A sparse file takes the other branch even when keptWhole is given, and *keptWhole then stays
  // false.
  if (keptWhole != nullptr && !file->IsSparse()) {
    // Out of the way of a placement: spreading a piece over several free
    // runs would leave its file in more pieces. It goes whole into one
    // free run (its whole file, when asked and one holds it; a file in one
    // piece always whole), or it stays and its file waits for a later
    // window. A file in one piece moved out of the way once stays where it
    // landed for the rest of the run.
    const bool whole = file->GetFragments() <= 1;
    if ((whole && file->WasMovedAside()) || !ChooseOneFreeRun(*file, vacateFirst, vacateLast, wholeFile, searchStart,
                                                              searchEnd, list, movesWhole, whole ? 0 : vcnCount)) {
      *keptWhole = true;
      return 0;
    }
  } else if (!ChooseFreeRuns(*file, vcnCount, vacateFirst, vacateLast, wholeFile, searchStart, searchEnd, list,
                             movesWhole)) {
    ok = 0;
    return 0;
  }
  // The free run was chosen for the whole file, so the move starts at VCN 0 wherever the
  // iterator's extent began.
  if (movesWhole) {
    startVcn = 0;
    vcnCount = file->GetMoveVcnCount();
  }
  CLocalScopeFileOpen opened(*file, m_driver, m_volume, m_mountPoint, &m_volumeInfo);
  if (opened.GetHandle() == INVALID_HANDLE_VALUE) {
    CountFailedAttempt(*file);
    return 0;
  }
  std::uint64_t vcn = startVcn, remaining = vcnCount;
  for (const CExtent& run : list) {
    if (remaining == 0) break;
    if (StopRequested()) return 0;
    // Only whole granules of a run are used: 10 free clusters at a granularity of 4 take 8, and a
    // run shorter than one granule is passed over.
    const std::uint64_t n = std::min(AlignDown(run.Clusters(), file), remaining);
    if (n == 0) continue;
    // A piece goes to the high end of its free run, keeping the low end whole.
    const std::uint64_t target = !movesWhole && n < run.Clusters() ? run.Lcn() + run.Clusters() - n : run.Lcn();
    m_bitmaps.MarkUsed(target, n);
    CheckSnapshotAllowance(n);
    if (!file->MoveRange(m_driver, m_volume, opened.GetHandle(), GetMaxMoveChunk(), vcn, target, n, m_progressText,
                         m_progressUserData, m_volumeGuid, message, m_stopEvent)) {
      break;
    }
    vcn += n;
    remaining -= n;
  }
  const bool done = remaining == 0;
  // One request that went through is enough. For a file in one piece this flag makes the check
  // above leave it alone next time.
  if (keptWhole != nullptr && vcn != startVcn) file->SetMovedAside(true);
  // Read back after a failure as well, because earlier runs of the list may have been filled
  // before the request that failed.
  if (movesWhole) {
    RecordFileMove(*file, 0, kNone);
  } else {
    RecordFileMove(*file, startVcn, vcnCount);
  }
  if (!done) {
    // A file that did leave the vacated range is no longer in the way, so the unfinished move is
    // not held against it.
    if (RunsInVacatedRange(opened.GetHandle(), startVcn, vcnCount, vacateFirst, vacateLast)) CountFailedAttempt(*file);
    return 0;
  }
  RefreshRuns(list);
  return 1;
}

// The compressed counterpart of MoveFileRange, with the same meaning of ok and of the result. Each
// chosen free run is filled by one call of MoveCompressedPiece, which opens the file itself.
int CVolume::MoveCompressedRange(const std::u16string& message, ExtentIterator& iterator, std::uint64_t vacateFirst,
                                 std::uint64_t vacateLast, int& ok) {
  ok = 1;
  CFileOb* file = iterator.extent.OwnerFile();
  if (file == nullptr) return 0;
  const CExtent extent = iterator.extent;
  std::vector<CExtent> list;
  // Looks first for one run that holds the extent with its holes, then for one that holds only its
  // allocated clusters, then for several runs. An extent of 48 VCNs with 30 clusters asks for 48
  // and then for 30.
  auto choose = [&]() {
    list.clear();
    if (m_bitmaps.FindFreeRunBackward(extent.VcnCount(), kCompressionUnit, vacateFirst, vacateLast, list)) return true;
    list.clear();
    if (m_bitmaps.FindFreeRunBackward(extent.Clusters(), kCompressionUnit, vacateFirst, vacateLast, list)) return true;
    list.clear();
    m_bitmaps.CollectFreeRunsBackward(extent.Clusters(), kCompressionUnit, vacateFirst, vacateLast, list);
    return !list.empty();
  };
  if (!choose()) {
    // The whole view is read again only once; ok becomes 0 only if the second look finds nothing
    // either.
    m_bitmaps.Refresh(0, kNone);
    if (!choose()) {
      ok = 0;
      return 0;
    }
  }
  std::uint64_t remaining = extent.Clusters();
  std::uint64_t vcn = extent.Vcn();
  bool done = true;
  for (const CExtent& run : list) {
    if (remaining == 0) break;
    if (StopRequested()) return 0;
    // The limit is the allocation of the whole file rounded up to a unit, not what remains of this
    // extent. n can therefore exceed remaining, which is why the subtraction below stops at zero.
    const std::uint64_t n = std::min<std::uint64_t>(run.Clusters(), AlignUp(file->GetAllocatedClusters(), file));
    const std::uint64_t target = n < run.Clusters() ? run.Lcn() + run.Clusters() - n : run.Lcn();
    std::uint64_t lastTarget = 0;
    const int moved = MoveCompressedPiece(message, *file, lastTarget, vcn, target, vcn, n);
    m_bitmaps.MarkUsed(target, n);
    if (moved == 0) {
      done = false;
      break;
    }
    remaining = remaining > n ? remaining - n : 0;
  }
  RecordFileMove(*file, extent.Vcn(), extent.Clusters());
  if (!done || remaining != 0) {
    CLocalScopeFileOpen opened(*file, m_driver, m_volume, m_mountPoint, &m_volumeInfo);
    if (opened.GetHandle() != INVALID_HANDLE_VALUE &&
        RunsInVacatedRange(opened.GetHandle(), extent.Vcn(), extent.VcnCount(), vacateFirst, vacateLast)) {
      CountFailedAttempt(*file);
    }
    return 0;
  }
  RefreshRuns(list);
  return 1;
}

// On entry clusters is the number of allocated clusters wanted from vcn on. On return vcn stands
// behind leading holes, vcnCount includes the holes inside the span and clusters holds the
// allocated ones. Wanting 20 from a hole of 16, a run of 10, a hole of 6 and a run of 16 gives
// start 16, 26 VCNs and 20 clusters. A failed query or a span without clusters returns 0.
int CVolume::GetCompressedMoveSpan(const CFileOb& file, HANDLE handle, std::uint64_t& vcn, std::uint64_t& vcnCount,
                                   std::uint64_t& clusters) {
  if (!file.IsCompressed()) {
    const std::uint64_t allocated = file.GetAllocatedClusters();
    // Without compression the two counts are the same, cut at the end of the file: with 100
    // allocated, 32 wanted at VCN 90 become 10. Past the end they are 0 although the result is 1,
    // so the caller tests room too.
    vcnCount = vcn < allocated ? std::min(clusters, allocated - vcn) : 0;
    clusters = vcnCount;
    return 1;
  }
  const std::uint64_t wanted = clusters;
  std::vector<std::uint8_t> buffer(kCompressedSpanBufferBytes);
  std::uint64_t current = vcn, start = vcn, count = 0, counted = 0;
  bool leading = true, cut = false;
  DWORD answer = ERROR_MORE_DATA;
  while (answer == ERROR_MORE_DATA && !cut) {
    DWORD returned = 0;
    answer = DefragOnlineQueryExtentInformation(handle, current, kCompressedSpanBufferBytes, buffer.data(), &returned);
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) return 0;
    trevfs::ExtentListHeader header;
    std::memcpy(&header, buffer.data(), sizeof header);
    const std::uint32_t fit = (kCompressedSpanBufferBytes - sizeof header) / sizeof(trevfs::ExtentPair);
    // Never more pairs than the buffer can hold, whatever count the header gives.
    const std::uint32_t extents = std::min(header.ExtentCount, fit);
    if (extents == 0) break;
    std::uint64_t runStart = header.StartingVcn;
    for (std::uint32_t i = 0; i < extents; ++i) {
      trevfs::ExtentPair pair;
      std::memcpy(&pair, buffer.data() + sizeof header + i * sizeof pair, sizeof pair);
      // The list may begin before the VCN asked for; only the part from current on counts. A run
      // of VCNs 0-31 asked at 16 adds 16.
      const std::uint64_t from = std::max(runStart, current);
      runStart = pair.NextVcn;
      if (pair.NextVcn <= from) continue;
      const std::uint64_t length = pair.NextVcn - from;
      if (pair.Lcn == trevfs::kNoLcn) {
        if (leading) {
          start = pair.NextVcn;
        } else {
          count += length;
        }
        current = pair.NextVcn;
        continue;
      }
      leading = false;
      // The last run is cut so that the allocated clusters match the wanted number exactly,
      // because the caller has that much room at the target.
      if (counted + length > wanted) {
        const std::uint64_t part = wanted - counted;
        count += part;
        counted += part;
        cut = true;
        break;
      }
      count += length;
      counted += length;
      current = pair.NextVcn;
    }
  }
  // Less than one compression unit cannot be moved on its own.
  if (cut && count < kCompressionUnit) return 0;
  if (count == 0) return 0;
  vcn = start;
  vcnCount = count;
  clusters = counted;
  return 1;
}

// Places up to count clusters from target on, one request per round, each sized by the free room
// and by the file's own layout. lastTarget and lastVcn are set only at the normal end; a failed
// open or a stop returns with both untouched.
int CVolume::MoveCompressedPiece(const std::u16string& message, CFileOb& file, std::uint64_t& lastTarget,
                                 std::uint64_t& lastVcn, std::uint64_t target, std::uint64_t firstVcn,
                                 std::uint64_t count) {
  CLocalScopeFileOpen opened(file, m_driver, m_volume, m_mountPoint, &m_volumeInfo);
  if (opened.GetHandle() == INVALID_HANDLE_VALUE) return 0;
  const std::uint64_t span = std::max<std::uint64_t>(file.GetVcnSpan(), file.GetAllocatedClusters());
  const std::uint64_t last = span == 0 ? 0 : span - 1;
  std::uint64_t vcn = firstVcn;
  int result = 0;
  while (count > 0 && vcn <= last) {
    if (StopRequested()) return 0;
    if (!m_bitmaps.IsFree(target)) {
      result = 0;
      break;
    }
    // The smallest of three limits: what is left, the largest request and the free run at the
    // target. GetCompressedMoveSpan then lowers room to the clusters really found and gives the
    // matching VCN count.
    std::uint64_t room = std::min<std::uint64_t>({count, GetMaxMoveChunk(), m_bitmaps.FreeRunLength(target)});
    std::uint64_t vcns = 0;
    // Leaves result as the round before set it, so a file that runs out of clusters after a good
    // move still counts as moved.
    if (GetCompressedMoveSpan(file, opened.GetHandle(), vcn, vcns, room) == 0 || room == 0) break;
    // Checked again because room has only now reached its final size.
    if (!m_bitmaps.VerifyFree(target, room)) {
      result = 0;
      break;
    }
    CheckSnapshotAllowance(vcns);
    result = file.MoveRange(m_driver, m_volume, opened.GetHandle(), kOneRequest, vcn, target, vcns, m_progressText,
                            m_progressUserData, m_volumeGuid, message, m_stopEvent)
                 ? 1
                 : 0;
    if (result == 0) {
      // The units may have landed with holes between them: what counts is where they are.
      std::uint64_t at = vcn, lcn, contiguous, covered;
      if (QueryFileExtents(opened.GetHandle(), at, lcn, contiguous, covered) && lcn >= target &&
          lcn + contiguous <= target + room) {
        result = 1;
      }
    }
    if (result == 0) break;
    // Both positions advance to where the runs really lie, not by the numbers of the request, so
    // holes left on disk are stepped over.
    FollowPlacedRuns(opened.GetHandle(), vcn, target, target + room - 1, span);
    count = count > room ? count - room : 0;
  }
  std::uint64_t at = vcn, lcn, contiguous, covered;
  if (QueryFileExtents(opened.GetHandle(), at, lcn, contiguous, covered)) vcn = at;
  lastTarget = target - 1;
  lastVcn = vcn == 0 ? 0 : vcn - 1;
  return result;
}

// Moves a range to a fixed target and then repairs it: each round asks FindLayoutBreak for the
// first part that is not where it belongs and moves that part again, until no break is left or a
// round cannot help. A count of kNone means the whole file, and a count of 0 succeeds at once.
int CVolume::MoveFile(const std::u16string& message, CFileOb& file, std::uint64_t target, std::uint64_t firstVcn,
                      std::uint64_t count) {
  const std::uint64_t wholeCount = file.IsCompressed() ? file.GetVcnSpan() : file.GetMoveVcnCount();
  if (count == kNone) count = wholeCount;
  if (count == 0) return 1;
  // A whole-file move reloads the whole file, so its fragment count is exact again.
  const std::uint64_t recordVcn = firstVcn == 0 && count >= wholeCount ? 0 : firstVcn;
  const std::uint64_t recordCount = recordVcn == 0 && count >= wholeCount ? kNone : count;
  CLocalScopeFileOpen opened(file, m_driver, m_volume, m_mountPoint, &m_volumeInfo);
  if (opened.GetHandle() == INVALID_HANDLE_VALUE) return 0;
  const HANDLE handle = opened.GetHandle();
  const std::uint32_t chunk = file.IsCompressed() ? kOneRequest : GetMaxMoveChunk();
  CheckSnapshotAllowance(count);
  // The answer is left unused: the layout read in the loop decides whether the range arrived.
  file.MoveRange(m_driver, m_volume, handle, chunk, firstVcn, target, count, m_progressText, m_progressUserData,
                 m_volumeGuid, message, m_stopEvent);
  bool done = false;
  std::uint64_t previousVcn = kNone, previousLength = kNone, previousFree = kNone;
  for (;;) {
    if (StopRequested()) {
      m_bitmaps.Refresh(target, count);
      RecordFileMove(file, recordVcn, recordCount);
      return 0;
    }
    std::uint64_t v, l, c;
    if (!FindLayoutBreak(handle, firstVcn, target, count, v, l, c)) {
      done = true;
      break;
    }
    // The break may reach past the requested range: for VCNs 0-99, a break of 40 at VCN 90 is cut
    // to 10.
    l = std::min(l, firstVcn + count - v);
    m_bitmaps.Refresh(target, count);
    // The view has just been read again, so a used cluster here means the place is taken and
    // another request could not succeed.
    if (!m_bitmaps.IsFree(c)) break;
    const std::uint64_t f = AlignDown(m_bitmaps.FreeRunLength(c), &file);
    // Nothing moved at all although the whole range fitted: the driver refuses this file.
    if (f == 0 || (v == firstVcn && l == count && f >= count)) break;
    // The same break with the same free room as last time means the round changed nothing; without
    // this test the loop could go on forever.
    if (v == previousVcn && l == previousLength && f == previousFree) break;
    previousVcn = v;
    previousLength = l;
    previousFree = f;
    std::uint64_t vcn = v, lcn = c, missing = l;
    // A refused step or a stop ends only this inner loop; the outer one checks for a stop and
    // reads the layout again.
    while (missing > 0 && !StopRequested()) {
      const std::uint64_t n = std::min(missing, f);
      CheckSnapshotAllowance(n);
      if (!file.MoveRange(m_driver, m_volume, handle, chunk, vcn, lcn, n, m_progressText, m_progressUserData,
                          m_volumeGuid, message, m_stopEvent)) {
        break;
      }
      vcn += n;
      lcn += n;
      missing -= n;
    }
  }
  m_bitmaps.Refresh(target, count);
  RecordFileMove(file, recordVcn, recordCount);
  // Only a move that was given up counts as an attempt; the return on a stop above does not.
  if (!done) CountFailedAttempt(file);
  return done ? 1 : 0;
}

// Continues a file at target, one stretch without holes per round, and reports how far it came.
// target - 1 and lastVcn name the last cluster and VCN dealt with. count must be at least 1, since
// endVcn is inclusive and would wrap for an empty range at VCN 0.
int CVolume::MoveRangeToTarget(const std::u16string& message, CFileOb& file, std::uint64_t& lastTarget,
                               std::uint64_t& lastVcn, std::uint64_t target, std::uint64_t firstVcn,
                               std::uint64_t count) {
  const std::uint64_t endVcn = firstVcn + count - 1;
  // Set before the first return, so an early exit reports the full VCN range and no cluster
  // placed.
  lastVcn = endVcn;
  lastTarget = target - 1;
  CLocalScopeFileOpen opened(file, m_driver, m_volume, m_mountPoint, &m_volumeInfo);
  if (opened.GetHandle() == INVALID_HANDLE_VALUE) return 0;
  const HANDLE handle = opened.GetHandle();
  const std::uint64_t span = std::max<std::uint64_t>(file.GetVcnSpan(), file.GetAllocatedClusters());
  const std::uint64_t startTarget = target;
  std::uint64_t vcn = firstVcn;
  int result = 1;
  while (vcn <= endVcn) {
    if (StopRequested()) return 0;
    std::uint64_t runVcn = vcn, lcn, contiguous, covered;
    if (!QueryFileExtents(handle, runVcn, lcn, contiguous, covered)) break;
    vcn = runVcn;
    // The next run already stands at the target: it is stepped over without a move and the loop
    // ends with the result still 1.
    if (lcn == target) {
      target += contiguous;
      vcn += covered;
      break;
    }
    std::uint64_t gapVcn = vcn, allocated = 0;
    // Counts only up to the next hole, so a single request covers allocated clusters alone.
    CountClustersToGap(handle, gapVcn, allocated);
    const std::uint64_t n = std::min(allocated, count);
    if (n == 0) return 1;
    if (!m_bitmaps.VerifyFree(target, n)) {
      result = 0;
      break;
    }
    CheckSnapshotAllowance(n);
    if (!file.MoveRange(m_driver, m_volume, handle, kOneRequest, vcn, target, n, m_progressText, m_progressUserData,
                        m_volumeGuid, message, m_stopEvent)) {
      std::uint64_t at = vcn, now, length, spanned;
      // A refused request may still have placed its clusters. It counts as done if the run at vcn
      // lies wholly within the n clusters at the target.
      if (!QueryFileExtents(handle, at, now, length, spanned) || now < target || now + length > target + n) {
        result = 0;
        break;
      }
    }
    m_bitmaps.MarkUsed(target, n);
    FollowPlacedRuns(handle, vcn, target, target + n - 1, span);
  }
  std::uint64_t at = vcn, lcn, contiguous, covered;
  if (QueryFileExtents(handle, at, lcn, contiguous, covered)) vcn = at;
  lastTarget = target - 1;
  lastVcn = vcn == 0 ? 0 : vcn - 1;
  // Replaces the marks set by MarkUsed with what the volume reports, over exactly the clusters
  // that were filled.
  if (target > startTarget) m_bitmaps.Refresh(startTarget, target - startTarget);
  return result;
}
