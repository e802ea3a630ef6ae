// A scan kept for the next model of the same volume: the records, their
// names and regions and the unmovable map move out of one model and into
// another. Nothing of the volume is trusted from the kept scan beyond what
// the first region loading reads again anyway: every file's runs are read
// once more when its region is loaded, by its reference (a record that was
// freed or reused since answers another sequence number), and the cluster
// bitmap is read fresh.
#include "engine/volume/Volume.h"

bool CVolume::KeepScan(CKeptScan& kept) {
  if (!m_scanComplete || m_keepModel == 0 || m_regionSize == 0) return false;
  kept.m_volumeGuid = m_volumeGuid;
  kept.m_fileSystem = m_fileSystem;
  kept.m_bytesPerCluster = m_bytesPerCluster;
  kept.m_totalClusters = m_totalClusters;
  kept.m_firstRegion = m_currentRegion;
  kept.m_unmovable = m_bitmaps.UnmovableMap();
  // The extents stay with this model's tree, which goes with it: the kept
  // records point to none.
  m_extents.Reset();
  m_loadedRegions = 0;
  for (std::uint32_t i = 0; i < m_files.GetCount(); ++i) m_files.GetAt(i)->FirstExtent() = nullptr;
  kept.m_files.Release();
  kept.m_files.Swap(m_files);
  kept.m_names.Clear();
  kept.m_names.Swap(m_names);
  m_scanComplete = false;
  return true;
}

bool CVolume::CanAdoptScan(const CKeptScan& kept) const {
  return kept.m_files.GetCount() != 0 && kept.m_volumeGuid == m_volumeGuid && kept.m_fileSystem == m_fileSystem &&
         kept.m_bytesPerCluster == m_bytesPerCluster && kept.m_totalClusters == m_totalClusters && m_regionSize != 0 &&
         kept.m_firstRegion < kRegions && m_files.GetCount() == 0 && m_extents.GetCount() == 0 &&
         kept.m_unmovable.size() == m_bitmaps.UnmovableMap().size() && !kept.m_unmovable.empty();
}

bool CVolume::AdoptScan(CKeptScan& kept, PercentCallback percent, void* userData) {
  if (!CanAdoptScan(kept) || !m_bitmaps.AdoptUnmovableMap(kept.m_unmovable)) return false;
  m_files.Swap(kept.m_files);
  m_names.Swap(kept.m_names);
  kept.m_files.Release();
  kept.m_names.Clear();
  m_keepModel = 1;
  m_percent = percent;
  m_percentUserData = userData;
  m_scanError = 0;
  m_parentOfRecord = 0xFFFFFFFFu;
  m_openByIdProven = false;
  // The first region is read as a region is loaded during the pass: its
  // files' runs again, the cluster bitmap fresh. Files of the other
  // regions are read again when theirs is loaded, or before they move.
  for (std::uint32_t i = 0; i < m_files.GetCount(); ++i) m_files.GetAt(i)->SetUnread(true);
  m_loadedRegions = 0;
  LoadRegions(kept.m_firstRegion, kept.m_firstRegion);
  ReportPercent(100);
  m_scanComplete = m_scanError == 0 && !StopRequested();
  return true;
}

bool CVolume::ReadAgainIfUnread(CFileOb& file) {
  if (!file.IsUnread()) return true;
  const std::uint64_t clusters = file.GetAllocatedClusters(), first = file.GetFirstCluster();
  const std::uint32_t fragments = file.GetFragments(), span = file.GetVcnSpan();
  RecordFileMove(file, 0, kNone);
  if (file.IsUnread()) {
    // Not read (stopped): nothing is known of it now.
    return false;
  }
  return !file.IsUnmovable() && file.GetAllocatedClusters() == clusters && file.GetFirstCluster() == first &&
         file.GetFragments() == fragments && file.GetVcnSpan() == span;
}
