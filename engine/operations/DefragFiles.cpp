// CDefragFiles (see DefragFiles.h).
#include "engine/operations/DefragFiles.h"

#include "common/access/CallerAccess.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/translation/FormatArg.h"
#include "win/handles.h"
#include "win/strings.h"

namespace {

// Defragments the files a caller has listed. SetFileList and Prepare come before Start, which runs
// stage 1 over m_files, hands the paths collected in m_failed to stage 2 and ends in Finish. Stage
// 1 works on its own CFileOb records without a volume scan; stage 2 scans the volume and finds the
// files again by path. Two results travel side by side: the HRESULT carries failures and stops,
// while ok turns 0 when free space runs out and selects the closing event.
constexpr int kStartingId = 0x40000020;
constexpr int kCompletedId = 0x40000021;
constexpr int kStoppedId = 0x40000022;
constexpr int kOutOfSpaceId = 0x40000023;

}  // namespace

HRESULT CDefragFiles::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID_IOperation ? S_OK : S_FALSE; }

HRESULT CDefragFiles::SetFileList(const std::vector<std::u16string>& names) {
  m_files = names;
  // The list is replaced before the test, so a rejected empty list leaves m_files empty and
  // RunStage1 with nothing to do.
  return m_files.empty() ? E_INVALIDARG : S_OK;
}

HRESULT CDefragFiles::Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) {
  HRESULT hr = CDefragBase::Prepare(drive, nDiskBitmapArraySize);
  if (FAILED(hr)) return hr;
  if (FAILED(CheckClusterSize(CLSID_DefragFiles, DisplayNameText()))) return E_FAIL;
  return hr;
}

