// The boot-time pass's zone passes and moves (see ZonePasses.h).
#include "engine/bootpass/ZonePasses.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/bootpass/FatAccess.h"
#include "engine/bootpass/PassDebug.h"
#include "engine/bootpass/PassFiles.h"
#include "engine/volume/BootMessages.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

// Packs the files of one kind together from the start of a zone and clears the rest of that zone.
// RunZonePass orders the files by first cluster, skips those already in place and hands the others
// to PlaceFile, which drives foreign extents away with MoveExtentOut and then moves the file in.
// Free space comes from FindFreeRuns, which refills the volume's search bitmap for each search and
// keeps a hint between calls. MoveFileClusters does the actual moving but leaves the extent lists
// alone, so its callers must call RefreshAfterMove before they look up extents again.
constexpr std::uint32_t kDataType = 128;
constexpr std::size_t kVolumeNameUnits = 48;

// Asked before each chunk is moved; null means that nothing is refused.
MoveRefusalHook g_moveRefusal = nullptr;

bool Cancelled(OfflinePass* pass) {
  return pass->Callbacks.IsCancelled != nullptr && pass->Callbacks.IsCancelled(pass->User) != 0;
}

void Busy(OfflinePass* pass, int busy) {
  if (pass->Callbacks.OnBusy) pass->Callbacks.OnBusy(pass->User, busy);
}

// A file without a name is logged by its record number, one with a name by its path below the
// volume GUID name.
BootLogName LogName(const OfflineFile* file) {
  BootLogName name;
  name.ntfs = file->Name == nullptr;
  name.record = static_cast<ULONG>(file->Record);
  if (!name.ntfs) {
    std::u16string_view path(file->Name);
    if (path.size() >= kVolumeNameUnits && path.substr(0, 11) == u"\\\\?\\Volume{")
      path.remove_prefix(kVolumeNameUnits);
    name.path = std::u16string(path);
  }
  return name;
}

void Report(OfflinePass* pass, const PlaceProgress* progress, const std::u16string& text) {
  if (progress != nullptr && progress->Text != nullptr) progress->Text(pass->User, progress->Percent, text.c_str());
}

void Count(PlaceProgress* progress, std::int64_t clusters) {
  progress->Done += clusters;
  // 30 of 120 clusters give 25 percent. The cap covers a Done that passes Total, and an empty
  // total counts as finished.
  progress->Percent = progress->Total > 0
                          ? static_cast<DWORD>(std::min<std::int64_t>(progress->Done * 100 / progress->Total, 100))
                          : 100;
}

// The search bitmap: the volume's allocation as it is now.
bool FillSearchBitmap(OfflineVolume* volume) {
  DWORD used = 0;
  const DWORD size = static_cast<DWORD>(volume->BitmapBytes);
  // Cleared before the query; FAT volumes are answered from the allocation table, others through
  // the volume.
  std::memset(volume->SearchBitmap, 0, volume->BitmapBytes);
  const DWORD error = IsFatKind(volume->FsKind)
                          ? FatBitmap(volume, 0, size, volume->SearchBitmap, &used)
                          : DefragQueryAllocationBitmap(volume->Volume, 0, size, volume->SearchBitmap, &used);
  return error == ERROR_SUCCESS;
}

void MarkUsed(OfflineVolume* volume, std::int64_t from, std::int64_t to) {
  // Both ends are inclusive, so to == from - 1 is the empty range. Callers pass it when nothing is
  // to be kept clear.
  if (to < from) return;
  BitmapSetRange(volume->SearchBitmap, from, to - from + 1, volume->TotalClusters);
}

// The first run of `length` clear bits starting in [from, to); -1 when none.
std::int64_t FirstFit(const BYTE* bitmap, std::int64_t total, std::int64_t length, std::int64_t from, std::int64_t to) {
  // Only the start must lie below `to`; the run itself may reach beyond it. With cluster 3 used,
  // length 3 and [2, 5), the run at 2 breaks off at 3, a new one starts at 4 and is complete at 6,
  // so 4 is returned.
  std::int64_t run = 0;
  for (std::int64_t lcn = from; lcn < total; ++lcn) {
    if (BitmapTest(bitmap, lcn)) {
      run = 0;
      if (lcn >= to) return -1;
      continue;
    }
    if (run == 0 && lcn >= to) return -1;
    if (++run == length) return lcn - length + 1;
  }
  return -1;
}

