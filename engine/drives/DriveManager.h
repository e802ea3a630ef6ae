// CDriveManager: the engine's front door for everything done to a drive
// (one object per engine process, shared by every client and by the
// operations, which report back through it). It hands out drive objects and
// stores their settings, decides whether an operation may start on a
// volume, starts each run on a thread of its own, tracks, updates and stops
// the runs, and forwards questions about a volume's last results to the
// service module. A monitor thread keeps the process priority class in line
// with the settings and throttles the runs while other processes do heavy
// disk I/O.
//
// Divided over three files: DriveManager.cpp (runs, may-start rule, stop,
// end of a run, forwarded queries), DriveObjects.cpp (GetDrive, SaveDrive,
// the volume list) and DriveManagerThreads.cpp (start-up, monitor thread,
// series runs).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Nq2Engine.h"
#include "common/translation/Translatable.h"
#include "engine/server/DriveManagerRecords.h"
#include "win/atl.h"
#include "win/registry.h"

// Whether the firmware reads beyond 8 GB; set once when the manager starts.
extern std::atomic<std::uint32_t> BiosBeyond8GB;

// Bytes transferred since their start by all processes and by this one.
// Whether two names of the drive manager's name the same volume: volume
// GUID paths whole without case, drive letters ("N", "N:", "N:\\") by
// their letter without case.
bool SameVolume(const std::u16string& a, const std::u16string& b);

struct IoSample {
  double all = 0;
  double own = 0;
};

class CDriveManager : public win::atl::CComObjectRoot<IDriveManager, ISupportErrorInfo>, public CTranslatable {
 public:
  static constexpr ULONG kDiskBitmapArraySize = 3600;
  // Bytes per second of other processes' I/O above which runs pause.
  static constexpr double kThrottleRate = 20000;
  static constexpr DWORD kMonitorTickMs = 250;
  static constexpr DWORD kThrottlePauseMs = 1000;
  static constexpr unsigned kSettingsEveryTicks = 30;

  CDriveManager();
  HRESULT FinalConstruct();
  void FinalRelease();

  // IDriveManager
  HRESULT STDMETHODCALLTYPE get_VolumeGuids(BSTR* guids) override;
  HRESULT STDMETHODCALLTYPE get_DiskBitmapArraySize(ULONG* size) override;
  HRESULT STDMETHODCALLTYPE GetDrive(BSTR guid_or_letter, IDrive** drive) override;
  HRESULT STDMETHODCALLTYPE SaveDrive(IDrive* drive) override;
  HRESULT STDMETHODCALLTYPE UpdateDriveStatus(BSTR volume_guid, EDriveStatus status, ULONG percent) override;
  HRESULT STDMETHODCALLTYPE Analyze(IDrive* drive, EOperationPriority priority) override;
  HRESULT STDMETHODCALLTYPE DefragOnline(IDrive* drive, EDefragStrategy strategy, EOperationPriority priority) override;
  HRESULT STDMETHODCALLTYPE DefragOnlineInSeries(VARIANT drives, EDefragStrategy strategy,
                                                 EOperationPriority priority) override;
  HRESULT STDMETHODCALLTYPE DefragFiles(IDrive* drive, BSTR file_list, EOperationPriority priority) override;
  HRESULT STDMETHODCALLTYPE CanLockDrive(IDrive* drive, VARIANT_BOOL force_dismount) override;
  HRESULT STDMETHODCALLTYPE GetBootTimeDefragStatus(IDrive* drive, VARIANT_BOOL* scheduled) override;
  HRESULT STDMETHODCALLTYPE ScheduleDriveForBootTimeDefrag(IDrive* drive, ULONG offline_flags) override;
  HRESULT STDMETHODCALLTYPE RemoveDriveFromBootTimeDefrag(IDrive* drive) override;
  HRESULT STDMETHODCALLTYPE DefragOffline(IDrive* drive, EOfflineFlags op_flags, EOperationPriority priority) override;
  HRESULT STDMETHODCALLTYPE Stop(IDrive* drive, EOperationPriority priority) override;
  HRESULT STDMETHODCALLTYPE StopAll(EOperationPriority priority) override;
  // The file's runs from the cursor on, at most kExtentBatch of them; the
  // cursor becomes the next virtual cluster to ask for, or -1 at the end.
  HRESULT STDMETHODCALLTYPE EnumFileExtents(BSTR FileName, LONGLONG* enumeration, ULONG* pnNumValidExtents,
                                            _ExtentInfo* Extents) override;
  HRESULT STDMETHODCALLTYPE GetFileExtentsCount(BSTR file_name, ULONG* count) override;
  HRESULT STDMETHODCALLTYPE GetFileNameFromId(BSTR volume_guid, ULONG file_index, BSTR* file_name) override;
  HRESULT STDMETHODCALLTYPE Subscribe(BSTR computer_name, BSTR connection_id) override;
  HRESULT STDMETHODCALLTYPE UnSubscribe(BSTR computer_name, BSTR connection_id) override;
  HRESULT STDMETHODCALLTYPE GetVolumeBitmap(BSTR volume_guid, BSTR* serialized_data) override;
  HRESULT STDMETHODCALLTYPE GetVolumeBitmapAsOf(BSTR volume_guid, DATE* as_of) override;
  HRESULT STDMETHODCALLTYPE GetStatisticsInfo(BSTR volume_guid, BSTR* serialized_data) override;
  HRESULT STDMETHODCALLTYPE GetUnmovableFiles(BSTR volume_guid, BSTR* serialized_data) override;
  HRESULT STDMETHODCALLTYPE get_BusyStatus(LONG* status_flags) override;
  HRESULT STDMETHODCALLTYPE ShutdownWithUserCredentials(BSTR user_name, BSTR domain, BSTR password) override;
  HRESULT STDMETHODCALLTYPE MountVmFileAsDrive(BSTR vm_file_path, BSTR* drive_letter) override;
  HRESULT STDMETHODCALLTYPE UnMountVmFileAsDrive(BSTR drive_letter) override;
  HRESULT STDMETHODCALLTYPE PurgeFileOnReboot(BSTR profile_path, LONG file_purge_type) override;
  // Records per EnumFileExtents batch (the client's array).
  static constexpr ULONG kExtentBatch = 512;
  // Bits of CheckAccess's answer.
  static constexpr ULONG kCapabilityRead = 0x1;
  static constexpr ULONG kCapabilityChangeState = 0x2;
  HRESULT STDMETHODCALLTYPE CheckAccess(ULONG* capabilities) override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

