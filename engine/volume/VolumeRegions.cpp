// Regions and the extent iterator: the volume is cut into 32 regions and
// the extent tree holds only the extents that start in a loaded region.
// The iterator walks the volume in cluster order, loading regions as it
// reaches them and standing on gap extents (free or reserved clusters)
// between files. A file that moved has its runs read again here.
#include <algorithm>
#include <cstring>

#include "common/translation/FormatArg.h"
#include "engine/volume/Volume.h"
#include "win/handles.h"
#include "win/io.h"
#include "win/littleendian.h"
#include "win/sync.h"
#include "win/synctally.h"

namespace {

// A range test: it depends on the age kinds being numbered without other kinds between them.
bool IsAgeClass(std::uint32_t kind) { return kind >= kKindRarelyModified && kind <= kKindRecentlyModified; }

}  // namespace

// Finds an extent only by its first cluster: for an extent of 100-149, asking for 120 gives null.
CExtent* CVolume::FindTreeExtent(std::uint64_t lcn) const {
  CLinkedListNode* node = m_extents.FindAtOrBefore(lcn);
  return node != nullptr && node->extent.Lcn() == lcn ? &node->extent : nullptr;
}

// Extents that start in a region not loaded are refused with null, which keeps the tree limited to
// loaded regions. A stored extent is also linked into its file's list, whose head MergeExtentList
// takes for the extent added last.
CExtent* CVolume::InsertExtent(CFileOb& file, std::uint64_t vcn, std::uint64_t lcn, std::uint64_t clusters) {
  if (!IsRegionLoaded(RegionOf(lcn))) return nullptr;
  CExtent* stored = m_extents.Insert(CExtent(&file, vcn, lcn, clusters));
  if (stored != nullptr) stored->LinkToFile(file.FirstExtent());
  return stored;
}

// The argument may be a copy, so the stored extent is looked up by its first cluster. It is
// unlinked from its file before the node is removed, or the file's list would keep a pointer to
// it.
void CVolume::RemoveExtent(const CExtent& extent) {
  CExtent* stored = FindTreeExtent(extent.Lcn());
  if (stored == nullptr) return;
  if (CFileOb* owner = stored->OwnerFile()) stored->UnlinkFromFile(owner->FirstExtent());
  m_extents.Remove(stored->Lcn());
}

// Notes each region the run touches, loaded or not, because LoadRegions finds the files it must
// read by these marks. With regions of 1000 clusters, 201 clusters from 900 on mark regions 0 and
// 1.
void CVolume::MarkFileRegions(CFileOb& file, std::uint64_t lcn, std::uint64_t clusters) {
  if (clusters == 0 || m_regionSize == 0) return;
  const std::uint32_t first = RegionOf(lcn), last = RegionOf(lcn + clusters - 1);
  for (std::uint32_t r = first; r <= last; ++r) file.SetRegion(r);
}

// Returns 0 if the region was already loaded, and 1 if it was read now or the cluster lies past
// the end. NextExtent needs the difference, because reading a region can change the tree under its
// node.
int CVolume::EnsureRegionLoaded(std::uint64_t cluster) {
  if (cluster >= m_totalClusters) return 1;
  const std::uint32_t target = RegionOf(cluster);
  // A jump of more than one region passes over others. They are marked as loaded here only if the
  // whole stretch between is free.
  if (target > m_currentRegion + 1) {
    bool anyUnloaded = false;
    for (std::uint32_t r = m_currentRegion + 1; r < target; ++r) anyUnloaded |= !IsRegionLoaded(r);
    const std::uint64_t from = (m_currentRegion + 1) * m_regionSize;
    const std::uint64_t to = std::min<std::uint64_t>(target * m_regionSize, m_totalClusters);
    // One look: regions that are in use are simply read, so waiting for
    // them to be let go (as a move's target is waited for) buys nothing.
    if (anyUnloaded && to > from && m_bitmaps.ReportsFree(from, to - from)) {
      // Nothing lies there: the regions count as loaded without reading any file.
      for (std::uint32_t r = m_currentRegion + 1; r < target; ++r) m_loadedRegions |= 1u << r;
      m_diskMap.ClearRange(from, to - from);
    }
  }
  if (IsRegionLoaded(target)) {
    m_currentRegion = std::max(m_currentRegion, target);
    return 0;
  }
  LoadRegions(target, target);
  return 1;
}

