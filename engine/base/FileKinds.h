// The file kinds the volume model gives every record, shared by the model,
// the disk map, the display and the run statistics.
#pragma once

#include <cstdint>

enum EFileKind : std::uint32_t {
  kKindRarelyModified = 1,
  kKindOccasionallyModified = 2,
  kKindRecentlyModified = 3,
  kKindDirectory = 4,
  kKindMft = 5,
  kKindMftZone = 6,
  kKindMetadata = 7,
  kKindBoot = 8,
  kKindFreeSpace = 9,
  kKindUsed = 10,
  kKindExcluded = 11,
  kKindUnknown = 12,
  kKindBackground = 13,
  // The statistics' name of kind 8: the files of the boot layout list.
  kKindLayoutFile = kKindBoot,
};
