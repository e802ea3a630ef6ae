// The building blocks of the defragmenting pass (see DefragBase.h): they
// rearrange the volume through the model's moves and report progress
// through AddProgress and the progress-text throttle.
#include <algorithm>
#include <cstring>

#include "engine/base/FileKinds.h"
#include "engine/operations/DefragBase.h"
#include "engine/volume/FileExtentQueries.h"
#include "win/littleendian.h"

namespace {

// A placement whose state repeats this many rounds in a row makes no
// progress (a move that keeps failing without being counted): it ends.
constexpr int kStuckRounds = 64;
// Reply of the first extent query of the MFT mirror: header and one run.
constexpr std::size_t kOneRunReply = 32;

}  // namespace

// The working state of one PlaceFiles call. pos and end are signed: an end
// of -1 in front of cluster 0 is an empty window.
struct CDefragBase::PlacementState {
  int defragObstacles = 0;
  std::uint32_t kind = kAnyKind;
  std::uint64_t limit = kNone;
  bool respectEnd = false;
  std::int64_t bound = -1;
  bool allowSystem = false;
  CVarLenArray<CFileOb*>* files = nullptr;
  std::uint32_t next = 0;  // list position after the current file
  CFileOb* current = nullptr;
  std::int64_t pos = 0;
  std::int64_t end = -1;
  std::int64_t fileStart = 0;
  std::uint64_t vcnDone = 0;
  std::uint64_t clustersDone = 0;  // clusters of the current file found in place
  bool lookAhead = true;
  bool blocked = false;
  // The window ends at a file that stays for now (done for this run, or in
  // one piece with no free run to take it whole), not at something that
  // may never move: a file in one piece is not cut there.
  bool staysForNow = false;
  // The current file lay in one piece when it was chosen: it moves only
  // whole, unless something that may never move forces a piece.
  bool wasWhole = false;
  std::int64_t blockLast = -1;  // last cluster of the extent that blocks the window
  int ok = 1;
  std::uint64_t placed = 0;
  bool fileDone = false;
  std::uint64_t window = 0;
  ExtentIterator it;
  // The last round's state, to notice a placement that makes no progress.
  std::int64_t lastPos = -2, lastEnd = -2;
  std::uint64_t lastVcn = kNone;
  const CFileOb* lastFile = nullptr;
  int sameRounds = 0;
};

// ---------------------------------------------------------------------------
// Walking over files in place.

std::uint64_t CDefragBase::SkipFilesInPlace(std::uint32_t kind, std::uint64_t& position) {
  CVolume& model = Model();
  const std::uint64_t total = model.GetTotalClusters();
  const bool ntfs2000 = model.GetFileSystemKind() == kFsNtfs2000;
  const bool bySpan = model.GetFileSystemKind() == kFsNtfs;
  ExtentIterator it;
  model.SeekExtent(position, it);
  CFileOb* current = nullptr;
  std::uint64_t expectedVcn = 0, runStart = kNone, result = 0;
  while (position < total && !CVolume::IsIteratorAtEnd(it) && !IsStopRequested()) {
    CExtent e;
    model.NextExtent(e, it);
    if (e.Owner() == CExtent::kOwnerFree) {
      std::uint64_t first = e.Lcn(), last = e.LastLcn();
      model.ClipRangeToMftZone(first, last);
      if (first > e.LastLcn()) {
        position = e.LastLcn() + 1;
        continue;
      }
      const std::uint64_t length = last - first + 1;
      const bool nextReserved = CVolume::IsIteratorAtEnd(it) || it.extent.Owner() == CExtent::kOwnerReserved;
      const bool compressedGap =
          ntfs2000 && current != nullptr && current->IsCompressed() && length < CVolume::kCompressionUnit;
      if (length < m_FreeSpacePackingFactor && (nextReserved || expectedVcn == 0 || compressedGap)) {
        if (runStart == kNone) runStart = position;
        position = last + 1;
        continue;
      }
      break;
    }
    if (!model.IsExtentMovable(e, false)) {
      position = e.LastLcn() + 1;
      continue;
    }
    CFileOb* owner = e.OwnerFile();
    if ((kind != kAnyKind && owner->GetKind() != kind) || (current != nullptr && owner != current) ||
        (current == nullptr && e.Vcn() != 0 && owner->IsFragmented()) || (current != nullptr && e.Vcn() != expectedVcn))
      break;
    if (owner->IsSkipped() && current == nullptr) {
      position = e.LastLcn() + 1;
      continue;
    }
    if (current == nullptr) runStart = position;
    expectedVcn = e.LastVcn() + 1;
    position = e.LastLcn() + 1;
    current = owner;
    if (current->GetLastVcn(bySpan) >= expectedVcn) continue;
    if (IsProgressTextDue()) {
      m_ProgressText = FileText("Processing %1.", *current);
      SendProgress(0, m_ProgressText);
    }
    current->SetSkipped(true);
    result += current->GetClusterCount();
    AddProgress(current->GetClusterCount());
    runStart = kNone;
    expectedVcn = 0;
    CFileOb* done = current;
    current = nullptr;
    while (!CVolume::IsIteratorAtEnd(it) && it.extent.OwnerFile() == done) model.NextExtent(e, it);
  }
  if (runStart != kNone) position = runStart;
  return result;
}

