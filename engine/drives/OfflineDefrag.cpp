// COfflineDefrag (see OfflineDefrag.h).
#include "engine/drives/OfflineDefrag.h"

#include <algorithm>

#include "common/access/CallerAccess.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/translation/FormatArg.h"
#include "engine/base/PagingFiles.h"
#include "engine/server/OperationError.h"
#include "engine/server/ProgressRelay.h"
#include "engine/volume/BootState.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

constexpr int kStartingEventId = 0x40000026;
constexpr int kCompletedEventId = 0x40000027;
constexpr int kStoppedEventId = 0x40000028;
constexpr int kVerifyFailedEventId = 0x4000002A;
constexpr int kVerifyAbortedEventId = 0x4000002B;
constexpr int kOfflineStatisticsEventId = 0x40000025;
constexpr DWORD kPassHeapInitialBytes = 0xFFFF;

COfflineDefrag* Self(void* user) { return static_cast<COfflineDefrag*>(user); }

// The getter is passed as a member pointer, so one helper serves each text property of the drive.
// On failure `text` keeps its former content, and the caller gets the getter's own error.
HRESULT ReadText(IDrive* drive, HRESULT (STDMETHODCALLTYPE IDrive::*get)(BSTR*), std::u16string* text) {
  win::atl::CComBSTR value;
  const HRESULT hr = (drive->*get)(&value);
  if (SUCCEEDED(hr)) *text = value.str();
  return hr;
}

// A search that may match only at position 0 is a prefix test: "FAT" and "FAT32" match, "NTFS" and
// "exFAT" do not.
bool StartsWithFat(const std::u16string& file_system) { return file_system.rfind(u"FAT", 0) == 0; }

}  // namespace

// The heap takes no lock of its own, so two threads must not use it at once. Maximum size 0 lets
// it grow beyond the initial bytes. Creation can fail, which Prepare checks before it uses the
// heap.
COfflineDefrag::COfflineDefrag() { m_heap = HeapCreate(HEAP_NO_SERIALIZE, kPassHeapInitialBytes, 0); }

// FinalRelease sets m_heap to null after destroying it, so the heap is destroyed here only if
// FinalRelease did not run.
COfflineDefrag::~COfflineDefrag() {
  if (m_heap != nullptr) HeapDestroy(m_heap);
}

// The volume is closed while the heap still exists, because closing takes the heap as an argument.
// Destroying the heap last frees whatever is still allocated from it.
void COfflineDefrag::FinalRelease() {
  COperationBase::Reset();
  if (m_pass != nullptr) OfflineCloseVolume(m_heap, m_pass->Volume);
  m_pass = nullptr;
  if (m_heap != nullptr) HeapDestroy(m_heap);
  m_heap = nullptr;
}

HRESULT COfflineDefrag::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID_IOperation ? S_OK : S_FALSE; }

// Tells whether the pass may ask for exclusive use of the volume. Drives that hold the system
// directory, a paging file or this program have files open while the engine runs, so they are
// ruled out, as is a drive whose mount point can't be read.
bool COfflineDefrag::CanLockVolume(IDrive* drive) {
  std::u16string mount;
  if (drive == nullptr || FAILED(ReadText(drive, &IDrive::get_MountPoint, &mount)) || mount.empty()) return false;
  // Anything longer than "D:\" is a mount folder such as "C:\Data\", whose first letter belongs to
  // the volume that hosts the folder. The letter comparisons below would then test the wrong
  // drive.
  if (mount.size() > 3) return false;
  const WCHAR letter = mount[0];
  WCHAR system[MAX_PATH] = {};
  if (GetSystemDirectoryW(system, MAX_PATH) > 0 && system[0] == letter) return false;
  for (const std::u16string& entry : ReadPagingFiles())
    if (entry[0] == letter) return false;
  WCHAR program[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) > 0 && program[0] == letter) return false;
  return true;
}

// Directories are taken only on FAT volumes. With Directories and Pagefile both set, "FAT32" gives
// both pass options, while "NTFS" gives PassPagefile alone.
DWORD COfflineDefrag::PassOptionsFor(ULONG drive_flags, const std::u16string& file_system) {
  DWORD options = 0;
  if ((drive_flags & Directories) != 0 && StartsWithFat(file_system)) options |= PassDirectories;
  if ((drive_flags & Pagefile) != 0) options |= PassPagefile;
  if ((drive_flags & SystemFiles) != 0) options |= PassSystemFiles;
  return options;
}

