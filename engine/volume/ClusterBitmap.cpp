/*
 * Keeps bitmaps of a volume's clusters, one bit per cluster with 1 for used, and searches them for
 * free and unmovable runs. Open fills them from the volume and Assign from bits in memory; one of
 * the two has to run first, since Reset leaves the vectors empty. Cluster c is bit c % 8 of byte c
 * / 8, counted from kHeaderBytes into the vector. Refresh copies the volume's present state into
 * m_allocation, which the free-run searches read, while VerifyFree, ReportsFree and CountUsed ask
 * the volume again. m_highWater and m_lastAllocation carry a position from one search to the next.
 */
#include "engine/volume/ClusterBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/volume/VssSnapshotRule.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/littleendian.h"
#include "win/strings.h"
#include "win/sync.h"

namespace {

constexpr std::uint32_t kCountRequestBytes = 16384;

// This error means the reply was cut at the buffer's end. The part that did arrive is valid, so
// callers use it and do not treat it as a failure.
bool IsMoreData(DWORD error) { return error == ERROR_MORE_DATA; }

}  // namespace

// GetVolumeInformationW wants a root that ends in a backslash. A volume GUID path is exchanged for
// the first path the volume is mounted on; without a mount path, or when the lookup fails, the
// GUID root itself is returned.
std::u16string VolumeQueryRoot(const std::u16string& volumePath) {
  std::u16string root = volumePath;
  if (!root.empty() && root.back() != u'\\') root += u'\\';
  if (root.rfind(u"\\\\?\\Volume{", 0) == 0) {
    char16_t names[MAX_PATH + 1] = {};
    DWORD returned = 0;
    // The result is a list of null-terminated strings, so converting `names` to a string takes
    // just the first.
    if (GetVolumePathNamesForVolumeNameW(root.c_str(), names, MAX_PATH, &returned) && names[0] != 0) return names;
  }
  return root;
}

// On success both maps hold the same snapshot, and m_unmovable stays as the picture taken at this
// moment while Refresh rewrites m_allocation. An allocation failure resets the object; a failed
// query returns its error with the buffers still allocated.
DWORD ClusterBitmap::Open(const std::u16string& volumePath, HANDLE volume, std::uint64_t totalClusters,
                          std::uint64_t zoneStart, std::uint64_t zoneEnd) {
  Reset();
  m_volumePath = volumePath;
  m_volume = volume;
  m_total = totalClusters;
  m_zoneStart = zoneStart;
  m_zoneEnd = zoneEnd;
  // Rounded up so that a partly used last byte counts: 20 clusters need (20 + 7) / 8 = 3 bytes.
  const std::uint64_t bytes = (totalClusters + 7) / 8;
  // The sizes are kept in 32 bits, so a bitmap too large for that is refused before the casts
  // below could truncate it.
  if (bytes + kHeaderBytes + 8 > 0xFFFFFFFFull) return ERROR_NOT_ENOUGH_MEMORY;
  m_bitmapBytes = static_cast<std::uint32_t>(bytes);
  m_bufferLength = m_bitmapBytes + 24;
  try {
    m_unmovable.assign(m_bufferLength + 1, 0);
    m_allocation.assign(m_bufferLength + 1, 0);
    m_query.assign(m_bufferLength + 1, 0);
  } catch (const std::bad_alloc&) {
    Reset();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  DWORD returned = 0;
  const DWORD error = DefragQueryAllocationBitmap(volume, 0, m_bufferLength, m_unmovable.data(), &returned);
  if (error != ERROR_SUCCESS && !IsMoreData(error)) return error;
  // Bits past the last cluster belong to no cluster: clear them so that no
  // search ever sees a run there.
  if (m_total % 8 != 0)
    m_unmovable[kHeaderBytes + m_bitmapBytes - 1] &= static_cast<std::uint8_t>((1u << (m_total % 8)) - 1);
  // Copied after the tail bits are cleared, so both maps start without stray bits.
  std::memcpy(m_allocation.data(), m_unmovable.data(), m_bufferLength);

  const std::u16string root = VolumeQueryRoot(volumePath);
  char16_t fileSystem[32] = {};
  // A failed information call gives false, which turns off the zone handling for this volume.
  m_windows2000Ntfs = GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 32) &&
                      std::u16string(fileSystem) == u"NTFS" && IsWindows2000();
  MarkZoneUsedIfWindows2000();
  // Backward searches begin at the mark, so the first one starts from the last cluster.
  m_highWater = m_total != 0 ? m_total - 1 : 0;
  m_lastAllocation = 0;
  return ERROR_SUCCESS;
}

