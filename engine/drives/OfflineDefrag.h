// COfflineDefrag: the boot-time (offline) pass of a volume run while the
// engine runs, on a volume the engine can take away from the system (not
// the system drive, no page file, not the engine's own program). Prepare
// opens the volume for the pass core and refuses what it cannot do; Start
// verifies (NTFS), runs the passes, gives the volume back and publishes
// the run's statistics. Progress, map changes and counters reach the
// drive manager, the cluster map and the statistics through the pass
// core's callbacks.
#pragma once

#include "engine/bootpass/OfflinePass.h"
#include "engine/server/OperationBase.h"
#include "engine/server/OperationModel.h"
#include "win/atl.h"

class COfflineDefragOperation : public COperationModel, public COperationBase {
 public:
  using Interface = IOperation;
  COfflineDefragOperation() : COperationBase(*this, *this) {}
};

class COfflineDefrag : public win::atl::CComObjectRoot<COfflineDefragOperation, ISupportErrorInfo> {
 public:
  // Map refreshes during the analysis are at least this many points apart.
  static constexpr DWORD kMapRefreshStep = 5;

  COfflineDefrag();
  ~COfflineDefrag() override;

  HRESULT STDMETHODCALLTYPE Prepare(IDrive* drive, ULONG blocks) override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;
  void FinalRelease();

  // False for a volume the pass must not take: mounted only at a folder,
  // the system drive, a drive with a page file, or the engine's own drive.
  static bool CanLockVolume(IDrive* drive);
  // The pass options for the drive's OfflineDefragFlags.
  static DWORD PassOptionsFor(ULONG drive_flags, const std::u16string& file_system);
  // The map kind of a run of the pass core's file kind.
  static std::uint32_t MapKindOf(std::uint32_t kind, bool added);

 private:
  HRESULT Refuse(const std::u16string& message);
  void LogOfflineStatistics();
  void ReportPhase(EDriveStatus status, DWORD percent, const WCHAR* text);

  static void OnLoadProgress(void* user, DWORD percent, const WCHAR* text);
  static void OnVerifyProgress(void* user, DWORD percent, const WCHAR* text);
  static void OnDirectoriesProgress(void* user, DWORD percent, const WCHAR* text);
  static void OnSystemFilesProgress(void* user, DWORD percent, const WCHAR* text);
  static void OnPagefileProgress(void* user, DWORD percent, const WCHAR* text);
  static int OnStopTest(void* user);
  static void OnMapRefresh(void* user);
  static void OnRangeAdded(void* user, std::int64_t lcn, std::int64_t clusters, std::uint32_t kind);
  static void OnRangeRemoved(void* user, std::int64_t lcn, std::int64_t clusters, std::uint32_t kind);
  static void OnCounters(void* user, int phase, DWORD mft_files, DWORD mft_fragments, DWORD metadata_files,
                         DWORD metadata_fragments, DWORD attribute_files, DWORD attribute_fragments, DWORD directories,
                         DWORD directory_fragments);
  static void OnBusy(void* user, int busy);

  std::u16string m_mountPoint;
  std::u16string m_volumeGuid;
  std::u16string m_displayName;
  std::u16string m_fileSystem;
  HANDLE m_heap = nullptr;
  OfflinePass* m_pass = nullptr;
  DWORD m_lastMapPercent = 0;
};