// The first matching test wins, so the order of the lines is the priority. A run with both
// KindUnmovable and KindPagefile maps to 11 when added and to 10 when removed. The result 0 means
// that the map has no kind for the run, and both range callbacks then drop it.
std::uint32_t COfflineDefrag::MapKindOf(std::uint32_t kind, bool added) {
  if (added && (kind & KindUnmovable) != 0) return 11;
  if ((kind & KindPagefile) != 0) return 10;
  if ((kind & KindDirectory) != 0) return 4;
  if ((kind & KindMetadata) != 0) return 7;
  if ((kind & KindMft) != 0) return 5;
  // A kind of 0 is drawn like a pagefile run; a kind with only bits not tested above gives 0.
  return kind != 0 ? 0 : 10;
}

// Returns E_FAIL in each case, so that a caller can report the message and leave with one return
// statement.
HRESULT COfflineDefrag::Refuse(const std::u16string& message) {
  ReportOperationError(CLSID_OfflineDefrag, message);
  return E_FAIL;
}

// Must succeed before Start. It reads the drive's properties, creates the pass, opens the volume,
// and only then sets up the map and the statistics, since both need the cluster count of the
// opened volume.
HRESULT COfflineDefrag::Prepare(IDrive* drive, ULONG blocks) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (drive == nullptr) return E_POINTER;
  HRESULT hr;
  if (FAILED(hr = ReadText(drive, &IDrive::get_VolumeGuid, &m_volumeGuid))) return hr;
  if (FAILED(hr = ReadText(drive, &IDrive::get_MountPoint, &m_mountPoint))) return hr;
  if (FAILED(hr = ReadText(drive, &IDrive::get_FileSystem, &m_fileSystem))) return hr;
  if (FAILED(hr = ReadText(drive, &IDrive::get_KvVolumeName, &m_displayName))) return hr;
  // Stays 0 unless the mount point has the three-character form "D:\", so a volume without a
  // letter, or one mounted in a folder, passes no letter to the pass core.
  const WCHAR letter = m_mountPoint.size() == 3 ? m_mountPoint[0] : 0;
  ULONG flags = 0;
  drive->get_OfflineDefragFlags(&flags);
  const DWORD options = PassOptionsFor(flags, m_fileSystem);

  if (m_heap == nullptr) return E_OUTOFMEMORY;
  // The pass core takes the volume GUID path without its closing backslash;
  // a drive got by its letter names the volume by that letter, so its
  // mount point gives the GUID path.
  std::u16string path = m_volumeGuid;
  if (path.size() <= 3 && !m_mountPoint.empty()) {
    WCHAR guid_path[MAX_PATH] = {};
    // If the lookup fails, `path` keeps the letter form, and "D:\" goes on as "D:" once the
    // backslash is removed.
    if (GetVolumeNameForVolumeMountPointW(m_mountPoint.c_str(), guid_path, MAX_PATH)) path = guid_path;
  }
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  OfflineCallbacks callbacks{};
  callbacks.OnAnalysisProgress = &COfflineDefrag::OnLoadProgress;
  callbacks.OnDirectoriesProgress = &COfflineDefrag::OnDirectoriesProgress;
  callbacks.OnSystemFilesProgress = &COfflineDefrag::OnSystemFilesProgress;
  callbacks.OnPagefileProgress = &COfflineDefrag::OnPagefileProgress;
  callbacks.IsCancelled = &COfflineDefrag::OnStopTest;
  callbacks.OnAnalysisDone = &COfflineDefrag::OnMapRefresh;
  callbacks.OnRunAdded = &COfflineDefrag::OnRangeAdded;
  callbacks.OnRunRemoved = &COfflineDefrag::OnRangeRemoved;
  callbacks.OnStatistics = &COfflineDefrag::OnCounters;
  callbacks.OnBusy = &COfflineDefrag::OnBusy;
  // `this` comes back as the `user` argument of each callback, where Self turns it into the object
  // again. The object must therefore outlive any run of the pass.
  m_pass = OfflinePassCreate(m_heap, path.c_str(), letter, options, this, callbacks);
  if (m_pass == nullptr) return E_OUTOFMEMORY;

  OfflineVolume* volume = m_pass->Volume;
  if (!OfflinePrepareVolume(m_heap, volume, CanLockVolume(drive))) {
    // Read at once, because the translation and formatting calls below may overwrite the thread's
    // last error.
    const DWORD error = GetLastError();
    // A known file system means that opening failed, so the error number is worth showing. FsNone
    // means that no supported file system was recognised, and the message names only the drive.
    if (volume->FsKind != FsNone) {
      CFormatText text = Translate("Unable to open drive %1 for offline defragmentation (%2).");
      text = FormatArg(text, m_displayName);
      return Refuse(FormatArgNumber(text, static_cast<int>(error)).Text());
    }
    return Refuse(
        FormatArg(Translate("Offline defragmentation does not support the file system on drive %1."), m_displayName)
            .Text());
  }
  // Preparation has succeeded by now, so the volume is open and has to be closed before refusing.
  if (volume->Dirty) {
    OfflineCloseVolume(m_heap, volume);
    return Refuse(FormatArg(Translate("Drive %1 is marked dirty. The offline defragmentation pass of your system "
                                      "files cannot continue."),
                            m_displayName)
                      .Text());
  }
  InitMap(m_volumeGuid, static_cast<ULONGLONG>(volume->TotalClusters), blocks);
  m_lastMapPercent = 0;
  COperationModel::Reset();

  std::u16string label;
  if (FAILED(hr = ReadText(drive, &IDrive::get_VolumeName, &label))) return hr;
  if (FAILED(hr = ReadText(drive, &IDrive::get_MountPoint, &m_mountPoint))) return hr;
  LoadFileGroups();
  // The file system is named from what the pass core detected: each FAT variant becomes "FAT", and
  // anything else that got this far becomes "NTFS".
  Begin(label, m_volumeGuid, m_mountPoint, m_displayName, static_cast<std::uint64_t>(volume->TotalClusters),
        volume->BytesPerCluster, IsFatKind(volume->FsKind) ? u"FAT" : u"NTFS");
  Statistics().Record().kind = kStatisticsBootTimePass;
  return ConnectDriveManager();
}