// Takes the bitmap from the caller and asks the volume nothing; the handle is stored for later
// queries. Reset has cleared the zone and the Windows 2000 flag, so no zone is marked here.
void ClusterBitmap::Assign(const std::vector<std::uint8_t>& bits, std::uint64_t totalClusters, HANDLE volume) {
  Reset();
  m_volume = volume;
  m_total = totalClusters;
  m_bitmapBytes = static_cast<std::uint32_t>((totalClusters + 7) / 8);
  m_bufferLength = m_bitmapBytes + 24;
  m_allocation.assign(m_bufferLength + 1, 0);
  // Surplus input bytes are ignored. If `bits` is too short, the clusters it does not cover stay
  // 0, that is free.
  std::memcpy(m_allocation.data() + kHeaderBytes, bits.data(), std::min<std::size_t>(bits.size(), m_bitmapBytes));
  if (m_total % 8 != 0)
    m_allocation[kHeaderBytes + m_bitmapBytes - 1] &= static_cast<std::uint8_t>((1u << (m_total % 8)) - 1);
  m_unmovable = m_allocation;
  m_query.assign(m_bufferLength + 1, 0);
  m_highWater = m_total != 0 ? m_total - 1 : 0;
}

// Swapping with an empty vector gives the memory back, which clear() would not do. The empty
// vectors and m_highWater at kNone make later searches find nothing, and LookFree answers
// kUnknown.
void ClusterBitmap::Reset() {
  std::vector<std::uint8_t>().swap(m_unmovable);
  std::vector<std::uint8_t>().swap(m_allocation);
  std::vector<std::uint8_t>().swap(m_query);
  m_total = 0;
  m_zoneStart = m_zoneEnd = 0;
  m_bitmapBytes = m_bufferLength = 0;
  m_highWater = kNone;
  m_lastAllocation = 0;
  m_windows2000Ntfs = false;
}

// m_zoneEnd is inclusive, hence the + 1: a zone from 1000 to 1999 is 1000 clusters. An end below
// the start means there is no zone, and the test also keeps the unsigned subtraction from
// wrapping.
void ClusterBitmap::MarkZoneUsedIfWindows2000() {
  if (m_windows2000Ntfs && m_zoneEnd >= m_zoneStart) MarkUsed(m_zoneStart, m_zoneEnd - m_zoneStart + 1);
}

// Single bits are set up to a byte boundary, then whole bytes, then the remaining bits. With first
// 5 and count 14 in a large enough map, end is 19: bits 5 to 7 singly, clusters 8 to 15 as one
// byte, 16 to 18 singly.
void ClusterBitmap::SetBits(std::vector<std::uint8_t>& map, std::uint64_t first, std::uint64_t count, bool value) {
  if (map.empty() || first >= m_total) return;
  // Compared with the room left instead of adding first, because first + count could overflow for
  // a huge count.
  std::uint64_t end = count > m_total - first ? m_total : first + count;
  std::uint8_t* bits = map.data() + kHeaderBytes;
  std::uint64_t c = first;
  while (c < end && c % 8 != 0) {
    if (value)
      bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    else
      bits[c / 8] &= static_cast<std::uint8_t>(~(1u << (c % 8)));
    ++c;
  }
  if (end - c >= 8) {
    const std::uint64_t whole = (end - c) / 8;
    std::memset(bits + c / 8, value ? 0xFF : 0x00, whole);
    c += whole * 8;
  }
  while (c < end) {
    if (value)
      bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    else
      bits[c / 8] &= static_cast<std::uint8_t>(~(1u << (c % 8)));
    ++c;
  }
}

