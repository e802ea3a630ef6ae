// The boot-time pass's cluster bitmaps: the working bitmap and the search
// bitmap of an OfflineVolume, each a 16-byte header and then one bit per
// cluster (set: used).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bootpass/OfflineTypes.h"

// Bytes before the bits of the working and search bitmaps.
inline constexpr std::size_t kBitmapHeaderBytes = 16;

// The working bitmap's bit of a cluster (after the 16-byte header).
inline bool BitmapTest(const BYTE* bitmap, std::int64_t lcn) {
  return (bitmap[kBitmapHeaderBytes + (lcn >> 3)] >> (lcn & 7)) & 1;
}
inline void BitmapSet(BYTE* bitmap, std::int64_t lcn) {
  bitmap[kBitmapHeaderBytes + (lcn >> 3)] |= static_cast<BYTE>(1u << (lcn & 7));
}
inline void BitmapClear(BYTE* bitmap, std::int64_t lcn) {
  bitmap[kBitmapHeaderBytes + (lcn >> 3)] &= static_cast<BYTE>(~(1u << (lcn & 7)));
}
void BitmapSetRange(BYTE* bitmap, std::int64_t first, std::int64_t count, std::int64_t total);
void BitmapClearRange(BYTE* bitmap, std::int64_t first, std::int64_t count, std::int64_t total);
// First clear (free) or set (used) cluster at or after `from`; `total` (or
// total - 1 for the used search) when none.
std::int64_t NextFreeCluster(const OfflineVolume* volume, std::int64_t from);
std::int64_t NextUsedCluster(const OfflineVolume* volume, std::int64_t from);