void LongestRun(const BYTE* bitmap, std::int64_t total, std::int64_t* start, std::int64_t* length) {
  *start = 0;
  *length = 0;
  for (std::int64_t lcn = 0; lcn < total;) {
    if (BitmapTest(bitmap, lcn)) {
      ++lcn;
      continue;
    }
    std::int64_t end = lcn;
    while (end < total && !BitmapTest(bitmap, end)) ++end;
    // Strictly longer, so the first of equally long runs wins. A full bitmap leaves the length at
    // 0.
    if (end - lcn > *length) {
      *start = lcn;
      *length = end - lcn;
    }
    lcn = end;
  }
}

// The run is allocated from the heap and belongs to the list; whoever pops it must free it.
bool AppendRun(HANDLE heap, PassList* runs, std::int64_t lcn, std::int64_t clusters) {
  auto* run = static_cast<FreeRun*>(HeapAlloc(heap, 0, sizeof(FreeRun)));
  if (run == nullptr) return false;
  *run = {lcn, clusters};
  runs->PushBack(run);
  return true;
}

void DropRuns(HANDLE heap, PassList* runs) {
  while (!runs->Empty()) HeapFree(heap, 0, runs->PopFront());
}

// Looks for one run that holds everything still wanted, first from the hint to the end, then
// before the hint, and falls back to the longest run there is. May return less than wanted. On
// cancel it returns 0 although runs may already be in the list, so callers must go by the result
// and drop the runs.
std::int64_t SearchOnce(HANDLE heap, OfflineVolume* volume, std::int64_t a, std::int64_t b, std::int64_t wanted,
                        PassList* runs, OfflineCancelFn cancel, void* user, bool keep_mft_zone, std::int64_t* hint) {
  if (!FillSearchBitmap(volume)) return 0;
  // The clusters [a, b] are marked as used so that nothing found lies in the area being cleared.
  MarkUsed(volume, std::max<std::int64_t>(a, 0), std::min(b, volume->TotalClusters - 1));
  if (keep_mft_zone) {
    MarkUsed(volume, volume->Info.Volume.MftZoneStart.QuadPart,
             std::min<std::int64_t>(volume->Info.Volume.MftZoneEnd.QuadPart, volume->TotalClusters - 1));
  }
  const std::int64_t total = volume->TotalClusters;
  const std::int64_t start_hint = std::clamp<std::int64_t>(*hint, 0, std::max<std::int64_t>(total - 1, 0));
  std::int64_t at = start_hint, found = 0;
  bool wrapped = false;
  while (found < wanted) {
    if (cancel != nullptr && cancel(user) != 0) return 0;
    const std::int64_t need = wanted - found;
    std::int64_t lcn = FirstFit(volume->SearchBitmap, total, need, at, total);
    if (lcn < 0) lcn = FirstFit(volume->SearchBitmap, total, need, 0, at);
    std::int64_t length = need;
    // With 10 wanted and no run longer than 6, the 6 are taken and the next round looks for 4.
    if (lcn < 0) LongestRun(volume->SearchBitmap, total, &lcn, &length);
    if (length == 0) break;
    // Marked in the scratch bitmap so that the next round cannot find the same clusters again.
    BitmapSetRange(volume->SearchBitmap, lcn, length, total);
    if (!AppendRun(heap, runs, lcn, length)) break;
    found += length;
    at = lcn + length;
    // The search starts over from cluster 0 at most once, and ends when it comes back to where it
    // began.
    if (at >= total) {
      if (wrapped) break;
      wrapped = true;
      at = 0;
    }
    if (wrapped && at >= start_hint) break;
  }
  *hint = at;
  return found;
}

