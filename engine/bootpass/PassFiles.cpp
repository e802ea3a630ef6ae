// The boot-time pass's files and extents (see PassFiles.h).
#include "engine/bootpass/PassFiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/bootpass/FatAccess.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// One reply of the extent source in use, from a starting VCN.
class CExtentSource {
 public:
  // The buffer is made of 64-bit units, so the header and the entries read out of it are aligned.
  CExtentSource(OfflineVolume* volume, OfflineFile* file, HANDLE handle)
      : m_volume(volume), m_file(file), m_handle(handle), m_buffer(kExtentReplyBytes / 8) {}

  // Picks the source by volume and handle: NTFS kinds are queried by record number, an open handle
  // goes through the online query, and the rest is looked up by name on the FAT. ERROR_MORE_DATA
  // still comes with a usable reply; the caller asks again from the last entry's next VCN.
  DWORD Read(std::int64_t vcn) {
    DWORD used = 0;
    void* out = m_buffer.data();
    if (IsNtfsKind(m_volume->FsKind)) {
      trevfs::AttributeInformation information{};
      const trevfs::AttributeSelector* selector = m_file->Selector.TypeCode != 0 ? &m_file->Selector : nullptr;
      const DWORD error = DefragQueryExtentInformationEx(m_volume->Volume, &m_volume->Info, m_file->Record, selector,
                                                         vcn, kExtentReplyBytes, out, &used, &information);
      // A failed query leaves the information of the last good reply in place.
      if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) m_information = information;
      return error;
    }
    if (m_handle != INVALID_HANDLE_VALUE)
      return DefragOnlineQueryExtentInformation(m_handle, vcn, kExtentReplyBytes, out, &used);
    return FatExtents(m_volume, m_file->Name, vcn, kExtentReplyBytes, out, &used);
  }
  const trevfs::ExtentListHeader& Header() const {
    return *reinterpret_cast<const trevfs::ExtentListHeader*>(m_buffer.data());
  }
  const trevfs::ExtentPair& Pair(std::uint32_t i) const {
    // Two 64-bit units are the 16-byte header; the entries start right after it.
    return reinterpret_cast<const trevfs::ExtentPair*>(m_buffer.data() + 2)[i];
  }
  // The reported count is capped at the 16-byte entries that fit behind the header, so no index
  // below it reads past the buffer.
  std::uint32_t Count() const { return std::min<std::uint32_t>(Header().ExtentCount, (kExtentReplyBytes - 16) / 16); }
  // The next VCN of an entry; 0 stands for the 4 GiB end of the old replies.
  std::int64_t NextVcn(std::uint32_t i) const {
    const std::uint64_t next = Pair(i).NextVcn;
    return next != 0 ? static_cast<std::int64_t>(next)
                     : static_cast<std::int64_t>(4294967296ull / std::max<DWORD>(m_volume->BytesPerCluster, 1));
  }
  const trevfs::AttributeInformation& Information() const { return m_information; }

 private:
  OfflineVolume* m_volume;
  OfflineFile* m_file;
  HANDLE m_handle;
  std::vector<std::uint64_t> m_buffer;
  trevfs::AttributeInformation m_information{};
};

OfflineExtent* NewExtent(HANDLE heap, OfflineFile* file, std::int64_t vcn, std::int64_t lcn, std::int64_t clusters) {
  auto* extent = static_cast<OfflineExtent*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OfflineExtent)));
  if (extent == nullptr) return nullptr;
  *extent = {vcn, lcn, clusters, file};
  return extent;
}

// The last VCN is inclusive: an extent at VCN 10 with 5 clusters ends at 14.
std::int64_t EndOf(const OfflineExtent* e) { return e->Vcn + e->Clusters - 1; }

bool IsSparseOrCompressed(const OfflineFile* file) {
  return (file->Attributes & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED)) != 0;
}

// Holes have no extents, so the size is the number of allocated clusters and not the VCN span.
void RecountSize(OfflineFile* file) {
  std::int64_t size = 0;
  for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next())
    size += static_cast<OfflineExtent*>(n->Item())->Clusters;
  file->Size = size;
}

// Removes one extent of a file from the file's list and the volume's list
// (which frees it).
void DropExtent(OfflineVolume* volume, OfflineFile* file, PassListNode* node) {
  auto* extent = static_cast<OfflineExtent*>(node->Item());
  // The file's list lets go first, since removal from the volume's list frees the extent and would
  // leave a dangling item here.
  file->Extents.RemoveNode(node);
  // The search can find a different extent that compares equal; the pointer check keeps that one
  // from being removed in its place.
  if (volume->ExtentList.Find(extent) != nullptr && volume->ExtentList.Find(extent)->Item() == extent) {
    volume->ExtentList.Remove(extent);
  }
}

}  // namespace

