// CDiskMap: the engine's picture of a volume as a fixed number of blocks.
// Each block counts the runs of each kind that touch it, keeps its dominant
// kind and whether its age-class runs are mostly fragmented, and runs of
// blocks whose appearance changed are sent to the receiver (the operation's
// progress relay), which forwards them to the display.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/volume/VolumeServices.h"

class CDiskMap {
 public:
  static constexpr std::uint32_t kDefaultBlocks = 3600;
  static constexpr std::uint32_t kKinds = 13;
  static constexpr std::uint32_t kFragmented = 13;  // counter: runs of fragmented age-class files
  static constexpr std::uint32_t kContiguous = 14;  // counter: runs of contiguous age-class files
  static constexpr std::uint32_t kDominant = 15;
  static constexpr std::uint32_t kReported = 16;
  static constexpr std::uint32_t kFragmentedLook = 0xF0;
  using Block = std::array<std::uint32_t, 17>;

  CDiskMap() = default;
  CDiskMap(const CDiskMap&) = delete;
  CDiskMap& operator=(const CDiskMap&) = delete;

  // False when the block count is 0 or above the server's 3600 cells, or
  // the blocks cannot be had; the map then has no blocks.
  bool Init(IMapBlockReceiver* relay, const std::u16string& volumeGuid, std::uint64_t totalClusters,
            std::uint32_t blockCount);
  void Reset();
  // Reports every block; this also ends a hold of the reports.
  void RefreshAll();
  // Until RefreshAll, changes are not reported as they are made: a region
  // load redraws many blocks run by run and then reports every block anyway.
  void HoldReports();
  void ClearRange(std::uint64_t first, std::uint64_t count);
  void AddRun(std::uint32_t kind, std::uint64_t first, std::uint64_t count, bool fragmented, bool report);
  void RemoveRun(std::uint32_t kind, std::uint64_t first, std::uint64_t count, bool fragmented, bool report);
  // Only from the thread that updates the map: it takes no lock.
  void MarkFragmented(std::uint64_t first, std::uint64_t count, bool report);

  std::uint32_t BlockOf(std::uint64_t cluster) const;
  // A copy of one block's counters (for checks and the display's first fill).
  Block GetBlock(std::uint32_t index) const;
  std::uint32_t GetBlockCount() const { return static_cast<std::uint32_t>(m_blocks.size()); }
  // Every block's counters, and a map of the same shape filled from them
  // (false, and nothing changed, for another shape): how a run that starts
  // from an earlier scan shows what that scan drew.
  std::vector<Block> CopyBlocks() const;
  bool AdoptBlocks(const std::vector<Block>& blocks);

 private:
  static bool IsAgeClass(std::uint32_t kind) { return kind >= 1 && kind <= 3; }
  static std::uint32_t Appearance(const Block& block);
  static bool LooksFragmented(const Block& block) { return block[kContiguous] < block[kFragmented]; }
  bool ValidKind(std::uint32_t kind) const { return kind >= 1 && kind <= kKinds; }
  void SendChanged(std::uint32_t first, std::uint32_t last);
  void SendRuns(std::uint32_t first, std::uint32_t last);

  mutable std::mutex m_lock;
  std::vector<Block> m_blocks;
  std::uint64_t m_totalClusters = 0;
  std::uint32_t m_blockCount = kDefaultBlocks;
  std::uint32_t m_blocksCovered = 0;
  double m_ratio = 0;
  IMapBlockReceiver* m_relay = nullptr;
  bool m_holdReports = false;
  std::u16string m_volumeGuid;
};