// Reads the files of regions first to last, both inclusive. If one of them is missing, the files
// of the whole span are read again; if none is, only m_currentRegion changes.
void CVolume::LoadRegions(std::uint32_t first, std::uint32_t last) {
  if (first >= kRegions) return;
  last = std::min<std::uint32_t>(last, kRegions - 1);
  m_currentRegion = first;
  bool all = true;
  for (std::uint32_t r = first; r <= last; ++r) all &= IsRegionLoaded(r);
  if (all) return;
  // The bits must be set before a file is read, because InsertExtent refuses extents of a region
  // that is not marked as loaded.
  for (std::uint32_t r = first; r <= last; ++r) m_loadedRegions |= 1u << r;

  CFormatText message = first == last
                            ? FormatArgNumber(Translate("Loading region %1."), first)
                            : FormatArgNumber(FormatArgNumber(Translate("Loading regions %1-%2."), first), last);
  if (m_progressText != nullptr) m_progressText(m_progressUserData, m_volumeGuid, 0, message.Text());
  // Every block is reported once the region is read: the blocks drawn
  // meanwhile, run by run, wait for that report instead of each going out.
  m_diskMap.HoldReports();
  m_diskMap.ClearRange(first * m_regionSize, (last - first + 1) * m_regionSize);

  // The stop is looked at before each file that is read again, not at each
  // file passed over: the test of a file's regions is cheap beside it.
  for (std::uint32_t i = 0; i < m_files.GetCount(); ++i) {
    CFileOb* file = m_files.GetAt(i);
    const std::uint32_t kind = file->GetKind();
    // The region test first: it is a bit test, and most files fail it.
    if (file->HasRegionIn(first, last) && (IsFileMovable(*file) || kind == kKindMft || kind == kKindMetadata)) {
      if (StopRequested()) break;
      // The marks are built anew by MarkFileRegions while the runs are read; without clearing them
      // the file would still belong to regions it has left.
      file->ClearRegions();
      RecordFileMove(*file, 0, kNone);
    }
  }
  m_bitmaps.Refresh(0, kNone);
  m_diskMap.RefreshAll();
}

void CVolume::LoadRemainingRegions() {
  // Regions are numbered 0 to 31, so from 31 on nothing remains to load.
  if (m_currentRegion <= 30) LoadRegions(m_currentRegion + 1, 31);
}

// Stands the iterator on clusters that belong to no extent in the tree. The order of the tests
// matters: a free cluster inside the MFT zone is a free gap, and only a used one there is reserved
// up to the zone's end.
void CVolume::MakeGapExtent(ExtentIterator& iterator, std::uint64_t cluster) {
  std::uint64_t length;
  std::uintptr_t owner = CExtent::kOwnerReserved;
  if (m_bitmaps.IsFree(cluster)) {
    owner = CExtent::kOwnerFree;
    length = m_bitmaps.FreeRunLength(cluster);
  } else if (IsNtfs() && cluster >= m_bitmaps.GetZoneStart() && cluster <= m_bitmaps.GetZoneEnd()) {
    length = m_bitmaps.GetZoneEnd() - cluster + 1;
  } else if (m_bitmaps.IsUnmovable(cluster)) {
    length = m_bitmaps.UnmovableRunLength(cluster);
  } else {
    length = m_bitmaps.UsedRunLength(cluster);
  }
  // A gap never claims clusters of a file extent, nor of a region whose
  // extents are not in the tree yet: the walk meets each cluster once.
  CLinkedListNode* before = m_extents.FindAtOrBefore(cluster);
  CLinkedListNode* after = before != nullptr ? before->next : m_extents.First();
  // A free run of 50 from cluster 100 with a file extent at 120 is cut to 20.
  if (after != nullptr && after->extent.Lcn() > cluster) length = std::min(length, after->extent.Lcn() - cluster);
  const std::uint32_t region = RegionOf(cluster);
  // A gap may run on into the next region if that one is loaded; otherwise it ends at the border,
  // where the next step loads the region.
  if (region + 1 < kRegions && !IsRegionLoaded(region + 1)) {
    length = std::min(length, (region + 1) * m_regionSize - cluster);
  }
  length = std::min(length, m_totalClusters - cluster);
  // A gap of no length would keep the walk on the same cluster.
  if (length == 0) length = 1;
  iterator.extent = CExtent(owner, CExtent::kNone, cluster, length);
}