int CDefragBase::FindNextFileInPlace(std::uint32_t kind, std::uint64_t windowStart, std::uint64_t windowEnd,
                                     std::uint64_t& fileStart, std::uint64_t& fileEnd, CFileOb*& file) {
  CVolume& model = Model();
  file = nullptr;
  ExtentIterator it;
  model.SeekExtent(windowStart, it);
  while (!CVolume::IsIteratorAtEnd(it) && !IsStopRequested()) {
    CExtent e;
    model.NextExtent(e, it);
    if (e.LastLcn() >= windowEnd) return 0;
    CFileOb* owner = e.OwnerFile();
    if (owner == nullptr || !model.IsExtentMovable(e, false) || owner->IsSkipped() ||
        (kind != kAnyKind && owner->GetKind() != kind))
      continue;
    if (!owner->IsFragmented()) {
      fileStart = e.Lcn();
      fileEnd = e.LastLcn();
      file = owner;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Choosing files.

std::uint64_t CDefragBase::SelectFilesForGap(CVarLenArray<CFileOb*>& files, CVarLenArray<CFileOb*>& selection,
                                             std::uint64_t gap, int fragmentedOnly) {
  std::vector<std::uint32_t> positions;
  std::uint64_t sum = 0;
  IndexFor(files).SelectForGap(gap, fragmentedOnly != 0, positions, sum);
  std::uint64_t added = 0;
  for (std::uint32_t at : positions) {
    CFileOb* file = *files.GetAt(at);
    if (selection.Add(file) == nullptr) break;
    added += file->GetClusterCount();
  }
  return added;
}

CFileOb* CDefragBase::PickFillerFileScan(CVarLenArray<CFileOb*>& files, std::uint64_t budget) {
  const std::uint64_t at = CFileSizeIndex::ScanForFiller(files, budget);
  return at == CFileSizeIndex::kNone ? nullptr : *files.GetAt(static_cast<std::uint32_t>(at));
}

CFileOb* CDefragBase::PickFillerFile(CVarLenArray<CFileOb*>& files, std::uint64_t budget) {
  const std::uint64_t at = IndexFor(files).PickFiller(budget);
  return at == CFileSizeIndex::kNone ? nullptr : *files.GetAt(static_cast<std::uint32_t>(at));
}

// ---------------------------------------------------------------------------
// Moving a range empty.

int CDefragBase::MoveOutRange(int defragWhileMoving, std::uint32_t kind, std::uint64_t limit, std::uint64_t start,
                              std::uint64_t end, int& ok) {
  CVolume& model = Model();
  std::uint64_t position = start;
  while (position <= end && ok && !IsStopRequested()) {
    ExtentIterator it;
    model.SeekExtent(position, it);
    if (CVolume::IsIteratorAtEnd(it)) break;
    const CExtent e = it.extent;
    if (e.Owner() != CExtent::kOwnerFree && model.IsExtentMovable(e, false)) {
      CFileOb* owner = e.OwnerFile();
      if (IsProgressTextDue()) m_ProgressText = FileText("Moving out %1.", *owner);
      const bool whole = defragWhileMoving != 0 && (kind == kAnyKind || owner->GetKind() == kind);
      bool keptWhole = false;
      const int moved =
          model.MoveFileRange(m_ProgressText, it, start, end, ok, whole, e.LastLcn() + 1, limit, &keptWhole);
      NoteFileChanged(owner);
      // A file in one piece that no free run holds stays rather than being spread.
      if (!moved && !keptWhole) break;
    }
    position = e.LastLcn() + 1;
  }
  return position > end ? 1 : 0;
}

bool CDefragBase::ClearRange(std::uint64_t first, std::uint64_t last) {
  if (first > last) return true;
  int ok = 1;
  return MoveOutRange(0, kAnyKind, kNone, first, last, ok) != 0 && ok != 0;
}

// ---------------------------------------------------------------------------
// Laying out an ordered list of files.

CDefragBase::EWindowStep CDefragBase::ExtendWindow(PlacementState& s) {
  CVolume& model = Model();
  const std::int64_t total = static_cast<std::int64_t>(model.GetTotalClusters());
  if (s.end + 1 >= total) {
    s.ok = 0;
    return EWindowStep::kEnd;  // the volume is full
  }
  model.SeekExtent(static_cast<std::uint64_t>(s.end + 1), s.it);
  if (CVolume::IsIteratorAtEnd(s.it)) return EWindowStep::kEnd;
  const CExtent e = s.it.extent;
  CFileOb* owner = e.OwnerFile();
  const std::int64_t first = static_cast<std::int64_t>(e.Lcn()), last = static_cast<std::int64_t>(e.LastLcn());
  if (owner != nullptr && owner == s.current && e.Vcn() < s.vcnDone) {
    s.pos = last + 1;
    s.end = s.pos - 1;
    s.vcnDone = e.LastVcn() + 1;
    return EWindowStep::kRestart;
  }
  if (owner != nullptr && owner == s.current && e.Vcn() == s.vcnDone &&
      ((s.vcnDone == 0 && first >= s.pos && first <= s.pos + static_cast<std::int64_t>(m_FreeSpacePackingFactor)) ||
       (s.vcnDone > 0 && first == s.pos))) {
    s.pos = last + 1;
    s.end = last;
    s.vcnDone = e.LastVcn() + 1;
    s.clustersDone += e.Clusters();
    if (s.vcnDone > s.current->GetLastVcn(model.GetFileSystemKind() == kFsNtfs)) {
      s.current->SetSkipped(true);
      s.placed += s.current->GetClusterCount();
      s.fileDone = true;
    }
    return EWindowStep::kFinishRound;
  }
  s.blocked = false;
  s.staysForNow = false;
  if (e.Owner() == CExtent::kOwnerFree) {
    s.end = last;
  } else if (!model.IsExtentMovable(e, s.allowSystem) ||
             (owner != nullptr && owner != s.current && owner->IsSkipped())) {
    s.end = first - 1;
    s.blocked = true;
    s.staysForNow = model.IsExtentMovable(e, s.allowSystem);
    s.blockLast = last;
  } else {
    MoveObstacle(s, s.it, e);
  }
  return EWindowStep::kGrown;
}

void CDefragBase::MoveObstacle(PlacementState& s, ExtentIterator& it, const CExtent& e) {
  CFileOb* owner = e.OwnerFile();
  if (IsProgressTextDue()) m_ProgressText = FileText("Moving out %1.", *owner);
  const bool whole = s.defragObstacles != 0 && owner != s.current && (s.kind == kAnyKind || owner->GetKind() == s.kind);
  const std::uint64_t vacateFirst = static_cast<std::uint64_t>(std::min<std::int64_t>(s.pos, e.Lcn()));
  bool keptWhole = false;
  const int moved = Model().MoveFileRange(m_ProgressText, it, vacateFirst, e.LastLcn(), s.ok, whole, e.LastLcn() + 1,
                                          s.limit, &keptWhole);
  NoteFileChanged(owner);
  s.end = moved ? static_cast<std::int64_t>(e.LastLcn()) : static_cast<std::int64_t>(e.Lcn()) - 1;
  if (keptWhole) {
    s.blocked = true;
    s.staysForNow = true;
    s.blockLast = static_cast<std::int64_t>(e.LastLcn());
  }
}

void CDefragBase::PlaceWholeFile(PlacementState& s) {
  CVolume& model = Model();
  CFileOb& file = *s.current;
  if (IsProgressTextDue()) m_ProgressText = FileText("Defragmenting %1.", file);
  const std::uint64_t clusters = file.GetClusterCount();
  const std::uint64_t target = static_cast<std::uint64_t>(s.pos);
  const int moved = model.MoveFile(m_ProgressText, file, target, 0, kNone);
  model.ReadAllocationBitmap(target, clusters);
  s.pos = moved ? s.pos + static_cast<std::int64_t>(clusters) : s.fileStart;
  if (!moved) model.RecordFileMove(file, 0, kNone);
  NoteFileChanged(&file);
  // Done either way: a file that would not move whole is not tried again this run.
  file.SetSkipped(true);
  s.placed += clusters;
  s.fileDone = true;
  s.ok = 1;
}

void CDefragBase::PlaceOnePiece(PlacementState& s, std::uint64_t window) {
  CVolume& model = Model();
  CFileOb& file = *s.current;
  if (IsProgressTextDue()) m_ProgressText = FileText("Defragmenting %1.", file);
  const std::uint64_t clusters = file.GetClusterCount();
  // Virtual clusters: a sparse file's rest spans more than the clusters it
  // takes; it goes in one piece (the caller made sure the window holds it).
  const std::uint64_t vcns = file.GetMoveVcnCount();
  const std::uint64_t left = vcns > s.vcnDone ? vcns - s.vcnDone : 0;
  const std::uint64_t count = file.IsSparse() ? left : std::min(model.AlignDown(window, &file), left);
  const std::uint64_t target = static_cast<std::uint64_t>(s.pos);
  const int moved = count == 0 ? 0 : model.MoveFile(m_ProgressText, file, target, s.vcnDone, count);
  std::uint64_t used = count;
  if (moved) {
    s.vcnDone += count;
    if (file.IsSparse()) used = ClustersUsedFrom(target, window);
    if (s.vcnDone >= vcns) {
      file.SetSkipped(true);
      s.placed += clusters;
      s.fileDone = true;
    }
  } else {
    // Given up for this placement only: a later one may choose it again.
    s.fileDone = true;
  }
  model.ReadAllocationBitmap(target, count);
  s.pos = moved ? s.pos + static_cast<std::int64_t>(used) : s.fileStart;
  NoteFileChanged(&file);
  s.ok = 1;
}

// The clusters in use from `target` on, at most `count`: a sparse piece
// moved to a free window takes only its allocated clusters from its start.
std::uint64_t CDefragBase::ClustersUsedFrom(std::uint64_t target, std::uint64_t count) {
  Model().ReadAllocationBitmap(target, count);
  return std::min(Model().GetBitmaps().UsedRunLength(target), count);
}

int CDefragBase::PlaceCompressedPiece(PlacementState& s) {
  CVolume& model = Model();
  CFileOb& file = *s.current;
  if (file.GetFragmentCount() == 0) return 1;
  if (IsProgressTextDue()) m_ProgressText = FileText("Defragmenting %1.", file);
  std::uint64_t runLength = 0;
  {
    std::u16string mountPoint;
    model.GetMountPoint(mountPoint);
    CLocalScopeFileOpen opened(file, model.GetDriverHandle(), model.GetVolumeHandle(), mountPoint,
                               model.GetNtfsVolumeData());
    if (opened.GetHandle() != INVALID_HANDLE_VALUE) {
      std::uint64_t vcn = s.vcnDone;
      CountClustersToGap(opened.GetHandle(), vcn, runLength);
    }
  }
  const std::uint64_t window = model.AlignDown(s.window, &file);
  if (window < runLength && !s.blocked) {
    s.lookAhead = true;
    return 0;
  }
  s.lookAhead = false;
  const std::uint64_t target = static_cast<std::uint64_t>(s.pos);
  std::uint64_t lastTarget = target - 1, lastVcn = s.vcnDone == 0 ? 0 : s.vcnDone - 1, amount = window;
  int moved;
  if (file.IsRetryCompressed()) {
    amount = runLength;
    if (model.AlignUp(runLength, &file) >= window) amount = window;
    moved =
        amount == 0 ? 0 : model.MoveRangeToTarget(m_ProgressText, file, lastTarget, lastVcn, target, s.vcnDone, amount);
    file.SetRetryCompressed(false);
  } else {
    moved = model.MoveCompressedPiece(m_ProgressText, file, lastTarget, lastVcn, target, s.vcnDone, window);
    if (!moved) file.SetRetryCompressed(true);
  }
  model.ReadAllocationBitmap(target, amount);
  if (!moved) {
    if (!file.CountMoveAttempt() && file.GetMoveAttempts() == CFileOb::kMaxMoveAttempts) ReportUnmovableFile(file);
    if (file.IsUnmovable()) {
      s.pos = s.fileStart;
      model.RecordFileMove(file, 0, kNone);
      NoteFileChanged(&file);
      return 1;
    }
  }
  s.pos = static_cast<std::int64_t>(lastTarget) + 1;
  if (!moved) s.end = s.pos - 1;
  model.RecordFileMove(file, 0, kNone);
  NoteFileChanged(&file);
  s.vcnDone = lastVcn + 1;
  if (s.vcnDone < std::max<std::uint64_t>(file.GetVcnSpan(), file.GetClusterCount())) return 0;
  file.SetSkipped(true);
  s.placed += file.GetClusterCount();
  return 1;
}

int CDefragBase::PlaceFiles(int defragObstacles, std::uint32_t kind, std::uint64_t limit, std::uint64_t start,
                            std::uint64_t& end, int respectEnd, CVarLenArray<CFileOb*>& files, std::uint64_t& placed,
                            int allowSystemKinds) {
  CVolume& model = Model();
  PlacementState s;
  s.defragObstacles = defragObstacles;
  s.kind = kind;
  s.limit = limit;
  s.respectEnd = respectEnd != 0;
  s.bound = end == kNone ? -1 : static_cast<std::int64_t>(end);
  s.allowSystem = allowSystemKinds != 0;
  s.files = &files;
  s.pos = static_cast<std::int64_t>(start);
  s.end = s.pos - 1;
  s.fileStart = s.pos;
  NextFileToPlace(s);
  model.SeekExtent(start, s.it);
  const std::int64_t total = static_cast<std::int64_t>(model.GetTotalClusters());
  while (s.current != nullptr && !CVolume::IsIteratorAtEnd(s.it) && s.pos < total) {
    if (s.respectEnd && (s.pos > s.bound || (s.end != -1 && s.end > s.bound))) break;
    if (IsStopRequested() || PlacementIsStuck(s)) break;
    std::uint64_t at = static_cast<std::uint64_t>(s.pos);
    // The zone is kept for the MFT: other files go past it, the MFT itself
    // is placed from where it begins, inside it.
    if (s.kind != kKindMft && model.SkipMftZone(at)) {
      s.pos = static_cast<std::int64_t>(at);
      s.end = s.pos - 1;
      s.lookAhead = true;
      continue;
    }
    s.fileDone = false;
    bool finishOnly = false;
    if (s.lookAhead) {
      const EWindowStep step = ExtendWindow(s);
      if (step == EWindowStep::kEnd) break;
      if (step == EWindowStep::kRestart) continue;
      finishOnly = step == EWindowStep::kFinishRound;
    }
    if (!finishOnly && !FillWindow(s)) break;
    if (s.fileDone || s.current->IsUnmovable()) FinishFile(s);
    if (s.end < s.pos || (s.pos != 0 && s.end == -1)) {
      s.end = s.pos - 1;
      s.lookAhead = true;
    }
  }
  end = s.pos == 0 ? kNone : static_cast<std::uint64_t>(s.pos - 1);
  placed = s.placed;
  return s.ok;
}

// The next file of the list to place: done or unmovable files are never
// chosen again. A file of an adopted scan whose region was not loaded since
// is read first; one that changed meanwhile (it was chosen for its old runs)
// waits for another placement, one that is gone is never moved.
void CDefragBase::NextFileToPlace(PlacementState& s) {
  s.current = nullptr;
  while (s.next < s.files->GetCount()) {
    CFileOb* file = *s.files->GetAt(s.next++);
    if (!file->IsSkipped() && !file->IsUnmovable() && Model().ReadAgainIfUnread(*file)) {
      s.current = file;
      s.wasWhole = file->GetFragments() <= 1 && !file->IsSparse() && !file->IsCompressed();
      return;
    }
  }
}

// A placement whose state repeats many rounds in a row makes no progress
// (a move that keeps failing without being counted): it ends.
bool CDefragBase::PlacementIsStuck(PlacementState& s) {
  if (s.pos == s.lastPos && s.end == s.lastEnd && s.vcnDone == s.lastVcn && s.current == s.lastFile)
    return ++s.sameRounds >= kStuckRounds;
  s.sameRounds = 0;
  s.lastPos = s.pos;
  s.lastEnd = s.end;
  s.lastVcn = s.vcnDone;
  s.lastFile = s.current;
  return false;
}

// Whether a file that the window cannot take whole waits for a larger one
// instead of being cut here: pieces under kSmallPiece are not cut while the
// window can still grow. A window that ends at something that may not move
// cannot grow, and a volume out of free space forces what fits.
bool CDefragBase::MustWaitForLargerWindow(const PlacementState& s, std::uint64_t remaining) const {
  return s.ok && !s.blocked && s.window < remaining && s.window < kSmallPiece;
}

// Puts as much of the current file as the window allows into it; false
// when the placement ends.
bool CDefragBase::FillWindow(PlacementState& s) {
  CVolume& model = Model();
  if (s.pos != 0 && s.end < s.pos - 1) s.end = s.pos - 1;
  CFileOb& file = *s.current;
  const std::uint64_t raw = s.end >= s.pos ? static_cast<std::uint64_t>(s.end - s.pos + 1) : 0;
  s.window = model.AlignDown(raw, &file);
  const std::uint64_t whole = std::max<std::uint64_t>(file.GetClusterCount(), file.GetVcnSpan());
  const std::uint64_t remaining = whole > s.vcnDone ? whole - s.vcnDone : 0;
  bool tooSmallToCut = MustWaitForLargerWindow(s, remaining);
  // A sparse file's holes take no clusters: its clusters must fit, and it
  // is never cut, as pieces of virtual clusters would leave gaps.
  const std::uint64_t sparseNeeds =
      file.GetClusterCount() > s.clustersDone ? file.GetClusterCount() - s.clustersDone : 0;
  if (file.IsSparse() && s.window < sparseNeeds) tooSmallToCut = true;
  // A file in one piece is cut only where something that may never move
  // ends its window: else it waits for a window that holds it, and when the
  // window cannot grow (a file that stays for now ends it, or free space
  // ran out) it is given up for this placement and stays as it is.
  if (s.wasWhole && s.vcnDone == 0 && s.window < remaining && s.window >= model.AlignUp(1, &file) &&
      (!s.blocked || s.staysForNow)) {
    if (s.staysForNow || !s.ok) {
      s.fileDone = true;
    } else {
      s.lookAhead = true;
    }
    return true;
  }
  if (file.IsSparse() && s.window >= sparseNeeds && s.vcnDone != 0) {
    PlaceOnePiece(s, s.window);
  } else if (s.window >= (file.IsSparse() ? sparseNeeds : remaining) && s.vcnDone == 0 && !file.IsCompressed()) {
    PlaceWholeFile(s);
  } else if (file.IsCompressed() && s.window != 0 && !tooSmallToCut) {
    s.fileDone = PlaceCompressedPiece(s) != 0;
    if (s.blocked && s.lookAhead) s.pos = s.end + 1;
    s.ok = 1;
  } else if (s.window < model.AlignUp(1, &file) || tooSmallToCut) {
    if (s.blocked && s.lookAhead) {
      s.pos = std::max(s.pos, s.blockLast + 1);
    } else if (s.ok) {
      s.lookAhead = true;
    } else {
      return false;
    }
  } else if (const std::uint64_t piece = PieceKeepingPieceCount(s, s.window)) {
    PlaceOnePiece(s, piece);
  } else if (s.blocked && s.lookAhead) {
    // No piece of it fits here without leaving it in more pieces: the
    // window is left for the next file, the file goes on behind it.
    s.pos = std::max(s.pos, s.blockLast + 1);
  } else if (s.ok) {
    s.lookAhead = true;
  } else {
    return false;
  }
  return true;
}

namespace {

// The pieces a file lies in: its allocated runs, those that continue one
// another counted once.
std::uint64_t CountPieces(const std::vector<AllocatedRun>& runs) {
  std::uint64_t pieces = 0, next = CVolume::kNone;
  for (const AllocatedRun& run : runs) {
    if (run.lcn != next) ++pieces;
    next = run.lcn + run.length;
  }
  return pieces;
}

// The runs after the virtual clusters [vcn, vcn + count) moved to `target`.
std::vector<AllocatedRun> RunsAfterMove(const std::vector<AllocatedRun>& runs, std::uint64_t vcn, std::uint64_t count,
                                        std::uint64_t target) {
  std::vector<AllocatedRun> after;
  const std::uint64_t end = vcn + count;
  for (const AllocatedRun& run : runs) {
    const std::uint64_t runEnd = run.vcn + run.length;
    std::uint64_t at = run.vcn;
    for (const std::uint64_t cut : {vcn, end}) {
      if (cut <= at || cut >= runEnd) continue;
      const bool moved = at >= vcn && at < end;
      after.push_back({at, moved ? target + (at - vcn) : run.lcn + (at - run.vcn), cut - at});
      at = cut;
    }
    const bool moved = at >= vcn && at < end;
    after.push_back({at, moved ? target + (at - vcn) : run.lcn + (at - run.vcn), runEnd - at});
  }
  return after;
}

}  // namespace

// The most of the current file's next virtual clusters, at most `window`,
// that can go to pos without leaving the file in more pieces than it lies
// in now: the whole window, or the piece cut where one of its runs ends.
// 0 when no cut keeps the count (a piece of a file in one piece, or of a
// run longer than the window). Sparse and compressed files go as before.
std::uint64_t CDefragBase::PieceKeepingPieceCount(const PlacementState& s, std::uint64_t window) {
  CVolume& model = Model();
  CFileOb& file = *s.current;
  if (file.IsSparse() || file.IsCompressed()) return window;
  const std::uint64_t vcns = file.GetMoveVcnCount();
  const std::uint64_t left = vcns > s.vcnDone ? vcns - s.vcnDone : 0;
  std::uint64_t count = std::min(model.AlignDown(window, &file), left);
  if (count == 0 || count >= left) return count;
  std::vector<AllocatedRun> runs;
  {
    std::u16string mountPoint;
    model.GetMountPoint(mountPoint);
    CLocalScopeFileOpen opened(file, model.GetDriverHandle(), model.GetVolumeHandle(), mountPoint,
                               model.GetNtfsVolumeData());
    if (opened.GetHandle() == INVALID_HANDLE_VALUE || !ReadAllocatedRuns(opened.GetHandle(), 0, vcns, runs)) return 0;
  }
  const std::uint64_t now = CountPieces(runs);
  const std::uint64_t target = static_cast<std::uint64_t>(s.pos);
  if (CountPieces(RunsAfterMove(runs, s.vcnDone, count, target)) <= now) return count;
  // Shorter pieces, each ending where a run of the file ends, longest first.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    const std::uint64_t end = run->vcn + run->length;
    if (end <= s.vcnDone || end >= s.vcnDone + count) continue;
    const std::uint64_t shorter = end - s.vcnDone;
    if (model.AlignDown(shorter, &file) != shorter) continue;
    if (CountPieces(RunsAfterMove(runs, s.vcnDone, shorter, target)) <= now) return shorter;
  }
  return 0;
}

// The file is placed, given up or unmovable: the next one starts where it
// ended.
void CDefragBase::FinishFile(PlacementState& s) {
  if (s.current->IsSkipped()) AddProgress(s.current->GetClusterCount());
  NextFileToPlace(s);
  s.vcnDone = 0;
  s.clustersDone = 0;
  s.lookAhead = false;
  s.ok = 1;
  s.end = s.pos - 1;
  s.fileStart = s.pos;
}

// ---------------------------------------------------------------------------
// The MFT and the metadata files.

void CDefragBase::MarkFileRunsUnmovable(CFileOb& file) {
  CVolume& model = Model();
  std::u16string mountPoint;
  model.GetMountPoint(mountPoint);
  CLocalScopeFileOpen opened(file, model.GetDriverHandle(), model.GetVolumeHandle(), mountPoint,
                             model.GetNtfsVolumeData());
  if (opened.GetHandle() == INVALID_HANDLE_VALUE) return;
  std::uint64_t vcn = 0;
  for (;;) {
    std::uint64_t at = vcn, lcn = 0, contiguous = 0, covered = 0;
    if (!QueryFileExtents(opened.GetHandle(), at, lcn, contiguous, covered) || covered == 0) break;
    if (contiguous != 0) model.MarkUnmovable(lcn, contiguous);
    vcn = at + covered;
  }
}

std::uint64_t CDefragBase::GetMftMirrorEnd() {
  CVolume& model = Model();
  std::uint8_t reply[kOneRunReply] = {};
  DWORD returned = 0;
  const DWORD answer = DefragQueryExtentInformationEx(model.GetVolumeHandle(), model.GetNtfsVolumeData(), 1, nullptr, 0,
                                                      sizeof reply, reply, &returned, nullptr);
  if (answer == ERROR_SUCCESS || answer == ERROR_MORE_DATA) return win::Get64(reply + 16) + win::Get64(reply + 24);
  return model.GetTotalClusters() / 2;
}

int CDefragBase::PlaceMftAndMetadata() {
  CVolume& model = Model();
  CVarLenArray<CFileOb*> mft;
  model.CollectFiles(kKindMft, mft, nullptr);
  if (mft.GetCount() != 1) return 1;
  CFileOb& file = **mft.GetAt(0);
  std::uint64_t start = 0;
  {
    std::u16string mountPoint;
    model.GetMountPoint(mountPoint);
    CLocalScopeFileOpen opened(file, model.GetDriverHandle(), model.GetVolumeHandle(), mountPoint,
                               model.GetNtfsVolumeData());
    if (opened.GetHandle() == INVALID_HANDLE_VALUE) return 1;
    std::uint64_t vcn = 0, contiguous = 0, covered = 0;
    if (!QueryFileExtents(opened.GetHandle(), vcn, start, contiguous, covered)) return 1;
  }
  std::uint64_t end = kNone, placed = 0;
  int result = PlaceFiles(0, kKindMft, kNone, start, end, 0, mft, placed, 1);
  if (!result || model.GetFileSystemKind() != kFsNtfs) return result;
  MarkFileRunsUnmovable(file);
  CVarLenArray<CFileOb*> metadata;
  model.CollectFiles(kKindMetadata, metadata, nullptr);
  if (metadata.GetCount() == 0) return 1;
  end = kNone;
  result = PlaceFiles(0, kKindMetadata, kNone, GetMftMirrorEnd(), end, 0, metadata, placed, 1);
  for (std::uint32_t i = 0; i < metadata.GetCount(); ++i) MarkFileRunsUnmovable(**metadata.GetAt(i));
  return result;
}

// ---------------------------------------------------------------------------
// The consolidation loop.

int CDefragBase::ConsolidateFiles(std::uint32_t kind, CVarLenArray<CFileOb*>& files, std::uint64_t start,
                                  std::uint64_t& lastCluster) {
  CVolume& model = Model();
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < files.GetCount(); ++i) sum += (*files.GetAt(i))->GetClusterCount();
  const std::uint64_t budget = sum + sum * 10 / 100;
  const std::uint64_t limit = start + budget;
  const std::uint64_t total = model.GetTotalClusters();
  std::uint64_t pos = start, end = start, handled = 0;
  bool done = budget == 0;
  int ok = 1;
  CVarLenArray<CFileOb*> selection;
  std::uint64_t previousPos = kNone;
  while (ok && !done) {
    if (pos >= total || IsStopRequested()) break;
    // Each round moves on; one that would not is the end of the volume's work.
    if (pos == previousPos) break;
    previousPos = pos;
    std::uint64_t runStart = pos, runLength = 0;
    if (model.NextUnmovableRun(runStart, runLength) && runStart <= pos && pos < runStart + runLength) {
      pos = runStart + runLength;
      previousPos = kNone;
      continue;
    }
    if (pos > model.GetLoadedEnd()) {
      ExtentIterator it;
      model.SeekExtent(pos, it);
    }
    runStart = pos;
    runLength = 0;
    end = model.NextUnmovableRun(runStart, runLength) && runLength != 0 ? runStart - 1 : total - 1;
    end = std::min(end, model.GetLoadedEnd());
    model.ClipRangeToMftZone(pos, end);
    if (model.GetLoadedEnd() >= pos) {
      handled += SkipFilesInPlace(kind, pos);
      if (end < pos) {
        end = pos - 1;
      } else {
        std::uint64_t anchorStart = 0, anchorEnd = 0;
        CFileOb* anchor = nullptr;
        if (FindNextFileInPlace(kind, pos, end, anchorStart, anchorEnd, anchor)) {
          anchor->SetSkipped(true);
          end = anchorStart - 1;
        }
        const std::uint64_t window = end >= pos ? end - pos + 1 : 0;
        selection.Init(files.GetCount() + 1);
        std::uint64_t selected = SelectFilesForGap(files, selection, window, 0);
        if (anchor != nullptr) {
          anchor->SetSkipped(false);
          NoteFileChanged(anchor);
        }
        bool next = false;
        if (selected == 0) {
          const std::uint64_t left = budget > handled ? budget - handled : 0;
          CFileOb* filler = PickFillerFile(files, left);
          if (filler == nullptr) {
            done = true;
            end = pos - 1;
            next = true;
          } else if (window < m_FreeSpacePackingFactor) {
            MoveOutRange(0, kind, kNone, pos, end, ok);
            end = std::max(end, pos);
            next = true;
          } else {
            selection.Clear();
            CFileOb* chosen = anchor != nullptr ? anchor : filler;
            if (selection.Add(chosen) == nullptr) break;
            selected = chosen->GetClusterCount();
          }
        }
        if (!next) {
          const std::uint64_t newEnd = pos + model.AlignUp(selected, nullptr) + m_FreeSpacePackingFactor - 1;
          if (newEnd < end && newEnd > pos) end = newEnd;
          if (IsStopRequested()) break;
          if (selected != 0) {
            std::uint64_t placed = 0;
            ok = PlaceFiles(0, kind, limit, pos, end, 0, selection, placed, 0);
            handled += placed;
          }
          end = end == kNone ? pos : std::max(end, pos);
        }
      }
    }
    pos = end + 1;
    lastCluster = end;
    if (pos != 0) {
      ExtentIterator it;
      model.SeekExtent(pos - 1, it);
      model.UnloadPassedRegions(it);
    }
  }
  return ok;
}