// Advances a VCN by `clusters` allocated clusters, stepping over holes.
std::int64_t AdvanceVcn(const OfflineFile* file, std::int64_t vcn, std::int64_t clusters) {
  // Files that are neither sparse nor compressed, and directories, are taken as having no holes,
  // so VCNs simply add up.
  if ((file->Attributes & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED)) == 0 ||
      (file->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return vcn + clusters;
  for (PassListNode* n = file->Extents.First(); n != nullptr && clusters > 0; n = n->Next()) {
    auto* e = static_cast<OfflineExtent*>(n->Item());
    if (e->Vcn + e->Clusters <= vcn) continue;
    // Jumps over a hole. With extents at VCN 0-3 and 8-11, going 4 on from VCN 2 takes 2 clusters
    // up to 4, jumps to 8, takes 2 more and gives 10.
    if (e->Vcn > vcn) vcn = e->Vcn;
    const std::int64_t take = std::min(clusters, e->Vcn + e->Clusters - vcn);
    vcn += take;
    clusters -= take;
  }
  return vcn + clusters;
}

// A move of the whole extent `s` into `room` free clusters also takes its
// owner's following extents, as long as each still fits, and, when
// `may_join`, its preceding ones (the move then starts at the first of
// them): the owner comes out in fewer pieces.
void JoinNeighbours(const OfflineFile* owner, const OfflineExtent* s, std::int64_t room, bool may_join,
                    std::int64_t* source, std::int64_t* remaining) {
  // Changes nothing when `s` is not among the owner's extents. It is compared by address, so the
  // extent must not have been replaced by a refresh.
  PassListNode* at = owner->Extents.First();
  while (at != nullptr && at->Item() != s) at = at->Next();
  if (at == nullptr) return;
  for (PassListNode* n = at->Next(); n != nullptr; n = n->Next()) {
    const auto* e = static_cast<const OfflineExtent*>(n->Item());
    // Stops at the first extent that does not fit, since the move has to stay unbroken in file
    // order. With 10 clusters, room for 30 and followers of 12 and 12, only the first joins,
    // giving 22; a preceding extent of 8 then still fits.
    if (*remaining + e->Clusters > room) break;
    *remaining += e->Clusters;
  }
  if (!may_join) return;
  for (PassListNode* n = at->Previous(); n != nullptr; n = n->Previous()) {
    const auto* e = static_cast<const OfflineExtent*>(n->Item());
    if (*remaining + e->Clusters > room) break;
    *remaining += e->Clusters;
    *source = e->Vcn;
  }
}

// Matches the unnamed data streams of records 0 and 1, which on NTFS are the MFT and its mirror.
bool IsMftStream(const OfflineFile* file) {
  return (file->Record == 0 || file->Record == 1) && file->Selector.TypeCode == kDataType &&
         file->Selector.NameOrdinal == 0;
}

bool IsFat32Root(const OfflineVolume* volume, const OfflineFile* file) {
  // The name is the volume's root itself when it is exactly as long as the root path.
  return volume->FsKind == FsFat32 && file->Name != nullptr && win::WideView(file->Name).size() == kVolumeRootUnits;
}

void LogMoveIn(bool moved, const OfflineFile* file, std::int64_t vcn, std::int64_t size, std::int64_t lcn,
               DWORD error) {
  OfflineDebugLine(BootLogMoveInLine(moved, LogName(file), static_cast<LONG>(vcn), static_cast<LONG>(size),
                                     static_cast<LONG>(lcn), error));
}

}  // namespace

void SetMoveRefusalHook(MoveRefusalHook hook) { g_moveRefusal = hook; }

// Returns 1 or 0 and leaves the reason in the last error. Chunks moved before a failure or a
// cancel stay moved; with `progress` given, the growth of Done tells how many clusters that was.
int MoveFileClusters(OfflineVolume* volume, OfflineFile* file, std::int64_t vcn, std::int64_t clusters,
                     std::int64_t target, OfflineCancelFn cancel, void* user, PlaceProgress* progress,
                     void* text_user) {
  DWORD error = ERROR_SUCCESS;
  const bool sparse = (file->Attributes & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED)) != 0;
  while (clusters > 0) {
    if (cancel != nullptr && cancel(user) != 0) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return 0;
    }
    // At least one cluster, because a chunk of 0 would keep the loop from ever ending.
    std::int64_t chunk = std::min(clusters, std::max<std::int64_t>(volume->ClustersPerMove, 1));
    if (sparse) {
      // A move never spans a hole: at most to the end of the VCN-contiguous run.
      std::int64_t run_end = vcn;
      // With extents at VCN 0-15, 16-31 and 48-63 and vcn 10, run_end goes to 16, then 32, and
      // stops before 48, so the chunk is at most 22 clusters.
      for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) {
        auto* e = static_cast<OfflineExtent*>(n->Item());
        if (e->Vcn + e->Clusters <= vcn) continue;
        if (e->Vcn > run_end) break;
        run_end = e->Vcn + e->Clusters;
      }
      if (run_end > vcn) chunk = std::min(chunk, run_end - vcn);
    }
    if (g_moveRefusal != nullptr && (error = g_moveRefusal(file, vcn, chunk, target)) != ERROR_SUCCESS) break;
    if (IsFatKind(volume->FsKind)) {
      error = MoveFatClusters(volume, file->Name, static_cast<std::uint64_t>(vcn), static_cast<std::uint64_t>(target),
                              static_cast<std::uint64_t>(chunk), (file->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } else {
      error =
          DefragOfflineMoveFile(volume->Volume, &volume->Info, static_cast<ULONGLONG>(file->Record), &file->Selector,
                                static_cast<ULONGLONG>(vcn), static_cast<ULONGLONG>(target), static_cast<DWORD>(chunk));
    }
    if (error != ERROR_SUCCESS) break;
    // Moving changes LCNs and not VCNs, so the list from before the move still shows where the
    // next data begins. `clusters` counts allocated clusters only, which is why a hole is not
    // taken off it.
    const std::int64_t next = NextDataVcn(file, vcn + chunk);
    vcn = next >= 0 ? next : vcn + chunk;
    if (progress != nullptr) {
      Count(progress, chunk);
      if (progress->Text != nullptr)
        progress->Text(text_user, progress->Percent, BootProgressText(kBootMessageMovingIn, LogName(file)).c_str());
    }
    clusters -= chunk;
    target += chunk;
  }
  // Set on success too, so an older error is not mistaken for one of this move.
  SetLastError(error);
  return error == ERROR_SUCCESS ? 1 : 0;
}

