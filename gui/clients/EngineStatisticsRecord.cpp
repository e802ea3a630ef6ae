// Unpacking of the engine's statistics form and unmovable-file list
// (EngineStatisticsRecord.h). Every field is read through the bounded reader:
// a form that ends early is refused, never read past.
#include "gui/clients/EngineStatisticsRecord.h"

#include <bit>

#include "common/notify/NotificationPayload.h"

namespace {

// Chains typed reads over one cursor. The first failure clears m_ok for good, and every later read
// is then skipped and leaves its target alone, so an unpacker can list all its fields and test
// Ok() once at the end.
class CFormReader {
 public:
  CFormReader(const BYTE* data, size_t size) : m_in(data, size) {}

  CFormReader& I32(int32_t& value) {
    m_ok = m_ok && m_in.I32(&value);
    return *this;
  }
  CFormReader& U32(uint32_t& value) {
    m_ok = m_ok && m_in.U32(&value);
    return *this;
  }
  CFormReader& F64(double& value) {
    m_ok = m_ok && m_in.F64(&value);
    return *this;
  }
  CFormReader& F32(float& value) {
    // The four bytes are a float's bit pattern, so they are reinterpreted, not converted:
    // 0x3F800000 becomes 1.0, where a numeric conversion would give 1065353216.
    uint32_t bits = 0;
    m_ok = m_ok && m_in.U32(&bits);
    if (m_ok) value = std::bit_cast<float>(bits);
    return *this;
  }
  CFormReader& Text(std::u16string& value) {
    m_ok = m_ok && m_in.Text(&value);
    return *this;
  }
  template <typename Item, typename ReadItem>
  CFormReader& List(std::vector<Item>& list, size_t min_item_size, ReadItem read_item) {
    // Items are read through this reader and not through the cursor parameter, so they share m_ok
    // with the fields around the list. Returning m_ok reports a failed item to ReadListAt.
    m_ok = m_ok && ReadListAt(&list, m_in, min_item_size, [&](Item* item, ReadCursor&) {
             read_item(*this, *item);
             return m_ok;
           });
    return *this;
  }

  CFormReader& FragmentedFiles(std::vector<CFragmentedFileEntry>& list) {
    m_ok = m_ok && ReadFragmentedFileList(list, m_in);
    return *this;
  }

  bool Ok() const { return m_ok; }
  bool AtEnd() const { return m_in.Left() == 0; }

 private:
  ReadCursor m_in;
  bool m_ok = true;
};

}  // namespace

