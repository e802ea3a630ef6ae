// CDefragOnly (see DefragOnly.h).
#include "engine/operations/DefragOnly.h"

#include <algorithm>
#include <vector>

#include "common/access/CallerAccess.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/translation/FormatArg.h"
#include "engine/base/FileKinds.h"

namespace {

// Defragments a whole volume in one pass from its start. Start loads the model, checks the
// fragmentation threshold, totals the clusters of all files, then lets PlaceBootFiles fill the
// front and passes the cluster it returns to RunMainPass. That pass cuts the rest into windows
// ending at files already in one piece. The skipped flag on files is the shared memory of the run:
// a skipped file is not chosen again and limits a window. ok turns 0 when space runs out, which
// ends the pass and selects the closing event.
constexpr int kStartingId = 0x40000018;
constexpr int kCompletedId = 0x40000019;
constexpr int kStoppedId = 0x4000001A;
constexpr int kOutOfSpaceId = 0x4000001B;

}  // namespace

HRESULT CDefragOnly::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID_IOperation ? S_OK : S_FALSE; }

HRESULT CDefragOnly::Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) {
  HRESULT hr = CDefragBase::Prepare(drive, nDiskBitmapArraySize);
  if (FAILED(hr)) return hr;
  if (FAILED(CheckClusterSize(CLSID_DefragOnly, DisplayNameText()))) return E_FAIL;
  return hr;
}

// Returns the first cluster behind the boot area, or 0 when there is none. It adds to the total
// that Start has just set, so it must run after that reset and before RunMainPass derives its
// limit from the total.
std::uint64_t CDefragOnly::PlaceBootFiles(int& ok) {
  CVolume& model = Model();
  CVarLenArray<CFileOb*> boot;
  model.CollectFiles(kKindBoot, boot, nullptr);
  model.ResolveFileNames(boot);
  for (std::uint32_t i = 0; i < boot.GetCount(); ++i) m_ClustersToProcess += (*boot.GetAt(i))->GetClusterCount();
  // This goes before the boot files because it can mark the runs of the MFT and metadata
  // unmovable, and the boot files are then laid out around them.
  if (model.GetFileSystemKind() == kFsNtfs) PlaceMftAndMetadata();
  const DWORD mode = LayoutMode();
  if ((mode != KvManage && mode != KvSystemFilesOnlyManage) || boot.GetCount() == 0) {
    // Without a managed layout the boot files stay where they are: the skipped flag keeps the main
    // pass from choosing or moving them as obstacles.
    for (std::uint32_t i = 0; i < boot.GetCount(); ++i) (*boot.GetAt(i))->SetSkipped(true);
    return 0;
  }
  std::uint64_t last = 0, placed = 0;
  ok = PlaceFiles(0, kKindBoot, kNone, 0, last, 0, boot, placed, 0);
  // PlaceFiles reports kNone when its position is still cluster 0, so there is no boot area to
  // round up.
  if (last == kNone) return 0;
  // Rounds up to a multiple of kBootAreaStep: last = 3000 gives 5120, so clusters 3001 to 5120 are
  // emptied and 5121 is returned. A last of exactly 2560 stays 2560 and nothing is emptied. The
  // area never reaches past the volume's last cluster.
  const std::uint64_t boundary = (last + kBootAreaStep - 1) / kBootAreaStep * kBootAreaStep;
  const std::uint64_t total = model.GetTotalClusters();
  const std::uint64_t areaEnd = std::min(boundary, total == 0 ? 0 : total - 1);
  if (last + 1 <= areaEnd) MoveOutRange(0, kKindBoot, kNone, last + 1, areaEnd, ok);
  return areaEnd + 1;
}

std::uint64_t CDefragOnly::CountRoom(std::uint64_t pos, std::uint64_t end, std::uint64_t& last) {
  CVolume& model = Model();
  ExtentIterator it;
  model.SeekExtent(pos, it);
  std::uint64_t room = 0;
  last = pos;
  while (!CVolume::IsIteratorAtEnd(it)) {
    CExtent e;
    model.NextExtent(e, it);
    // Set before the end test on purpose. With a window of 100 to 199 and a file in place at 200
    // to 249, last becomes 249, which lets RunMainPass step over that file when the window has no
    // room.
    last = e.LastLcn();
    if (e.Lcn() > end) break;
    // Extents count in full, even where the last one runs past end, so the room can be larger than
    // the window.
    if (e.Owner() == CExtent::kOwnerFree || model.IsExtentMovable(e, false)) room += e.Clusters();
    if (IsStopRequested()) break;
  }
  return room;
}

// The files chosen for a window, largest first, so that the largest free
// runs go to the files that need them (smaller ones fit in what is left).
void CDefragOnly::LargestFirst(CVarLenArray<CFileOb*>& selection) {
  std::vector<CFileOb*> files;
  for (std::uint32_t i = 0; i < selection.GetCount(); ++i) files.push_back(*selection.GetAt(i));
  // The stable sort keeps files of equal size in the order in which they were selected.
  std::stable_sort(files.begin(), files.end(),
                   [](const CFileOb* a, const CFileOb* b) { return a->GetClusterCount() > b->GetClusterCount(); });
  selection.Clear();
  for (CFileOb* file : files)
    if (selection.Add(file) == nullptr) break;
}