std::int64_t FindFreeRuns(HANDLE heap, OfflineVolume* volume, std::int64_t a, std::int64_t b, std::int64_t wanted,
                          PassList* runs, OfflineCancelFn cancel, void* user) {
  if (wanted <= 0) return 0;
  std::int64_t hint = volume->SearchHint;
  const bool ntfs = IsNtfsKind(volume->FsKind);
  // Runs are gathered here first, so a first try that fell short can be thrown away without
  // touching the caller's list.
  PassList mine;
  mine.SetUp(heap, false);
  std::int64_t found = SearchOnce(heap, volume, a, b, wanted, &mine, cancel, user, ntfs, &hint);
  if (ntfs && found < wanted) {
    // Into the MFT zone only when nothing else is left.
    DropRuns(heap, &mine);
    // The second try starts from the same place as the first, not from where that one stopped.
    hint = volume->SearchHint;
    found = SearchOnce(heap, volume, a, b, wanted, &mine, cancel, user, false, &hint);
  }
  while (!mine.Empty()) runs->PushBack(mine.PopFront());
  volume->SearchHint = hint;
  return found;
}

// Adds at most one run to the list. Returns 0 when the bitmap cannot be read, when no cluster is
// free or when the run cannot be stored.
std::int64_t FindLongestFreeRun(HANDLE heap, OfflineVolume* volume, std::int64_t a, std::int64_t b, PassList* runs) {
  std::int64_t best_start = 0, best_length = 0;
  const int tries = IsNtfsKind(volume->FsKind) ? 2 : 1;
  for (int t = 0; t < tries; ++t) {
    if (!FillSearchBitmap(volume)) return 0;
    MarkUsed(volume, std::max<std::int64_t>(a, 0), std::min(b, volume->TotalClusters - 1));
    if (tries == 2 && t == 0)
      MarkUsed(volume, volume->Info.Volume.MftZoneStart.QuadPart,
               std::min<std::int64_t>(volume->Info.Volume.MftZoneEnd.QuadPart, volume->TotalClusters - 1));
    std::int64_t start = 0, length = 0;
    LongestRun(volume->SearchBitmap, volume->TotalClusters, &start, &length);
    // Equal lengths: the run found without the MFT zone kept clear.
    if (length > best_length || (length == best_length && t == 1)) {
      best_start = start;
      best_length = length;
    }
  }
  if (best_length == 0 || !AppendRun(heap, runs, best_start, best_length)) return 0;
  return best_length;
}

