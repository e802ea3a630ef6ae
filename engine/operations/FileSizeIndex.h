// CFileSizeIndex: answers the pass's two searches over a file list (the
// first file in list order that fits a gap, and the filler file with the
// fewest failed moves that fits a budget) without scanning the whole list
// for every window. Each search keeps a min-tree over the list positions
// whose leaves hold the size the search compares; a search walks down to
// the first position whose size fits and checks the file there as it is
// now. A file that stopped qualifying is taken out when met; a file whose
// size or state a move changed is re-read before the next search
// (NoteChanged), so the answers are those of a scan of the list in order.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "engine/volume/VarLenArray.h"

class CFileOb;
class CVolume;

class CFileSizeIndex {
 public:
  static constexpr std::uint64_t kNone = ~0ull;

  CFileSizeIndex(const CVolume& volume, CVarLenArray<CFileOb*>& files);
  CFileSizeIndex(const CFileSizeIndex&) = delete;
  CFileSizeIndex& operator=(const CFileSizeIndex&) = delete;

  // True when the index was built over this list as it stands.
  bool IsFor(const CVarLenArray<CFileOb*>& files) const;

  // The positions of the files that fit one after another into `gap`, first
  // fit in list order, as the gap selection defines it; the plain cluster
  // counts are summed into `sum`.
  void SelectForGap(std::uint64_t gap, bool fragmentedOnly, std::vector<std::uint32_t>& positions, std::uint64_t& sum);
  // The position of the filler file (kNone when there is none).
  std::uint64_t PickFiller(std::uint64_t budget);

  // A move changed this file: its entries are read again before the next search.
  void NoteChanged(const CFileOb* file);

  // The same answers by a plain scan of the list in order.
  static void ScanForGap(const CVolume& volume, CVarLenArray<CFileOb*>& files, std::uint64_t gap, bool fragmentedOnly,
                         std::vector<std::uint32_t>& positions, std::uint64_t& sum);
  static std::uint64_t ScanForFiller(CVarLenArray<CFileOb*>& files, std::uint64_t budget);

  // The size the gap selection compares: the count rounded up to the move
  // granularity, or kNone when the file does not qualify.
  static std::uint64_t GapSize(const CVolume& volume, const CFileOb& file, bool fragmentedOnly);
  // The filler's qualifying kinds and state, apart from its attempts.
  static bool IsFillerCandidate(const CFileOb& file);

 private:
  class CMinTree {
   public:
    void Build(std::uint32_t count, const std::function<std::uint32_t(std::uint32_t)>& key);
    void Set(std::uint32_t position, std::uint32_t key);
    std::uint32_t Get(std::uint32_t position) const { return m_keys[m_leaves + position]; }
    // The first position at or after `from` whose key is at most `bound`,
    // or the count when there is none.
    std::uint32_t FindFirst(std::uint32_t from, std::uint32_t bound) const;
    bool IsBuilt() const { return !m_keys.empty(); }

   private:
    std::uint32_t m_leaves = 0;
    std::uint32_t m_count = 0;
    std::vector<std::uint32_t> m_keys;
  };

  enum ETree : int { kGapAny = 0, kGapFragmented = 1, kFiller = 2, kTrees = 3 };
  static constexpr std::uint32_t kNoKey = 0xFFFFFFFFu;
  static constexpr std::uint32_t kLargestKey = 0xFFFFFFFEu;
  static std::uint32_t Clamp(std::uint64_t v) { return v >= kLargestKey ? kLargestKey : static_cast<std::uint32_t>(v); }

  std::uint32_t KeyOf(int tree, std::uint32_t position) const;
  CMinTree& Tree(int tree);
  void RefreshDirty();
  void RefreshPosition(std::uint32_t position);

  const CVolume& m_volume;
  const CVarLenArray<CFileOb*>* m_list;
  std::uint32_t m_count;
  std::vector<CFileOb*> m_files;
  // (file, position) sorted by file, for NoteChanged.
  std::vector<std::pair<const CFileOb*, std::uint32_t>> m_positions;
  CMinTree m_trees[kTrees];
  // Positions of filler candidates that failed a move before, in list order.
  std::set<std::uint32_t> m_retried;
  bool m_retriedBuilt = false;
  std::vector<const CFileOb*> m_dirty;
};
