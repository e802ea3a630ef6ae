// The engine's statistics of one run on one volume, its list of files it
// could not move and its cluster map, as the client unpacks them from the byte strings the
// engine serves (little-endian, no gaps; a text is a u32 count of UTF-16
// units and the units, a list a u32 count and its entries). Fields the
// client only carries to the statistics views keep their place number.
// "64 bits" fields are eight bytes taken as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FragmentedFileEntry.h"
#include "win/types.h"

struct FileGroupStatistics {
  std::u16string name;
  int32_t value = 0;
  uint64_t bits = 0;
};

struct RawVolumeStatistics {
  int32_t kind = 0;  // 0 analysis, 2 online pass, 3 boot-time pass
  double timeStamp = 0;
  std::u16string computer;
  std::u16string volume;
  std::u16string mountPoint;
  std::u16string label;
  std::u16string displayName;
  std::u16string system;
  std::u16string fileSystem;
  double totalClusters = 0;
  int32_t clusterSize = 0;
  double elapsed = 0;  // milliseconds
  double processorTime = 0;
  int32_t value14 = 0;
  int32_t value15 = 0;
  uint64_t value16 = 0;
  uint64_t value17 = 0;
  double largestFreeSpaceBefore = 0;
  double largestFreeSpace = 0;
  float value20 = 0;
  float value21 = 0;
  float freeSpaceFragmentationBefore = 0;
  float freeSpaceFragmentation = 0;
  int32_t value24 = 0;
  int32_t totalFiles = 0;
  uint64_t value26 = 0;
  int32_t value27 = 0;
  uint64_t value28 = 0;
  int32_t fragmentedFiles = 0;
  int32_t fragmentedFilesBefore = 0;
  uint64_t value31 = 0;
  int32_t value32 = 0;
  float fileFragmentationBefore = 0;
  float fileFragmentation = 0;
  int32_t value35 = 0;
  int32_t value36 = 0;
  int32_t value37 = 0;
  uint64_t value38 = 0;
  int32_t value39 = 0;
  float directoryFragmentation = 0;
  int32_t value41 = 0;
  int32_t value42 = 0;
  uint64_t value43 = 0;
  int32_t value44 = 0;
  float value45 = 0;
  int32_t value46 = 0;
  int32_t value47 = 0;
  uint64_t value48 = 0;
  float value49 = 0;
  int32_t value50 = 0;
  int32_t mftExcessFragments = 0;
  uint64_t value52 = 0;
  float value53 = 0;
  int32_t value54 = 0;
  int32_t value55 = 0;
  uint64_t value56 = 0;
  int32_t value57 = 0;
  int32_t metadataExcessFragments = 0;
  float value59 = 0;
  int32_t value60 = 0;
  int32_t value61 = 0;
  uint64_t value62 = 0;
  int32_t value63 = 0;
  uint64_t value64 = 0;
  int32_t pairValues[4] = {};  // 65 to 72: four (32-bit, 64 bits) pairs
  uint64_t pairBits[4] = {};
  double freeClusters = 0;
  uint64_t value74 = 0;
  uint64_t value75 = 0;
  std::vector<FileGroupStatistics> fileGroups;
  std::vector<CFragmentedFileEntry> mostFragmented;  // at most 100, most fragments first
  int32_t value78 = 0;
  int32_t value79 = 0;
  int32_t value80 = 0;
  double drivePerformanceBefore = 0;
  double drivePerformance = 0;
  // 83 to 93, in order: MFT excess fragments before and after, a value,
  // metadata excess fragments before and after, four values, directory
  // fragments before and after.
  int32_t tail[11] = {};
};

struct UnmovableFileEntry {
  std::u16string path;
  uint32_t values[3] = {};
};

// Unpack a whole form; false (the record as it was) when the bytes end
// early or a list announces more entries than the bytes can hold.
bool UnpackVolumeStatistics(const BYTE* data, size_t size, RawVolumeStatistics* statistics);
bool UnpackUnmovableFiles(const BYTE* data, size_t size, std::vector<UnmovableFileEntry>* files);

// The cluster map's `blocks` one-byte block kinds from the start of the
// engine's map string; false (`map` as it was) for a shorter string.
bool UnpackVolumeMap(const BYTE* data, size_t size, size_t blocks, std::vector<uint32_t>* map);
