/*
 * Keeps a fixed array of blocks, each holding run counts per kind, and maps clusters onto them by
 * a ratio set in Init. AddRun, RemoveRun and ClearRange change the counters and the dominant kind
 * of the touched blocks, then SendChanged compares each block's look with the one last reported
 * and SendRuns passes equal neighbours to the relay as one run. Init must succeed before updates
 * have an effect, because with no blocks they return at once. HoldReports suspends this comparison
 * until RefreshAll sends everything.
 */
#include "engine/volume/DiskMap.h"

#include <algorithm>
#include <new>

namespace {
constexpr std::uint32_t kKindMftZone = 6;
constexpr std::uint32_t kKindExcluded = 11;
constexpr std::uint32_t kKindUnknown = 12;
constexpr std::uint32_t kKindBackground = 13;
}  // namespace

bool CDiskMap::Init(IMapBlockReceiver* relay, const std::u16string& volumeGuid, std::uint64_t totalClusters,
                    std::uint32_t blockCount) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The old blocks go first, so that every failing return below leaves a map without blocks, which
  // the update methods treat as nothing to do.
  m_blocks.clear();
  m_holdReports = false;
  m_relay = relay;
  m_volumeGuid = volumeGuid;
  m_totalClusters = totalClusters;
  m_blockCount = blockCount;
  m_blocksCovered = static_cast<std::uint32_t>(std::min<std::uint64_t>(blockCount, totalClusters));
  // Blocks per cluster: 3600 blocks for 36000 clusters give 0.1. Zero clusters give 0, which puts
  // every cluster in block 0.
  m_ratio = totalClusters != 0 ? static_cast<double>(blockCount) / static_cast<double>(totalClusters) : 0;
  if (blockCount == 0 || blockCount > kDefaultBlocks) return false;
  try {
    m_blocks.assign(blockCount, Block{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A volume with fewer clusters than blocks: the blocks beyond the cluster
  // count start as background and keep it until a kind has more runs there.
  for (std::uint32_t b = m_blocksCovered; b < blockCount; ++b) {
    // The count of 1 makes background a competitor in AddRun: the first run of another kind only
    // ties with it, the second takes the block over.
    m_blocks[b][kKindBackground - 1] = 1;
    m_blocks[b][kDominant] = kKindBackground;
  }
  return true;
}

void CDiskMap::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_blocks.clear();
  m_blocks.shrink_to_fit();
  m_holdReports = false;
  m_relay = nullptr;
  m_volumeGuid.clear();
}

std::vector<CDiskMap::Block> CDiskMap::CopyBlocks() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_blocks;
}

bool CDiskMap::AdoptBlocks(const std::vector<Block>& blocks) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (blocks.size() != m_blocks.size() || m_blocks.empty()) return false;
  // The copy includes the looks the source map had reported, so SendChanged takes these blocks as
  // already shown; RefreshAll sends them regardless.
  m_blocks = blocks;
  return true;
}

std::uint32_t CDiskMap::BlockOf(std::uint64_t cluster) const {
  // Rounds to the nearest block: at ratio 0.1, cluster 14 gives 1.9 and block 1, cluster 15 gives
  // 2.0 and block 2. Takes no lock, since the update methods call it while holding m_lock.
  const double index = m_ratio * static_cast<double>(cluster) + 0.5;
  const std::uint32_t count = GetBlockCount();
  if (count == 0) return 0;
  // Rounding up near the volume's end can reach the block count, so the index is held to the last
  // block.
  if (index >= static_cast<double>(count)) return count - 1;
  return static_cast<std::uint32_t>(index);
}

CDiskMap::Block CDiskMap::GetBlock(std::uint32_t index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return index < m_blocks.size() ? m_blocks[index] : Block{};
}

std::uint32_t CDiskMap::Appearance(const Block& block) {
  // Kinds go up to 13 and fit in the low four bits, so the flag in the high four never mixes with
  // them: kind 2 becomes 0xF2 when fragmented.
  return LooksFragmented(block) ? (block[kDominant] | kFragmentedLook) : (block[kDominant] & ~kFragmentedLook);
}

void CDiskMap::RefreshAll() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_holdReports = false;
  if (!m_blocks.empty()) SendRuns(0, GetBlockCount() - 1);
}

void CDiskMap::HoldReports() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_holdReports = true;
}

void CDiskMap::ClearRange(std::uint64_t first, std::uint64_t count) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_blocks.empty()) return;
  const std::uint32_t from = BlockOf(first), to = BlockOf(first + count);
  for (std::uint32_t b = from; b <= to; ++b) {
    Block& block = m_blocks[b];
    // The reported look also starts at 0, so SendChanged takes every block of the range as changed
    // and sends it, unless reports are held.
    Block cleared{};
    cleared[kKindMftZone - 1] = block[kKindMftZone - 1];
    cleared[kKindExcluded - 1] = block[kKindExcluded - 1];
    // What stays decides the look: a block that keeps zone clusters shows
    // the zone again rather than free space.
    if (cleared[kKindMftZone - 1] != 0) {
      cleared[kDominant] = kKindMftZone;
    } else if (cleared[kKindExcluded - 1] != 0) {
      cleared[kDominant] = kKindExcluded;
    }
    block = cleared;
  }
  SendChanged(from, to);
}