OfflineFile* NewOfflineFile(HANDLE heap) {
  auto* file = static_cast<OfflineFile*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OfflineFile)));
  if (file == nullptr) return nullptr;
  new (file) OfflineFile{};
  // -1 means no record number, which makes CompareOfflineFiles order the file by name; 0 would not
  // do, being a real NTFS record.
  file->Record = -1;
  file->Extents.SetUp(heap, false);
  return file;
}

// The new copy is complete before the old name is freed, so a failed allocation leaves the file as
// it was, and path may even point to the file's own name.
bool SetFilePath(HANDLE heap, OfflineFile* file, const WCHAR* path) {
  const std::size_t units = win::WideView(path).size() + 1;
  auto* copy = static_cast<WCHAR*>(HeapAlloc(heap, 0, units * sizeof(WCHAR)));
  if (copy == nullptr) return false;
  std::memcpy(copy, path, units * sizeof(WCHAR));
  if (file->Name != nullptr) HeapFree(heap, 0, file->Name);
  file->Name = copy;
  return true;
}

void SetFileRecord(OfflineFile* file, std::int64_t record, const trevfs::AttributeSelector& selector) {
  file->Record = record;
  file->Selector = selector;
}

// Frees the extents directly without touching the volume's lists, so it is for files that are not
// in them; a listed file goes through RemoveFileFromLists.
void FreeOfflineFile(HANDLE heap, OfflineFile* file) {
  if (file == nullptr) return;
  while (!file->Extents.Empty()) HeapFree(heap, 0, file->Extents.PopFront());
  if (file->Name != nullptr) HeapFree(heap, 0, file->Name);
  HeapFree(heap, 0, file);
}

// Appends the extents to the file's own list only; AddFileToLists later enters them in the
// volume's. Returns 0 when the open, a query or an allocation fails, and extents appended up to
// then stay with the file.
int ReadFileExtents(HANDLE heap, OfflineVolume* volume, OfflineFile* file, bool open) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  const bool fat = IsFatKind(volume->FsKind);
  if (fat && open) {
    // Asking for no access rights and sharing everything lets files in use be opened, and the
    // backup flag is what allows a directory to be opened.
    handle = CreateFileW(file->Name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
  }
  win::UniqueHandle owner(handle);
  CExtentSource source(volume, file, handle);
  std::int64_t vcn = 0;
  // Counting starts from the size already in the file, so a file that comes in with a size other
  // than 0 has the new clusters added to it.
  std::int64_t size = file->Size;
  for (;;) {
    const DWORD error = source.Read(vcn);
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return 0;
    const std::uint32_t count = source.Count();
    if (count == 0) break;
    std::int64_t start = static_cast<std::int64_t>(source.Header().StartingVcn);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::int64_t next = source.NextVcn(i);
      const std::uint64_t lcn = source.Pair(i).Lcn;
      // Passes over holes, empty entries and entries that end at or before the requested VCN,
      // since a reply may begin earlier than asked.
      if (next > vcn && lcn != trevfs::kNoLcn && next > start) {
        // Cuts off the part before the requested VCN. With vcn 8, an entry for VCNs 0 to 15 at LCN
        // 100 gives from 8, at 108 and length 8.
        const std::int64_t from = std::max(start, vcn);
        const std::int64_t at = static_cast<std::int64_t>(lcn) + (from - start);
        const std::int64_t length = next - from;
        auto* last = static_cast<OfflineExtent*>(file->Extents.LastItem());
        // Joins only runs that continue both in the file and on the disk, so a run split across
        // two replies stays one extent: VCN 0, LCN 100, 8 clusters followed by VCN 8, LCN 108, 8
        // clusters becomes 16 clusters.
        if (last != nullptr && last->Vcn + last->Clusters == from && last->Lcn + last->Clusters == at) {
          last->Clusters += length;
        } else if (length != 0) {
          OfflineExtent* extent = NewExtent(heap, file, from, at, length);
          if (extent == nullptr) return 0;
          file->Extents.PushBack(extent);
        }
        size += length;
      }
      // Entries hold only their end, so each one's start is the previous one's end, holes
      // included.
      start = next;
    }
    if (error == ERROR_SUCCESS) break;
    const std::int64_t last_next = source.NextVcn(count - 1);
    if (last_next <= vcn) break;  // no progress: the source repeats itself
    vcn = last_next;
  }
  file->Size = size;
  if (fat) {
    const DWORD attributes = GetFileAttributesW(file->Name);
    file->Attributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
  } else {
    file->Attributes = source.Information().FileAttributes;
    // A reported 0 does not overwrite a known record number, unless that number is itself 0, the
    // record of the MFT.
    if (source.Information().RecordNumber != 0 || file->Record == 0) file->Record = source.Information().RecordNumber;
  }
  return 1;
}