  // The may-start rule: S_OK may start, S_FALSE the same operation runs,
  // an error otherwise. A preempted run is stopped and waited for without
  // the manager lock, so its end report can take the lock.
  HRESULT CheckMayStart(const std::u16string& volume, int code, int priority);
  HRESULT RunOperation(IDrive* drive, IOperation* operation, int code, int priority, bool runHere);
  HRESULT StopAndWait(const std::u16string& volume);
  RunningOperation FindRunningOperation(const std::u16string& volume);
  HRESULT GetDriveByName(const std::u16string& name, IDrive** drive);
  bool HasOfflineSnapshot(const std::u16string& volume);

  // Test seams: the I/O sampler of the monitor thread, and its tick count.
  void SetIoSampler(std::function<IoSample()> sampler);
  unsigned MonitorTicks() const { return m_monitorTicks; }

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;

  // One start request from the operation code to the running thread.
  HRESULT StartRequest(IDrive* drive, int code, int priority, const CLSID& operation_class,
                       const std::function<HRESULT(IDrive*, IOperation*)>& configure);
  // The manager's interface marshalled into a stream for the run's thread.
  HRESULT MarshalDriveManager(IStream** stream);
  HRESULT RegisterOperation(IDrive* drive, IOperation* operation, int code, int priority, RunningOperation* record);
  void RemoveRunningOperation(const std::u16string& volume);
  // The end of a run whose thread ended without reporting Done or
  // Stopped (an error in Start): its record goes and the service module
  // learns that the run finished.
  void FinishUnreportedRun(DWORD operation_cookie);
  RunningOperation* FindRunLocked(const std::u16string& volume);
  HRESULT GetRunningDrive(const std::u16string& volume, IDrive** drive);
  HRESULT GetRunningOperation(const std::u16string& volume, IOperation** operation);
  void RaisePriority(const std::u16string& volume, int priority);
  void AddOfflineSnapshot(const std::u16string& volume, int drive_type);
  // The facts of the snapshot that `name` (volume path or mount point) names.
  void FillFromOfflineSnapshot(IDrive* drive, const std::u16string& name);
  void RemoveOfflineSnapshot(const std::u16string& volume);
  bool AllBootTimeVolumesAreFat();
  void ReportError(const std::u16string& text);

  // Threads (DriveManagerThreads.cpp).
  HRESULT StartMonitor();
  void StopMonitor();
  static DWORD MonitorThreadProc(LPVOID parameter);
  HRESULT MonitorLoop();
  // With no run to throttle: sleeps until a run registers, the settings
  // change, a kept analysis expires or the monitor stops (true).
  // `watching`: a settings notification is outstanding on `settingsChanged`.
  bool MonitorIdleWait(HKEY settings, HANDLE settingsChanged, bool* watching);
  bool AnyRunningOperation();
  void SetOperationThreadsPriority(int priority);
  static DWORD OperationThreadProc(LPVOID parameter);
  static DWORD SeriesThreadProc(LPVOID parameter);

  std::recursive_mutex m_lock;
  std::vector<RunningOperation> m_runningOperations;
  std::vector<OfflineDriveSnapshot> m_offlineSnapshots;
  HANDLE m_monitorThread = nullptr;
  HANDLE m_monitorStop = nullptr;
  HANDLE m_monitorWake = nullptr;  // auto-reset: a run registered
  std::atomic<unsigned> m_monitorTicks{0};
  std::mutex m_samplerLock;
  std::function<IoSample()> m_sampler;
};

// Waits until the volume (a GUID path without its final backslash) answers
// again after a lock or dismount: up to 20 tries 100 ms apart.
bool WaitForVolume(const std::u16string& volume);

// Bytes transferred by every process of the machine and by this one.
DWORD SampleIoTransfer(IoSample* sample);
// The firmware date's capability: 1 for a "SystemBiosDate" of 1999 or later.
std::uint32_t ReadBiosDateCapability();
// The year of a "MM/DD/YY" firmware date (19YY for 6 to 9, else 20YY); 0
// for a text that is not such a date.
int BiosDateYear(const std::u16string& date);
// The selected-files request's names under the drive's root: unchanged when
// the root is a drive path ("D:\") or a volume path ("\\?\Volume{…}\"),
// else each name's drive part is replaced by the root (a mount folder).
void RootFileNames(const std::u16string& root, std::vector<std::u16string>& names);