// Moves an extent to free clusters outside [a, b]. Returns how many of the extent's own clusters
// moved, not counting joined neighbours, so that callers can step along the disk by it. Returns 0
// after a failure or a cancel, even when some pieces have moved by then.
std::int64_t MoveExtentOut(OfflinePass* pass, std::int64_t a, std::int64_t b, OfflineExtent* extent, bool may_join) {
  OfflineVolume* volume = pass->Volume;
  HANDLE heap = pass->Heap;
  OfflineFile* owner = extent->File;
  const std::int64_t s_vcn = extent->Vcn, s_lcn = extent->Lcn, s_len = extent->Clusters;
  std::int64_t source = s_vcn, remaining = s_len;
  PassList runs;
  runs.SetUp(heap, false);
  std::int64_t found = FindFreeRuns(heap, volume, a, b, remaining, &runs, pass->Callbacks.IsCancelled, pass->User);
  // Only the part from `a` on is in the way. For an extent of 30 clusters at LCN 90 with a = 100,
  // the first 10 stay and 20 are to move.
  if (found == 0 && s_lcn < a) {
    source = s_vcn + (a - s_lcn);
    remaining = s_len - (a - s_lcn);
    found = FindFreeRuns(heap, volume, a, b, remaining, &runs, pass->Callbacks.IsCancelled, pass->User);
  }
  if (found > s_len) JoinNeighbours(owner, extent, found, may_join, &source, &remaining);
  // The VCN span moved so far, refreshed once at the end.
  std::int64_t span_from = source, span_to = source;
  std::int64_t own = 0;
  bool failed = false, retried = false, cancelled = false;
  while (found > 0 && remaining > 0 && !runs.Empty()) {
    auto* run = static_cast<FreeRun*>(runs.PopFront());
    const std::int64_t run_lcn = run->Lcn, run_len = run->Clusters;
    HeapFree(heap, 0, run);
    if (Cancelled(pass)) {
      cancelled = true;
      break;
    }
    const std::int64_t n = std::min(remaining, run_len);
    // For a run of 40 clusters at 500 and 25 to move, the target is 515, so 500-514 remain free.
    const std::int64_t target = run_lcn + run_len - n;  // each run is filled from its end
    const int ok =
        MoveFileClusters(volume, owner, source, n, target, pass->Callbacks.IsCancelled, pass->User, nullptr, nullptr);
    // Read at once, before the logging calls can change the last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    OfflineDebugLine(BootLogMoveOutLine(ok != 0, LogName(owner), static_cast<LONG>(source), static_cast<LONG>(n),
                                        static_cast<LONG>(s_lcn), static_cast<LONG>(target), error));
    if (!ok) {
      if (error == ERROR_INVALID_FUNCTION && !retried) {
        // Once per call: the pieces will not do (the move would add more
        // runs than the file's record holds), so take the longest free run;
        // when it is longer than the extent, the whole extent goes there
        // with as many of its owner's neighbours as fit, joining them.
        retried = true;
        DropRuns(heap, &runs);
        found = FindLongestFreeRun(heap, volume, a, b, &runs);
        // A run that is no longer than the extent leaves source and remaining alone, and the next
        // round moves as much of the rest as fits.
        if (found > s_len) {
          source = s_vcn;
          remaining = s_len;
          // The whole extent moves again, including pieces that were already moved, so counting
          // starts over.
          own = 0;
          JoinNeighbours(owner, extent, found, may_join, &source, &remaining);
          span_from = std::min(span_from, source);
        }
        continue;
      }
      failed = true;
      break;
    }
    const std::int64_t next = AdvanceVcn(owner, source, n);
    // Counts the overlap of the moved VCNs with the extent. For an extent at VCN 100-119 and a
    // joined move of 90-129 this is 120 - 100 = 20.
    own += std::max<std::int64_t>(0, std::min(next, s_vcn + s_len) - std::max(source, s_vcn));
    span_from = std::min(span_from, source);
    span_to = std::max(span_to, next);
    remaining = std::max<std::int64_t>(remaining - n, 0);
    source = next;
  }
  DropRuns(heap, &runs);
  // Done once at the end because a refresh may replace the extent, which the retry above still
  // needs. It also runs after a failure or a cancel, so that pieces already moved are recorded.
  if (span_to > span_from) RefreshAfterMove(pass, owner, span_from, span_to - span_from);
  return failed || cancelled ? 0 : own;
}