// Drops the extents that touch the range and reads that part of the file again. Both bounds are
// inclusive. A failed read returns 0 after the old extents are gone, with the size recounted from
// those that remain.
int RebuildExtents(HANDLE heap, OfflineVolume* volume, OfflineFile* file, std::int64_t first_vcn,
                   std::int64_t last_vcn) {
  // Widen to whole extents and take the old ones of the range out.
  PassListNode* node = file->Extents.First();
  PassListNode* before = nullptr;  // the last extent left in place before the range
  while (node != nullptr) {
    // Fetched before DropExtent, which takes the node out of the list.
    PassListNode* next = node->Next();
    auto* e = static_cast<OfflineExtent*>(node->Item());
    if (EndOf(e) < first_vcn) {
      before = node;
    } else if (e->Vcn <= last_vcn) {
      // An extent is dropped whole, so its parts outside the range must be read again too: a range
      // of 10 to 12 that touches an extent of 8 to 15 becomes 8 to 15.
      first_vcn = std::min(first_vcn, e->Vcn);
      last_vcn = std::max(last_vcn, EndOf(e));
      DropExtent(volume, file, node);
    } else {
      break;
    }
    node = next;
  }
  // Without a handle, a FAT file is looked up by name here and not through the online query.
  CExtentSource source(volume, file, INVALID_HANDLE_VALUE);
  std::int64_t vcn = first_vcn;
  PassListNode* cursor = before;
  int result = 1;
  for (bool more = true; more;) {
    const DWORD error = source.Read(vcn);
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) {
      result = 0;
      break;
    }
    const std::uint32_t count = source.Count();
    if (count == 0) break;
    std::int64_t start = static_cast<std::int64_t>(source.Header().StartingVcn);
    for (std::uint32_t i = 0; i < count && more; ++i) {
      const std::int64_t next = source.NextVcn(i);
      const std::uint64_t lcn = source.Pair(i).Lcn;
      const std::int64_t from = std::max(start, vcn);
      // Entries come in VCN order, so the first one past the range ends the reading.
      if (from > last_vcn) {
        more = false;
        break;
      }
      if (lcn != trevfs::kNoLcn && next > from) {
        const std::int64_t at = static_cast<std::int64_t>(lcn) + (from - start);
        // Old extents the new one overlaps go first (the range grows with them).
        for (PassListNode* n = cursor ? cursor->Next() : file->Extents.First(); n != nullptr;) {
          PassListNode* following = n->Next();
          auto* e = static_cast<OfflineExtent*>(n->Item());
          if (e->Vcn >= next) break;
          if (EndOf(e) >= from) {
            // The dropped extent may reach past the range; its tail must then be read as well or
            // it would be lost.
            last_vcn = std::max(last_vcn, EndOf(e));
            DropExtent(volume, file, n);
          }
          n = following;
        }
        auto* previous = cursor ? static_cast<OfflineExtent*>(cursor->Item()) : nullptr;
        if (previous != nullptr && previous->Vcn + previous->Clusters == from &&
            previous->Lcn + previous->Clusters == at) {
          previous->Clusters += next - from;
        } else {
          OfflineExtent* extent = NewExtent(heap, file, from, at, next - from);
          if (extent == nullptr) return 0;
          file->Extents.InsertAfter(extent, cursor);
          volume->ExtentList.Insert(extent);
        }
      }
      start = next;
    }
    if (error == ERROR_SUCCESS || !more) break;
    const std::int64_t last_next = source.NextVcn(count - 1);
    if (last_next <= vcn) break;
    vcn = last_next;
  }
  RecountSize(file);
  return result;
}