// A count of kNone means up to the end of the volume. Replies are copied in whole bytes, so
// clusters just before and well after the range can be updated too. On a failed query the loop
// ends and the rest of the map keeps its old content.
void ClusterBitmap::Refresh(std::uint64_t first, std::uint64_t count) {
  if (m_allocation.empty() || first >= m_total) return;
  const bool whole = count == kNone;
  const std::uint64_t end = whole || count > m_total - first ? m_total : first + count;
  const std::uint32_t request = whole ? m_bufferLength : kRangedRequestBytes;
  std::uint64_t next = first;
  std::uint64_t last = first;
  while (next < end) {
    DWORD returned = 0;
    const DWORD error = DefragQueryAllocationBitmap(m_volume, next, request, m_query.data(), &returned);
    if ((error != ERROR_SUCCESS && !IsMoreData(error)) || returned <= kHeaderBytes) break;
    // Aligned down to a byte boundary, since the reply is copied bytewise into the map.
    const std::uint64_t start = win::Get64(m_query.data()) & ~7ull;
    const std::uint64_t size = win::Get64(m_query.data() + 8);
    if (start >= m_total) break;
    std::uint64_t bytes = std::min<std::uint64_t>(returned - kHeaderBytes, (size + 7) / 8);
    // Keeps the copy inside the map. For 20 clusters (3 bytes) and a reply starting at 16, at most
    // 1 byte is copied; next becomes 24 and last is held to 19.
    bytes = std::min<std::uint64_t>(bytes, m_bitmapBytes - start / 8);
    if (bytes == 0) break;
    std::memcpy(m_allocation.data() + kHeaderBytes + start / 8, m_query.data() + kHeaderBytes, bytes);
    next = start + 8 * bytes;
    last = std::min(next, m_total) - 1;
    // Without ERROR_MORE_DATA the reply reached the end of the volume's bitmap, so there is
    // nothing further to ask for.
    if (!IsMoreData(error)) break;
  }
  if (m_total % 8 != 0)
    m_allocation[kHeaderBytes + m_bitmapBytes - 1] &= static_cast<std::uint8_t>((1u << (m_total % 8)) - 1);
  // The copy has overwritten the zone with what the volume reports, so the marking has to be
  // repeated whenever the refreshed range overlaps the zone at either end or encloses it.
  if (m_windows2000Ntfs) {
    const bool touches = (first >= m_zoneStart && first <= m_zoneEnd) || (last >= m_zoneStart && last <= m_zoneEnd) ||
                         (first <= m_zoneStart && last >= m_zoneEnd) || (whole && first == 0);
    if (touches) MarkZoneUsedIfWindows2000();
  }
  // The mark is only raised here, so that backward searches also see clusters freed above it.
  if (last > m_highWater || m_highWater == kNone) m_highWater = std::min(last, m_total - 1);
}

// Returns the first cluster at or after `from` with the wanted value, or kNone. The skipping steps
// need a byte boundary, so an unaligned start is tested bit by bit until it reaches one.
std::uint64_t ClusterBitmap::FindForward(const std::vector<std::uint8_t>& map, std::uint64_t from, bool wanted) const {
  if (map.empty()) return kNone;
  const std::uint8_t* bits = map.data() + kHeaderBytes;
  const std::uint8_t skip = wanted ? 0x00 : 0xFF;
  std::uint64_t c = from;
  while (c < m_total) {
    if (c % 8 == 0) {
      // Whole words, then whole bytes, that cannot hold the wanted value.
      while (c + 64 <= m_total) {
        std::uint64_t word;
        // memcpy avoids an unaligned read. Byte order does not matter, as the word is compared
        // only with all zeros or all ones.
        std::memcpy(&word, bits + c / 8, 8);
        if (word != (wanted ? 0ull : ~0ull)) break;
        c += 64;
      }
      while (c + 8 <= m_total && bits[c / 8] == skip) c += 8;
      if (c >= m_total) break;
    }
    if (((bits[c / 8] >> (c % 8)) & 1) == (wanted ? 1 : 0)) return c;
    ++c;
  }
  return kNone;
}

// Length of the run beginning at `from`: the distance to the first opposite bit, or to the
// volume's end. `from` must not exceed m_total, or the subtraction wraps; if its own bit is the
// opposite one, the result is 0.
std::uint64_t ClusterBitmap::CountForward(const std::vector<std::uint8_t>& map, std::uint64_t from, bool wanted) const {
  const std::uint64_t end = FindForward(map, from, !wanted);
  return (end == kNone ? m_total : end) - from;
}

