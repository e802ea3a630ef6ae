// CDefragBase: preparation, threshold checks, progress and the final
// statistics (see DefragBase.h). The placement blocks are in
// DefragPlacement.cpp.
#include "engine/operations/DefragBase.h"

#include "common/access/CallerAccess.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/translation/FormatArg.h"
#include "engine/server/EngineSettings.h"
#include "engine/server/OperationError.h"
#include "win/atl.h"
#include "win/time.h"
#include "win/uniquehandle.h"

namespace {

// The registry value that replaces the drive's packing factor.
constexpr char16_t kPackingOverrideValue[] = u"FreeSpacePackingFudgeFactor";
// Windows 2000 moves no clusters larger than this on NTFS.
constexpr std::uint32_t kLargestNtfs2000Cluster = 4096;
// Record kind of an online defragmentation's statistics.

double Share(double part, double whole) { return whole == 0 ? 0.0 : part * 100.0 / whole; }

}  // namespace

CDefragBase::CDefragBase() : COperationBase(*this, *this) {}
CDefragBase::~CDefragBase() = default;

void CDefragBase::LogEvent(int type, int id, const std::u16string& message) { LogEngineEvent(type, id, message); }

std::u16string CDefragBase::DisplayNameText() { return COperationModel::DisplayName(); }

std::u16string CDefragBase::VolumeGuidText() {
  std::u16string guid;
  Model().GetVolumeGuid(guid);
  return guid;
}

void CDefragBase::ReportEnd(bool stopped) {
  UpdateStatus(stopped ? Status_Stopped : Status_Done, stopped ? m_PercentReached : 100);
}

// Only Status_DefragOnline updates m_PercentReached, so loading percentages sent as Status_Analyze
// do not disturb it. A run stopped after reporting 42 therefore ends as Status_Stopped with 42.
void CDefragBase::UpdateStatus(EDriveStatus status, std::uint32_t percent) {
  if (status == Status_DefragOnline) m_PercentReached = percent;
  // The volume may keep the last moves back until a flush: a run reports
  // its end only once they are on the disk.
  if (status == Status_Done || status == Status_Stopped) {
    // Both null and INVALID_HANDLE_VALUE count as no open volume, and the flush is skipped.
    const HANDLE volume = Model().GetVolumeHandle();
    if (volume != nullptr && volume != INVALID_HANDLE_VALUE) FlushFileBuffers(volume);
  }
  if (IDriveManager* manager = DriveManager())
    manager->UpdateDriveStatus(win::atl::CComBSTR(VolumeGuidText()), status, percent);
}

void CDefragBase::SendProgress(std::uint32_t percent, const std::u16string& text) {
  COperationModel::Relay().SendProgressText(VolumeGuidText(), percent, text);
}

bool CDefragBase::HasFreeSpace() {
  const std::u16string root = VolumeQueryRoot(VolumeGuidText());
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  // A failed query counts as having free space, so an error here is not mistaken for a full
  // volume.
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free, &total)) return true;
  return free != 0;
}

bool CDefragBase::LoadModel() {
  // OnRegionProgress casts the void pointer back to CDefragBase, so exactly that type must go in.
  // With several base classes, a pointer to another base may hold a different address.
  void* self = static_cast<CDefragBase*>(this);
  // The full scan runs only when no kept scan could be adopted; both report through the same
  // callback.
  return AdoptKeptScan(&CDefragBase::OnRegionProgress, self) ||
         ScanVolume(true, &CDefragBase::OnRegionProgress, self) != 0;
}

// Tests the family bits and so covers every kind that carries them, while comparisons with kFsNtfs
// elsewhere pick out a single kind.
bool CDefragBase::IsNtfsVolume() { return (Model().GetFileSystemKind() & kFsFamilyNtfs) != 0; }

std::u16string CDefragBase::FileText(const char* text, const CFileOb& file) {
  std::u16string path, mountPoint;
  Model().GetMountPoint(mountPoint);
  file.GetFullPath(mountPoint, Model().GetVolumeHandle(), Model().GetNtfsVolumeData(), path);
  return FormatArg(Translate(text), path).Text();
}

