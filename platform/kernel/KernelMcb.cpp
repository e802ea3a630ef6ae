// Mapping control blocks (a file's virtual clusters to logical clusters)
// and bit maps over a caller's words: the run-time pieces a file system
// keeps its allocation pictures in.
#include <algorithm>
#include <map>
#include <new>

#include "platform/kernel/KernelInternal.h"

namespace win::kernel {
namespace {

// Keeps two allocation pictures. A mapping control block holds an ordered map of mapped runs, made
// on the first insertion, and holes are worked out from the gaps as the runs are walked. Adding
// checks the new range against what is mapped, cuts it out of the map, inserts it and joins it to
// its neighbours; lookups and enumeration share one numbering that counts holes as runs. The bit
// map calls work in place on 32-bit words the caller owns. Nothing here takes a lock.
struct CRun {
  ULONGLONG lbn;
  ULONGLONG count;
};
// Mapped runs only, by first virtual cluster; holes are the gaps.
using CRunMap = std::map<ULONGLONG, CRun>;

// Creates the map on first use. Adding an entry comes through here; the reading and removing calls
// test Platform themselves and treat null as an empty map.
CRunMap& MapOf(PLARGE_MCB mcb) {
  if (!mcb->Platform) {
    mcb->Platform = new (std::nothrow) CRunMap;
    if (!mcb->Platform) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
  return *static_cast<CRunMap*>(mcb->Platform);
}

// One past the last mapped cluster, or 0 for an empty map. The last key suffices because runs do
// not overlap.
ULONGLONG EndOf(const CRunMap& map) {
  if (map.empty()) return 0;
  const auto& last = *map.rbegin();
  return last.first + last.second.count;
}

// Unmaps [vbn, vbn + count), keeping the parts of a run that stick out on either side. With
// clusters 10 to 19 mapped to 100, removing 3 at 12 leaves 10 to 11 at 100 and 15 to 19 at 105.
void Remove(CRunMap& map, ULONGLONG vbn, ULONGLONG count) {
  const ULONGLONG end = vbn + count;
  // The run before the first key above vbn may reach into the range, so the walk starts one step
  // back.
  auto run = map.upper_bound(vbn);
  if (run != map.begin()) --run;
  while (run != map.end() && run->first < end) {
    const ULONGLONG start = run->first;
    const CRun piece = run->second;
    const ULONGLONG piece_end = start + piece.count;
    if (piece_end <= vbn) {
      ++run;
      continue;
    }
    // Erased before the pieces go in, because the left piece reuses the same key. The iterator
    // already points past the right piece, so that piece is not visited again.
    run = map.erase(run);
    if (start < vbn) map[start] = {piece.lbn, vbn - start};
    if (piece_end > end) map[end] = {piece.lbn + (end - start), piece_end - end};
  }
}

// Joins the run at `at` with its neighbours where both numberings continue.
void Coalesce(CRunMap& map, CRunMap::iterator at) {
  if (at != map.begin()) {
    auto before = std::prev(at);
    if (before->first + before->second.count == at->first &&
        before->second.lbn + before->second.count == at->second.lbn) {
      before->second.count += at->second.count;
      map.erase(at);
      at = before;
    }
  }
  // After a join on the left, `at` names the merged run, so a range that fills a gap exactly can
  // turn three runs into one.
  auto after = std::next(at);
  if (after != map.end() && at->first + at->second.count == after->first &&
      at->second.lbn + at->second.count == after->second.lbn) {
    at->second.count += after->second.count;
    map.erase(after);
  }
}

PULONG WordOf(PRTL_BITMAP bitmap, ULONG bit) { return bitmap->Buffer + bit / 32; }

bool InRange(PRTL_BITMAP bitmap, ULONG first, ULONG count) {
  // Subtracting instead of adding first and count keeps a large pair from wrapping round to a
  // small sum.
  return first <= bitmap->SizeOfBitMap && count <= bitmap->SizeOfBitMap - first;
}

}  // namespace
}  // namespace win::kernel

using namespace win::kernel;

extern "C" {

void FsRtlInitializeMcb(PMCB mcb, POOL_TYPE pool_type) {
  mcb->DummyFieldThatSizesThisStructureSmallerThanALargeMcb.Platform = nullptr;
  mcb->DummyFieldThatSizesThisStructureSmallerThanALargeMcb.PoolType = static_cast<ULONG>(pool_type);
}

// Null is put back so that the block reads as empty and a later insertion starts a new map.
void FsRtlUninitializeMcb(PMCB mcb) {
  auto& large = mcb->DummyFieldThatSizesThisStructureSmallerThanALargeMcb;
  delete static_cast<CRunMap*>(large.Platform);
  large.Platform = nullptr;
}

// Returns FALSE, with the mapping unchanged, if any cluster of the range is already mapped
// elsewhere. A zero count succeeds without creating a map.
BOOLEAN FsRtlAddMcbEntry(PMCB mcb, VBN vbn, LBN lbn, ULONG count) {
  if (count == 0) return TRUE;
  CRunMap& map = MapOf(&mcb->DummyFieldThatSizesThisStructureSmallerThanALargeMcb);
  const ULONGLONG end = ULONGLONG{vbn} + count;
  // Any cluster of the range already mapped must be mapped the same way.
  auto run = map.upper_bound(vbn);
  if (run != map.begin()) --run;
  for (; run != map.end() && run->first < end; ++run) {
    const ULONGLONG start = std::max<ULONGLONG>(run->first, vbn);
    const ULONGLONG stop = std::min<ULONGLONG>(run->first + run->second.count, end);
    if (start >= stop) continue;
    // Both mappings advance one for one, so comparing the first shared cluster settles the whole
    // overlap. With 10 to 19 at 100, adding vbn 15 at lbn 105 agrees (100 + 5), while lbn 200 is
    // refused.
    if (run->second.lbn + (start - run->first) != ULONGLONG{lbn} + (start - vbn)) return FALSE;
  }
  try {
    // Clearing the range first guarantees that no key equals vbn, so the emplace inserts. Any cut
    // ends carry on the same numbering and are joined again by Coalesce.
    Remove(map, vbn, count);
    auto [at, inserted] = map.emplace(vbn, CRun{lbn, count});
    (void)inserted;
    Coalesce(map, at);
  } catch (const std::bad_alloc&) {
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
  return TRUE;
}

BOOLEAN FsRtlLookupMcbEntry(PMCB mcb, VBN vbn, PLBN lbn, PULONG count, PULONG index) {
  auto& large = mcb->DummyFieldThatSizesThisStructureSmallerThanALargeMcb;
  if (!large.Platform) return FALSE;
  CRunMap& map = *static_cast<CRunMap*>(large.Platform);
  // Past the last mapped run is a failure, not a hole.
  if (vbn >= EndOf(map)) return FALSE;
  // Runs are numbered with the holes between them counted as runs.
  ULONG number = 0;
  // Starting at 0 makes a gap before the first run count as run 0.
  ULONGLONG expected = 0;
  for (const auto& [start, run] : map) {
    if (start > expected) {
      if (vbn < start) {
        if (lbn) *lbn = 0;
        // Counts from vbn to the end of the hole, not the hole's full length.
        if (count) *count = static_cast<ULONG>(start - vbn);
        if (index) *index = number;
        return TRUE;
      }
      ++number;
    }
    if (vbn < start + run.count) {
      if (lbn) *lbn = static_cast<LBN>(run.lbn + (vbn - start));
      if (count) *count = static_cast<ULONG>(start + run.count - vbn);
      if (index) *index = number;
      return TRUE;
    }
    ++number;
    expected = start + run.count;
  }
  return FALSE;
}

// Uses the numbering of FsRtlLookupMcbEntry: with 0 to 3 and 10 to 19 mapped, index 1 is the hole
// of 6 clusters at 4. An index past the last run returns FALSE and leaves the outputs untouched.
BOOLEAN FsRtlGetNextMcbEntry(PMCB mcb, ULONG run_index, PVBN vbn, PLBN lbn, PULONG count) {
  auto& large = mcb->DummyFieldThatSizesThisStructureSmallerThanALargeMcb;
  if (!large.Platform) return FALSE;
  ULONG number = 0;
  ULONGLONG expected = 0;
  for (const auto& [start, run] : *static_cast<CRunMap*>(large.Platform)) {
    if (start > expected) {
      if (number++ == run_index) {
        *vbn = static_cast<VBN>(expected);
        *lbn = 0;
        *count = static_cast<ULONG>(start - expected);
        return TRUE;
      }
    }
    if (number++ == run_index) {
      *vbn = static_cast<VBN>(start);
      *lbn = static_cast<LBN>(run.lbn);
      *count = static_cast<ULONG>(run.count);
      return TRUE;
    }
    expected = start + run.count;
  }
  return FALSE;
}

ULONG FsRtlNumberOfRunsInMcb(PMCB mcb) {
  auto& large = mcb->DummyFieldThatSizesThisStructureSmallerThanALargeMcb;
  if (!large.Platform) return 0;
  ULONG number = 0;
  ULONGLONG expected = 0;
  for (const auto& [start, run] : *static_cast<CRunMap*>(large.Platform)) {
    // A gap adds a run of its own, so a single run starting at cluster 5 counts as two.
    if (start > expected) ++number;
    ++number;
    expected = start + run.count;
  }
  return number;
}

void FsRtlRemoveMcbEntry(PMCB mcb, VBN vbn, ULONG count) {
  FsRtlRemoveLargeMcbEntry(&mcb->DummyFieldThatSizesThisStructureSmallerThanALargeMcb, vbn, count);
}

void FsRtlRemoveLargeMcbEntry(PLARGE_MCB mcb, LONGLONG vbn, LONGLONG count) {
  // Both values are non-negative from here on, so their sum in Remove fits in 64 unsigned bits.
  if (!mcb->Platform || vbn < 0 || count <= 0) return;
  try {
    Remove(*static_cast<CRunMap*>(mcb->Platform), static_cast<ULONGLONG>(vbn), static_cast<ULONGLONG>(count));
  } catch (const std::bad_alloc&) {
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
}

// Borrows the buffer and leaves its bits as they are; the caller keeps it alive and sets the
// starting contents.
void RtlInitializeBitMap(PRTL_BITMAP bitmap, PULONG buffer, ULONG bits) {
  bitmap->SizeOfBitMap = bits;
  bitmap->Buffer = buffer;
}

// A range that does not fit entirely is ignored, not clipped.
void RtlSetBits(PRTL_BITMAP bitmap, ULONG first, ULONG count) {
  if (!InRange(bitmap, first, count)) return;
  // Bit 37 is bit 5 of word 1.
  for (ULONG bit = first; bit < first + count; ++bit) *WordOf(bitmap, bit) |= 1u << (bit % 32);
}

void RtlClearBits(PRTL_BITMAP bitmap, ULONG first, ULONG count) {
  if (!InRange(bitmap, first, count)) return;
  for (ULONG bit = first; bit < first + count; ++bit) *WordOf(bitmap, bit) &= ~(1u << (bit % 32));
}

BOOLEAN RtlAreBitsSet(PRTL_BITMAP bitmap, ULONG first, ULONG count) {
  // An empty range answers FALSE here and in RtlAreBitsClear, so both can be FALSE for the same
  // arguments.
  if (count == 0 || !InRange(bitmap, first, count)) return FALSE;
  for (ULONG bit = first; bit < first + count; ++bit)
    if (!(*WordOf(bitmap, bit) & (1u << (bit % 32)))) return FALSE;
  return TRUE;
}

BOOLEAN RtlAreBitsClear(PRTL_BITMAP bitmap, ULONG first, ULONG count) {
  if (count == 0 || !InRange(bitmap, first, count)) return FALSE;
  for (ULONG bit = first; bit < first + count; ++bit)
    if (*WordOf(bitmap, bit) & (1u << (bit % 32))) return FALSE;
  return TRUE;
}

BOOLEAN RtlCheckBit(PRTL_BITMAP bitmap, ULONG bit) {
  // The bound is tested first, so a bit outside the map reads as clear without touching the
  // buffer.
  return bit < bitmap->SizeOfBitMap && (*WordOf(bitmap, bit) & (1u << (bit % 32))) != 0;
}

}  // extern "C"
