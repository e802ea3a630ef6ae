// What the volume model hands to objects that its operation owns: the
// statistics record, the layout list and the receiver of map blocks. The
// model sees them only through these interfaces, so that it can be built
// and tested without the operation's own classes and so that the operation
// decides which objects stand behind them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/volume/defragapi/include/DefragApi.h"

class CFileOb;

// Free-space figures of one scan (ComputeFreeSpaceStatistics).
struct FreeSpaceFigures {
  double freeClusters = 0;
  double largestFreeRun = 0;
  float fragmentation = 0;   // percent of free space in small runs
  float outsideLargest = 0;  // percent of free space outside the largest run, one decimal
  double mftZoneClusters = 0;
  double mftZoneUsed = 0;
};

class IVolumeStatistics {
 public:
  virtual ~IVolumeStatistics() = default;
  virtual void Begin(const std::u16string& label, const std::u16string& volumeGuid, const std::u16string& mountPoint,
                     const std::u16string& displayName, std::uint64_t totalClusters, std::uint32_t bytesPerCluster,
                     const std::u16string& fileSystemName) = 0;
  virtual void Reset() = 0;
  virtual void AddFile(HANDLE driver, HANDLE volume, const VolumeInfoRecord* info, const CFileOb& file,
                       std::uint32_t layoutMode) = 0;
  virtual void AddSize(std::uint32_t kind, std::uint64_t clusters) = 0;
  // `before` also sets the figures of the state before the pass.
  virtual void SetFreeSpace(const FreeSpaceFigures& figures, bool before) = 0;
  virtual void SetPageFile(double clusters, std::int32_t excessFragments) = 0;
};

// The boot-optimisation layout list of the volume.
class ILayoutList {
 public:
  virtual ~ILayoutList() = default;
  virtual int Load(const std::u16string& rootPath, std::uint32_t layoutMode) = 0;
  virtual void Reset() = 0;
  virtual bool ContainsName(const std::u16string& path) const = 0;
  virtual bool ContainsRecord(std::uint32_t record) const = 0;
  virtual const std::vector<std::u16string>& GetNames() const = 0;
};

// Receives the disk map's runs of blocks that changed appearance.
class IMapBlockReceiver {
 public:
  virtual ~IMapBlockReceiver() = default;
  virtual void SendMapBlocks(const std::u16string& volumeGuid, std::uint32_t appearance, std::uint32_t firstBlock,
                             std::uint32_t blockCount) = 0;
};
