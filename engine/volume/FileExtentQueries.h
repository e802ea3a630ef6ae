// Reading where a file's clusters lie through an open handle of the file.
#pragma once

#include <cstdint>

#include "win/types.h"

// The first physically contiguous run of the file at or after `vcn`:
// `vcn` becomes the run's first virtual cluster; runs without clusters
// between two adjacent extents do not end the run and count only in
// `covered`. False when no allocated extent was found.
bool QueryFileExtents(HANDLE file, std::uint64_t& vcn, std::uint64_t& firstCluster, std::uint64_t& contiguous,
                      std::uint64_t& covered);
