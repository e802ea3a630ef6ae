// VolumeBlockMapper: which block of the cluster map a cluster falls in.
// A volume of no clusters (its size could not be read) has no blocks.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Nq2Engine.h"

class VolumeBlockMapper {
 public:
  VolumeBlockMapper(uint64_t total_clusters, uint32_t block_count);

  bool IsEmpty() const { return m_totalClusters == 0 || m_blockCount == 0; }
  // Block of `cluster`: the whole part of ratio × cluster + 0.5, at most the
  // last block. Only for a mapper that is not empty.
  uint32_t BlockOf(uint64_t cluster) const;
  // Every block from that of an extent's start cluster to that of its
  // start plus its length, both included, into `blocks`; nothing for an
  // empty mapper.
  void AddExtents(const std::vector<_ExtentInfo>& extents, std::set<uint32_t>* blocks) const;

 private:
  uint64_t m_totalClusters;
  uint32_t m_blockCount;
  double m_ratio;
};