int PlaceMftStart(OfflinePass* pass, OfflineFile* file, OfflineZone* zone, std::int64_t p, std::int64_t* last_vcn,
                  std::int64_t* last_lcn, PlaceProgress* progress) {
  (void)zone;
  OfflineVolume* volume = pass->Volume;
  // The mirror's size: the first clusters of the MFT go together.
  OfflineFile* mirror = NewOfflineFile(pass->Heap);
  if (mirror == nullptr) return 0;
  SetFileRecord(mirror, 1, trevfs::AttributeSelector{kDataType, 0, 0});
  const int read = ReadFileExtents(pass->Heap, volume, mirror, false);
  const std::int64_t m = mirror->Size;
  // The size was copied before this, so the mirror can be freed before the read result is looked
  // at.
  FreeOfflineFile(pass->Heap, mirror);
  if (!read) return 0;
  auto* first = static_cast<OfflineExtent*>(file->Extents.FirstItem());
  // The output values stay as the caller preset them, which in PlaceFile means that nothing is
  // placed yet.
  if (first == nullptr) return 1;
  // The first extent already starts at p and is at least as long as the mirror, so nothing has to
  // move.
  if (first->Lcn == p && first->Clusters >= m) {
    *last_vcn = first->Vcn + first->Clusters - 1;
    *last_lcn = first->Lcn + first->Clusters - 1;
    Count(progress, first->Clusters);
    return 1;
  }
  // Clear [p, p + m - 1] of whatever lies there.
  for (std::int64_t lcn = p; lcn < p + m;) {
    OfflineExtent* s = ExtentAt(volume, lcn);
    if (s == nullptr || s->Lcn >= p + m) break;
    OfflineFile* owner = s->File;
    const std::int64_t from = std::max(lcn, s->Lcn);
    // For p = 1000, m = 4 and an extent at 990-1001, `from` is 1000 and d is 2: only the
    // overlapping tail moves, starting 10 clusters into the extent.
    const std::int64_t d = std::min(m, s->Lcn + s->Clusters - from);
    const std::int64_t vcn = s->Vcn + (from - s->Lcn);
    PassList runs;
    runs.SetUp(pass->Heap, false);
    const std::int64_t found =
        FindFreeRuns(pass->Heap, volume, p, p + m - 1, d, &runs, pass->Callbacks.IsCancelled, pass->User);
    // The part goes away in one move to one target, so a result split over several runs is
    // refused.
    if (found < d || runs.Count() != 1) {
      DropRuns(pass->Heap, &runs);
      return 0;
    }
    auto* run = static_cast<FreeRun*>(runs.PopFront());
    const std::int64_t target = run->Lcn;
    HeapFree(pass->Heap, 0, run);
    if (!MoveFileClusters(volume, owner, vcn, d, target, pass->Callbacks.IsCancelled, pass->User, nullptr, nullptr))
      break;
    volume->Changed = true;
    // Needed before the next ExtentAt, which would otherwise find the old place of the clusters
    // just moved.
    RefreshAfterMove(pass, owner, vcn, d);
    lcn = from + d;
  }
  const int ok = MoveFileClusters(volume, file, 0, m, p, pass->Callbacks.IsCancelled, pass->User, progress, pass->User);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  volume->Changed = true;
  RefreshAfterMove(pass, file, 0, m);
  LogMoveIn(ok != 0, file, 0, m, p, error);
  *last_vcn = m - 1;
  *last_lcn = p + m - 1;
  return 1;
}