void CDiskMap::AddRun(std::uint32_t kind, std::uint64_t first, std::uint64_t count, bool fragmented, bool report) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_blocks.empty() || !ValidKind(kind)) return;
  const std::uint32_t from = BlockOf(first), to = BlockOf(first + count);
  for (std::uint32_t b = from; b <= to; ++b) {
    Block& block = m_blocks[b];
    ++block[kind - 1];
    const std::uint32_t dominant = block[kDominant];
    // Nothing, unknown and excluded give way to the first run of another kind, whatever their
    // counts. Otherwise a kind needs strictly more runs than the dominant one: against 3 runs, it
    // takes over with its fourth.
    if (dominant == 0 || dominant == kKindUnknown || (dominant == kKindExcluded && kind != kKindExcluded)) {
      block[kDominant] = kind;
    } else if (kind != kKindExcluded && block[kind - 1] > block[dominant - 1]) {
      block[kDominant] = kind;
    }
    if (IsAgeClass(kind)) ++block[fragmented ? kFragmented : kContiguous];
  }
  if (report) SendChanged(from, to);
}

void CDiskMap::RemoveRun(std::uint32_t kind, std::uint64_t first, std::uint64_t count, bool fragmented, bool report) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_blocks.empty() || !ValidKind(kind)) return;
  const std::uint32_t from = BlockOf(first), to = BlockOf(first + count);
  for (std::uint32_t b = from; b <= to; ++b) {
    Block& block = m_blocks[b];
    if (block[kind - 1] != 0) --block[kind - 1];
    // Only the loss of a dominant run can change the winner. The search takes the highest count,
    // and on a tie the lowest kind number.
    if (block[kDominant] == kind) {
      std::uint32_t best = 0;
      for (std::uint32_t k = 1; k <= kKinds; ++k) {
        if (block[k - 1] != 0 && (best == 0 || block[k - 1] > block[best - 1])) best = k;
      }
      block[kDominant] = best;
    }
    // Only age-class runs were counted in, so only they are counted out:
    // other kinds would drain the counters of the files that share the block.
    if (IsAgeClass(kind)) {
      if (fragmented && block[kFragmented] != 0) {
        --block[kFragmented];
      } else if (block[kContiguous] != 0) {
        --block[kContiguous];
      }
    }
  }
  if (report) SendChanged(from, to);
}

void CDiskMap::MarkFragmented(std::uint64_t first, std::uint64_t count, bool report) {
  if (m_blocks.empty()) return;
  const std::uint32_t from = BlockOf(first), to = BlockOf(first + count);
  for (std::uint32_t b = from; b <= to; ++b) {
    Block& block = m_blocks[b];
    // Moves one run between the two counters and leaves the kind alone. With 3 contiguous and 0
    // fragmented, the first call gives 2 and 1, still contiguous in look; the second gives 1 and
    // 2, which turns it.
    if (block[kContiguous] != 0) --block[kContiguous];
    ++block[kFragmented];
  }
  if (report) {
    std::lock_guard<std::mutex> guard(m_lock);
    SendChanged(from, to);
  }
}

void CDiskMap::SendChanged(std::uint32_t first, std::uint32_t last) {
  // Returns before any reported look is updated, so changes made during a hold still count as
  // unreported.
  if (m_holdReports) return;
  std::uint32_t pending = UINT32_MAX;
  for (std::uint32_t b = first; b <= last; ++b) {
    const std::uint32_t look = Appearance(m_blocks[b]);
    // A look of 0 always counts as changed, because a block never reported also holds 0 and could
    // not be told apart from one reported as empty.
    const bool changed = look == 0 || look != m_blocks[b][kReported];
    if (changed) {
      if (pending == UINT32_MAX) pending = b;
    } else if (pending != UINT32_MAX) {
      SendRuns(pending, b - 1);
      pending = UINT32_MAX;
    }
  }
  if (pending != UINT32_MAX) SendRuns(pending, last);
}

void CDiskMap::SendRuns(std::uint32_t first, std::uint32_t last) {
  std::uint32_t b = first;
  while (b <= last) {
    const std::uint32_t dominant = m_blocks[b][kDominant];
    const bool fragmented = LooksFragmented(m_blocks[b]);
    const std::uint32_t look = Appearance(m_blocks[b]);
    std::uint32_t end = b;
    while (end + 1 <= last && m_blocks[end + 1][kDominant] == dominant &&
           LooksFragmented(m_blocks[end + 1]) == fragmented) {
      ++end;
    }
    for (std::uint32_t i = b; i <= end; ++i) m_blocks[i][kReported] = look;
    // The callers hold m_lock here, so the receiver must not call back into a method of the map
    // that takes it.
    if (m_relay != nullptr) m_relay->SendMapBlocks(m_volumeGuid, look, b, end - b + 1);
    b = end + 1;
  }
}
