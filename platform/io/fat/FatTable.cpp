// The allocation table in memory and its copies on disk (see FatTable.h).
#include "platform/io/fat/FatTable.h"

#include <algorithm>

namespace win::io::fat {

// Keeps one copy of the allocation table in memory, where entries are read and changed, and
// carries the changes to the copies on disk. Load must succeed first, since it fills the bytes and
// the geometry that the other methods index by. Set changes memory and notes the byte range;
// nothing reaches the device until WriteBack sends the noted ranges.
NTSTATUS CFatTable::Load(CBlockDevice& device, EFatKind kind, std::uint64_t first_offset, std::uint64_t fat_bytes,
                         unsigned copies, bool mirrored, unsigned active, std::uint32_t clusters) {
  kind_ = kind;
  first_offset_ = first_offset;
  fat_bytes_ = fat_bytes;
  copies_ = copies;
  mirrored_ = mirrored;
  active_ = active;
  clusters_ = clusters;
  end_mark_ = kind == EFatKind::Fat12 ? 0xFF8 : kind == EFatKind::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
  // A FAT12 entry takes one and a half bytes but is read as two, hence the extra byte: 3 clusters
  // need 5 * 3 / 2 + 1 = 8 bytes, and cluster 4 reads bytes 6 and 7.
  const std::uint64_t needed = kind == EFatKind::Fat12
                                   ? (std::uint64_t{clusters} + 2) * 3 / 2 + 1
                                   : (std::uint64_t{clusters} + 2) * (kind == EFatKind::Fat16 ? 2 : 4);
  if (needed > fat_bytes) return STATUS_DISK_CORRUPT_ERROR;
  bytes_.assign(fat_bytes, 0);
  // Without mirroring only the active copy is kept current by WriteBack, so it is the one to read.
  const unsigned source = mirrored ? 0 : active;
  NTSTATUS status = device.ReadAt(first_offset + source * fat_bytes, bytes_.data(), bytes_.size());
  if (!NT_SUCCESS(status)) return status == STATUS_END_OF_FILE ? STATUS_DISK_CORRUPT_ERROR : status;
  free_ = 0;
  for (std::uint32_t c = 2; c < clusters + 2; ++c)
    if (Get(c) == 0) ++free_;
  return STATUS_SUCCESS;
}

std::uint32_t CFatTable::Get(std::uint32_t cluster) const {
  switch (kind_) {
    case EFatKind::Fat12: {
      std::size_t at = cluster + cluster / 2;
      std::uint32_t v = bytes_[at] | (bytes_[at + 1] << 8);
      // Neighbours share a byte: cluster 2 is byte 3 and the low half of byte 4, cluster 3 the
      // high half of byte 4 and byte 5.
      return (cluster & 1) ? v >> 4 : v & 0xFFF;
    }
    case EFatKind::Fat16: {
      std::size_t at = std::size_t{cluster} * 2;
      return bytes_[at] | (bytes_[at + 1] << 8);
    }
    case EFatKind::Fat32: {
      std::size_t at = std::size_t{cluster} * 4;
      std::uint32_t v = bytes_[at] | (bytes_[at + 1] << 8) | (bytes_[at + 2] << 16) |
                        (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
      return v & 0x0FFFFFFF;
    }
  }
  return 0;
}

void CFatTable::Set(std::uint32_t cluster, std::uint32_t value) {
  // Entries 0 and 1 stand for no cluster, so changing them leaves the free count alone. The old
  // value must be read before the bytes change.
  if (cluster >= 2 && cluster < clusters_ + 2) {
    const bool was_free = Get(cluster) == 0;
    if (was_free && value != 0) --free_;
    if (!was_free && value == 0) ++free_;
  }
  std::size_t at = 0, length = 0;
  switch (kind_) {
    case EFatKind::Fat12: {
      at = cluster + cluster / 2;
      length = 2;
      std::uint32_t v = bytes_[at] | (bytes_[at + 1] << 8);
      v = (cluster & 1) ? (v & 0x000F) | ((value & 0xFFF) << 4) : (v & 0xF000) | (value & 0xFFF);
      bytes_[at] = static_cast<std::uint8_t>(v);
      bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    case EFatKind::Fat16:
      at = std::size_t{cluster} * 2;
      length = 2;
      bytes_[at] = static_cast<std::uint8_t>(value);
      bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
      break;
    case EFatKind::Fat32: {
      at = std::size_t{cluster} * 4;
      length = 4;
      // The top four bits are reserved and kept as found.
      std::uint32_t keep = static_cast<std::uint32_t>(bytes_[at + 3] & 0xF0) << 24;
      std::uint32_t v = keep | (value & 0x0FFFFFFF);
      for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
      break;
    }
  }
  dirty_.emplace_back(at, at + length);
}

// The writes take whatever hold the device has at this moment, so a caller writes back each step's
// entries before changing the hold.
NTSTATUS CFatTable::WriteBack(CBlockDevice& device) {
  if (dirty_.empty()) return STATUS_SUCCESS;
  // Neighbouring entries go out as one write per copy.
  std::sort(dirty_.begin(), dirty_.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const auto& r : dirty_) {
    // Gaps of up to 64 bytes are written along from memory: FAT32 entries 10 and 20, bytes 40-44
    // and 80-84, become one write of 40-84.
    if (!ranges.empty() && r.first <= ranges.back().second + 64)
      ranges.back().second = std::max(ranges.back().second, r.second);
    else
      ranges.push_back(r);
  }
  dirty_.clear();
  for (unsigned copy = 0; copy < copies_; ++copy) {
    if (!mirrored_ && copy != active_) continue;
    for (const auto& [first, last] : ranges) {
      NTSTATUS status = device.WriteAt(first_offset_ + copy * fat_bytes_ + first, bytes_.data() + first, last - first);
      if (!NT_SUCCESS(status)) return status;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace win::io::fat