// Checks the caller's access before anything else, then prepares the base, whose model supplies
// the move granularity. Both drive settings are read into locals first, so a failure of either
// leaves the two fields as they were.
HRESULT CDefragBase::Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (drive == nullptr) return E_POINTER;
  HRESULT hr = COperationBase::Prepare(drive, nDiskBitmapArraySize);
  if (FAILED(hr)) return hr;
  ULONG threshold = 0, packing = 0;
  if (FAILED(hr = drive->get_FragmentationThreshold(&threshold))) return hr;
  if (FAILED(hr = drive->get_FreeSpacePackingFactor(&packing))) return hr;
  m_FragmentationThreshold = threshold;
  m_FreeSpacePackingFactor = packing;
  const std::uint32_t granularity = Model().GetMoveGranularity();
  // The factor is raised to at least one move unit: 4 with a granularity of 16 becomes 16. A
  // granularity of 0 or 1 changes nothing.
  if (granularity > 1 && m_FreeSpacePackingFactor < granularity) m_FreeSpacePackingFactor = granularity;
  // The machine-wide override wins whatever its value, 0 included.
  ReadPackingFactorOverride(m_FreeSpacePackingFactor);
  // A tick of 0 makes the next IsProgressTextDue answer true at once.
  m_LastProgressTextTick = 0;
  m_ProgressText.clear();
  m_lastMapPercent = 0;
  // Until RememberFragmentedFilesAtStart replaces this marker, FinishStatistics falls back to the
  // record's own count.
  m_FragmentedFilesAtStart = kNoCount;
  // The index was built over an earlier list of files, so it is dropped here; IndexFor builds a
  // new one when it is next needed.
  m_index.reset();
  return S_OK;
}

HRESULT CDefragBase::CheckClusterSize(REFCLSID operation_class, const std::u16string& drive_name) {
  // Clusters of exactly 4096 bytes pass and 8192 is refused; other file system kinds are not
  // limited here.
  if (Model().GetFileSystemKind() != kFsNtfs2000 || Model().GetBytesPerCluster() <= kLargestNtfs2000Cluster)
    return S_OK;
  ReportOperationError(
      operation_class,
      FormatArg(Translate("Cannot defragment drive %1 because the cluster size is larger than 4k."), drive_name)
          .Text());
  return E_FAIL;
}

bool CDefragBase::ReadPackingFactorOverride(std::uint32_t& factor) {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) return false;
  // Read into a local so that a failed read cannot alter the caller's factor.
  DWORD value = 0;
  if (win::registry::ReadDword(key.Get(), kPackingOverrideValue, value) != ERROR_SUCCESS) return false;
  factor = value;
  return true;
}

void CDefragBase::OnRegionProgress(void* operation, std::uint32_t percent) {
  auto* self = static_cast<CDefragBase*>(operation);
  self->UpdateStatus(Status_Analyze, percent);
  const std::int32_t now = static_cast<std::int32_t>(percent);
  // After a refresh at 0 the next comes at 6 or later, not at 5. The signed difference matters
  // when a second load starts after one that reached 100: 3 - 100 is -97 and triggers nothing,
  // whereas an unsigned difference would be huge.
  if (now - self->m_lastMapPercent > kMapRefreshStep || percent == 100) {
    self->Model().RefreshDiskMap();
    self->m_lastMapPercent = now;
  }
}

// Ends a run before anything has moved, so the statistics of the scan are evaluated and sent as
// they are, without FinishStatistics. The 0 it returns is what the threshold checks hand on to
// mean that the run is over.
int CDefragBase::ReportThresholdNotMet(const std::u16string& message, float share) {
  LogEvent(kEngineEventInformation, kThresholdEventId, message);
  const std::u16string guid = VolumeGuidText();
  Statistics().Evaluate();
  COperationModel::Relay().SendStatistics(guid, Statistics());
  UpdateStatus(Status_Done, 100);
  COperationModel::Relay().SendThresholdNotExceeded(guid, share);
  return 0;
}