// Finds the nearest run at or below `from`. The run is cut off at `from` even if it continues
// above, and a `from` past the end, kNone included, starts at the last cluster. With clusters 3 to
// 9 wanted and `from` 12, top is 9 and c stops at 2, giving start 3 and length 7.
bool ClusterBitmap::FindBackward(const std::vector<std::uint8_t>& map, std::uint64_t from, bool wanted,
                                 std::uint64_t& start, std::uint64_t& length) const {
  if (map.empty() || m_total == 0) return false;
  const std::uint8_t* bits = map.data() + kHeaderBytes;
  const std::uint8_t skip = wanted ? 0x00 : 0xFF;
  // Signed, because c goes to -1 when a run or a skip reaches cluster 0.
  std::int64_t c = static_cast<std::int64_t>(std::min(from, m_total - 1));
  auto bit = [&](std::int64_t at) { return ((bits[at / 8] >> (at % 8)) & 1) == (wanted ? 1 : 0); };
  while (c >= 0) {
    // Only at bit 7 does the whole byte lie at or below c, so only there may it be skipped as one.
    if (c % 8 == 7) {
      while (c >= 7 && bits[c / 8] == skip) c -= 8;
      if (c < 0) return false;
    }
    if (bit(c)) break;
    --c;
  }
  if (c < 0) return false;
  const std::int64_t top = c;
  const std::uint8_t full = wanted ? 0xFF : 0x00;
  while (c >= 0) {
    if (c % 8 == 7 && bits[c / 8] == full) {
      c -= 8;
      continue;
    }
    if (!bit(c)) break;
    --c;
  }
  start = static_cast<std::uint64_t>(c + 1);
  length = static_cast<std::uint64_t>(top - c);
  return true;
}

// Measures the next free run at or after `cluster`, which need not contain it; 0 when none
// follows.
std::uint64_t ClusterBitmap::FreeRunLength(std::uint64_t cluster) const {
  const std::uint64_t start = FindForward(m_allocation, cluster, false);
  return start == kNone ? 0 : CountForward(m_allocation, start, false);
}

std::uint64_t ClusterBitmap::UnmovableRunLength(std::uint64_t cluster) const {
  const std::uint64_t start = FindForward(m_unmovable, cluster, true);
  return start == kNone ? 0 : CountForward(m_unmovable, start, true);
}

// Unlike the two functions above, this does not look ahead: a free cluster gives 0.
std::uint64_t ClusterBitmap::UsedRunLength(std::uint64_t cluster) const {
  if (cluster >= m_total || IsFree(cluster)) return 0;
  return CountForward(m_allocation, cluster, true);
}

// `start` is both the place to search from and the result, and is unchanged on false. To walk all
// runs, add `length` to `start` before the next call; starting inside a run yields only its
// remainder.
bool ClusterBitmap::NextFreeRun(std::uint64_t& start, std::uint64_t& length) const {
  const std::uint64_t found = FindForward(m_allocation, start, false);
  if (found == kNone || found >= m_total) return false;
  start = found;
  length = CountForward(m_allocation, found, false);
  return true;
}

bool ClusterBitmap::NextUnmovableRun(std::uint64_t& start, std::uint64_t& length) const {
  const std::uint64_t found = FindForward(m_unmovable, start, true);
  if (found == kNone || found >= m_total) return false;
  start = found;
  length = CountForward(m_unmovable, found, true);
  return true;
}

// Only a used answer is worth another look after a pause, since the volume's state can change
// meanwhile. An unknown answer ends the attempts at once and counts as not free.
bool ClusterBitmap::VerifyFree(std::uint64_t first, std::uint64_t count) {
  for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
    switch (LookFree(first, count)) {
      case ELook::kFree:
        return true;
      case ELook::kUnknown:
        return false;
      case ELook::kUsed:
        break;
    }
    Sleep(m_verifyPause);
  }
  return false;
}

bool ClusterBitmap::ReportsFree(std::uint64_t first, std::uint64_t count) {
  return LookFree(first, count) == ELook::kFree;
}

