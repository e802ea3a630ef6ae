// The statistics form (see StatisticsForm.h). One walk over the record's
// fields serves the size, the writer and the reader, so the three cannot
// disagree about the order.
#include "engine/server/StatisticsForm.h"

#include <cstring>
#include <type_traits>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"

namespace {

// Counts the bytes of each field.
struct CSizer {
  std::size_t size = 0;
  void Scalar(const std::int32_t&) { size += 4; }
  void Scalar(const std::uint32_t&) { size += 4; }
  void Scalar(const float&) { size += 4; }
  void Scalar(const double&) { size += 8; }
  // The count takes 4 bytes and each UTF-16 unit 2, so a text of three units takes 10 bytes and an
  // empty one 4.
  void Text(const std::u16string& text) { size += 4 + 2 * text.size(); }
};

// Writes each field little-endian at the cursor.
struct CWriter {
  // Nothing here checks for the buffer's end: the room must have been measured with CSizer over
  // the same, unchanged data.
  std::uint8_t* cursor;
  // The cast keeps the two's complement bits, so -1 is written as four FF bytes and reads back as
  // -1.
  void Scalar(const std::int32_t& value) { cursor = SerializeInt32(cursor, static_cast<std::uint32_t>(value)); }
  void Scalar(const std::uint32_t& value) { cursor = SerializeInt32(cursor, value); }
  void Scalar(const float& value) {
    std::uint32_t bits = 0;
    // Copies the bit pattern, where a cast would convert the number: 1.0f must go out as
    // 0x3F800000, not as 1.
    std::memcpy(&bits, &value, sizeof bits);
    cursor = SerializeInt32(cursor, bits);
  }
  void Scalar(const double& value) { cursor = SerializeDouble(cursor, value); }
  void Text(const std::u16string& text) { cursor = SerializeString(cursor, text); }
};

// Reads each field, refusing any count or length that the bytes left cannot
// hold; after the first failure it reads nothing more.
struct CReader {
  CByteReader in;
  bool ok = true;
  // Once ok is false the && skips the read, so a walk can run on to its end without checks between
  // fields; the fields not reached keep their initial values.
  void Scalar(std::int32_t& value) { ok = ok && in.I32(&value); }
  void Scalar(std::uint32_t& value) { ok = ok && in.U32(&value); }
  void Scalar(float& value) {
    std::uint32_t bits = 0;
    // The assignment inside the condition is meant: it records the result, and the value is
    // touched only if its four bytes were there.
    if ((ok = ok && in.U32(&bits))) std::memcpy(&value, &bits, sizeof bits);
  }
  void Scalar(double& value) { ok = ok && in.F64(&value); }
  void Text(std::u16string& text) { ok = ok && in.Text(&text); }
  // A list count is believed only as far as its smallest entries fit.
  bool Count(std::uint32_t& count, std::size_t smallest_entry) { return ok = ok && in.Count(&count, smallest_entry); }
};

template <typename V, typename R>
void FileGroupEntry(V& v, R& g) {
  // R is deduced as const for the sizer and the writer and as mutable for the reader, so one body
  // serves all three.
  v.Text(g.name);
  v.Scalar(g.files);
  v.Scalar(g.clusters);
}
template <typename V, typename R>
void FragmentedEntry(V& v, R& f) {
  v.Text(f.path);
  v.Scalar(f.clusters);
  v.Scalar(f.fragments);
  v.Scalar(f.extents);
}
template <typename V, typename R>
void NotProcessed(V& v, R& n) {
  v.Text(n.path);
  v.Scalar(n.reason);
  v.Scalar(n.error);
  v.Scalar(n.fragments);
}

// The lists: sizing and writing walk the entries; reading sizes the list
// from its checked count first.
template <typename V, typename List, typename EntryFn>
void WalkList(V& v, List& list, std::size_t smallest_entry, EntryFn entry) {
  // The choice has to be made at compile time: the sizer and the writer have no Count, and their
  // list is const and could not be assigned.
  if constexpr (std::is_same_v<V, CReader>) {
    std::uint32_t count = 0;
    if (!v.Count(count, smallest_entry)) return;
    // The count has been checked against the bytes left, so a damaged one cannot cause a huge
    // allocation. If an entry fails later, the remaining ones stay default and the caller sees ok
    // as false.
    list.assign(count, {});
    for (auto& item : list) entry(v, item);
  } else {
    std::uint32_t count = static_cast<std::uint32_t>(list.size());
    v.Scalar(count);
    for (auto& item : list) entry(v, item);
  }
}

// Fields 1 to 93 in their order.
template <typename V, typename R>
void WalkForm(V& v, R& r) {
  // The order of these calls is the format itself, and each member's type picks the Scalar
  // overload and with it the width. Moving a line or changing a type therefore changes size,
  // writer and reader together, but bytes written before the change no longer read correctly.
  v.Scalar(r.kind);
  v.Scalar(r.statsDate);
  v.Text(r.computerName);
  v.Text(r.volumeGuid);
  v.Text(r.mountPoint);
  v.Text(r.volumeLabel);
  v.Text(r.displayName);
  v.Text(r.systemText);
  v.Text(r.fileSystem);
  v.Scalar(r.totalClusters);
  v.Scalar(r.bytesPerCluster);
  v.Scalar(r.elapsedMs);
  v.Scalar(r.cpuMs);
  v.Scalar(r.reserved14);
  v.Scalar(r.reserved15);
  v.Scalar(r.reserved16);
  v.Scalar(r.percentCompleted);
  v.Scalar(r.largestFreeBefore);
  v.Scalar(r.largestFree);
  v.Scalar(r.freeScatterBefore);
  v.Scalar(r.freeScatter);
  v.Scalar(r.freeFragmentationBefore);
  v.Scalar(r.freeFragmentation);
  v.Scalar(r.freeSpaceLevel);
  v.Scalar(r.totalFiles);
  v.Scalar(r.totalFileClusters);
  v.Scalar(r.fragmentedMetadataFiles);
  v.Scalar(r.reserved28);
  v.Scalar(r.fragmentedFiles);
  v.Scalar(r.fragmentedFilesBefore);
  v.Scalar(r.fragmentedFileClusters);
  v.Scalar(r.excessFragments);
  v.Scalar(r.fileFragmentationBefore);
  v.Scalar(r.fileFragmentation);
  v.Scalar(r.fileLevel);
  v.Scalar(r.reserved36);
  v.Scalar(r.fragmentedDirectories);
  v.Scalar(r.fragmentedDirectoryClusters);
  v.Scalar(r.directoryExcessFragments);
  v.Scalar(r.directoryFragmentation);
  v.Scalar(r.directoryLevel);
  v.Scalar(r.fragmentedLayoutFiles);
  v.Scalar(r.fragmentedLayoutClusters);
  v.Scalar(r.layoutExcessFragments);
  v.Scalar(r.layoutFragmentation);
  v.Scalar(r.layoutLevel);
  v.Scalar(r.pagefileExcessFragments);
  v.Scalar(r.pagefileClusters);
  v.Scalar(r.pagefileScore);
  v.Scalar(r.pagefileLevel);
  v.Scalar(r.mftExcessFragments);
  v.Scalar(r.mftClusters);
  v.Scalar(r.mftScore);
  v.Scalar(r.mftLevel);
  v.Scalar(r.metadataFiles);
  v.Scalar(r.metadataClusters);
  v.Scalar(r.reserved57);
  v.Scalar(r.metadataExcessFragments);
  v.Scalar(r.metadataScore);
  v.Scalar(r.metadataLevel);
  // Fields 61 to 72: the six tallies in this order, each as its count followed by its clusters.
  for (auto* tally : {&r.rarelyModified, &r.occasionallyModified, &r.recentlyModified, &r.directories, &r.layoutFiles,
                      &r.unmovable}) {
    v.Scalar(tally->count);
    v.Scalar(tally->clusters);
  }
  v.Scalar(r.freeClusters);
  v.Scalar(r.mftZoneClusters);
  v.Scalar(r.mftZoneUsedClusters);
  // The smallest entry has an empty name: 4 bytes for the text's count and 12 for the two numbers.
  // With 40 bytes left a count of 2 passes, needing 32, while 3 would need 48 and is refused.
  WalkList(v, r.fileGroups, 4 + 12, [](auto& w, auto& g) { FileGroupEntry(w, g); });
  // Here the three numbers behind the path take 16 bytes, so the smallest entry is 20. If an entry
  // gains a field, this sum must grow with it.
  WalkList(v, r.mostFragmented, 4 + 16, [](auto& w, auto& f) { FragmentedEntry(w, f); });
  v.Scalar(r.adviceA);
  v.Scalar(r.adviceB);
  v.Scalar(r.adviceC);
  v.Scalar(r.performanceBefore);
  v.Scalar(r.performance);
  // Fields 83 to 93, the last of the form; the order within the braces is the order of the bytes.
  for (auto* value :
       {&r.mftFragmentsBefore, &r.mftFragmentsAfter, &r.metadataFileCount, &r.metadataFragmentsBefore,
        &r.metadataFragmentsAfter, &r.nonResidentCount, &r.nonResidentFragmentsBefore, &r.nonResidentFragmentsAfter,
        &r.directoryCount, &r.directoryFragmentsBefore, &r.directoryFragmentsAfter})
    v.Scalar(*value);
}

// An empty path's count, then reason, error and fragments at 4 bytes each.
constexpr std::size_t kNotProcessedSmallest = 4 + 12;

}  // namespace

