// Unpacking of the engine's statistics form and unmovable-file list
// (RawVolumeStatistics.h). Every field is read through the bounded reader:
// a form that ends early is refused, never read past.
#include "RawVolumeStatistics.h"

#include <bit>

#include "NotificationPayload.h"

namespace {

// Reads the form's fields in sequence and remembers the first failure in m_ok. After that every
// read is skipped and leaves its target alone, so a long chain of calls needs only one test of
// Ok() at its end.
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
  CFormReader& Bits(uint64_t& value) {
    m_ok = m_ok && m_in.U64(&value);
    return *this;
  }
  CFormReader& F64(double& value) {
    m_ok = m_ok && m_in.F64(&value);
    return *this;
  }
  // The four bytes are read as an integer and reinterpreted, not converted: the bits 0x3F800000
  // become 1.0.
  CFormReader& F32(float& value) {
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
    // min_item_size is the fewest bytes one entry can take, so that an announced count too large
    // for the remaining bytes is refused. The callback ignores its cursor argument because
    // read_item reads through this reader, whose m_in is that cursor.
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

bool UnpackVolumeStatistics(const BYTE* data, size_t size, RawVolumeStatistics* statistics) {
  // Filled locally and moved out only after the last field was read, so a failure leaves the
  // caller's record untouched.
  RawVolumeStatistics s;
  CFormReader in(data, size);
  // The calls from here on are the form's layout: order and width must match what the engine
  // writes, since one wrong field shifts all that follow.
  in.I32(s.kind).F64(s.timeStamp);
  in.Text(s.computer).Text(s.volume).Text(s.mountPoint).Text(s.label).Text(s.displayName).Text(s.system);
  in.Text(s.fileSystem).F64(s.totalClusters).I32(s.clusterSize).F64(s.elapsed).F64(s.processorTime);
  in.I32(s.value14).I32(s.value15).Bits(s.value16).Bits(s.value17);
  in.F64(s.largestFreeSpaceBefore).F64(s.largestFreeSpace);
  in.F32(s.value20).F32(s.value21).F32(s.freeSpaceFragmentationBefore).F32(s.freeSpaceFragmentation);
  in.I32(s.value24).I32(s.totalFiles).Bits(s.value26).I32(s.value27).Bits(s.value28);
  in.I32(s.fragmentedFiles).I32(s.fragmentedFilesBefore).Bits(s.value31).I32(s.value32);
  in.F32(s.fileFragmentationBefore).F32(s.fileFragmentation);
  in.I32(s.value35).I32(s.value36).I32(s.value37).Bits(s.value38).I32(s.value39);
  in.F32(s.directoryFragmentation).I32(s.value41).I32(s.value42).Bits(s.value43).I32(s.value44);
  in.F32(s.value45).I32(s.value46).I32(s.value47).Bits(s.value48).F32(s.value49).I32(s.value50);
  in.I32(s.mftExcessFragments).Bits(s.value52).F32(s.value53).I32(s.value54).I32(s.value55);
  in.Bits(s.value56).I32(s.value57).I32(s.metadataExcessFragments).F32(s.value59);
  in.I32(s.value60).I32(s.value61).Bits(s.value62).I32(s.value63).Bits(s.value64);
  // The pairs lie interleaved, value then bits, 12 bytes each and 48 in all, so the two arrays
  // cannot be read one after the other.
  for (int i = 0; i < 4; ++i) in.I32(s.pairValues[i]).Bits(s.pairBits[i]);
  in.F64(s.freeClusters).Bits(s.value74).Bits(s.value75);
  // The smallest entry is 16 bytes: the count of an empty name, the value and the bits. With 100
  // bytes left, at most 6 entries fit.
  in.List(s.fileGroups, 4 + 4 + 8, [](CFormReader& r, FileGroupStatistics& group) {
    r.Text(group.name).I32(group.value).Bits(group.bits);
  });
  in.FragmentedFiles(s.mostFragmented);
  in.I32(s.value78).I32(s.value79).I32(s.value80).F64(s.drivePerformanceBefore).F64(s.drivePerformance);
  for (int32_t& value : s.tail) in.I32(value);
  // Only a short or refused read fails; bytes left after the last field are ignored.
  if (!in.Ok()) return false;
  *statistics = std::move(s);
  return true;
}

bool UnpackUnmovableFiles(const BYTE* data, size_t size, std::vector<UnmovableFileEntry>* files) {
  std::vector<UnmovableFileEntry> list;
  CFormReader in(data, size);
  // At least 16 bytes per entry: an empty path's count and three values.
  in.List(list, 4 + 3 * 4, [](CFormReader& r, UnmovableFileEntry& entry) {
    r.Text(entry.path).U32(entry.values[0]).U32(entry.values[1]).U32(entry.values[2]);
  });
  if (!in.Ok()) return false;
  *files = std::move(list);
  return true;
}

bool UnpackVolumeMap(const BYTE* data, size_t size, size_t blocks, std::vector<uint32_t>* map) {
  if (!data || size < blocks) return false;
  // Widens each byte to 32 bits and replaces the old content. With 5 blocks and 8 bytes, the first
  // 5 are taken; zero blocks give an empty map.
  map->assign(data, data + blocks);
  return true;
}