// Success is judged by the file's extents, not by what MoveFile returns: the record is refreshed,
// the file moved only if fragmented, and the record refreshed again. False sends the path to stage
// 2, whether the file could not be opened, is unmovable, found no free run or stayed in pieces.
bool CDefragFiles::DefragmentWhole(CFileOb& record, const std::u16string& path) {
  CVolume& model = Model();
  const HANDLE handle = OpenFileObject(path, false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (IsNtfsVolume()) {
    ULONGLONG reference = CFileOb::kNoReference;
    if (DefragQueryFileId(model.GetVolumeHandle(), handle, &reference) != ERROR_SUCCESS)
      reference = CFileOb::kNoReference;
    record.SetFileReference(reference);
    // With a file reference the record can do without its name node; when the query failed, the
    // node stays so that the file can still be named.
    if (reference != CFileOb::kNoReference) record.SetNameNode(nullptr);
  }
  CloseHandle(handle);
  model.RecordFileMove(record, 0, kNone);
  // Stage 1 has no scan to rely on, and each move changes what is free, so the bitmap is read
  // afresh for every file before a run is looked for.
  model.ReadAllocationBitmap(0, kNone);
  if (record.IsUnmovable()) return false;
  if (!record.IsFragmented()) return true;
  // One free run for the whole file, outside the MFT zone (cluster 0 on FAT).
  const NTFS_VOLUME_DATA_BUFFER& ntfs = model.GetNtfsVolumeData()->Volume;
  const std::uint64_t zoneStart = static_cast<std::uint64_t>(ntfs.MftZoneStart.QuadPart);
  const std::uint64_t zoneEnd = static_cast<std::uint64_t>(ntfs.MftZoneEnd.QuadPart);
  // The lower bound of 1 keeps a reported granularity of 0 out of the search.
  const std::uint64_t granularity =
      record.IsCompressed() ? CVolume::kCompressionUnit : std::max<std::uint32_t>(model.GetMoveGranularity(), 1);
  std::vector<CExtent> runs;
  if (!model.FindFreeRunBackward(record.GetClusterCount(), granularity, zoneStart, zoneEnd, runs) || runs.empty())
    return false;
  m_ProgressText = FormatArg(Translate("Defragmenting %1."), path).Text();
  model.MoveFile(m_ProgressText, record, runs.front().Lcn(), 0, kNone);
  model.RecordFileMove(record, 0, kNone);
  return !record.IsFragmented();
}

HRESULT CDefragFiles::RunStage1() {
  m_failed.clear();
  if (m_files.empty()) return S_OK;
  UpdateStatus(Status_DefragOnline, 0);
  CVarLenArray<CFileOb> records;
  records.Init(static_cast<std::uint32_t>(m_files.size()));
  CFileNameTree names;
  const std::size_t count = m_files.size();
  for (std::size_t n = 1; n <= count; ++n) {
    // Files not reached before a stop are not put in m_failed; they simply stay as they are.
    if (IsStopRequested()) return S_FALSE;
    const std::u16string& path = m_files[n - 1];
    CFileOb* record = records.Add(CFileOb());
    if (record == nullptr) {
      // A file that got no record is not lost: stage 2 picks it up from m_failed.
      m_failed.push_back(path);
      continue;
    }
    record->SetNameNode(names.FindPath(path));
    if (!DefragmentWhole(*record, path)) {
      record->SetUnmovable(true);
      m_failed.push_back(path);
      continue;
    }
    // n counts from 1, so three files give 33, 66 and 100. A failed file skips this step and
    // leaves the figure where it was.
    UpdateStatus(Status_DefragOnline, static_cast<std::uint32_t>(n * 100 / count));
  }
  return S_OK;
}

// Both a stop and a lack of space return S_FALSE, which FAILED does not catch, so Start still goes
// on to Finish; only a failed scan skips it.
HRESULT CDefragFiles::RunStage2(int& ok) {
  CVolume& model = Model();
  if (!ScanVolume(true, &CDefragBase::OnRegionProgress, static_cast<CDefragBase*>(this))) return E_FAIL;
  model.RefreshDiskMap();
  UpdateStatus(Status_DefragOnline, 1);
  if (IsStopRequested()) return S_FALSE;
  m_ClustersToProcess = 0;
  CVarLenArray<CFileOb*> all, selection;
  model.CollectFiles(kAnyKind, all, nullptr);
  selection.Init(all.GetCount() + static_cast<std::uint32_t>(m_failed.size()));
  std::u16string mountPoint, path;
  model.GetMountPoint(mountPoint);
  for (std::uint32_t i = 0; i < all.GetCount(); ++i) {
    CFileOb* file = *all.GetAt(i);
    file->GetFullPath(mountPoint, model.GetVolumeHandle(), model.GetNtfsVolumeData(), path);
    for (const std::u16string& name : m_failed) {
      // Case is ignored, but otherwise the listed name must equal the path built from the mount
      // point. A name that matches no file is left out.
      if (_wcsicmp(name.c_str(), path.c_str()) != 0) continue;
      if (selection.Add(file) == nullptr) break;
      m_ClustersToProcess += file->GetClusterCount();
    }
  }
  std::uint64_t last = 0;
  // The loop's budget is the selection's cluster sum plus 10 percent, so an empty selection has a
  // budget of 0 and returns 1 at once.
  ok = ConsolidateFiles(kAnyKind, selection, 0, last);
  if (!ok) return S_FALSE;
  if (IsStopRequested()) return S_FALSE;
  // The consolidation loop unloads regions it has passed and can end before the end of the volume,
  // so the model may be incomplete here.
  model.LoadRemainingRegions();
  return S_OK;
}

HRESULT CDefragFiles::Finish(int ok) {
  const std::u16string name = DisplayNameText();
  // Read once, so that a stop arriving later cannot make the event, ReportEnd and the return value
  // disagree.
  const bool stopped = IsStopRequested();
  if (!stopped && ok) m_ClustersProcessed = m_ClustersToProcess;
  SendProgress(0, u" ");
  if (stopped) {
    LogEvent(kEngineEventInformation, kStoppedId,
             FormatArg(Translate("File Defragmentation was stopped on Drive %1."), name).Text());
  } else if (ok) {
    LogEvent(kEngineEventSuccess, kCompletedId,
             FormatArg(Translate("File Defragmentation completed for Drive %1."), name).Text());
  } else {
    LogEvent(
        kEngineEventError, kOutOfSpaceId,
        FormatArg(Translate("File Defragmentation ran out of free space while defragmenting Drive %1."), name).Text());
  }
  ReportEnd(stopped);
  // This depends on ok alone. Running out of space does not change the return value, so the event
  // and this message carry that outcome.
  if (!ok) COperationModel::Relay().SendOutOfFreeSpace(VolumeGuidText());
  return stopped ? S_FALSE : S_OK;
}

HRESULT CDefragFiles::Start() {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  const std::u16string name = DisplayNameText();
  LogEvent(kEngineEventInformation, kStartingId,
           FormatArg(Translate("File Defragmenation starting for Drive %1."), name).Text());
  HRESULT hr = COperationBase::Start();
  if (FAILED(hr)) return hr;
  Model().FinishExcludedNames();
  SendProgress(0, Translate("Defragmenting files..."));
  int ok = 1;
  // The result is not needed: failures are in m_failed, and Finish asks about a stop itself.
  RunStage1();
  if (!m_failed.empty()) {
    hr = RunStage2(ok);
    if (FAILED(hr)) return hr;
  }
  return Finish(ok);
}