// Brings the extents and the caller's map up to date after a move: old runs are reported as
// removed, the range is read again, and the runs now there are reported as added.
void RefreshAfterMove(OfflinePass* pass, OfflineFile* file, std::int64_t first_vcn, std::int64_t clusters) {
  OfflineVolume* volume = pass->Volume;
  const auto& cb = pass->Callbacks;
  // A count of 0 is treated as one cluster, so that high does not fall below low.
  std::int64_t low = first_vcn, high = first_vcn + std::max<std::int64_t>(clusters, 1) - 1;
  std::int64_t covered = 0;
  for (PassListNode* n = file->Extents.First(); n != nullptr && covered < clusters; n = n->Next()) {
    auto* e = static_cast<OfflineExtent*>(n->Item());
    if (EndOf(e) < first_vcn) continue;
    // Must be reported before the rebuild, which frees these extents.
    if (cb.OnRunRemoved) cb.OnRunRemoved(pass->User, e->Lcn, e->Clusters, file->Kind);
    // Widened to whole extents, because those are what was reported as removed.
    low = std::min(low, e->Vcn);
    high = std::max(high, EndOf(e));
    covered += e->Clusters;
  }
  RebuildExtents(pass->Heap, volume, file, low, high);
  for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) {
    auto* e = static_cast<OfflineExtent*>(n->Item());
    if (EndOf(e) < low) continue;
    if (e->Vcn > high) break;
    // A rebuilt extent can run on past the range, where its clusters were not reported as removed.
    // With high 15, an extent of VCNs 8 to 19 at LCN 100 first has 4 clusters at LCN 108 removed,
    // and then all 12 are added.
    if (EndOf(e) > high && cb.OnRunRemoved)
      cb.OnRunRemoved(pass->User, e->Lcn + (high + 1 - e->Vcn), EndOf(e) - high, file->Kind);
    if (cb.OnRunAdded) cb.OnRunAdded(pass->User, e->Lcn, e->Clusters, file->Kind);
  }
}

// When the file list refuses the file, 0 is returned and none of its extents has been entered.
int AddFileToLists(OfflineVolume* volume, OfflineFile* file) {
  if (!volume->FileList.Insert(file)) return 0;
  for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) volume->ExtentList.Insert(n->Item());
  return 1;
}

int RemoveFileFromLists(OfflineVolume* volume, OfflineFile* file) {
  PassSkipNode* found = volume->FileList.Find(file);
  // Only this very object is removed, not another that compares equal. After a return of 1 the
  // file and its extents are freed and the caller's pointer is dead.
  if (found == nullptr || found->Item() != file) return 0;
  while (PassListNode* n = file->Extents.First()) DropExtent(volume, file, n);
  // The owning list frees the file itself, not its name.
  volume->FileList.Remove(file);
  return 1;
}

// Returns the extent that holds the cluster, otherwise the next one after it, or null. With
// extents at LCN 100 (8 clusters) and 200, cluster 104 gives the first and 150 the second, so
// callers must check the result's Lcn.
OfflineExtent* ExtentAt(const OfflineVolume* volume, std::int64_t lcn) {
  OfflineExtent key{0, lcn, 0, nullptr};
  PassSkipNode* node = volume->ExtentList.LowerBound(&key);
  // The lower bound starts at or after the cluster, so an extent that began earlier and covers it
  // can only be the one before; with no bound, that is the last.
  PassSkipNode* previous = node != nullptr ? node->Previous() : volume->ExtentList.Last();
  if (previous != nullptr) {
    auto* e = static_cast<OfflineExtent*>(previous->Item());
    if (e->Lcn <= lcn && e->Lcn + e->Clusters > lcn) return e;
  }
  return node != nullptr ? static_cast<OfflineExtent*>(node->Item()) : nullptr;
}

// Returns vcn itself when it is allocated, else the start of the next extent, or -1 past the last.
// With extents 0 to 7 and 16 to 23, 5 gives 5, 10 gives 16 and 24 gives -1.
std::int64_t NextDataVcn(const OfflineFile* file, std::int64_t vcn) {
  for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) {
    auto* e = static_cast<OfflineExtent*>(n->Item());
    if (e->Vcn <= vcn && EndOf(e) >= vcn) return vcn;
    if (e->Vcn > vcn) return e->Vcn;
  }
  return -1;
}