// Reads into a local record and moves it out only when the whole form was read, which keeps the
// caller's record intact on failure. The form has no field tags, so the order and width of these
// reads are the format itself: a swapped, missing or wrongly sized read shifts everything after
// it.
bool UnpackVolumeStatistics(const BYTE* data, size_t size, EngineStatisticsRecord* statistics) {
  EngineStatisticsRecord s;
  CFormReader in(data, size);
  in.I32(s.Kind).F64(s.StatsDate);
  in.Text(s.ComputerName).Text(s.DriveId).Text(s.MountPoint).Text(s.DriveName).Text(s.KvDriveName);
  in.Text(s.OperatingSystem).Text(s.FileSystem);
  in.F64(s.TotalClusters).I32(s.BytesPerCluster).F64(s.ElapsedTime).F64(s.CpuTime);
  in.I32(s.Value14).I32(s.Value15).F64(s.Value16).F64(s.PerformancePercent);
  in.F64(s.LargestFreeSpaceBefore).F64(s.LargestFreeSpaceAfter);
  // These are four-byte floats, although many neighbouring fields are eight-byte doubles; reading
  // one as F64 would swallow the next field as well.
  in.F32(s.Value20).F32(s.Value21).F32(s.FreeSpaceFragmentationBefore).F32(s.FreeSpaceFragmentationAfter);
  in.I32(s.LargestFreeSpaceRating).I32(s.TotalFiles).F64(s.TotalFilesSize).I32(s.Value27).F64(s.Value28);
  // The After count precedes the Before count here, unlike the other pairs in the form.
  in.I32(s.FragmentedFilesAfter).I32(s.FragmentedFilesBefore).F64(s.FragmentedFilesSize).I32(s.FileExcessFragments);
  in.F32(s.FileFragmentationBefore).F32(s.FileFragmentationAfter).I32(s.FileFragmentationRating);
  in.I32(s.Value36).I32(s.FragmentedDirectories).F64(s.FragmentedDirectoriesSize).I32(s.DirectoryExcessFragments);
  in.F32(s.DirectoryFragmentation).I32(s.DirectoryFragmentationRating);
  in.I32(s.FragmentedBootFiles).F64(s.FragmentedBootFilesSize).I32(s.BootFilesExcessFragments);
  in.F32(s.BootFilesFragmentation).I32(s.BootFilesRating);
  in.I32(s.PagefileExcessFragments).F64(s.PagefileSize).F32(s.PagefileFragmentation).I32(s.PagefileRating);
  in.I32(s.MftExcessFragments).F64(s.MftSize).F32(s.MftFragmentation).I32(s.MftRating);
  in.I32(s.MetadataFiles).F64(s.MetadataSize).I32(s.Value57).I32(s.MetadataExcessFragments);
  in.F32(s.MetadataFragmentation).I32(s.MetadataRating);
  in.I32(s.RarelyModifiedFiles).F64(s.RarelyModifiedFilesSize);
  in.I32(s.OccasionallyModifiedFiles).F64(s.OccasionallyModifiedFilesSize);
  in.I32(s.RecentlyModifiedFiles).F64(s.RecentlyModifiedFilesSize);
  in.I32(s.Directories).F64(s.DirectoriesSize).I32(s.BootFiles).F64(s.BootFilesSize);
  in.I32(s.ExcludedFiles).F64(s.ExcludedFilesSize);
  in.F64(s.FreeClusters).F64(s.MftZoneClusters).F64(s.MftZoneUsedClusters);
  // The smallest entry has an empty name: 4 bytes of text count, 4 of file count and 8 of size, 16
  // in all. With 160 bytes left, a list can thus hold at most 10 entries.
  in.List(s.FileTypes, 4 + 4 + 8,
          [](CFormReader& r, FileTypeEntry& type) { r.Text(type.TypeName).I32(type.FileCount).F64(type.TotalSize); });
  in.FragmentedFiles(s.MostFragmentedFiles);
  in.I32(s.SystemFilesPassReasons).I32(s.DefragOnlyPassReasons).I32(s.StratifyPassReasons);
  in.F64(s.DrivePerformanceBefore).F64(s.DrivePerformanceAfter);
  // The eleven counters are taken in the order of this list, 44 bytes in total, so reordering it
  // would put values into the wrong fields.
  for (int32_t* counter :
       {&s.MftExcessFragmentsBefore, &s.MftExcessFragmentsAfter, &s.MetadataFileCount, &s.MetadataExcessFragmentsBefore,
        &s.MetadataExcessFragmentsAfter, &s.NonResidentAttributeCount, &s.NonResidentExcessFragmentsBefore,
        &s.NonResidentExcessFragmentsAfter, &s.DirectoryCount, &s.DirectoryFragmentsBefore, &s.DirectoryFragmentsAfter})
    in.I32(*counter);
  if (!in.Ok()) return false;
  *statistics = std::move(s);
  return true;
}

// Works like the statistics form: the list is built locally and replaces the caller's only after a
// complete read.
bool UnpackUnmovableFiles(const BYTE* data, size_t size, std::vector<UnmovableFileEntry>* files) {
  std::vector<UnmovableFileEntry> list;
  CFormReader in(data, size);
  // The minimum of 16 bytes is an empty name's 4-byte count plus three 4-byte numbers.
  in.List(list, 4 + 3 * 4, [](CFormReader& r, UnmovableFileEntry& entry) {
    r.Text(entry.FileName).I32(entry.Reason).I32(entry.ErrorCode).U32(entry.Fragments);
  });
  if (!in.Ok()) return false;
  *files = std::move(list);
  return true;
}

// The size is checked before the map is touched. Bytes after the first `blocks` are ignored, and
// null data is refused even for zero blocks.
bool UnpackVolumeMap(const BYTE* data, size_t size, size_t blocks, std::vector<uint32_t>* map) {
  if (!data || size < blocks) return false;
  // Replaces the old contents and widens each unsigned byte to its own uint32_t, so 0xFF becomes
  // 255 and 3600 bytes become 3600 elements.
  map->assign(data, data + blocks);
  return true;
}
