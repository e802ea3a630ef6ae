// The file allocation table of a FAT12, FAT16 or FAT32 volume, held in
// memory as it is on disk, with every change written to each copy on disk.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/io/BlockDevice.h"

namespace win::io::fat {

enum class EFatKind { Fat12, Fat16, Fat32 };

class CFatTable {
 public:
  // `copies` FATs of `fat_bytes` each from `first_offset`; `clusters` data
  // clusters (entries 2 .. clusters+1). `mirrored` false means only copy
  // `active` is used (FAT32 with mirroring turned off).
  NTSTATUS Load(CBlockDevice& device, EFatKind kind, std::uint64_t first_offset, std::uint64_t fat_bytes,
                unsigned copies, bool mirrored, unsigned active, std::uint32_t clusters);

  std::uint32_t Get(std::uint32_t cluster) const;
  // Changes entries in memory; WriteBack sends the touched bytes to every
  // copy, the first copy first.
  void Set(std::uint32_t cluster, std::uint32_t value);
  NTSTATUS WriteBack(CBlockDevice& device);
  // The next WriteBack writes the whole table to every copy.
  void TouchAll() { dirty_.emplace_back(0, bytes_.size()); }

  bool IsEnd(std::uint32_t value) const { return value >= end_mark_; }
  bool IsBad(std::uint32_t value) const { return value == end_mark_ - 1; }
  bool IsFree(std::uint32_t value) const { return value == 0; }
  bool IsNext(std::uint32_t value) const { return value >= 2 && value <= clusters_ + 1; }
  std::uint32_t EndOfChain() const { return end_mark_ | 7; }
  std::uint32_t Clusters() const { return clusters_; }
  std::uint32_t FreeCount() const { return free_; }
  EFatKind Kind() const { return kind_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dirty_;  // byte ranges [first, last)
  EFatKind kind_ = EFatKind::Fat16;
  std::uint64_t first_offset_ = 0;
  std::uint64_t fat_bytes_ = 0;
  unsigned copies_ = 1;
  bool mirrored_ = true;
  unsigned active_ = 0;
  std::uint32_t clusters_ = 0;
  std::uint32_t end_mark_ = 0;
  std::uint32_t free_ = 0;
};

}  // namespace win::io::fat
