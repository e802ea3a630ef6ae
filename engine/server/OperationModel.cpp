// COperationModel (see OperationModel.h).
#include "engine/server/OperationModel.h"

#include "engine/server/EngineSettings.h"
#include "engine/volume/VssSnapshotRule.h"
#include "win/atl.h"
#include "win/time.h"

namespace {

// FNV-1a, 64 bits: a stamp of settings, not a defence against anyone.
constexpr std::uint64_t kStampBasis = 14695981039346656037ull;
constexpr std::uint64_t kStampPrime = 1099511628211ull;

std::uint64_t MixStamp(std::uint64_t stamp, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    stamp ^= (value >> (8 * i)) & 0xFF;
    stamp *= kStampPrime;
  }
  return stamp;
}

std::uint64_t MixStamp(std::uint64_t stamp, const std::u16string& text) {
  for (char16_t unit : text) stamp = MixStamp(stamp, unit);
  return MixStamp(stamp, text.size());
}

// The snapshot rule's settings: VSSMode and VSSThreshold as the engine
// settings hold them now (the rule re-reads them during a long run).
bool LoadSnapshotSettings(std::uint32_t* mode, std::uint64_t* threshold_bytes) {
  CEngineSettings settings;
  if (FAILED(settings.LoadSettings())) return false;
  *mode = settings.GetVSSMode();
  *threshold_bytes = settings.GetVSSThreshold();
  return true;
}

}  // namespace

COperationModel::COperationModel() : m_volume(m_map, *this) { m_volume.SetLayoutList(&m_layout); }

void COperationModel::LoadFileGroups() {
  // The file groups of the statistics come from the engine configuration;
  // without it the run counts no groups.
  win::atl::CComPtr<IKvEngineConfig> config;
  if (SUCCEEDED(config.CoCreateInstance(CLSID_KvEngineConfig, nullptr, CLSCTX_LOCAL_SERVER)))
    m_groups.LoadFrom(static_cast<IKvEngineConfig*>(config));
}

DWORD COperationModel::Open(const OperationVolumeParameters& p) {
  LoadFileGroups();
  m_displayName = p.display_name;
  m_progressText = p.progress_text;
  m_progressContext = p.progress_context;
  // Whatever the run, an analysis kept for this volume is no longer kept:
  // this run either starts from it or may change the volume.
  m_kept = CKeptModels::Instance().Take(p.volume_guid);
  std::uint64_t stamp = MixStamp(kStampBasis, p.file_system);
  for (std::uint64_t value :
       {std::uint64_t{p.bytes_per_sector}, std::uint64_t{p.sectors_per_cluster}, p.total_clusters,
        std::uint64_t{p.rarely_modified_days}, std::uint64_t{p.recently_modified_days}, std::uint64_t{p.layout_mode}})
    stamp = MixStamp(stamp, value);
  m_settingsStamp = stamp;
  const DWORD opened =
      m_volume.Open(p.volume_guid, p.mount_point, p.display_name, p.rarely_modified_days, p.recently_modified_days,
                    p.file_system, p.bytes_per_sector, p.sectors_per_cluster, p.total_clusters, p.label, p.stop_event,
                    p.layout_mode, &COperationModel::OnModelProgressText, this);
  if (VssSnapshotRule* rule = m_volume.GetSnapshotRule()) rule->SetSettingsLoader(&LoadSnapshotSettings);
  return opened;
}

void COperationModel::OnModelProgressText(void* user, const std::u16string& volume, std::uint32_t percent,
                                          const std::u16string& text) {
  auto* self = static_cast<COperationModel*>(user);
  if (self->m_progressText) self->m_progressText(self->m_progressContext, volume, static_cast<LONG>(percent), text);
}

void COperationModel::Close() {
  m_volume.Close();
  m_map.Reset();
  m_kept.reset();
  m_settingsStamp = 0;
  m_startedFromKept = false;
}

void COperationModel::PrepareLayoutList() {
  m_volume.LoadLayoutFile();
  m_settingsStamp = MixStamp(m_settingsStamp, u"layout");
  for (const std::u16string& name : m_layout.GetNames()) m_settingsStamp = MixStamp(m_settingsStamp, name);
}

void COperationModel::AddExclusion(const std::u16string& path) {
  m_volume.AddExcludedName(path);
  m_settingsStamp = MixStamp(m_settingsStamp, path);
}

