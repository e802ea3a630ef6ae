// COperationBase: the base of every engine operation (analyse, Stratify,
// defragment only, consolidate free space, selected files, boot-time). It
// owns what a run needs besides its algorithm: the stop event, the link to
// the drive manager, the volume model, cluster map and progress relay it
// drives through IOperationVolume and IOperationProgress, and the list of
// names no operation may move (the drive's excluded files and folders and
// the machine's unmovable-files list).
//
// The concrete operation is the COM object: it derives from this class,
// hands it its volume model and relay, and adds Start's algorithm.
#pragma once

#include <string>
#include <vector>

#include "Nq2Engine.h"
#include "common/translation/Translatable.h"
#include "win/registry.h"
#include "win/sync.h"

// What Prepare hands the volume model when it opens it.
struct OperationVolumeParameters {
  std::u16string volume_guid;
  std::u16string mount_point;
  std::u16string display_name;
  DWORD rarely_modified_days = 0;
  DWORD recently_modified_days = 0;
  std::u16string file_system;
  DWORD bytes_per_sector = 0;
  DWORD sectors_per_cluster = 0;
  ULONGLONG total_clusters = 0;
  std::u16string label;
  HANDLE stop_event = nullptr;
  DWORD layout_mode = KvSystemFilesOnlyManage;
  void (*progress_text)(void* context, const std::u16string& volume, LONG percent,
                        const std::u16string& text) = nullptr;
  void* progress_context = nullptr;
};

// The run's volume model and cluster map.
struct IOperationVolume {
  virtual DWORD Open(const OperationVolumeParameters& parameters) = 0;  // 0 or a Win32 error code
  virtual void Close() = 0;
  virtual std::u16string VolumeGuid() const = 0;
  virtual std::u16string DisplayName() const = 0;
  virtual std::u16string MountPoint() const = 0;
  virtual ULONGLONG TotalClusters() const = 0;
  // The Windows layout-file list of the volume; its result does not count.
  virtual void PrepareLayoutList() = 0;
  virtual void AddExclusion(const std::u16string& path) = 0;
  virtual void InitMap(const std::u16string& volume_guid, ULONGLONG total_clusters, DWORD blocks) = 0;

 protected:
  ~IOperationVolume() = default;
};

// The run's progress relay.
struct IOperationProgress {
  virtual void ReportProgressText(const std::u16string& volume, LONG percent, const std::u16string& text) = 0;
  virtual void ClearCurrentVolume() = 0;

 protected:
  ~IOperationProgress() = default;
};

class COperationBase : public IOperation, public CTranslatable {
 public:
  COperationBase(IOperationVolume& volume, IOperationProgress& relay);
  virtual ~COperationBase();
  COperationBase(const COperationBase&) = delete;
  COperationBase& operator=(const COperationBase&) = delete;

  // IOperation
  HRESULT STDMETHODCALLTYPE put_DiskBitmapArraySize(ULONG size) override;
  HRESULT STDMETHODCALLTYPE Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE Stop() override;

  bool IsStopRequested() const;
  virtual void Reset();
  HRESULT LoadExclusions(IDrive* drive);
  // The exclusion list from the drive's list of names (an array of BSTR).
  HRESULT LoadExclusionList(const VARIANT& names);
  void AddDirectoryContents(const std::u16string& directory);
  void AddUnmovableFiles();
  static void OnProgressText(void* context, const std::u16string& volume, LONG percent, const std::u16string& text);

  // Paths of the exclusion walk are limited to this many characters.
  static constexpr size_t kMaxPath = 512;
  // The walk goes no deeper than this below an excluded folder.
  static constexpr int kMaxDepth = 256;

  DWORD LayoutMode() const { return m_layoutMode; }
  HANDLE StopEvent() const { return m_stopEvent; }
  IDriveManager* DriveManager() const { return m_driveManager; }

 protected:
  IOperationVolume& Volume() { return m_volume; }
  IOperationProgress& Relay() { return m_relay; }
  // Creates the drive manager (local server) that the run reports to; for
  // operations that prepare their volume themselves.
  HRESULT ConnectDriveManager();
  // The engine configuration's layout mode (KvManageLayoutIni); a test
  // gives its own.
  virtual HRESULT ReadLayoutMode(DWORD* mode);

 private:
  void AddDirectoryContentsAt(const std::u16string& directory, int depth);
  HRESULT ReadDriveParameters(IDrive* drive, OperationVolumeParameters* parameters);

  HANDLE m_stopEvent = nullptr;
  IDriveManager* m_driveManager = nullptr;
  IOperationProgress& m_relay;
  IOperationVolume& m_volume;
  ULONG m_bitmapArraySize = 0;
  LONG m_lastMapPercent = 0;
  DWORD m_layoutMode = KvSystemFilesOnlyManage;
};

// The list of values of an open registry key, in index order; the error
// that ended the enumeration (ERROR_NO_MORE_ITEMS after a complete one).
LSTATUS EnumRegistryValueNames(HKEY key, std::vector<std::u16string>& names);
// The existing files and folders of the machine's unmovable-files list
// (KvUnmovableFiles values) that lie below `mount_point` (compared without
// case), in value order; empty when the key cannot be read.
void ReadUnmovableFilesForVolume(const std::u16string& mount_point, std::vector<std::u16string>& list);