// One share at or above the threshold is enough to continue. With a threshold of 10, 10 fragmented
// files of 200 give 5% and do not qualify, but 3 fragmented directories of 20 give 15% and do. A
// threshold of 0 lets every run continue.
int CDefragBase::CheckFileFragmentationThreshold() {
  const VolumeStatisticsRecord& r = Statistics().Record();
  const double files = Share(r.fragmentedFiles, r.totalFiles);
  if (files >= m_FragmentationThreshold) return 1;
  const bool ntfs = IsNtfsVolume();
  double directories = 0;
  if (ntfs) {
    directories = Share(r.fragmentedDirectories, r.directories.count);
    if (directories >= m_FragmentationThreshold) return 1;
  }
  CFormatText text = ntfs ? Translate(
                                "Drive %1 has %2% files and %3% directories fragmented.  Fragmentation "
                                "threshold not exceeded, defragmentation will not continue.")
                          : Translate(
                                "Drive %1 has %2% files fragmented.  Fragmentation threshold not exceeded, "
                                "defragmentation will not continue.");
  // The arguments are filled in order, %1 the drive, %2 the files; %3 exists only in the NTFS
  // text.
  text = FormatArgReal(FormatArg(text, DisplayNameText()), files);
  if (ntfs) text = FormatArgReal(text, directories);
  // Directories stay 0 on other file systems, so the file share is reported there.
  const float larger = std::max(static_cast<float>(files), static_cast<float>(directories));
  return ReportThresholdNotMet(text.Text(), larger);
}

int CDefragBase::CheckFreeSpaceFragmentationThreshold() {
  const float free = Statistics().Record().freeFragmentation;
  // A value equal to the threshold continues, as in the file check.
  if (static_cast<double>(free) >= m_FragmentationThreshold) return 1;
  const CFormatText text = FormatArgReal(
      FormatArg(Translate("Drive %1 has %2% free space fragmented.  Fragmentation threshold not exceeded, "
                          "defragmentation will not continue."),
                DisplayNameText()),
      free);
  return ReportThresholdNotMet(text.Text(), free);
}

// A true answer also restarts the interval, so the caller should send its text then. The unsigned
// difference survives the wrap of the tick count: from 0xFFFFFF00 to 0xC00 is 3328 ms, which is
// more than 3000.
bool CDefragBase::IsProgressTextDue() {
  const DWORD now = GetTickCount();
  if (m_LastProgressTextTick == 0 || static_cast<std::uint32_t>(now - m_LastProgressTextTick) > kProgressTextInterval) {
    m_LastProgressTextTick = now;
    return true;
  }
  return false;
}

bool CDefragBase::IsFragmentationUpdateDue() {
  const double now = static_cast<double>(GetTickCount());
  // The field starts at 100, not 0, so the first update is also throttled: a tick count of 10100
  // is still too early and 10101 is due.
  if (m_LastFragmentationTick != 0 && now - m_LastFragmentationTick <= kFragmentationInterval) return false;
  m_LastFragmentationTick = now;
  return true;
}

// With 400 clusters planned, 300 processed give 75 and 390 give 97, which is cut to 90. An empty
// plan goes straight to 90.
void CDefragBase::AddProgress(std::uint64_t clusters) {
  m_ClustersProcessed += clusters;
  std::uint64_t percent =
      m_ClustersToProcess == 0 ? kMaxRunningPercent : m_ClustersProcessed * 100 / m_ClustersToProcess;
  if (percent > kMaxRunningPercent) percent = kMaxRunningPercent;
  // Only a higher percentage is sent, so many small moves within one point cause a single status
  // update.
  if (percent > m_LastPercentSent) {
    m_LastPercentSent = static_cast<std::uint32_t>(percent);
    UpdateStatus(Status_DefragOnline, m_LastPercentSent);
  }
  if (IsFragmentationUpdateDue()) {
    if (IVolumeOpMonitor* monitor = GetEngineVolumeOpMonitor())
      monitor->PercentChanged(win::atl::CComBSTR(VolumeGuidText()), Model().CountFragmentedFiles());
  }
}