std::int64_t ClustersFrom(const OfflineFile* file, std::int64_t vcn) {
  // Without holes the VCNs run from 0 to Size - 1, so a subtraction is enough.
  if (!IsSparseOrCompressed(file)) return std::max<std::int64_t>(file->Size - vcn, 0);
  std::int64_t total = 0;
  bool holding = false;
  for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) {
    auto* e = static_cast<OfflineExtent*>(n->Item());
    if (holding) {
      total += e->Clusters;
    } else if (e->Vcn <= vcn && EndOf(e) >= vcn) {
      total += EndOf(e) - vcn + 1;
      holding = true;
    }
  }
  return total;
}

std::int64_t LastVcnOf(const OfflineFile* file) {
  auto* last = static_cast<OfflineExtent*>(file->Extents.LastItem());
  return last != nullptr ? EndOf(last) : -1;
}

// 0 is also a valid cluster, so the result alone does not show that a file has no extents.
std::int64_t FirstLcnOf(const OfflineFile* file) {
  auto* first = static_cast<OfflineExtent*>(file->Extents.FirstItem());
  return first != nullptr ? first->Lcn : 0;
}

DWORD FragmentsOf(const OfflineFile* file) {
  DWORD fragments = 0;
  // No extent starts at -1, so the first one counts as a fragment. Extents at LCN 100 (8
  // clusters), 108 (4) and 300 make 2 fragments, as the second continues the first on disk even if
  // a hole lies between them.
  std::int64_t next_lcn = -1;
  for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) {
    auto* e = static_cast<OfflineExtent*>(n->Item());
    if (e->Lcn != next_lcn) ++fragments;
    next_lcn = e->Lcn + e->Clusters;
  }
  return fragments;
}

bool IsSameFile(const OfflineFile* a, const OfflineFile* b) {
  // Names decide, ignoring case, only when both files have one; otherwise the record and selector
  // do, and two files without record numbers do not match.
  if (a->Name != nullptr && b->Name != nullptr && a->Name[0] != 0 && b->Name[0] != 0)
    return _wcsicmp(a->Name, b->Name) == 0;
  return a->Record != -1 && a->Record == b->Record && a->Selector.TypeCode == b->Selector.TypeCode &&
         a->Selector.NameOrdinal == b->Selector.NameOrdinal && a->Selector.Reserved == b->Selector.Reserved;
}

int CompareOfflineFiles(const void* pa, const void* pb) {
  const auto* a = static_cast<const OfflineFile*>(pa);
  const auto* b = static_cast<const OfflineFile*>(pb);
  // The key is chosen from a alone, so an order is consistent only among files that all have
  // record numbers or all lack them. Names compare by exact code units here, unlike in IsSameFile.
  if (a->Record == -1) {
    const std::u16string_view na = a->Name ? std::u16string_view(a->Name) : std::u16string_view();
    const std::u16string_view nb = b->Name ? std::u16string_view(b->Name) : std::u16string_view();
    return na.compare(nb) < 0 ? -1 : na.compare(nb) > 0 ? 1 : 0;
  }
  if (a->Record != b->Record) return a->Record < b->Record ? -1 : 1;
  if (a->Selector.TypeCode != b->Selector.TypeCode) return a->Selector.TypeCode < b->Selector.TypeCode ? -1 : 1;
  // Packs both fields into one key with Reserved on top: ordinal 3 and Reserved 1 give 65539.
  const std::uint32_t wa = a->Selector.NameOrdinal | (static_cast<std::uint32_t>(a->Selector.Reserved) << 16);
  const std::uint32_t wb = b->Selector.NameOrdinal | (static_cast<std::uint32_t>(b->Selector.Reserved) << 16);
  return wa < wb ? -1 : wa > wb ? 1 : 0;
}

// Looks at Lcn alone, so a search key needs no other field; comparing instead of subtracting
// avoids cutting a 64-bit difference down to int.
int CompareExtentLcn(const void* pa, const void* pb) {
  const auto* a = static_cast<const OfflineExtent*>(pa);
  const auto* b = static_cast<const OfflineExtent*>(pb);
  return a->Lcn < b->Lcn ? -1 : a->Lcn > b->Lcn ? 1 : 0;
}

int CompareFirstLcn(const void* pa, const void* pb) {
  const auto* a = static_cast<const OfflineFile*>(pa);
  const auto* b = static_cast<const OfflineFile*>(pb);
  // The key is read from the extents at each comparison, so changing the first extent of a file in
  // a list sorted this way would upset its order.
  const std::int64_t la = FirstLcnOf(a), lb = FirstLcnOf(b);
  if (la != lb) return la < lb ? -1 : 1;
  // Two files without extents (or a stale view) still get their own places.
  return CompareOfflineFiles(a, b);
}