// Puts the file's clusters from p on, in VCN order, clearing the way piece by piece. 1 lets the
// caller go on with other files and does not promise that the whole file was placed; 0 ends the
// move phase. `last_lcn` is the last cluster known to be filled, or p - 1 when there is none.
int PlaceFile(OfflinePass* pass, OfflineFile* file, OfflineZone* zone, std::int64_t p, std::int64_t* last_lcn,
              PlaceProgress* progress) {
  OfflineVolume* volume = pass->Volume;
  *last_lcn = p - 1;
  std::int64_t v = 0;
  if (IsNtfsKind(volume->FsKind) && IsMftStream(file)) {
    std::int64_t last_vcn = -1;
    if (!PlaceMftStart(pass, file, zone, p, &last_vcn, last_lcn, progress)) return 0;
    v = last_vcn + 1;
    p = NextFreeCluster(volume, *last_lcn + 1);
  } else {
    // Read again so that the comparison below sees the present layout. The lower bound of 0 covers
    // a file without extents, whose last VCN is -1.
    RebuildExtents(pass->Heap, volume, file, 0, std::max<std::int64_t>(LastVcnOf(file), 0));
    for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) {
      auto* e = static_cast<OfflineExtent*>(n->Item());
      // Leading extents that already lie exactly at p are kept. With p = 200 and extents at
      // 200-209, 210-214 and 400, the first two stay and moving starts with the third.
      if (e->Lcn != p || e->Vcn < v) break;
      v = e->Vcn + e->Clusters;
      p = e->Lcn + e->Clusters;
      *last_lcn = p - 1;
      Count(progress, e->Clusters);
      Report(pass, progress, u"");
      p = NextFreeCluster(volume, p);
    }
  }
  // The FAT32 root directory's first cluster stays where the boot sector says.
  if (IsFat32Root(volume, file)) v = std::max<std::int64_t>(v, 1);

  bool moveout_failed = false, own_after = false;
  while (LastVcnOf(file) >= v) {
    if (Cancelled(pass)) return 0;
    // Where the zone has used clusters, the file may run only up to the next one; the rest goes on
    // behind it in a later round.
    const std::int64_t limit = zone->HasUsed ? NextUsedCluster(volume, p) : volume->TotalClusters;
    v = NextDataVcn(file, v);
    if (v < 0) break;
    std::int64_t need = ClustersFrom(file, v);
    // `scan` is the last cluster known to be clear. Starting at p - 1 makes [p, scan] empty, so at
    // first no area is kept out of the search for free runs.
    std::int64_t free = 0, scan = p - 1;
    for (bool moved_before = true;;) {
      if (Cancelled(pass)) return 0;
      OfflineExtent* s = ExtentAt(volume, scan + 1);
      // No extent lies before the limit, so the whole stretch from p up to it can be used.
      if (s == nullptr || s->Lcn > limit) {
        free = limit - p;
        break;
      }
      if (scan < s->Lcn) scan = s->Lcn - 1;
      free = scan - p + 1;
      if (moved_before) {
        need = ClustersFrom(file, v);
        // Clearing stops once the rest of the file fits, or once there is room for a full move. A
        // large file is thus moved in portions without first clearing space for all of it.
        if ((free >= need && p < s->Lcn) || free >= volume->ClustersPerMove) break;
      }
      // s is in the way.
      const std::int64_t s_lcn = s->Lcn, s_len = s->Clusters;
      Report(pass, progress, BootProgressText(kBootMessageMovingOut, LogName(s->File)));
      Busy(pass, 1);
      // An extent of the file itself must not pull its preceding ones along, as those may already
      // be in their final place. The clear stretch [p, scan] is kept out of the search so that it
      // is not filled again.
      const std::int64_t moved = MoveExtentOut(pass, p, scan, s, s->File != file);
      Busy(pass, 0);
      if (moved <= 0) {
        moveout_failed = true;
        own_after = false;
        break;
      }
      volume->Changed = true;
      // Steps past the clusters that really moved; a part left behind is met again in the next
      // round.
      scan = s_lcn + std::min(s_len, moved) - 1;
      moved_before = true;
    }
    const std::int64_t n = std::min(free, need);
    std::int64_t moved = 0;
    if (n > 0) {
      Busy(pass, 1);
      // A move can fail after some chunks, so the amount is taken from the growth of Done and not
      // from the result.
      const std::int64_t before = progress->Done;
      const int ok =
          MoveFileClusters(volume, file, v, n, p, pass->Callbacks.IsCancelled, pass->User, progress, pass->User);
      const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
      moved = progress->Done - before;
      volume->Changed = true;
      if (moved > 0) *last_lcn = p + moved - 1;
      LogMoveIn(ok != 0, file, v, n, p, error);
      RefreshAfterMove(pass, file, v, std::max<std::int64_t>(moved, n));
      Busy(pass, 0);
      if (!ok && need < free) break;  // it would have fitted: give the file up
      if (moved > 0) own_after = true;
    }
    // Without any progress another round would be the same, so the loop ends here.
    if (moved == 0) break;
    v = AdvanceVcn(file, v, moved);
    p = NextFreeCluster(volume, p + moved);
  }
  // A failed clearing ends the pass only if none of the file's clusters could be moved in after
  // it; room cleared before the failure is still used.
  if (moveout_failed && !own_after) return 0;
  return 1;
}