// Asks the volume directly and leaves m_allocation alone, but overwrites m_query, the buffer
// Refresh uses too. The answer is kFree only if replies cover every cluster of the range with 0
// bits; the first used one ends the search.
ClusterBitmap::ELook ClusterBitmap::LookFree(std::uint64_t first, std::uint64_t count) {
  if (count == 0) return ELook::kFree;
  if (m_query.empty() || first >= m_total || count > m_total - first) return ELook::kUnknown;
  const std::uint64_t last = first + count - 1;
  // One byte covers eight clusters, so count / 8 plus the ranged size normally takes the range in
  // one query; the loop handles replies that fall short.
  const std::uint32_t request =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(m_bufferLength, count / 8 + kRangedRequestBytes));
  std::uint64_t next = first;
  while (next <= last) {
    DWORD returned = 0;
    const DWORD error = DefragQueryAllocationBitmap(m_volume, next, request, m_query.data(), &returned);
    // Clusters the volume did not report are not known to be free.
    if ((error != ERROR_SUCCESS && !IsMoreData(error)) || returned <= kHeaderBytes) return ELook::kUnknown;
    // Not rounded here: bits are addressed relative to the reported start, so it has to be used as
    // it is.
    const std::uint64_t start = win::Get64(m_query.data());
    const std::uint64_t size = win::Get64(m_query.data() + 8);
    const std::uint64_t bytes = std::min<std::uint64_t>(returned - kHeaderBytes, (size + 7) / 8);
    const std::uint64_t end = start + 8 * bytes;  // first cluster not in the reply
    if (bytes == 0 || next < start) return ELook::kUnknown;
    const std::uint8_t* bits = m_query.data() + kHeaderBytes;
    for (std::uint64_t c = next; c <= last && c < end; ++c)
      if ((bits[(c - start) / 8] >> ((c - start) % 8)) & 1) return ELook::kUsed;
    next = end;
  }
  return ELook::kFree;
}

// Counts used clusters from first to last, both inclusive, as the volume reports them now. It has
// its own buffer, so m_query is untouched. If a query fails, the count reached so far is returned.
std::uint32_t ClusterBitmap::CountUsed(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint8_t> buffer(kCountRequestBytes);
  std::uint64_t counted = 0;
  std::uint64_t next = first;
  while (next <= last && next < m_total) {
    DWORD returned = 0;
    const DWORD error = DefragQueryAllocationBitmap(m_volume, next, kCountRequestBytes, buffer.data(), &returned);
    if ((error != ERROR_SUCCESS && !IsMoreData(error)) || returned <= kHeaderBytes) break;
    const std::uint64_t start = win::Get64(buffer.data());
    const std::uint64_t size = win::Get64(buffer.data() + 8);
    const std::uint64_t bytes = std::min<std::uint64_t>(returned - kHeaderBytes, (size + 7) / 8);
    if (bytes == 0 || next < start) break;
    const std::uint8_t* bits = buffer.data() + kHeaderBytes;
    const std::uint64_t end = std::min(start + 8 * bytes, last + 1);
    std::uint64_t c = next;
    while (c < end) {
      // A full byte wholly inside the range adds eight at once; other bytes are counted bit by
      // bit.
      if ((c - start) % 8 == 0 && c + 8 <= end && bits[(c - start) / 8] == 0xFF) {
        counted += 8;
        c += 8;
        continue;
      }
      counted += (bits[(c - start) / 8] >> ((c - start) % 8)) & 1;
      ++c;
    }
    next = start + 8 * bytes;
  }
  return static_cast<std::uint32_t>(counted);
}

// Removes the inclusive window from a run and keeps one remaining piece; a run outside the window
// is unchanged, and one wholly inside becomes kNone with length 0. When pieces remain on both
// sides, keepBefore chooses. Run 100 to 199 with window 150 to 159 gives start 100, length 50 with
// keepBefore, else start 160, length 40.
void ClusterBitmap::ClipRunToWindow(std::uint64_t& start, std::uint64_t& length, std::uint64_t windowStart,
                                    std::uint64_t windowEnd, bool keepBefore) {
  if (length == 0) {
    start = kNone;
    return;
  }
  const std::uint64_t end = start + length - 1;
  if (end < windowStart || start > windowEnd) return;
  const bool startsBefore = start < windowStart;
  const bool endsAfter = end > windowEnd;
  if (startsBefore && (!endsAfter || keepBefore)) {
    length = windowStart - start;
  } else if (endsAfter) {
    start = windowEnd + 1;
    length = end - windowEnd;
  } else {
    start = kNone;
    length = 0;
  }
}

