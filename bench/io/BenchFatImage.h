// The benchmark's FAT32 image: made by one mkfs.fat run and filled by
// writing the folders, the allocation table and the data directly (no tool
// run per file), with the same content as the NTFS image of a shape
// (BenchImage.h): plain files a thousand to a folder, dated in three age
// groups, and files written in turns so that each lies in pieces.
#pragma once

#include <cstdint>
#include <filesystem>

#include "bench/io/BenchImage.h"

namespace benchio {

// Makes `image` (replacing it) as `shape` says, with clusters of
// `shape.cluster` bytes and `shape.volume_mib` MiB (required). Names are
// 8.3: folders "D0".."D9" and "FRAG", files "F<n>.DAT" and "FRAG<n>.BIN".
// Throws std::runtime_error with the reason when a step fails.
void MakeFatBenchImage(const std::filesystem::path& image, const BenchImageShape& shape);

// Where the clusters of every file of a FAT image lie, read from its
// folders and table: key (the file's place in the walk, 0x80, its path),
// runs in file order, lcn counted from the first data cluster (cluster 2).
NtfsDataLayout ReadFatDataLayout(const std::filesystem::path& image);

// The byte offset of the first data cluster and the cluster size.
struct FatGeometry {
  std::uint64_t data_offset = 0;
  std::uint64_t cluster_bytes = 0;
  std::uint64_t clusters = 0;
};
FatGeometry ReadFatGeometry(const std::filesystem::path& image);

}  // namespace benchio