void CDefragOnly::RunMainPass(CVarLenArray<CFileOb*>& files, std::uint64_t pos, int& ok) {
  CVolume& model = Model();
  const std::uint64_t total = model.GetTotalClusters();
  // Ten percent of slack, so a total of 1000 gives a limit of 1100. It bounds the pass by clusters
  // counted as processed, in addition to the end of the volume.
  const std::uint64_t limit = m_ClustersToProcess + m_ClustersToProcess * 10 / 100;
  CVarLenArray<CFileOb*> selection;
  // 0 means there is no boot area. Any other start moves on one more cluster, so 5121 becomes
  // 5122.
  if (pos != 0) ++pos;
  while (ok && m_ClustersProcessed < limit) {
    if (pos >= total || IsStopRequested()) break;
    SkipFilesInPlace(kAnyKind, pos);
    if (pos >= total) break;
    std::uint64_t end = total - 1, anchorStart = 0, anchorEnd = 0;
    CFileOb* anchor = nullptr;
    if (FindNextFileInPlace(kAnyKind, pos, end, anchorStart, anchorEnd, anchor)) {
      // The flag makes PlaceFiles treat this file as the window's edge instead of an obstacle to
      // move. It is not cleared afterwards, so the file stays put for the rest of the run.
      anchor->SetSkipped(true);
      // A file at cluster 0 has nothing in front of it; kNone marks that empty window and avoids
      // wrapping below 0.
      end = anchorStart == 0 ? kNone : anchorStart - 1;
    }
    std::uint64_t countEnd = 0;
    const std::uint64_t room = end == kNone ? 0 : CountRoom(pos, end, countEnd);
    if (room != 0) {
      selection.Init(files.GetCount() + 1);
      if (SelectFilesForGap(files, selection, room, 1) != 0) {
        LargestFirst(selection);
        std::uint64_t placed = 0;
        // end goes in as a bound that placement respects and comes back as the last cluster before
        // the position reached. Obstacles are moved out whole where possible.
        ok = PlaceFiles(1, kAnyKind, kNone, pos, end, 1, selection, placed, 0);
      } else if (end != kNone) {
        // No fragmented file fits, so the window is emptied instead, which also gives the files
        // moved out of it a chance to become whole.
        MoveOutRange(1, kAnyKind, kNone, pos, end, ok);
        end = std::max(end, pos);
      }
      // However far placement got, the next window starts behind the file that closed this one.
      if (anchor != nullptr) end = anchorEnd;
    } else {
      end = end == kNone ? anchorEnd : countEnd;
    }
    // The pass always moves on: a window that ended where it began goes on behind it.
    const std::uint64_t next = end == kNone ? kNone : end + 1;
    if (next == kNone || next <= pos) {
      pos = next == kNone ? kNone : pos + 1;
      if (pos == kNone) break;
    } else {
      pos = next;
    }
    if (pos != 0 && pos < total) {
      ExtentIterator it;
      // Cluster pos - 1 is the last one dealt with; the test for 0 above keeps the subtraction
      // from wrapping.
      model.SeekExtent(pos - 1, it);
      model.UnloadPassedRegions(it);
    }
  }
}

HRESULT CDefragOnly::Start() {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  const std::u16string guid = VolumeGuidText();
  const std::u16string name = DisplayNameText();
  LogEvent(kEngineEventInformation, kStartingId,
           FormatArg(Translate("Defrag Only defragmentation starting for drive %1."), name).Text());
  HRESULT hr = COperationBase::Start();
  if (FAILED(hr)) return hr;
  Model().FinishExcludedNames();
  SendProgress(0, Translate("Defragmenting..."));
  if (!LoadModel()) return E_FAIL;
  Model().RefreshDiskMap();
  if (!CheckFileFragmentationThreshold()) return S_OK;
  UpdateStatus(Status_DefragOnline, 1);
  int ok = 1;

  CVarLenArray<CFileOb*> files;
  Model().CollectFiles(kAnyKind, files, nullptr);
  SendProgress(0, Translate("Building file index..."));
  m_ClustersToProcess = m_ClustersProcessed = 0;
  for (std::uint32_t i = 0; i < files.GetCount(); ++i) m_ClustersToProcess += (*files.GetAt(i))->GetClusterCount();
  // No free space at all takes the same closing path as running out midway: nothing is moved and
  // ok is 0.
  if (!HasFreeSpace()) {
    ok = 0;
  } else {
    const std::uint64_t pos = PlaceBootFiles(ok);
    RunMainPass(files, pos, ok);
  }

  const bool stopped = IsStopRequested();
  // The main pass unloads the regions it has passed, so they are loaded again before
  // FinishStatistics runs; a stopped run does not spend time on this.
  if (!stopped) Model().LoadRemainingRegions();
  if (!stopped && ok) m_ClustersProcessed = m_ClustersToProcess;
  FinishStatistics();
  SendProgress(0, u" ");
  // A stop is tested first, so a run that was stopped after space ran out logs the stop, yet still
  // sends the free space message below.
  if (stopped) {
    LogEvent(kEngineEventInformation, kStoppedId,
             FormatArg(Translate("Defrag Only defragmentation was stopped on drive %1."), name).Text());
  } else if (ok) {
    LogEvent(kEngineEventSuccess, kCompletedId,
             FormatArg(Translate("Defrag Only defragmentation completed for drive %1."), name).Text());
  } else {
    LogEvent(
        kEngineEventError, kOutOfSpaceId,
        FormatArg(Translate("Defrag Only defragmentation ran out of free space while defragmenting drive %1."), name)
            .Text());
  }
  ReportEnd(stopped);
  if (!ok) COperationModel::Relay().SendOutOfFreeSpace(guid);
  return stopped ? S_FALSE : S_OK;
}