// Runs the prepared pass to its end on the calling thread and closes the volume on both ways out
// after verification. The result is S_OK when completed, S_FALSE when stopped and E_FAIL when
// verification did not succeed. S_FALSE is a success code, so a caller testing only FAILED can't
// tell a stop from completion.
HRESULT COfflineDefrag::Start() {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  if (m_pass == nullptr) return E_UNEXPECTED;
  OfflineVolume* volume = m_pass->Volume;
  const win::atl::CComBSTR guid(m_volumeGuid);
  LogEngineEvent(
      kEngineEventInformation, kStartingEventId,
      FormatArg(Translate("Offline defragmentation of System Files starting for drive %1."), m_displayName).Text());
  // Only NTFS volumes are verified; for other kinds the short-circuit skips the call and the pass
  // follows directly.
  if (IsNtfsKind(volume->FsKind) &&
      !OfflineVerifyVolume(volume, &COfflineDefrag::OnVerifyProgress, this, &COfflineDefrag::OnStopTest, this, false)) {
    const DWORD error = GetLastError();
    // A stop requested through this operation also makes verification end early, and that is not
    // logged as a verification event. The drive status becomes Stopped in all these cases.
    if (!IsStopRequested()) {
      if (error == ERROR_OPERATION_ABORTED) {
        LogEngineEvent(kEngineEventInformation, kVerifyAbortedEventId,
                       FormatArg(Translate("During the Offline line defragmentation pass Calvorix was unable to "
                                           "verify drive %1 because the user requested to abort."),
                                 m_displayName)
                           .Text());
      } else {
        CFormatText text = Translate("During the Offline defragmentation Calvorix was unable to verify drive %1 (%2).");
        text = FormatArg(text, m_displayName);
        LogEngineEvent(kEngineEventError, kVerifyFailedEventId, FormatArgNumber(text, static_cast<int>(error)).Text());
      }
    }
    if (IDriveManager* manager = DriveManager()) manager->UpdateDriveStatus(guid, Status_Stopped, 100);
    OfflineCloseVolume(m_heap, volume);
    return E_FAIL;
  }
  // Starts the map empty, since the pass reports the runs it finds through OnRangeAdded; runs left
  // from before would be counted on top of them.
  Map().ClearRange(0, static_cast<std::uint64_t>(volume->TotalClusters));
  // Tested again because a stop may have arrived after verification, or on a volume that was not
  // verified.
  if (!IsStopRequested()) OfflinePassRun(m_pass);
  OfflineCloseVolume(m_heap, volume);
  Statistics().RecordThreadTimes();
  COperationModel::Relay().SendStatistics(m_volumeGuid, Statistics());
  // Sampled once, so that the statistics event, drive status, closing event and return value agree
  // even if a stop request arrives in between.
  const bool stopped = IsStopRequested();
  if (!stopped) LogOfflineStatistics();
  if (IDriveManager* manager = DriveManager())
    manager->UpdateDriveStatus(guid, stopped ? Status_Stopped : Status_Done, 100);
  if (stopped) {
    LogEngineEvent(
        kEngineEventInformation, kStoppedEventId,
        FormatArg(Translate("Offline defragmentation of your System Files was stopped on drive %1."), m_displayName)
            .Text());
  } else {
    LogEngineEvent(
        kEngineEventSuccess, kCompletedEventId,
        FormatArg(Translate("Offline defragmentation of your System Files completed for drive %1."), m_displayName)
            .Text());
  }
  return stopped ? S_FALSE : S_OK;
}