std::size_t StatisticsFormSize(const VolumeStatisticsRecord& record) {
  CSizer sizer;
  WalkForm(sizer, record);
  return sizer.size;
}

std::uint8_t* WriteStatisticsForm(const VolumeStatisticsRecord& record, std::uint8_t* position) {
  CWriter writer{position};
  WalkForm(writer, record);
  return writer.cursor;
}

std::string StatisticsFormBytes(const VolumeStatisticsRecord& record) {
  // The sizing walk and the writing walk see the same record, so the writer ends exactly at the
  // end of this string.
  std::string bytes(StatisticsFormSize(record), '\0');
  WriteStatisticsForm(record, reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

bool ReadStatisticsForm(const std::uint8_t** position, const std::uint8_t* end, VolumeStatisticsRecord& record) {
  // An empty range passes this test and fails at the first field instead.
  if (!position || !*position || end < *position) return false;
  // Reading goes into a separate record, so a form that breaks off halfway leaves the caller's
  // values alone.
  VolumeStatisticsRecord read;
  CReader reader{CByteReader(*position, static_cast<std::size_t>(end - *position))};
  WalkForm(reader, read);
  if (!reader.ok) return false;
  // Reached only after a complete read. Bytes behind the form are no error here; the moved
  // position lets the caller read on from them, as SplitStatisticsImage does with the list.
  record = std::move(read);
  *position = reader.in.At();
  return true;
}

std::string NotProcessedListBytes(const std::vector<NotProcessedEntry>& list) {
  CSizer sizer;
  WalkList(sizer, list, kNotProcessedSmallest, [](auto& w, auto& n) { NotProcessed(w, n); });
  // An empty list still has its count, so the result is then four zero bytes, not an empty string.
  std::string bytes(sizer.size, '\0');
  CWriter writer{reinterpret_cast<std::uint8_t*>(bytes.data())};
  WalkList(writer, list, kNotProcessedSmallest, [](auto& w, auto& n) { NotProcessed(w, n); });
  return bytes;
}

bool ReadNotProcessedList(const std::uint8_t** position, const std::uint8_t* end,
                          std::vector<NotProcessedEntry>& list) {
  if (!position || !*position || end < *position) return false;
  std::vector<NotProcessedEntry> read;
  CReader reader{CByteReader(*position, static_cast<std::size_t>(end - *position))};
  // The walk is the one used for writing, so an entry's layout is set in NotProcessed alone.
  WalkList(reader, read, kNotProcessedSmallest, [](auto& w, auto& n) { NotProcessed(w, n); });
  if (!reader.ok) return false;
  // As with the form, list and position change together and only on success.
  list = std::move(read);
  *position = reader.in.At();
  return true;
}