// The region is loaded before the node is looked up, because loading adds and removes nodes. Past
// the end of the volume the iterator gets an empty extent and no node.
void CVolume::SeekExtent(std::uint64_t cluster, ExtentIterator& iterator) {
  EnsureRegionLoaded(cluster);
  iterator.node = m_extents.FindAtOrBefore(cluster);
  if (cluster >= m_totalClusters) {
    iterator.node = nullptr;
    iterator.extent = CExtent();
    return;
  }
  if (iterator.node != nullptr && iterator.node->extent.Contains(cluster)) {
    iterator.extent = iterator.node->extent;
  } else {
    // The node stays on the extent before the gap, so NextExtent finds the one behind it through
    // node->next.
    MakeGapExtent(iterator, cluster);
  }
}

// Hands out the extent the iterator stands on and then steps forward, so the first call after
// SeekExtent returns the one that was sought. At the end the iterator no longer moves.
void CVolume::NextExtent(CExtent& out, ExtentIterator& iterator) {
  out = iterator.extent;
  const CExtent current = iterator.extent;
  if (IsIteratorAtEnd(iterator)) return;
  const std::uint64_t following = current.LastLcn() + 1;
  if (EnsureRegionLoaded(following) != 0) iterator.node = m_extents.FindAtOrBefore(current.Lcn());
  // Without a node the walk goes on from the first extent of the tree; that is the case before the
  // first extent and after UnloadPassedRegions removed the node.
  CLinkedListNode* candidate = iterator.node != nullptr ? iterator.node->next : m_extents.First();
  if (candidate != nullptr && candidate->extent.Lcn() <= following) {
    iterator.node = candidate;
    iterator.extent = candidate->extent;
  } else if (candidate != nullptr) {
    // The node is not moved while a gap is shown. After an extent of 100-149 with the next at 200,
    // the gap is 150-199, and the step after it takes the same candidate.
    MakeGapExtent(iterator, following);
  } else if (m_totalClusters != 0 && current.Lcn() < m_totalClusters - 1 && current.LastLcn() < m_totalClusters - 1) {
    MakeGapExtent(iterator, following);
  } else {
    iterator.node = nullptr;
    iterator.extent = CExtent();
  }
}

// Drops the extents and regions behind the iterator, so a later visit reads them afresh. Returns
// the number of the iterator's region when regions below it were unloaded, otherwise 0.
std::uint32_t CVolume::UnloadPassedRegions(ExtentIterator& iterator) {
  const std::uint64_t at = iterator.extent.Lcn();
  // Extents wholly before the iterator's; the one it stands on stays, and an
  // iterator whose node goes is left to start again from the tree's first.
  for (CLinkedListNode* node = m_extents.First(); node != nullptr;) {
    // The tree is in cluster order, so the first extent that reaches the iterator's position ends
    // the search.
    if (node->extent.LastLcn() >= at) break;
    CLinkedListNode* next = node->next;
    if (node == iterator.node) iterator.node = nullptr;
    if (CFileOb* owner = node->extent.OwnerFile()) node->extent.UnlinkFromFile(owner->FirstExtent());
    m_extents.Remove(node->extent.Lcn());
    node = next;
  }
  if (m_regionSize == 0 || at == CExtent::kNone) return 0;
  const std::uint32_t n = RegionOf(at);
  if (n == 0 || !IsRegionLoaded(n - 1)) return 0;
  // With the iterator in region 3, bits 0, 1 and 2 are cleared and 3 is returned.
  for (std::uint32_t r = 0; r < n; ++r) m_loadedRegions &= ~(1u << r);
  return n;
}