void COfflineDefrag::LogOfflineStatistics() {
  const VolumeStatisticsRecord& r = Statistics().Record();
  // Splits milliseconds into hours, minutes and seconds, dropping the fraction: 3,725,900 ms is
  // 3725 s, which gives 1, 2 and 5.
  auto split = [](double milliseconds, int parts[3]) {
    const auto seconds = static_cast<std::uint64_t>(milliseconds / 1000);
    parts[0] = static_cast<int>(seconds / 3600);
    parts[1] = static_cast<int>(seconds / 60 % 60);
    parts[2] = static_cast<int>(seconds % 60);
  };
  int elapsed[3], cpu[3];
  split(r.elapsedMs, elapsed);
  split(r.cpuMs, cpu);
  CFormatText text =
      StartsWithFat(m_fileSystem)
          ? Translate(
                "Offline Defragmentation Statistics for drive %1:\r\nElapsed Time: %2:%3:%4\r\nCPU Time: "
                "%5:%6:%7\r\nNumber of directory excess fragments: %8")
          : Translate(
                "Offline Defragmentation Statistics for drive %1:\r\nElapsed Time: %2:%3:%4\r\nCPU Time: "
                "%5:%6:%7\r\nNumber of MFT excess fragments: %8\r\nNumber of metadata excess fragments: "
                "%9\r\nNumber of non-resident excess fragments: %10\r\nNumber of directory excess fragments: %11");
  // The arguments must follow the placeholder numbers: drive, three elapsed parts, three CPU
  // parts, then the fragment counts. A change to either text needs the same change in this
  // sequence.
  text = FormatArg(text, m_displayName);
  for (int part : elapsed) text = FormatArgNumber(text, part);
  for (int part : cpu) text = FormatArgNumber(text, part);
  if (!StartsWithFat(m_fileSystem)) {
    // Excess means fragments beyond the one that each file needs. The MFT is a single file, hence
    // minus 1; 12 metadata files in 15 fragments give 3.
    text = FormatArgNumber(text, r.mftFragmentsAfter - 1);
    text = FormatArgNumber(text, r.metadataFragmentsAfter - r.metadataFileCount);
    text = FormatArgNumber(text, r.nonResidentFragmentsAfter - r.nonResidentCount);
  }
  // Common to both texts: this fills %8 on FAT and %11 on NTFS, where three more numbers come
  // first.
  text = FormatArgNumber(text, r.directoryFragmentsAfter - r.directoryCount);
  LogEngineEvent(kEngineEventInformation, kOfflineStatisticsEventId, text.Text());
}

// Shared by the three phase callbacks. The percentage is raised to at least 1, so a phase that has
// just begun at 0 is shown as 1. The text is sent even without a drive manager, and a null text is
// sent as an empty one.
void COfflineDefrag::ReportPhase(EDriveStatus status, DWORD percent, const WCHAR* text) {
  if (IDriveManager* manager = DriveManager())
    manager->UpdateDriveStatus(win::atl::CComBSTR(m_volumeGuid), status, std::max<DWORD>(percent, 1));
  COperationModel::Relay().SendProgressText(m_volumeGuid, 0, text != nullptr ? std::u16string(text) : u"");
}

void COfflineDefrag::OnLoadProgress(void* user, DWORD percent, const WCHAR*) {
  COfflineDefrag* self = Self(user);
  if (IDriveManager* manager = self->DriveManager())
    manager->UpdateDriveStatus(win::atl::CComBSTR(self->m_volumeGuid), Status_Analyze, percent);
  // Redrawing the whole map at each report would be costly, so it waits until progress has grown
  // by kMapRefreshStep since the last redraw. 100 redraws in any case, so the finished analysis is
  // shown even when the last step was smaller.
  if (percent == 100 || percent >= self->m_lastMapPercent + kMapRefreshStep) {
    self->Map().RefreshAll();
    self->m_lastMapPercent = percent;
  }
}

