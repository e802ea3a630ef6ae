// COperationModel: what an engine operation owns besides its algorithm and
// the operation base: the volume model, its disk map, the layout list, the
// run's statistics and the progress relay, joined so that the model's
// reports (map blocks, counted files, free-space figures) reach the
// statistics record and the service module. The operation base sees it as
// its IOperationVolume and IOperationProgress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/server/FileGroupList.h"
#include "engine/server/KeptModels.h"
#include "engine/server/LayoutIni.h"
#include "engine/server/OperationBase.h"
#include "engine/server/ProgressRelay.h"
#include "engine/server/VolumeStatistics.h"
#include "engine/volume/DiskMap.h"
#include "engine/volume/Volume.h"
#include "engine/volume/VolumeServices.h"

class COperationModel : public IOperationVolume,
                        public IOperationProgress,
                        public IVolumeStatistics,
                        public IMapBlockReceiver {
 public:
  COperationModel();
  COperationModel(const COperationModel&) = delete;
  COperationModel& operator=(const COperationModel&) = delete;

  CVolume& Model() { return m_volume; }
  CDiskMap& Map() { return m_map; }
  CProgressRelay& Relay() { return m_relay; }
  CVolumeStatistics& Statistics() { return m_statistics; }
  // The engine configuration's file groups, for the statistics' Begin.
  void LoadFileGroups();

  // The scan (CVolume::StartRegionLoading). What was kept of the last
  // analysis is let go first: a fresh scan never uses it, and both at once
  // would hold the volume's records twice.
  int ScanVolume(bool keepModel, CVolume::PercentCallback percent, void* userData);
  // Whether an analysis may keep its records for the run that follows: on
  // a volume of at most kMostKeptRecords records (as far as it tells before
  // the scan). A larger one is analysed without holding its records, in
  // a few megabytes, and the run that follows reads them again.
  static constexpr std::uint64_t kMostKeptRecords = 256 * 1024;
  bool MayKeepScan() { return m_volume.RecordsBeforeScan() <= kMostKeptRecords; }

  // After a complete scan in model mode: keeps the records, statistics and
  // map for the next run on the volume (CKeptModels); the model is left
  // without records. False when there was nothing to keep.
  bool KeepScan();
  // In place of the scan (StartRegionLoading in model mode): starts from
  // the analysis kept for this volume when it was made with the same
  // settings (file system, sizes, age limits, layout mode and list,
  // exclusions). False, and the model as it was, otherwise.
  bool AdoptKeptScan(CVolume::PercentCallback percent, void* userData);
  // Whether this run started from a kept analysis.
  bool StartedFromKeptScan() const { return m_startedFromKept; }

  // IOperationVolume
  DWORD Open(const OperationVolumeParameters& parameters) override;
  void Close() override;
  std::u16string VolumeGuid() const override;
  std::u16string DisplayName() const override;
  std::u16string MountPoint() const override;
  ULONGLONG TotalClusters() const override { return m_volume.GetTotalClusters(); }
  void PrepareLayoutList() override;
  void AddExclusion(const std::u16string& path) override;
  void InitMap(const std::u16string& volume_guid, ULONGLONG total_clusters, DWORD blocks) override {
    m_map.Init(this, volume_guid, total_clusters, blocks);
  }

  // IOperationProgress
  void ReportProgressText(const std::u16string& volume, LONG percent, const std::u16string& text) override {
    m_relay.SendProgressText(volume, static_cast<std::uint32_t>(percent), text);
  }
  void ClearCurrentVolume() override {}

  // IVolumeStatistics
  void Begin(const std::u16string& label, const std::u16string& volumeGuid, const std::u16string& mountPoint,
             const std::u16string& displayName, std::uint64_t totalClusters, std::uint32_t bytesPerCluster,
             const std::u16string& fileSystemName) override;
  void Reset() override { m_statistics.Reset(); }
  void AddFile(HANDLE driver, HANDLE volume, const VolumeInfoRecord* info, const CFileOb& file,
               std::uint32_t layoutMode) override;
  void AddSize(std::uint32_t kind, std::uint64_t clusters) override {
    m_statistics.AddSize(static_cast<int>(kind), static_cast<double>(clusters));
  }
  void SetFreeSpace(const FreeSpaceFigures& figures, bool before) override;
  void SetPageFile(double clusters, std::int32_t excessFragments) override;

  // IMapBlockReceiver
  void SendMapBlocks(const std::u16string& volumeGuid, std::uint32_t appearance, std::uint32_t firstBlock,
                     std::uint32_t blockCount) override {
    m_relay.SendMapBlocks(volumeGuid, static_cast<int>(appearance), static_cast<int>(firstBlock),
                          static_cast<int>(blockCount));
  }

 private:
  // The Windows layout list of the volume, as the model reads it.
  class CLayoutList : public ILayoutList {
   public:
    int Load(const std::u16string& rootPath, std::uint32_t layoutMode) override {
      return m_ini.Load(rootPath, static_cast<int>(layoutMode));
    }
    void Reset() override { m_ini.Clear(); }
    bool ContainsName(const std::u16string& path) const override { return m_ini.ContainsName(path); }
    bool ContainsRecord(std::uint32_t record) const override { return m_ini.ContainsFileId(record); }
    const std::vector<std::u16string>& GetNames() const override { return m_ini.Names(); }

   private:
    CLayoutIni m_ini;
  };

  CProgressRelay m_relay;
  CVolumeStatistics m_statistics;
  CFileGroupList m_groups;
  CLayoutList m_layout;
  CDiskMap m_map;
  CVolume m_volume;
  std::u16string m_displayName;
  decltype(OperationVolumeParameters::progress_text) m_progressText = nullptr;
  void* m_progressContext = nullptr;
  // What the last analysis of the volume left (taken at Open, used or freed).
  std::unique_ptr<CKeptModel> m_kept;
  std::uint64_t m_settingsStamp = 0;
  bool m_startedFromKept = false;

  static void OnModelProgressText(void* user, const std::u16string& volume, std::uint32_t percent,
                                  const std::u16string& text);
};
