// CStratify (see Stratify.h).
#include "engine/operations/Stratify.h"

#include "common/access/CallerAccess.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/translation/FormatArg.h"
#include "engine/base/FileKinds.h"

namespace {

// Runs the Stratify optimisation of one volume, from the check of the cluster size to the closing
// event. Start does the run: it estimates the work, has the MFT placed on the NTFS kind that calls
// for it, then hands over to PlaceGroups. One cluster position travels by reference through
// PlaceLayoutGroup and PlaceGroup, so the order of the calls decides the order on disk. A false
// result means lack of space or a stop request, and Start separates the two afterwards.
constexpr int kStartingId = 0x40000014;
constexpr int kCompletedId = 0x40000015;
constexpr int kStoppedId = 0x40000016;
constexpr int kOutOfSpaceId = 0x40000017;

// The statistics hold doubles. Zero and negative values become 0, because converting a negative
// double to an unsigned type is undefined; fractions are cut off, so 2.9 gives 2.
std::uint64_t Clusters(double total) { return total <= 0 ? 0 : static_cast<std::uint64_t>(total); }

}  // namespace

HRESULT CStratify::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID_IOperation ? S_OK : S_FALSE; }

HRESULT CStratify::Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) {
  HRESULT hr = CDefragBase::Prepare(drive, nDiskBitmapArraySize);
  if (FAILED(hr)) return hr;
  // This refusal names the drive by its mount point.
  std::u16string mount_point;
  Model().GetMountPoint(mount_point);
  // Any failure code of the check reaches the caller as plain E_FAIL.
  if (FAILED(CheckClusterSize(CLSID_Stratify, mount_point))) return E_FAIL;
  return hr;
}

std::uint64_t CStratify::LayoutAreaEnd(std::uint64_t last) {
  // Rounds up in integer arithmetic: 1 gives 2560, 2560 stays 2560, 3000 gives 5120, and 0 stays
  // 0.
  return (last + kLayoutAreaStep - 1) / kLayoutAreaStep * kLayoutAreaStep;
}

std::uint64_t CStratify::CountWork() {
  const VolumeStatisticsRecord& record = Statistics().Record();
  std::uint64_t total = Clusters(record.rarelyModified.clusters) + Clusters(record.occasionallyModified.clusters) +
                        Clusters(record.recentlyModified.clusters) + Clusters(record.layoutFiles.clusters);
  const std::uint32_t code = Model().GetFileSystemKind();
  if ((code & kFsFamilyNtfs) != 0) total += Clusters(record.directories.clusters);
  // An exact match, unlike the family bit above: the MFT counts only for the kind on which Start
  // calls PlaceMftAndMetadata.
  if (code == kFsNtfs) total += Clusters(record.mftClusters);
  return total;
}

bool CStratify::PlaceLayoutGroup(std::uint64_t& p) {
  CVolume& model = Model();
  CVarLenArray<CFileOb*> layout;
  model.CollectFiles(kKindLayoutFile, layout, nullptr);
  model.ResolveFileNames(layout);
  const DWORD mode = LayoutMode();
  // On this path p keeps the caller's 0, so the age groups start at cluster 0.
  if ((mode != KvManage && mode != KvSystemFilesOnlyManage) || layout.GetCount() == 0) {
    // Left where they are: no later group may move them either.
    for (std::uint32_t i = 0; i < layout.GetCount(); ++i) (*layout.GetAt(i))->SetSkipped(true);
    return true;
  }
  std::uint64_t last = 0, placed = 0;
  if (!PlaceFiles(0, kKindLayoutFile, kNone, 0, last, 0, layout, placed, 0)) return false;
  p = last == kNone ? 0 : last;
  const std::uint64_t total = model.GetTotalClusters();
  // The boundary is capped at the volume's last cluster. With p at 3000 on a large volume it is
  // 5120: clusters 3001 to 5120 are cleared and PlaceGroups goes on at 5121.
  const std::uint64_t boundary = std::min(LayoutAreaEnd(p), total == 0 ? 0 : total - 1);
  if (!ClearRange(p + 1, boundary)) return false;
  p = boundary;
  return true;
}