// Handed directly to OfflineVerifyVolume by Start, not registered with the pass callbacks.
void COfflineDefrag::OnVerifyProgress(void* user, DWORD percent, const WCHAR*) {
  COfflineDefrag* self = Self(user);
  if (IDriveManager* manager = self->DriveManager())
    manager->UpdateDriveStatus(win::atl::CComBSTR(self->m_volumeGuid), Status_DefragOfflineVerifyDrive, percent);
}

void COfflineDefrag::OnDirectoriesProgress(void* user, DWORD percent, const WCHAR* text) {
  Self(user)->ReportPhase(Status_DefragOfflineDirectories, percent, text);
}

void COfflineDefrag::OnSystemFilesProgress(void* user, DWORD percent, const WCHAR* text) {
  Self(user)->ReportPhase(Status_DefragOfflineSystemFiles, percent, text);
}

void COfflineDefrag::OnPagefileProgress(void* user, DWORD percent, const WCHAR* text) {
  Self(user)->ReportPhase(Status_DefragOfflinePagefile, percent, text);
}

// Polled by both verification and the pass, which is how a stop request reaches them; nonzero asks
// them to end.
int COfflineDefrag::OnStopTest(void* user) { return Self(user)->IsStopRequested() ? 1 : 0; }

void COfflineDefrag::OnMapRefresh(void* user) { Self(user)->Map().RefreshAll(); }

// Reads m_pass for the volume's HoldReports flag, so it must not be called before
// OfflinePassCreate has returned and m_pass is set.
void COfflineDefrag::OnRangeAdded(void* user, std::int64_t lcn, std::int64_t clusters, std::uint32_t kind) {
  COfflineDefrag* self = Self(user);
  const std::uint32_t map_kind = MapKindOf(kind, true);
  // The length is tested while still signed: a negative count cast to unsigned would become a huge
  // run.
  if (map_kind == 0 || clusters <= 0) return;
  self->Map().AddRun(map_kind, static_cast<std::uint64_t>(lcn), static_cast<std::uint64_t>(clusters), false,
                     !self->m_pass->Volume->HoldReports);
}

// Counterpart of OnRangeAdded with the same guards, but the kind is worked out as for a removal,
// so the unmovable bit is not considered.
void COfflineDefrag::OnRangeRemoved(void* user, std::int64_t lcn, std::int64_t clusters, std::uint32_t kind) {
  COfflineDefrag* self = Self(user);
  const std::uint32_t map_kind = MapKindOf(kind, false);
  if (map_kind == 0 || clusters <= 0) return;
  self->Map().RemoveRun(map_kind, static_cast<std::uint64_t>(lcn), static_cast<std::uint64_t>(clusters), false,
                        !self->m_pass->Volume->HoldReports);
}

// Called with a nonzero phase for the state before the pass and with 0 for the state after it.
// LogOfflineStatistics uses the "after" figures, so they are meaningful only once a call with
// phase 0 has come.
void COfflineDefrag::OnCounters(void* user, int phase, DWORD, DWORD mft_fragments, DWORD metadata_files,
                                DWORD metadata_fragments, DWORD attribute_files, DWORD attribute_fragments,
                                DWORD directories, DWORD directory_fragments) {
  COfflineDefrag* self = Self(user);
  self->Statistics().RecordThreadTimes();
  VolumeStatisticsRecord& r = self->Statistics().Record();
  const bool before = phase != 0;
  (before ? r.mftFragmentsBefore : r.mftFragmentsAfter) = static_cast<std::int32_t>(mft_fragments);
  // The file counts have no before and after pair, so each call overwrites them and the last one
  // stands.
  r.metadataFileCount = static_cast<std::int32_t>(metadata_files);
  (before ? r.metadataFragmentsBefore : r.metadataFragmentsAfter) = static_cast<std::int32_t>(metadata_fragments);
  r.nonResidentCount = static_cast<std::int32_t>(attribute_files);
  (before ? r.nonResidentFragmentsBefore : r.nonResidentFragmentsAfter) =
      static_cast<std::int32_t>(attribute_fragments);
  r.directoryCount = static_cast<std::int32_t>(directories);
  (before ? r.directoryFragmentsBefore : r.directoryFragmentsAfter) = static_cast<std::int32_t>(directory_fragments);
}

void COfflineDefrag::OnBusy(void*, int) {}