// Unlike AddProgress, this returns 0 for an empty plan and is capped at 100, since more clusters
// may be processed than planned: 450 of 400 would be 112.
std::uint32_t CDefragBase::GetPercentDone() const {
  if (m_ClustersToProcess == 0) return 0;
  const std::uint64_t percent = m_ClustersProcessed * 100 / m_ClustersToProcess;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 100));
}

void CDefragBase::ReportUnmovableFile(const CFileOb& file) { Model().ReportMoveGiveUp(file); }

void CDefragBase::RememberFragmentedFilesAtStart() { m_FragmentedFilesAtStart = Statistics().Record().fragmentedFiles; }

// Rebuilds the statistics from the model as it stands after the pass: it saves the values from
// before, resets and begins a new record, puts those values back, then counts free space and files
// again.
void CDefragBase::FinishStatistics() {
  VolumeStatisticsRecord& before = Statistics().Record();
  // These are copies because the reference points into the live record, which the reset below
  // clears.
  const double largestFree = before.largestFreeBefore;
  const float scatter = before.freeScatterBefore;
  const float fragmentation = before.freeFragmentationBefore;
  const std::uint32_t fragmentedFiles =
      m_FragmentedFilesAtStart != kNoCount ? m_FragmentedFilesAtStart : before.fragmentedFiles;

  CVolume& model = Model();
  std::u16string label, guid, mountPoint;
  model.GetVolumeLabel(label);
  model.GetVolumeGuid(guid);
  model.GetMountPoint(mountPoint);
  const std::uint32_t fs = model.GetFileSystemKind();
  // The exact exFAT kind is tested before the FAT family bits; whatever matches neither is named
  // NTFS.
  const char16_t* fsName = fs == kFsExFat ? u"exFAT" : (fs & kFsFamilyFat) != 0 ? u"FAT" : u"NTFS";
  Statistics().Reset();
  COperationModel::Begin(label, guid, mountPoint, DisplayNameText(), model.GetTotalClusters(),
                         model.GetBytesPerCluster(), fsName);

  VolumeStatisticsRecord& r = Statistics().Record();
  r.kind = kStatisticsOnline;
  r.largestFreeBefore = largestFree;
  r.freeScatterBefore = scatter;
  r.freeFragmentationBefore = fragmentation;
  r.fragmentedFilesBefore = fragmentedFiles;
  Statistics().RecordThreadTimes();

  const bool stopped = IsStopRequested();
  model.ComputeFreeSpaceStatistics(false);
  // A stopped run skips this extra loading but still gets its free space and files counted from
  // what the model holds.
  if (!stopped) model.LoadPageFiles();
  CVarLenArray<CFileOb*> files;
  model.CollectFiles(kAnyKind, files, nullptr);
  for (std::uint32_t i = 0; i < files.GetCount(); ++i) {
    SetLastError(ERROR_ACCESS_DENIED);
    COperationModel::AddFile(model.GetDriverHandle(), model.GetVolumeHandle(), model.GetNtfsVolumeData(),
                             **files.GetAt(i), LayoutMode());
  }
  // Evaluated only after every file has been added, so that the results cover the whole list.
  Statistics().Evaluate();
  if (!stopped) Statistics().FormatStatisticsText(GetPercentDone());
  COperationModel::Relay().SendStatistics(guid, Statistics());
}

void CDefragBase::NoteFileChanged(CFileOb* file) {
  // A null file or a missing index is ignored: with no index built, there is nothing to bring up
  // to date.
  if (file != nullptr && m_index) m_index->NoteChanged(file);
}

CFileSizeIndex& CDefragBase::IndexFor(CVarLenArray<CFileOb*>& files) {
  // Only one index is kept, so asking for another list discards the previous one. The returned
  // reference holds until a call with a different list or the next Prepare.
  if (!m_index || !m_index->IsFor(files)) m_index = std::make_unique<CFileSizeIndex>(Model(), files);
  return *m_index;
}
