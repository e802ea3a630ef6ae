// CFileSizeIndex (see FileSizeIndex.h).
#include "engine/operations/FileSizeIndex.h"

#include <algorithm>

#include "engine/base/FileKinds.h"
#include "engine/volume/FileOb.h"
#include "engine/volume/Volume.h"

// Finds files of a list that fit a free gap or a filler budget, using min-trees stored in arrays
// with one leaf per list position. The constructor copies the file pointers, and a tree is built
// at the first search that needs it. A key can be out of date, so a search treats a tree hit as a
// proposal, checks the file itself and corrects the key. NoteChanged queues a file whose size or
// state changed, and the next tree search drains the queue before it looks. The static Scan
// functions read the list directly and use no tree.
void CFileSizeIndex::CMinTree::Build(std::uint32_t count, const std::function<std::uint32_t(std::uint32_t)>& key) {
  m_count = count;
  m_leaves = 1;
  while (m_leaves < count) m_leaves <<= 1;
  // Node 1 is the root and node n has children 2n and 2n+1. Five files give 8 leaves in slots 8 to
  // 15, with kNoKey left in 13 to 15.
  m_keys.assign(2 * static_cast<std::size_t>(m_leaves), kNoKey);
  for (std::uint32_t i = 0; i < count; ++i) m_keys[m_leaves + i] = key(i);
  for (std::uint32_t node = m_leaves - 1; node >= 1; --node)
    m_keys[node] = std::min(m_keys[2 * node], m_keys[2 * node + 1]);
}

void CFileSizeIndex::CMinTree::Set(std::uint32_t position, std::uint32_t key) {
  std::size_t node = m_leaves + position;
  m_keys[node] = key;
  for (node >>= 1; node >= 1; node >>= 1) {
    const std::uint32_t k = std::min(m_keys[2 * node], m_keys[2 * node + 1]);
    // An unchanged minimum here means the ancestors are already right.
    if (m_keys[node] == k) break;
    m_keys[node] = k;
  }
}

std::uint32_t CFileSizeIndex::CMinTree::FindFirst(std::uint32_t from, std::uint32_t bound) const {
  if (from >= m_count) return m_count;
  // Climb from the leaf until a subtree to the right holds a fitting key,
  // then descend to its leftmost fitting leaf.
  std::size_t node = m_leaves + from;
  if (m_keys[node] <= bound) return from;
  for (;;) {
    // An odd node is a right child, so the climb goes on; past the root nothing is left. From
    // position 1 of 8 leaves, node 9 climbs to 4 and its sibling 5 covers positions 2 and 3.
    while (node & 1) {
      node >>= 1;
      if (node == 0) return m_count;
    }
    ++node;  // the right sibling
    if (m_keys[node] <= bound) break;
  }
  while (node < m_leaves) node = m_keys[2 * node] <= bound ? 2 * node : 2 * node + 1;
  const std::uint32_t position = static_cast<std::uint32_t>(node - m_leaves);
  return position < m_count ? position : m_count;
}

CFileSizeIndex::CFileSizeIndex(const CVolume& volume, CVarLenArray<CFileOb*>& files)
    : m_volume(volume), m_list(&files), m_count(files.GetCount()) {
  m_files.reserve(m_count);
  m_positions.reserve(m_count);
  for (std::uint32_t i = 0; i < m_count; ++i) {
    m_files.push_back(*files.GetAt(i));
    m_positions.emplace_back(m_files.back(), i);
  }
  // Ordering by pointer lets RefreshDirty use a binary search; a file listed twice has its
  // positions side by side.
  std::sort(m_positions.begin(), m_positions.end());
}

bool CFileSizeIndex::IsFor(const CVarLenArray<CFileOb*>& files) const {
  if (&files != m_list || files.GetCount() != m_count) return false;
  // A list emptied and filled again keeps its address and may keep its count.
  return m_count == 0 || (*files.GetAt(0) == m_files.front() && *files.GetAt(m_count - 1) == m_files.back());
}

std::uint64_t CFileSizeIndex::GapSize(const CVolume& volume, const CFileOb& file, bool fragmentedOnly) {
  if (!volume.IsFileMovable(file) || file.IsSkipped() || (fragmentedOnly && !file.IsFragmented())) return kNone;
  return volume.AlignUp(file.GetClusterCount(), &file);
}

// The range test depends on the numeric order of the kind constants. Empty files are refused
// because they would fit any budget and fill nothing.
bool CFileSizeIndex::IsFillerCandidate(const CFileOb& file) {
  const std::uint32_t kind = file.GetKind();
  const bool kindOk = (kind >= kKindRarelyModified && kind <= kKindDirectory) || kind == kKindBoot;
  return kindOk && !file.IsUnmovable() && !file.IsSkipped() && file.GetClusterCount() != 0;
}

// Clamp keeps a huge size below kNoKey, so 5,000,000,000 clusters become 0xFFFFFFFE and the file
// stays findable. Files with failed moves get no filler key, as m_retried holds them.
std::uint32_t CFileSizeIndex::KeyOf(int tree, std::uint32_t position) const {
  const CFileOb& file = *m_files[position];
  if (tree == kFiller) {
    return IsFillerCandidate(file) && file.GetMoveAttempts() == 0 ? Clamp(file.GetClusterCount()) : kNoKey;
  }
  const std::uint64_t size = GapSize(m_volume, file, tree == kGapFragmented);
  return size == kNone ? kNoKey : Clamp(size);
}

CFileSizeIndex::CMinTree& CFileSizeIndex::Tree(int tree) {
  CMinTree& t = m_trees[tree];
  if (!t.IsBuilt()) t.Build(m_count, [&](std::uint32_t i) { return KeyOf(tree, i); });
  return t;
}