// Removes whole extents that touch the VCN range and widens the range to cover all that was
// removed, so the caller knows how much to read again. For 10-12 and extents of 0-15 and 16-31,
// only the first goes and the range becomes 0-15.
void CVolume::RemoveFileExtents(CFileOb& file, std::uint64_t& firstVcn, std::uint64_t& lastVcn) {
  // The test keeps to the range as asked; the widened bounds must not draw in further extents.
  const std::uint64_t wantedFirst = firstVcn, wantedLast = lastVcn;
  for (CExtent* extent = file.GetFirstExtent(); extent != nullptr;) {
    CExtent* next = extent->NextOfFile();
    if (extent->LastVcn() >= wantedFirst && extent->Vcn() <= wantedLast) {
      // RemoveExtent takes the stored extent away, but the disk map and the bitmap still need its
      // numbers.
      const CExtent copy = *extent;
      RemoveExtent(copy);
      m_diskMap.RemoveRun(file.GetKind(), copy.Lcn(), copy.Clusters(), file.IsFragmented(), true);
      m_bitmaps.Refresh(copy.Lcn(), copy.Clusters());
      firstVcn = std::min(firstVcn, copy.Vcn());
      lastVcn = std::max(lastVcn, copy.LastVcn());
    }
    extent = next;
  }
}

// Brings the model in step with the volume after a move: the extents of the range are removed and
// the runs there are read again. VCN 0 with a count of kNone means the whole file and makes its
// fragment and cluster counts exact.
void CVolume::RecordFileMove(CFileOb& file, std::uint64_t firstVcn, std::uint64_t count) {
  std::uint64_t first = firstVcn;
  std::uint64_t last = count == kNone ? kNone : firstVcn + count - 1;
  if (firstVcn == 0 && count == kNone) file.SetUnread(false);
  RemoveFileExtents(file, first, last);
  if (IsFatFamily()) {
    ReloadFatFileExtents(file, first, last);
  } else if (IsNtfs()) {
    ReloadNtfsFileExtents(file, first, last);
  }
  // The reload draws each run as unfragmented, since the fragment count is known only at its end.
  // Here the runs of a fragmented file are marked afterwards, for the age kinds only.
  if (!file.IsFragmented() || !IsAgeClass(file.GetKind())) return;
  for (CExtent* extent = file.GetFirstExtent(); extent != nullptr; extent = extent->NextOfFile()) {
    if (extent->LastVcn() >= first && extent->Vcn() <= last)
      m_diskMap.MarkFragmented(extent->Lcn(), extent->Clusters(), true);
  }
}

// Reads the runs through a handle to the file, and a file that cannot be opened or queried is
// marked unmovable.
bool CVolume::ReloadFatFileExtents(CFileOb& file, std::uint64_t firstVcn, std::uint64_t lastVcn) {
  CLocalScopeFileOpen opened(file, m_driver, m_volume, m_mountPoint, &m_volumeInfo);
  if (opened.GetHandle() == INVALID_HANDLE_VALUE) {
    file.SetUnmovable(true);
    return false;
  }
  const bool whole = firstVcn == 0 && lastVcn == kNone;
  std::uint64_t nextVcn = firstVcn, previousEnd = kNone, fragments = 0, clusters = 0;
  std::uint64_t rangeFirst = firstVcn, rangeLast = lastVcn;
  DWORD answer = ERROR_MORE_DATA;
  while (answer == ERROR_MORE_DATA) {
    if (StopRequested()) return false;
    DWORD returned = 0;
    answer =
        DefragOnlineQueryExtentInformation(opened.GetHandle(), nextVcn, kExtentBufferBytes, m_extentBuffer, &returned);
    // The end of the file is a normal end of the list, not an error.
    if (answer == ERROR_HANDLE_EOF) break;
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) {
      file.SetUnmovable(true);
      break;
    }
    if (!MergeExtentList(file, nextVcn, rangeFirst, rangeLast, previousEnd, m_extentBuffer, fragments, clusters)) break;
  }
  // Reading a part sees only the fragments of that part, so the known count may rise but not fall;
  // only a whole read replaces it.
  file.SetFragments(whole ? fragments : std::max<std::uint64_t>(file.GetFragments(), fragments));
  if (whole) {
    file.SetAllocatedClusters(clusters);
    // FAT files have no holes, so the span equals the allocated clusters.
    file.SetVcnSpan(clusters);
  }
  return true;
}

