// The MFT zone seen from the model and the free-space statistics of a scan.
#include <algorithm>

#include "engine/volume/Volume.h"

// Both bounds are inclusive, and a file system other than NTFS leaves them alone. With a zone of
// 100-199, the range 50-300 becomes 50-99, 150-300 becomes 200-300, and 120-150, wholly inside,
// becomes the single cluster 200.
void CVolume::ClipRangeToMftZone(std::uint64_t& first, std::uint64_t& last) const {
  if (!IsNtfs()) return;
  const std::uint64_t zoneStart = m_bitmaps.GetZoneStart(), zoneEnd = m_bitmaps.GetZoneEnd();
  if (first < zoneStart && last >= zoneStart) {
    last = zoneStart - 1;
  } else if (first >= zoneStart && first <= zoneEnd) {
    if (last > zoneEnd) {
      first = zoneEnd + 1;
    } else {
      first = last = zoneEnd + 1;
    }
  }
}

bool CVolume::SkipMftZone(std::uint64_t& cluster) const {
  if (!IsNtfs() || cluster < m_bitmaps.GetZoneStart() || cluster > m_bitmaps.GetZoneEnd()) return false;
  cluster = m_bitmaps.GetZoneEnd() + 1;
  return true;
}

float CVolume::ComputeFreeSpaceStatistics(bool before) {
  // 64 MiB in clusters, 16384 at 4096 bytes each. A cluster size of zero gives 0, so the division
  // is avoided.
  const std::uint64_t bigRun = m_bytesPerCluster != 0 ? 67108864ull / m_bytesPerCluster : 0;
  // The smaller limit wins: on 1,000,000 clusters 0.05 percent is 500, so a run shorter than 500
  // counts as small.
  const std::uint64_t threshold = std::min<std::uint64_t>(bigRun, static_cast<std::uint64_t>(0.0005 * m_totalClusters));
  const bool ntfs = IsNtfs();
  const std::uint64_t zoneStart = m_bitmaps.GetZoneStart(), zoneEnd = m_bitmaps.GetZoneEnd();

  FreeSpaceFigures figures;
  std::uint64_t freeClusters = 0;
  if (ntfs) {
    const std::u16string root = VolumeQueryRoot(m_volumeGuid);
    DWORD sectors = 0, bytes = 0, free = 0, total = 0;
    if (GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free, &total)) freeClusters = free;
  }
  std::uint64_t small = 0, large = 0, largest = 0;
  std::uint64_t start = 0, length = 0;
  while (start < m_totalClusters && m_bitmaps.NextFreeRun(start, length)) {
    if (!ntfs) freeClusters += length;
    std::uint64_t keptStart = start, keptLength = length;
    // The FAT family has no zone: nothing is cut there.
    if (ntfs) ClusterBitmap::ClipRunToWindow(keptStart, keptLength, zoneStart, zoneEnd, true);
    // A start of kNone means the zone took the whole run.
    if (keptStart != ClusterBitmap::kNone) {
      largest = std::max(largest, keptLength);
      (keptLength < threshold ? small : large) += keptLength;
    }
    // The step uses the uncut run, since the cut one may end earlier.
    start += length;
  }
  figures.freeClusters = static_cast<double>(freeClusters);
  figures.largestFreeRun = static_cast<double>(largest);
  // With small 300 and large 700 this gives 30. The test for zero also covers a volume without
  // free runs.
  figures.fragmentation = small == 0 ? 0.0f : static_cast<float>(small * 100.0 / static_cast<double>(small + large));
  // An inverted zone would make the unsigned subtraction wrap.
  if (ntfs && zoneEnd >= zoneStart) {
    figures.mftZoneClusters = static_cast<double>(zoneEnd - zoneStart + 1);
    figures.mftZoneUsed = m_bitmaps.CountUsed(zoneStart, zoneEnd);
  }
  // Free clusters outside the zone; a volume without any has no share to
  // give rather than a division by zero.
  const double outside = figures.freeClusters + figures.mftZoneUsed - figures.mftZoneClusters;
  float share = 0;
  if (outside > 0) {
    const double percent = 100.0 * (outside - figures.largestFreeRun) / outside;
    // Rounds to one decimal: 33.36 becomes 334.1, is cut to 334 and ends as 33.4.
    share = static_cast<float>(static_cast<std::int64_t>((percent + 0.05) * 10) / 10.0);
  }
  figures.outsideLargest = share;
  m_statistics.SetFreeSpace(figures, before);
  return share;
}
