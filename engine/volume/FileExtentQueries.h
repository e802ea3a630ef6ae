// Reading where a file's clusters lie through an open handle of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

class CFileOb;
struct VolumeInfoRecord;

// The first physically contiguous run of the file at or after `vcn`:
// `vcn` becomes the run's first virtual cluster; runs without clusters
// between two adjacent extents do not end the run and count only in
// `covered`. False when no allocated extent was found.
bool QueryFileExtents(HANDLE file, std::uint64_t& vcn, std::uint64_t& firstCluster, std::uint64_t& contiguous,
                      std::uint64_t& covered);

// The first virtual cluster from `firstVcn` (within `count`) where the file
// stops lying contiguously from `expectedLcn`: `breakVcn`, the length of
// the extent there and the cluster it should have started at. Runs
// without clusters neither break the layout nor move the expectation.
// False when no break was found (also when the extents cannot be read).
bool FindLayoutBreak(HANDLE file, std::uint64_t firstVcn, std::uint64_t expectedLcn, std::uint64_t count,
                     std::uint64_t& breakVcn, std::uint64_t& breakLength, std::uint64_t& nextExpected);

// One allocated run of a file: virtual cluster, cluster, length.
struct AllocatedRun {
  std::uint64_t vcn, lcn, length;
};

// The allocated runs of the file within [firstVcn, firstVcn + count), cut
// to the range, in virtual-cluster order (runs without clusters left out).
// False when the extents cannot be read.
bool ReadAllocatedRuns(HANDLE file, std::uint64_t firstVcn, std::uint64_t count, std::vector<AllocatedRun>& runs);

// The allocated clusters from `vcn` up to the first run without clusters;
// `vcn` becomes the start of the first extent read.
void CountClustersToGap(HANDLE file, std::uint64_t& vcn, std::uint64_t& allocated);

// The extents of the record's file that start at or after the record's
// virtual-cluster span (what the file grew since the scan); 0 when the
// file cannot be opened or a query fails.
std::uint64_t QueryExtentsOfNamedFile(const CFileOb& file, HANDLE driver, HANDLE volume, const std::u16string& root,
                                      const VolumeInfoRecord* info);