int COperationModel::ScanVolume(bool keepModel, CVolume::PercentCallback percent, void* userData) {
  m_kept.reset();
  return m_volume.StartRegionLoading(keepModel, percent, userData);
}

bool COperationModel::KeepScan() {
  auto kept = std::make_unique<CKeptModel>();
  if (!m_volume.KeepScan(kept->scan)) return false;
  kept->statistics = m_statistics;
  kept->map = m_map.CopyBlocks();
  kept->settings = m_settingsStamp;
  std::u16string guid;
  m_volume.GetVolumeGuid(guid);
  CKeptModels::Instance().Keep(guid, std::move(kept));
  return true;
}

bool COperationModel::AdoptKeptScan(CVolume::PercentCallback percent, void* userData) {
  std::unique_ptr<CKeptModel> kept = std::move(m_kept);
  if (!kept || kept->settings != m_settingsStamp || !m_volume.CanAdoptScan(kept->scan)) return false;
  if (!m_map.AdoptBlocks(kept->map)) return false;
  if (!m_volume.AdoptScan(kept->scan, percent, userData)) {
    // Cannot happen after CanAdoptScan; the map is drawn afresh by the scan.
    m_map.ClearRange(0, m_volume.GetTotalClusters());
    return false;
  }
  // The statistics stay those of the volume as the analysis found it, like
  // the records: this run's figures before it began.
  m_statistics = kept->statistics;
  m_startedFromKept = true;
  return true;
}

std::u16string COperationModel::VolumeGuid() const {
  std::u16string text;
  m_volume.GetVolumeGuid(text);
  return text;
}

std::u16string COperationModel::DisplayName() const { return m_displayName; }

std::u16string COperationModel::MountPoint() const {
  std::u16string text;
  m_volume.GetMountPoint(text);
  return text;
}

void COperationModel::Begin(const std::u16string& label, const std::u16string& volumeGuid,
                            const std::u16string& mountPoint, const std::u16string& displayName,
                            std::uint64_t totalClusters, std::uint32_t bytesPerCluster,
                            const std::u16string& fileSystemName) {
  m_statistics.Begin(label, volumeGuid, mountPoint, displayName, static_cast<double>(totalClusters), bytesPerCluster,
                     fileSystemName, m_groups.Groups());
}

void COperationModel::AddFile(HANDLE, HANDLE volume, const VolumeInfoRecord* info, const CFileOb& file,
                              std::uint32_t layoutMode) {
  StatisticsFile counted;
  counted.recordNumber = file.HasFileReference() ? file.GetRecordNumber() : ~0ull;
  counted.attributeType = file.HasFileReference() ? file.GetAttribute().TypeCode : 0;
  counted.kind = static_cast<int>(file.GetKind());
  counted.unmovable = file.IsUnmovable();
  counted.clusters = file.GetAllocatedClusters();
  counted.fragments = static_cast<std::int32_t>(file.GetFragments());
  // FAT records carry their path; an NTFS record names only its stream, and
  // its path is read through its folders when a list takes the file.
  if (!file.HasFileReference()) {
    if (file.GetNameNode() != nullptr) counted.path = file.GetNameNode()->BuildPath();
  } else {
    counted.resolvePath = [this, volume, info, &file] {
      std::u16string root, path;
      m_volume.GetMountPoint(root);
      file.GetFullPath(root, volume, info, path);
      return path;
    };
  }
  m_statistics.AddFile(counted, static_cast<int>(layoutMode));
}

void COperationModel::SetFreeSpace(const FreeSpaceFigures& f, bool before) {
  VolumeStatisticsRecord& r = m_statistics.Record();
  r.freeClusters = f.freeClusters;
  r.largestFree = f.largestFreeRun;
  r.freeFragmentation = f.fragmentation;
  r.freeScatter = f.outsideLargest;
  r.mftZoneClusters = f.mftZoneClusters;
  r.mftZoneUsedClusters = f.mftZoneUsed;
  if (before) {
    r.largestFreeBefore = f.largestFreeRun;
    r.freeFragmentationBefore = f.fragmentation;
    r.freeScatterBefore = f.outsideLargest;
  }
}

void COperationModel::SetPageFile(double clusters, std::int32_t excessFragments) {
  VolumeStatisticsRecord& r = m_statistics.Record();
  r.pagefileClusters = clusters;
  r.pagefileExcessFragments = static_cast<std::uint32_t>(excessFragments < 0 ? 0 : excessFragments);
}