// Reads the runs by record number through the volume handle, without opening the file. It also
// checks that the record still belongs to this file and finds the span, which can reach beyond the
// file's size.
bool CVolume::ReloadNtfsFileExtents(CFileOb& file, std::uint64_t firstVcn, std::uint64_t lastVcn) {
  const bool whole = firstVcn == 0 && lastVcn == kNone;
  const trevfs::AttributeSelector selector = file.GetAttribute();
  // A selector without a type code is passed as null.
  const trevfs::AttributeSelector* asked = selector.TypeCode == 0 ? nullptr : &selector;
  std::uint64_t nextVcn = firstVcn, previousEnd = kNone, fragments = 0, clusters = 0;
  std::uint64_t rangeFirst = firstVcn, rangeLast = lastVcn;
  bool first = true, retried = false;
  DWORD answer = ERROR_MORE_DATA;
  while (answer == ERROR_MORE_DATA) {
    if (StopRequested()) return false;
    trevfs::AttributeInformation information{};
    DWORD returned = 0;
    answer = DefragQueryExtentInformationEx(m_volume, &m_volumeInfo, file.GetRecordNumber(), asked, nextVcn,
                                            kExtentBufferBytes, m_extentBuffer, &returned, &information);
    if ((answer == ERROR_FILE_CORRUPT || answer == ERROR_FILE_NOT_FOUND) && !retried) {
      // The record may have been caught mid-write by another writer: read
      // it once more on a fresh handle after the file system has had time
      // to settle. (The model's own moves are read back whole at once.)
      retried = true;
      ++m_recordPauses;
      win::CountSync(win::ESyncCause::kRecordPause);
      FlushFileBuffers(m_volume);
      ReopenVolume();
      Sleep(m_corruptRetryPause);
      // m_volume is passed anew because ReopenVolume ran just before. The retry happens once per
      // reload, not once per reply.
      answer = DefragQueryExtentInformationEx(m_volume, &m_volumeInfo, file.GetRecordNumber(), asked, nextVcn,
                                              kExtentBufferBytes, m_extentBuffer, &returned, &information);
    }
    if (answer == ERROR_HANDLE_EOF) break;
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) {
      file.SetUnmovable(true);
      break;
    }
    if (first) {
      first = false;
      const std::uint64_t reference = information.RecordNumber | (std::uint64_t{information.SequenceShifted} << 32);
      // The reference holds the sequence in its upper half. A difference means the record now
      // belongs to another file, so its runs must not be taken for this one's.
      if (reference != file.GetFileReference()) {
        file.SetUnmovable(true);
        return false;
      }
      const std::uint64_t size = (std::uint64_t{information.SizeHigh} << 32) | information.SizeLow;
      // Rounded up to whole clusters: 10000 bytes at 4096 per cluster give 3.
      file.SetVcnSpan((size + m_bytesPerCluster - 1) / m_bytesPerCluster);
    }
    // A header of 16 bytes is followed by 16 bytes per run, so 80 returned bytes mean 4 runs. The
    // count is written to the start of the buffer, where MergeExtentList reads it.
    const std::uint32_t runs = returned >= 16 ? (returned - 16) / 16 : 0;
    std::memcpy(m_extentBuffer, &runs, 4);
    if (!MergeExtentList(file, nextVcn, rangeFirst, rangeLast, previousEnd, m_extentBuffer, fragments, clusters)) break;
  }
  if (m_fileSystem == kFsNtfs) {
    DWORD returned = 0;
    // Asks for runs from the span on, since clusters may be allocated behind the file's size.
    const DWORD tail =
        DefragQueryExtentInformationEx(m_volume, &m_volumeInfo, file.GetRecordNumber(), asked, file.GetVcnSpan(),
                                       kExtentBufferBytes, m_extentBuffer, &returned, nullptr);
    if ((tail == ERROR_SUCCESS || tail == ERROR_MORE_DATA) && win::Get32(m_extentBuffer) != 0) {
      // Searched from the back: the last run with a real cluster sets the span, and holes after it
      // do not count.
      for (std::int64_t i = static_cast<std::int64_t>(win::Get32(m_extentBuffer)) - 1; i >= 0; --i) {
        if (win::Get64(m_extentBuffer + 24 + 16 * i) != trevfs::kNoLcn) {
          file.SetVcnSpan(ReadNextVcn(win::Get64(m_extentBuffer + 16 + 16 * i)));
          break;
        }
      }
    }
  }
  file.SetFragments(whole ? fragments : std::max<std::uint64_t>(file.GetFragments(), fragments));
  if (whole) {
    file.SetAllocatedClusters(clusters);
    return true;
  }
  // The runs of a part do not add up to the file's allocation, so it is asked from the open file.
  // A directory keeps the count it had.
  if (file.GetKind() != kKindDirectory) {
    CLocalScopeFileOpen opened(file, m_driver, m_volume, m_mountPoint, &m_volumeInfo);
    if (opened.GetHandle() != INVALID_HANDLE_VALUE) {
      FILE_STANDARD_INFORMATION standard{};
      IO_STATUS_BLOCK io{};
      if (NT_SUCCESS(
              NtQueryInformationFile(opened.GetHandle(), &io, &standard, sizeof standard, FileStandardInformation))) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
        file.SetAllocatedClusters((bytes + m_bytesPerCluster - 1) / m_bytesPerCluster);
      }
    }
  }
  return true;
}