// Works in three phases: skip what is in place, move the rest in, clear what remains of the zone.
// A cancel returns at once, leaving finished moves in place.
void RunZonePass(OfflinePass* pass, std::uint32_t type, OfflineZone* zone, OfflineProgressFn text) {
  OfflineVolume* volume = pass->Volume;
  HANDLE heap = pass->Heap;
  if (text) text(pass->User, 0, u"");
  PassSkipList ordered;
  ordered.SetUp(heap, &CompareFirstLcn, false);
  PlaceProgress progress{0, 0, 0, text};
  std::int64_t mft_size = 0, metadata_size = 0;
  for (PassSkipNode* n = volume->FileList.First(); n != nullptr; n = n->Next()) {
    auto* file = static_cast<OfflineFile*>(n->Item());
    if (file->Kind == KindMft) mft_size = file->Size;
    if ((file->Kind & KindMetadata) != 0) metadata_size += file->Size;
    if ((file->Kind & type) == 0) continue;
    if (ordered.Insert(file)) progress.Total += file->Size;
  }
  // The MFT and metadata passes share one percentage. With 300 clusters of MFT and 100 of metadata
  // in separate files, the first pass ends at 75 and the second starts there.
  if (type == KindMft) progress.Total += metadata_size;
  if (type == KindMetadata) {
    progress.Done += mft_size;
    progress.Total += mft_size;
  }
  PassList work;
  work.SetUp(heap, false);
  while (!ordered.Empty()) work.PushBack(ordered.PopFirst());

  // Skip phase: files that already lie in order from the zone's start.
  std::int64_t p = zone->Start;
  std::int64_t next_used = NextUsedCluster(volume, p);
  for (PassListNode* node = work.First(); node != nullptr;) {
    if (Cancelled(pass)) return;
    auto* file = static_cast<OfflineFile*>(node->Item());
    // Fetched before the node can be removed below.
    PassListNode* next = node->Next();
    if (zone->HasUsed && p >= next_used) {
      p = NextFreeCluster(volume, p);
      next_used = NextUsedCluster(volume, p);
    }
    const std::int64_t first_lcn = FirstLcnOf(file);
    // The files are ordered by first cluster, so once one begins beyond p no later file can begin
    // at p.
    if (p < first_lcn) break;
    // Only a file in one piece is skipped; one that starts at p but has more extents stays for the
    // move phase.
    if (first_lcn == p && file->Extents.Count() == 1) {
      OfflineDebugLine(BootLogSkipLine(LogName(file), static_cast<LONG>(first_lcn)));
      work.RemoveNode(node);
      p += file->Size;
      Count(&progress, file->Size);
      Report(pass, &progress, BootProgressText(kBootMessageSkipping, LogName(file)));
    }
    node = next;
  }

  // Move phase.
  next_used = NextUsedCluster(volume, p);
  for (int went_on = 1; !work.Empty() && went_on;) {
    if (Cancelled(pass)) return;
    if (zone->HasUsed && p >= next_used) {
      p = NextFreeCluster(volume, p);
      next_used = NextUsedCluster(volume, p);
    }
    // The first file that fits whole before the next used cluster is preferred: with room for 100
    // and sizes 150, 80 and 60 it is the 80. When none fits, the first file is taken and may be
    // split around the used clusters.
    const std::int64_t room = next_used - p;
    PassListNode* chosen = work.First();
    for (PassListNode* node = work.First(); node != nullptr; node = node->Next()) {
      if (static_cast<OfflineFile*>(node->Item())->Size <= room) {
        chosen = node;
        break;
      }
    }
    auto* file = static_cast<OfflineFile*>(chosen->Item());
    // Taken off before it is placed, so each file is tried only once and the loop must end.
    work.RemoveNode(chosen);
    std::int64_t last = p - 1;
    went_on = PlaceFile(pass, file, zone, p, &last, &progress);
    // Never goes back, even when nothing was placed.
    p = std::max(p, last + 1);
    next_used = NextUsedCluster(volume, p);
  }

  // Clear-out phase: the rest of the zone is left free for the kind to grow into.
  while (p < zone->End) {
    if (Cancelled(pass)) return;
    OfflineExtent* s = ExtentAt(volume, p);
    if (s == nullptr || s->Lcn > zone->End) break;
    Report(pass, &progress, BootProgressText(kBootMessageMovingOut, LogName(s->File)));
    const std::int64_t s_lcn = s->Lcn, s_len = s->Clusters;
    Busy(pass, 1);
    // Everything from the zone's start to the end of this extent is kept out, so no cluster
    // returns to the packed or already cleared part.
    const std::int64_t moved = MoveExtentOut(pass, zone->Start, s_lcn + s_len - 1, s, true);
    Busy(pass, 0);
    // The zone stays partly occupied when an extent cannot be moved; going on would meet the same
    // extent again.
    if (moved <= 0) break;
    p = s_lcn + std::min(s_len, moved);
    volume->Changed = true;
  }
  work.Clear(false);

  if (type == KindMft) {
    // FindFreeRuns reads these bounds to keep the MFT zone clear, so later searches respect the
    // new zone. No 100 percent is reported here, as the metadata pass continues the count.
    volume->Info.Volume.MftZoneStart.QuadPart = zone->Start;
    volume->Info.Volume.MftZoneEnd.QuadPart = zone->End;
  } else if (text) {
    text(pass->User, 100, u"");
  }
}