// Walks the free runs downwards from the high-water mark. With `collect` it gathers runs until
// they total `need`, and the last is not trimmed, so the sum may exceed it; otherwise it looks for
// one run of at least `need`. On false, `list` may still hold the runs collected so far.
bool ClusterBitmap::BackwardSearch(std::uint64_t need, std::uint64_t granularity, std::uint64_t windowStart,
                                   std::uint64_t windowEnd, bool collect, bool moveMark, std::vector<CExtent>& list) {
  list.clear();
  if (granularity == 0) granularity = 1;
  std::uint64_t cursor = m_highWater;
  std::uint64_t collected = 0;
  while (!collect || collected < need) {
    std::uint64_t start = 0, length = 0;
    if (cursor == kNone || !FindBackward(m_allocation, cursor, false, start, length)) break;
    // The mark follows the walk down until a first run is collected, so the next search skips the
    // part above that gave nothing usable. It is set before clipping, from the run's real top.
    if (moveMark && collected == 0) m_highWater = start + length - 1;
    const bool atBottom = start == 0;
    // Cluster 0 has nothing below it, and start - 1 would wrap.
    cursor = atBottom ? kNone : start - 1;
    ClipRunToWindow(start, length, windowStart, windowEnd, false);
    if (start != kNone) {
      // Rounds down to whole units and keeps the start, so the spare clusters at the top are left
      // out: length 37 with granularity 16 becomes 32.
      length -= length % granularity;
      if (!collect && length >= need) {
        list.emplace_back(static_cast<std::uintptr_t>(0), 0, start, length);
        return true;
      }
      if (collect && length != 0) {
        list.emplace_back(static_cast<std::uintptr_t>(0), 0, start, length);
        collected += length;
      }
    }
    if (atBottom) break;
  }
  return collect && collected >= need;
}

bool ClusterBitmap::CollectFreeRunsBackward(std::uint64_t need, std::uint64_t granularity, std::uint64_t windowStart,
                                            std::uint64_t windowEnd, std::vector<CExtent>& list) {
  return BackwardSearch(need, granularity, windowStart, windowEnd, true, true, list);
}

// Casting away const relies on moveMark being false, since the mark is the only member
// BackwardSearch writes.
bool ClusterBitmap::FindFreeRunBackward(std::uint64_t need, std::uint64_t granularity, std::uint64_t windowStart,
                                        std::uint64_t windowEnd, std::vector<CExtent>& list) const {
  // The same walk, without moving the high-water mark.
  return const_cast<ClusterBitmap*>(this)->BackwardSearch(need, granularity, windowStart, windowEnd, false, false,
                                                          list);
}

// First tries the free run at or after the last successful result, and accepts it if it is long
// enough, without comparing it with others. Otherwise it scans the runs that start between
// searchStart and searchEnd and takes the longest.
bool ClusterBitmap::FindLargestFreeRun(std::uint64_t need, std::uint64_t granularity, std::uint64_t searchStart,
                                       std::uint64_t searchEnd, std::uint64_t windowStart, std::uint64_t windowEnd,
                                       std::vector<CExtent>& list) {
  list.clear();
  if (granularity == 0) granularity = 1;
  // Takes its arguments by value, so clipping does not disturb the caller's run. m_lastAllocation
  // moves only when a run is accepted.
  auto take = [&](std::uint64_t start, std::uint64_t length) {
    ClipRunToWindow(start, length, windowStart, windowEnd, false);
    if (start == kNone) return false;
    length -= length % granularity;
    if (length == 0 || length < need) return false;
    list.emplace_back(static_cast<std::uintptr_t>(0), 0, start, length);
    m_lastAllocation = start;
    return true;
  };
  if (m_lastAllocation >= searchStart && m_lastAllocation <= searchEnd) {
    std::uint64_t start = m_lastAllocation, length = 0;
    if (NextFreeRun(start, length) && take(start, length)) return true;
  }
  std::uint64_t bestStart = kNone, bestLength = 0;
  std::uint64_t start = searchStart, length = 0;
  while (start < m_total && NextFreeRun(start, length) && start <= searchEnd) {
    // The strict comparison keeps the lowest of equally long runs. Lengths are compared before the
    // window is cut out and before rounding.
    if (length > bestLength) {
      bestStart = start;
      bestLength = length;
    }
    start += length;
  }
  if (bestStart == kNone) return false;
  // Only the longest run is offered; if what clipping and rounding leave of it is under `need`,
  // the result is false and `list` stays empty.
  return take(bestStart, bestLength);
}