// Takes one reply into the tree, the disk map and the file's totals. The reply holds a count at 0,
// the first VCN at 8, then pairs of next VCN and cluster from 16 on. nextVcn, previousEnd and both
// counts carry over to the next reply. False means no further reply is wanted: the range is done,
// a stop was requested or the list does not advance.
bool CVolume::MergeExtentList(CFileOb& file, std::uint64_t& nextVcn, std::uint64_t& rangeFirst,
                              std::uint64_t& rangeLast, std::uint64_t& previousEnd, const std::uint8_t* reply,
                              std::uint64_t& fragments, std::uint64_t& clusters) {
  const std::uint32_t count = std::min<std::uint32_t>(win::Get32(reply), (kExtentBufferBytes - 16) / 16);
  const std::uint32_t kind = file.GetKind();
  const std::uint64_t granularity = file.IsCompressed() ? 16 : std::max<std::uint32_t>(m_moveGranularity, 1);
  // The span rounded up to whole granules: 21 at a granularity of 16 gives 32.
  const std::uint64_t spanLimit = (std::uint64_t{file.GetVcnSpan()} + granularity - 1) / granularity * granularity;
  std::uint64_t runStart = win::Get64(reply + 8);
  std::uint32_t i = 0;
  while (i < count) {
    if (StopRequested()) return false;
    std::uint64_t next = ReadNextVcn(win::Get64(reply + 16 + 16ull * i));
    const std::uint64_t lcn = win::Get64(reply + 24 + 16ull * i);
    const std::uint64_t c = runStart;
    if (next <= c) return false;
    std::uint64_t g = next - 1;
    std::uint64_t h = next - c;  // clusters of the run
    runStart = next;
    ++i;
    if (c == 0 && lcn != trevfs::kNoLcn) file.SetFirstCluster(lcn);
    if (lcn == trevfs::kNoLcn) {
      if (g >= nextVcn && g >= rangeFirst) {
        // Holes are normal in a compressed file, so they mark only other files as sparse.
        if (!file.IsCompressed()) file.SetSparse(true);
        nextVcn = g + 1;
        CExtent* recent = file.GetFirstExtent();
        // The hole is added to the extent before it, in VCNs but not in clusters. That is why
        // VcnCount and Clusters of an extent can differ.
        if (recent != nullptr && recent->LastVcn() + 1 == c) recent->SetVcnCount(recent->VcnCount() + h);
      }
      continue;
    }
    bool beyond = false;
    if (g >= nextVcn && g >= rangeFirst) {
      // Starts behind the range: nothing is stored, and the loop ends after the counters below are
      // updated.
      if (rangeLast != kNone && c > rangeLast) {
        beyond = true;
      } else {
        // Joins entries that continue on disk, passing over holes. VCNs 0-9 at cluster 500, a hole
        // of 10-15 and VCNs 16-31 at 510 become one extent at 500 with 26 clusters and 32 VCNs.
        while (i < count) {
          const std::uint64_t followingNext = ReadNextVcn(win::Get64(reply + 16 + 16ull * i));
          const std::uint64_t followingLcn = win::Get64(reply + 24 + 16ull * i);
          if (followingNext <= runStart) break;
          if (followingLcn != trevfs::kNoLcn && followingLcn != lcn + h) break;
          if (followingLcn != trevfs::kNoLcn) h += followingNext - runStart;
          g = followingNext - 1;
          runStart = followingNext;
          ++i;
        }
        // The run begins before the range, so older extents there are removed first; otherwise the
        // tree would hold the same VCNs twice. The same is done below for a run that ends behind
        // the range.
        if (c < rangeFirst) {
          std::uint64_t from = c, to = rangeFirst - 1;
          RemoveFileExtents(file, from, to);
          rangeFirst = std::min(rangeFirst, from);
        }
        if (rangeLast != kNone && g > rangeLast) {
          std::uint64_t from = rangeLast + 1, to = g;
          RemoveFileExtents(file, from, to);
          rangeLast = std::max(rangeLast, to);
        }
        bool cut = false;
        // With a limit of 32, a run of VCNs 16-47 keeps 16 clusters and ends at VCN 31; one that
        // starts at the limit or later ends the reading.
        if (m_fileSystem == kFsNtfs2000 && g >= spanLimit) {
          if (c >= spanLimit) return false;
          h = std::min(h, spanLimit - c);
          g = spanLimit - 1;
          cut = true;
        }
        clusters += h;
        MarkFileRegions(file, lcn, h);
        CExtent* recent = file.GetFirstExtent();
        // The run continues the last stored extent on disk, so that one grows. The disk map gets
        // its old length removed and the new one drawn.
        if (recent != nullptr && lcn == recent->LastLcn() + 1) {
          m_diskMap.RemoveRun(kind, recent->Lcn(), recent->Clusters(), false, true);
          recent->SetClusters(recent->Clusters() + h);
          recent->SetVcnCount(recent->VcnCount() + (g - c + 1));
          m_diskMap.AddRun(kind, recent->Lcn(), recent->Clusters(), false, true);
        } else if (CExtent* inserted = InsertExtent(file, c, lcn, h)) {
          inserted->SetVcnCount(g - c + 1);
          m_diskMap.AddRun(kind, lcn, h, false, true);
        }
        if (cut) beyond = true;
      }
    }
    nextVcn = g + 1;
    // A new fragment begins where a run does not follow the previous one on disk. previousEnd
    // starts as kNone, so the first run counts as one, and holes leave it unchanged.
    if (lcn != previousEnd) ++fragments;
    previousEnd = lcn + h;
    if (beyond) return false;
  }
  return true;
}
