// CConsolidateFreeSpace (see ConsolidateFreeSpace.h).
#include "engine/operations/ConsolidateFreeSpace.h"

#include "common/access/CallerAccess.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/translation/FormatArg.h"

namespace {

constexpr int kStartingId = 0x4000001C;
// A stopped run reuses the starting text's id.
constexpr int kStoppedId = 0x4000001C;
constexpr int kCompletedId = 0x4000001D;
constexpr int kOutOfSpaceId = 0x4000001E;

// The record keeps its totals as doubles. Zero and negative values become 0, because converting a
// negative double to an unsigned integer is undefined; a fraction is dropped, so 12.7 gives 12.
std::uint64_t Clusters(double value) { return value <= 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace

HRESULT CConsolidateFreeSpace::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID_IOperation ? S_OK : S_FALSE; }

// The cluster size check asks the model for its file system and cluster size, so it follows the
// base's preparation. When it refuses, it has already set the error information.
HRESULT CConsolidateFreeSpace::Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) {
  HRESULT hr = CDefragBase::Prepare(drive, nDiskBitmapArraySize);
  if (FAILED(hr)) return hr;
  if (FAILED(CheckClusterSize(CLSID_ConsolidateFreeSpace, DisplayNameText()))) return E_FAIL;
  return hr;
}

// Valid only once LoadModel has filled the record. With 200 clusters of files, 10 of directories
// and 40 of MFT, a kFsNtfs volume plans 250 and a FAT volume 200. The MFT counts under the same
// condition that makes Start place it.
std::uint64_t CConsolidateFreeSpace::PlannedClusters() {
  const VolumeStatisticsRecord& r = Statistics().Record();
  std::uint64_t planned = Clusters(r.rarelyModified.clusters) + Clusters(r.occasionallyModified.clusters) +
                          Clusters(r.recentlyModified.clusters) + Clusters(r.layoutFiles.clusters);
  if (IsNtfsVolume()) planned += Clusters(r.directories.clusters);
  if (Model().GetFileSystemKind() == kFsNtfs) planned += Clusters(r.mftClusters);
  return planned;
}

HRESULT CConsolidateFreeSpace::Start() {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  const std::u16string name = DisplayNameText();
  const std::u16string guid = VolumeGuidText();
  // Logged before the base starts, so a run that fails to start still leaves this entry.
  LogEvent(kEngineEventInformation, kStartingId,
           FormatArg(Translate("Free Space Consolidation starting for Drive %1."), name).Text());
  HRESULT hr = COperationBase::Start();
  if (FAILED(hr)) return hr;
  Model().FinishExcludedNames();
  SendProgress(0, Translate("Consolidating free space..."));
  if (!LoadModel()) return E_FAIL;
  Model().RefreshDiskMap();
  // On 0 the check has already sent the statistics and the final status, so the run simply
  // returns.
  if (!CheckFreeSpaceFragmentationThreshold()) return S_OK;
  UpdateStatus(Status_DefragOnline, 1);
  // Set before any placement, because AddProgress divides by it.
  m_ClustersToProcess = PlannedClusters();
  // Out of free space is what the placement finds (an obstacle with nowhere
  // to go), not a full volume: one whose files all lie in place completes.
  int ok = 1;
  if (Model().GetFileSystemKind() == kFsNtfs) PlaceMftAndMetadata();
  if (!IsStopRequested()) {
    CVarLenArray<CFileOb*> files;
    Model().CollectFiles(kAnyKind, files, nullptr);
    if (Model().GetTotalClusters() != 0) {
      std::uint64_t last = 0;
      ok = ConsolidateFiles(kAnyKind, files, 0, last);
      if (ok) {
        files.Release();
        if (!IsStopRequested()) Model().LoadRemainingRegions();
      }
    } else if (!IsStopRequested()) {
      Model().LoadRemainingRegions();
    }
  }
  const bool stopped = IsStopRequested();
  // Lets GetPercentDone return 100 for a non-empty plan, even if fewer clusters were counted. It
  // must precede FinishStatistics, which puts that percentage into the text.
  if (!stopped && ok) m_ClustersProcessed = m_ClustersToProcess;
  FinishStatistics();
  SendProgress(0, u" ");
  // A stop takes precedence: a run that was stopped after running out of space is logged as
  // stopped.
  if (stopped) {
    LogEvent(kEngineEventInformation, kStoppedId,
             FormatArg(Translate("Free Space Consolidation was stopped on Drive %1."), name).Text());
  } else if (ok) {
    LogEvent(kEngineEventInformation, kCompletedId,
             FormatArg(Translate("Free Space Consolidation completed for Drive %1."), name).Text());
  } else {
    LogEvent(kEngineEventInformation, kOutOfSpaceId,
             FormatArg(Translate("Free Space Consolidation ran out of free space while defragmenting Drive %1."), name)
                 .Text());
  }
  // Running out of space still ends as Status_Done with 100; clients learn of it from the separate
  // message that follows.
  ReportEnd(stopped);
  if (!ok) COperationModel::Relay().SendOutOfFreeSpace(guid);
  return stopped ? S_FALSE : S_OK;
}
