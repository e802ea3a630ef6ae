// Clusters to cluster-map blocks (VolumeBlockMapper.h).
#include "gui/clients/VolumeBlockMapper.h"

VolumeBlockMapper::VolumeBlockMapper(uint64_t total_clusters, uint32_t block_count)
    : m_totalClusters(total_clusters),
      m_blockCount(block_count),
      m_ratio(total_clusters ? static_cast<double>(block_count) / static_cast<double>(total_clusters) : 0) {}

uint32_t VolumeBlockMapper::BlockOf(uint64_t cluster) const {
  const double block = m_ratio * static_cast<double>(cluster) + 0.5;
  if (block >= static_cast<double>(m_blockCount - 1)) return m_blockCount - 1;
  return static_cast<uint32_t>(block);
}

void VolumeBlockMapper::AddExtents(const std::vector<_ExtentInfo>& extents, std::set<uint32_t>* blocks) const {
  if (IsEmpty()) return;
  // Marked first, then inserted in order: a file of many extents touches
  // each block many times, and the set is only built once.
  std::vector<bool> marked(m_blockCount);
  for (const _ExtentInfo& extent : extents) {
    const uint32_t first = BlockOf(extent.nExtentStartIndex);
    const uint32_t last = BlockOf(static_cast<uint64_t>(extent.nExtentStartIndex) + extent.nExtentLength);
    for (uint32_t block = first; block <= last; ++block) marked[block] = true;
  }
  for (uint32_t block = 0; block < m_blockCount; ++block)
    if (marked[block]) blocks->insert(blocks->end(), block);
}