bool CStratify::PlaceGroup(std::uint32_t kind, std::uint64_t& p) {
  CVarLenArray<CFileOb*> files;
  Model().CollectFiles(kind, files, CompareBySizeClassAndLcn);
  // An empty group leaves the position alone, so that the next group
  // starts where this one would have.
  if (files.GetCount() == 0) return true;
  std::uint64_t last = 0, placed = 0;
  const bool ok = PlaceFiles(0, kind, kNone, p, last, 0, files, placed, 0) != 0;
  // p only ever moves forward, even after a failed placement. From p = 2561, a last cluster of
  // 2999 gives 3000; kNone or a smaller last leaves p alone.
  if (last != kNone && last + 1 > p) p = last + 1;
  return ok;
}

bool CStratify::PlaceGroups() {
  const std::uint64_t total = Model().GetTotalClusters();
  std::uint64_t p = 0;
  if (IsStopRequested() || !PlaceLayoutGroup(p)) return false;
  // The age groups begin one cluster behind the layout area.
  if (p != 0) ++p;
  for (std::uint32_t kind : {kKindRarelyModified, kKindOccasionallyModified, kKindRecentlyModified}) {
    if (IsStopRequested()) return false;
    // A position at or past the volume's end passes over the group without failing the run.
    if (p < total && !PlaceGroup(kind, p)) return false;
  }
  if (IsNtfsVolume()) {
    if (IsStopRequested()) return false;
    if (p < total && !PlaceGroup(kKindDirectory, p)) return false;
  }
  if (!IsStopRequested()) Model().LoadRemainingRegions();
  return true;
}

HRESULT CStratify::Start() {
  // Comes first, so a refused caller leaves no starting event and no changed state.
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  const std::u16string guid = VolumeGuidText();
  const std::u16string name = DisplayNameText();
  LogEvent(kEngineEventInformation, kStartingId,
           FormatArg(Translate("Stratify defragmentation starting for drive %1"), name).Text());
  HRESULT hr = COperationBase::Start();
  if (FAILED(hr)) return hr;
  Model().FinishExcludedNames();
  SendProgress(0, Translate("Starting Stratify..."));
  if (!LoadModel()) return E_FAIL;
  Model().RefreshDiskMap();
  if (!CheckFileFragmentationThreshold()) return S_OK;
  UpdateStatus(Status_DefragOnline, 1);

  m_ClustersToProcess = CountWork();
  m_ClustersProcessed = 0;
  RememberFragmentedFilesAtStart();
  const bool room = HasFreeSpace();
  if (room && Model().GetFileSystemKind() == kFsNtfs) PlaceMftAndMetadata();
  // Without free space nothing is placed and ok is false, which ends in the same out-of-space
  // report as a failed placement.
  const bool ok = room && PlaceGroups();

  const bool stopped = IsStopRequested();
  // A completed run counts as fully processed, whatever the placements added up to; a stopped or
  // failed one keeps its own count.
  if (!stopped && ok) m_ClustersProcessed = m_ClustersToProcess;
  FinishStatistics();
  SendProgress(0, u" ");
  // Tested before ok, because a stop also makes PlaceGroups return false and would otherwise be
  // logged as lack of space.
  if (stopped) {
    LogEvent(kEngineEventInformation, kStoppedId,
             FormatArg(Translate("Stratify defragmentation was stopped on drive %1."), name).Text());
  } else if (ok) {
    LogEvent(kEngineEventSuccess, kCompletedId,
             FormatArg(Translate("Stratify defragmentation completed for drive %1."), name).Text());
  } else {
    LogEvent(kEngineEventError, kOutOfSpaceId,
             FormatArg(Translate("Stratify defragmentation ran out of free space while defragmenting drive %1."), name)
                 .Text());
  }
  ReportEnd(stopped);
  if (!ok && !stopped) COperationModel::Relay().SendOutOfFreeSpace(guid);
  // Running out of space still returns S_OK; callers learn of it from the error event and the
  // relay message. S_FALSE marks a stop.
  return stopped ? S_FALSE : S_OK;
}