void CFileSizeIndex::NoteChanged(const CFileOb* file) { m_dirty.push_back(file); }

void CFileSizeIndex::RefreshPosition(std::uint32_t position) {
  for (int tree = 0; tree < kTrees; ++tree) {
    if (m_trees[tree].IsBuilt()) m_trees[tree].Set(position, KeyOf(tree, position));
  }
  if (m_retriedBuilt) {
    const CFileOb& file = *m_files[position];
    if (IsFillerCandidate(file) && file.GetMoveAttempts() > 0) {
      m_retried.insert(position);
    } else {
      m_retried.erase(position);
    }
  }
}

void CFileSizeIndex::RefreshDirty() {
  for (const CFileOb* file : m_dirty) {
    // Position 0 sorts first among a file's pairs, so the search lands on its first entry; a file
    // not in the list matches none.
    auto it = std::lower_bound(m_positions.begin(), m_positions.end(), std::make_pair(file, std::uint32_t{0}));
    for (; it != m_positions.end() && it->first == file; ++it) RefreshPosition(it->second);
  }
  m_dirty.clear();
}

void CFileSizeIndex::SelectForGap(std::uint64_t gap, bool fragmentedOnly, std::vector<std::uint32_t>& positions,
                                  std::uint64_t& sum) {
  // Must come before the search: a key left too large would hide a file that now fits.
  RefreshDirty();
  const int which = fragmentedOnly ? kGapFragmented : kGapAny;
  CMinTree& tree = Tree(which);
  sum = 0;
  std::uint32_t from = 0;
  // The sum can pass the gap (plain counts are summed, rounded ones compared).
  while (sum < gap) {
    const std::uint64_t room = gap - sum;
    const std::uint32_t at = tree.FindFirst(from, Clamp(room));
    if (at >= m_count) break;
    const std::uint64_t size = GapSize(m_volume, *m_files[at], fragmentedOnly);
    if (size <= room) {
      positions.push_back(at);
      sum += m_files[at]->GetClusterCount();
      if (sum == gap) break;
    } else {
      // The file no longer qualifies or grew; a clamped key that is still right stays.
      const std::uint32_t key = KeyOf(which, at);
      if (key != tree.Get(at)) tree.Set(at, key);
    }
    // Passed files need no second look, because the room never grows.
    from = at + 1;
  }
}

std::uint64_t CFileSizeIndex::PickFiller(std::uint64_t budget) {
  RefreshDirty();
  CMinTree& tree = Tree(kFiller);
  // Level 0: the first file in list order that never failed a move.
  for (std::uint32_t from = 0;;) {
    const std::uint32_t at = tree.FindFirst(from, Clamp(budget));
    if (at >= m_count) break;
    const CFileOb& file = *m_files[at];
    if (IsFillerCandidate(file) && file.GetMoveAttempts() == 0 && file.GetClusterCount() <= budget) return at;
    // Out of date: a skipped or failed file leaves this level.
    RefreshPosition(at);
    // Stepping on is needed even after the refresh: a huge file and a huge budget can share the
    // clamped key, and the same position would be found forever.
    from = at + 1;
  }
  // Higher levels: the few files that failed before; the fewest failures
  // win, then list order.
  if (!m_retriedBuilt) {
    for (std::uint32_t i = 0; i < m_count; ++i) {
      if (IsFillerCandidate(*m_files[i]) && m_files[i]->GetMoveAttempts() > 0) m_retried.insert(i);
    }
    m_retriedBuilt = true;
  }
  std::uint64_t best = kNone;
  std::uint32_t bestAttempts = 0;
  for (auto it = m_retried.begin(); it != m_retried.end();) {
    const CFileOb& file = *m_files[*it];
    if (!IsFillerCandidate(file)) {
      it = m_retried.erase(it);
      continue;
    }
    // The strict comparison keeps the earlier position on a tie: attempts 2, 1, 1 at positions 3,
    // 7, 9 pick 7.
    if (file.GetClusterCount() <= budget && (best == kNone || file.GetMoveAttempts() < bestAttempts)) {
      best = *it;
      bestAttempts = file.GetMoveAttempts();
    }
    ++it;
  }
  return best;
}

void CFileSizeIndex::ScanForGap(const CVolume& volume, CVarLenArray<CFileOb*>& files, std::uint64_t gap,
                                bool fragmentedOnly, std::vector<std::uint32_t>& positions, std::uint64_t& sum) {
  sum = 0;
  for (std::uint32_t i = 0; i < files.GetCount() && sum != gap; ++i) {
    const CFileOb& file = **files.GetAt(i);
    const std::uint64_t size = GapSize(volume, file, fragmentedOnly);
    // kNone is tested first because adding to it wraps: 5 + kNone is 4 and would seem to fit.
    if (size == kNone || sum + size > gap) continue;
    positions.push_back(i);
    sum += file.GetClusterCount();
  }
}

std::uint64_t CFileSizeIndex::ScanForFiller(CVarLenArray<CFileOb*>& files, std::uint64_t budget) {
  // Level by level: files that never failed a move first; the last level
  // is the most failures any file of the list has had.
  std::uint32_t limit = CFileOb::kMaxMoveAttempts;
  for (std::uint32_t level = 0; level <= limit; ++level) {
    for (std::uint32_t i = 0; i < files.GetCount(); ++i) {
      const CFileOb& file = **files.GetAt(i);
      // Raised before the candidate test, so the first full pass finds the highest count and no
      // file is left out of the last level.
      limit = std::max(limit, file.GetMoveAttempts());
      if (IsFillerCandidate(file) && file.GetMoveAttempts() <= level && file.GetClusterCount() <= budget) return i;
    }
  }
  return kNone;
}
