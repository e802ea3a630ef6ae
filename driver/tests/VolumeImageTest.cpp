// The driver's reading of real mkntfs volumes of 512-, 4096- and
// 65536-byte clusters, compared with sleuthkit's and ntfs-3g's views:
// record reads and attribute walks (fragmented files, attribute lists,
// named streams, hard links, compressed and sparse files) against istat,
// the directory snapshots against fls, run lists re-encoded against the
// bytes on disk, and record writes to the MFT and its mirror checked by
// ntfsfix.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "driver/tests/VolumeFixture.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "platform/io/tests/VolumeImage.h"

using namespace trevfs;

namespace trevfstest {
namespace {

// An empty path means the image has not been made yet, and ImageFor relies on that. The map leads
// from a file's name to its MFT record number.
struct Image {
  std::filesystem::path path;
  std::map<std::string, std::uint32_t> records;  // the interesting files
};

// The directory is made on the first call and held for the life of the process, so an image cached
// by one test can still be opened by later ones.
ntfstest::TempDir& Scratch() {
  static ntfstest::TempDir* dir = new ntfstest::TempDir;
  return *dir;
}

// One image per cluster size, made once: the rich image where ntfs-3g can
// compress (clusters up to 4096), else fragmented files only.
const Image& ImageFor(int cluster) {
  static std::map<int, Image> images;
  // The lookup adds an empty entry for a new cluster size. References into a std::map stay valid
  // when other sizes are added, so SetUp can keep a pointer to the result.
  Image& image = images[cluster];
  if (!image.path.empty()) return image;
  const auto path = Scratch().Path() / ("volume" + std::to_string(cluster) + ".img");
  if (cluster <= 4096) {
    const ntfstest::RichImage rich = ntfstest::BuildRichImage(path, cluster);
    image.records = rich.records;
  } else {
    iotest::MakeFragmentedNtfs(path, cluster, 64, 6, 4, 77);
    // FlsNames gives every file in the volume, the system files among them. Only names that begin
    // with "file" are kept.
    for (const auto& [record, name] : ntfstest::FlsNames(path))
      if (name.rfind("file", 0) == 0) image.records[name] = record;
  }
  // The path is set last because a non-empty path marks the entry as finished. If building throws,
  // the next call starts again.
  image.path = path;
  return image;
}

// Snapshot names are compared in upper case, so the names from fls go through here first. The cast
// to unsigned char is needed because toupper is undefined for negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Length counts bytes, hence the division by two. Only the low byte of each UTF-16 unit is kept,
// so the result is exact for ASCII names only.
std::string Narrow(const UNICODE_STRING& name) {
  std::string text;
  for (USHORT i = 0; i < name.Length / 2; ++i) text += static_cast<char>(name.Buffer[i]);
  return text;
}

// The parameter is the cluster size in bytes. It picks the image and also goes into the name of
// the prefix path, so the sizes do not share one.
class VolumeImageTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    m_image = &ImageFor(GetParam());
    m_prefix = Scratch().Path() / ("prefix" + std::to_string(GetParam()));
  }
  // Opens `path` (the shared image unless given) as drive X:.
  void Open(const std::filesystem::path& path = {}) {
    PDEVICE_OBJECT storage = AttachImage(m_prefix, 'x', path.empty() ? m_image->path : path);
    ASSERT_NE(storage, nullptr);
    std::string error;
    ASSERT_TRUE(m_volume.Open(storage, &error)) << error;
  }
  // Points into the map held by ImageFor; the fixture does not own it.
  const Image* m_image = nullptr;
  std::filesystem::path m_prefix;
  TestVolume m_volume;
};

// Lists the logical cluster behind each virtual one, with 0 for a hole. NextVcn is the first
// cluster after an extent, so each extent starts where the one before it ended. For example
// {NextVcn 3, Lcn 100} and {NextVcn 5, kNoLcn} give 100, 101, 102, 0, 0. Two adjoining runs expand
// to the same list as one joined run.
std::vector<std::uint64_t> Expand(const std::vector<ExtentPair>& extents) {
  std::vector<std::uint64_t> clusters;
  std::uint64_t vcn = 0;
  for (const ExtentPair& extent : extents) {
    const std::uint64_t first = vcn;
    for (; vcn < extent.NextVcn; ++vcn) clusters.push_back(extent.Lcn == kNoLcn ? 0 : extent.Lcn + (vcn - first));
  }
  return clusters;
}

TEST_P(VolumeImageTest, AttributeWalksAgreeWithIstat) {
  Open();
  ASSERT_FALSE(m_image->records.empty());
  for (const auto& [name, record] : m_image->records) {
    const auto attributes = ntfstest::Istat(m_image->path, record);
    // Per type, the named attributes in the order istat lists them give the
    // name ordinals (unnamed first, as in the record).
    std::map<std::uint32_t, std::vector<std::string>> names_by_type;
    for (const auto& attribute : attributes) {
      auto& names = names_by_type[attribute.type];
      // Each name is entered once, since the ordinal computed below is a position among distinct
      // names.
      if (std::find(names.begin(), names.end(), attribute.name) == names.end()) names.push_back(attribute.name);
    }
    for (const auto& attribute : attributes) {
      // A resident attribute has no clusters to compare.
      if (attribute.resident || (attribute.type != kTypeData && attribute.type != kTypeIndexAllocation)) continue;
      auto& names = names_by_type[attribute.type];
      // Sorting puts the unnamed attribute, if there is one, at position 0. Ordinal 0 stands for
      // the unnamed attribute even when there is none, so 1 is then added. With names "", "a" and
      // "b", "b" gets ordinal 2; with "$I30" alone, "$I30" gets 0 + 1 = 1.
      std::sort(names.begin(), names.end());
      const ULONG ordinal = static_cast<ULONG>(std::find(names.begin(), names.end(), attribute.name) - names.begin()) +
                            (names.front().empty() ? 0 : 1);
      std::vector<ExtentPair> extents;
      AttributeQuery sizes{};
      ASSERT_EQ(ExtentsOf(m_volume, record, attribute.type, ordinal, &extents, &sizes), STATUS_SUCCESS)
          << name << " " << attribute.type << ":" << attribute.name;
      EXPECT_EQ(sizes.DataSize, attribute.size) << name << ":" << attribute.name;
      std::vector<std::uint64_t> ours = Expand(extents);
      // The walk may cover more clusters than istat lists, so the tail is cut off before
      // comparing. The size is asserted first because resize would fill a list that is too short
      // with zeros, which look like holes.
      ASSERT_GE(ours.size(), attribute.clusters.size()) << name << ":" << attribute.name;
      ours.resize(attribute.clusters.size());
      EXPECT_EQ(ours, attribute.clusters) << name << ":" << attribute.name;
    }
  }
}

TEST_P(VolumeImageTest, DataReadThroughTheWalkMatchesNtfscat) {
  Open();
  for (const auto& [name, record] : m_image->records) {
    // For every name that remains, DataOf has to return the unnamed data successfully.
    if (name == "zdir\\packed" || name == "sub" || name == "zdir" || name == "empty") continue;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(DataOf(m_volume, record, kTypeData, 0, &data), STATUS_SUCCESS) << name;
    const auto host = Scratch().Path() / "cat.bin";
    // ntfscat is given the record number, not a path, so both sides read the same record. Its
    // output goes to a file because the contents are binary, and each round overwrites that file.
    const ntfstest::CommandResult cat = ntfstest::RunCommand(
        "ntfscat -i " + std::to_string(record) + " " + ntfstest::Quote(m_image->path) + " > " + ntfstest::Quote(host));
    ASSERT_EQ(cat.exit_code, 0) << cat.output;
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(data == ntfstest::ReadFileBytes(host)) << name;
  }
}

TEST_P(VolumeImageTest, NamesAndStandardInformationFollowAttributeLists) {
  Open();
  const auto fls = ntfstest::FlsNames(m_image->path);
  for (const auto& [name, record] : m_image->records) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    auto* list = reinterpret_cast<NameListHeader*>(buffer.data());
    // The entries are read back below from the byte just after the header, so the used size starts
    // as the header's size.
    list->BytesUsed = sizeof(NameListHeader);
    NamesOutput names{list, static_cast<ULONG>(buffer.size()), FALSE, nullptr};
    AttributeInformation information{};
    m_volume.NewRequest(record);
    // ReadFileRecord takes the address of this pointer, and the walk uses the pointer as the read
    // leaves it.
    PUCHAR record_buffer = m_volume->ScratchRecord;
    ASSERT_EQ(ReadFileRecord(m_volume.Get(), record, true, &record_buffer), STATUS_SUCCESS) << name;
    // No attribute query is passed, so STATUS_NO_SUCH_FILE is accepted as well. The names and the
    // information are checked in both cases.
    const NTSTATUS status =
        WalkAttributes(m_volume.Get(), record_buffer, nullptr, nullptr, &names, &information, nullptr);
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_NO_SUCH_FILE) << name << " " << std::hex << status;
    std::multiset<std::string> ours;
    // NextEntryOffset counts from the start of the current entry, and 0 marks the last one. Count
    // limits the loop as well.
    for (ULONG at = sizeof(NameListHeader), i = 0; i < list->Count; ++i) {
      auto* entry = reinterpret_cast<NameListEntry*>(buffer.data() + at);
      std::string text;
      // NameLength is in bytes, and the characters start at byte 18 of the entry.
      for (ULONG c = 0; c < entry->NameLength / 2U; ++c)
        text += static_cast<char>(Get16(buffer.data() + at + 18 + 2 * c));
      // Entries of kind 2 are left out because the list from fls does not have them.
      if (entry->NameKind != 2) ours.insert(text);
      if (!entry->NextEntryOffset) break;
      at += entry->NextEntryOffset;
    }
    std::multiset<std::string> theirs;
    // fls has one path for each hard link, all under the same record number. Links in different
    // directories can share a last component, hence the multisets.
    for (auto [first, last] = fls.equal_range(record); first != last; ++first) {
      const std::string& path = first->second;
      // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
      theirs.insert(path.substr(path.rfind('/') + 1));
    }
    EXPECT_EQ(ours, theirs) << name;
    // Kind 2 names must not be counted as links, since theirs holds one entry for each path in
    // fls.
    EXPECT_EQ(information.NumberOfLinks, theirs.size()) << name;
    // The structure started as zeros, so a creation time other than 0 shows that the walk filled
    // it in.
    EXPECT_NE(information.CreationTime, 0u) << name;
  }
}

TEST_P(VolumeImageTest, DirectorySnapshotsAgreeWithFls) {
  Open();
  const auto fls = ntfstest::FlsNames(m_image->path);
  std::map<ULONG, std::multiset<std::pair<std::string, ULONG>>> expected;  // directory record -> (name, record)
  // Record 5 is the root directory in NTFS. Its key is the empty string, the parent used below for
  // paths without a slash.
  std::map<std::string, ULONG> directories{{"", 5}};
  for (const auto& [record, path] : fls) {
    // Plain files of the root get in here too. That does no harm, as no path has them as its
    // parent and they add nothing to the expected map.
    if (path.find('/') == std::string::npos) directories[path] = record;
  }
  for (const auto& [record, path] : fls) {
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    // Only the root and its direct subdirectories are compared: "a/b" is checked under "a", while
    // "a/b/c" is skipped because its parent "a/b" contains a slash.
    if (parent.find('/') != std::string::npos || !directories.count(parent)) continue;
    // $OrphanFiles is a virtual directory that sleuthkit adds; it has no entry on the disk.
    if (path.rfind("$OrphanFiles", 0) == 0) continue;
    expected[directories[parent]].insert({Upper(path.substr(slash == std::string::npos ? 0 : slash + 1)), record});
  }
  for (const auto& [directory, names] : expected) {
    m_volume.NewRequest();
    DirectoryControlBlock* block = nullptr;
    ASSERT_EQ(BuildDirectoryBlock(m_volume.Get(), nullptr, directory, nullptr, &block), STATUS_SUCCESS) << directory;
    // fls shows the root's "." entry not at all and $Secure only with its
    // streams ("$Secure:$SDS"), which the name list leaves out.
    std::multiset<std::pair<std::string, ULONG>> ours;
    for (ULONG i = 0; i < block->EntryCount; ++i) {
      const std::string entry_name = Narrow(block->Entries[i].Name);
      if (block->Entries[i].NameKind != 2 && entry_name != "." && entry_name != "$SECURE")
        ours.insert({entry_name, static_cast<ULONG>(block->Entries[i].FileReference)});
    }
    EXPECT_EQ(ours, names) << "directory " << directory;
    EXPECT_EQ(FindDirectoryEntry(block, u"NO SUCH NAME"), nullptr);
    DeleteDirectoryControlBlock(block);
  }
  m_volume.NewRequest();
  DirectoryControlBlock* file_block = nullptr;
  // The first record in name order is a file here, so the call has to refuse it by status, and
  // there is no block to delete.
  EXPECT_EQ(BuildDirectoryBlock(m_volume.Get(), nullptr, m_image->records.begin()->second, nullptr, &file_block),
            STATUS_OBJECT_PATH_INVALID);
}

TEST_P(VolumeImageTest, RunListsEncodeBackToTheirBytes) {
  Open();
  std::size_t identical = 0, lists = 0;
  // Every file of the volume (each base record in use).
  for (ULONG record = 0; record < m_volume->MftRecordCount; ++record) {
    const std::string name = "record " + std::to_string(record);
    // Every extent of the unnamed data or of the index allocation, each with
    // the record that holds it.
    m_volume.NewRequest(record);
    PUCHAR buffer = m_volume->ScratchRecord;
    if (ReadFileRecord(m_volume.Get(), record, true, &buffer) != STATUS_SUCCESS) continue;
    // Each item gets its own record-sized buffer, because the extents of one attribute can lie in
    // different records and are all needed after the walk.
    std::vector<std::vector<UCHAR>> copies(64, std::vector<UCHAR>(m_volume->FileRecordSize));
    std::vector<AttributeItem> items(64);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].RecordCopy = copies[i].data();
    AttributeQuery query{};
    query.Items = items.data();
    query.ItemCapacity = static_cast<ULONG>(items.size());
    // With the highest possible last VCN the walk collects all extents of the attribute, not just
    // those of a window.
    query.LastVcn = 0xFFFFFFFF;
    const NTSTATUS status = WalkAttributes(m_volume.Get(), buffer, &query, nullptr, nullptr, nullptr, nullptr);
    // A resident attribute keeps its value in the record and has no run list to encode.
    if (status == STATUS_NO_SUCH_FILE || query.ResidentAttribute) continue;
    ASSERT_EQ(status, STATUS_SUCCESS) << name;
    for (ULONG i = 0; i < query.ItemCount; ++i) {
      const AttributeItem& item = items[i];
      const UCHAR* attribute = item.AttributeCopy;
      const ULONG list_offset = Get16(attribute + kAttrPairsOffset);
      const UCHAR* on_disk = attribute + list_offset;
      // This is everything up to the end of the attribute, so it includes the terminating 0 and
      // any padding after it. It is an upper bound, not the length of the list.
      const ULONG available = Get32(attribute + kAttrLength) - list_offset;
      MCB map;
      FsRtlInitializeMcb(&map, PagedPool);
      std::vector<ExtentPair> extents(4096);
      AttributeQuery decode{};
      decode.ClusterLimit = 0xFFFFFFFF;
      // The run list of a later extent starts at that extent's lowest VCN, not at 0.
      decode.NextVcn = item.LowestVcn;
      decode.WindowMap = &map;
      decode.NextExtent = reinterpret_cast<PUCHAR>(extents.data());
      // The capacity is given in bytes, 16 for each ExtentPair, while ExtentCount below counts
      // pairs.
      decode.ExtentCapacity = static_cast<ULONG>(extents.size() * 16);
      m_volume.NewRequest(record);
      ASSERT_EQ(DecodeRunList(m_volume.Get(), on_disk, available, &decode), STATUS_SUCCESS) << name;
      extents.resize(decode.ExtentCount);
      // The spare 16 bytes leave room for an encoding longer than the one on disk, as with the
      // four-byte distance described below.
      std::vector<UCHAR> encoded(available + 16);
      ULONG written = 0;
      ASSERT_EQ(EncodeRunList(&map, item.LowestVcn, item.HighestVcn, encoded.data(), static_cast<ULONG>(encoded.size()),
                              &written),
                STATUS_SUCCESS)
          << name;
      encoded.resize(written);
      // Decoding the encoded list always gives the same runs.
      MCB again;
      FsRtlInitializeMcb(&again, PagedPool);
      std::vector<ExtentPair> extents_again(4096);
      AttributeQuery redecode{};
      redecode.ClusterLimit = 0xFFFFFFFF;
      redecode.NextVcn = item.LowestVcn;
      redecode.WindowMap = &again;
      redecode.NextExtent = reinterpret_cast<PUCHAR>(extents_again.data());
      redecode.ExtentCapacity = static_cast<ULONG>(extents_again.size() * 16);
      ASSERT_EQ(DecodeRunList(m_volume.Get(), encoded.data(), written, &redecode), STATUS_SUCCESS) << name;
      // A run map reads a run at logical cluster 0 ($Boot's) back as a hole,
      // so that one list cannot round-trip through a map.
      const bool at_cluster_zero =
          std::any_of(extents.begin(), extents.end(), [](const ExtentPair& extent) { return extent.Lcn == 0; });
      if (!at_cluster_zero) {
        // Expand counts from VCN 0, so for an extent with a higher lowest VCN the first run is
        // stretched, by the same amount on both sides. Comparing clusters instead of pairs lets
        // joined runs match: {3, 100}, {5, 103} and {5, 100} both give 100 to 104.
        EXPECT_EQ(Expand(std::vector<ExtentPair>(extents_again.begin(), extents_again.begin() + redecode.ExtentCount)),
                  Expand(extents))
            << name;
      }
      // The bytes come back unless the list holds what the encoder writes
      // otherwise: runs that continue each other (the map joins them), a
      // distance of -1 (written in four bytes) or two holes in a row.
      bool encoder_differs = at_cluster_zero;
      for (std::size_t e = 1; e < extents.size(); ++e) {
        // The run before the first pair starts at the item's lowest VCN. With a lowest VCN of 0
        // and the pairs {4, 100}, {6, 104}, the previous length is 4 and 100 + 4 = 104, so the map
        // joins the two runs.
        const std::uint64_t previous_start = e >= 2 ? extents[e - 2].NextVcn : item.LowestVcn;
        const std::uint64_t previous_length = extents[e - 1].NextVcn - previous_start;
        const bool both_clusters = extents[e].Lcn != kNoLcn && extents[e - 1].Lcn != kNoLcn;
        if (both_clusters && extents[e].Lcn == extents[e - 1].Lcn + previous_length) encoder_differs = true;
        if (extents[e].Lcn == kNoLcn && extents[e - 1].Lcn == kNoLcn) encoder_differs = true;
      }
      // A run list stores each run's cluster as a signed distance from the run before it, starting
      // from 0. Holes are skipped because they store no distance. A run at 199 after one at 200
      // gives -1.
      std::int64_t previous = 0;
      for (const ExtentPair& extent : extents) {
        if (extent.Lcn == kNoLcn) continue;
        if (static_cast<std::int64_t>(extent.Lcn) - previous == -1) encoder_differs = true;
        previous = static_cast<std::int64_t>(extent.Lcn);
      }
      std::vector<UCHAR> original(on_disk, on_disk + available);
      // The list ends at the first header byte of 0.
      std::size_t length = 0;
      // The low half of a header byte is the size of the length field and the high half the size
      // of the distance field. A header of 0x21 therefore takes 1 + 1 + 2 = 4 bytes.
      while (length < original.size() && original[length] != 0)
        length += 1 + (original[length] & 0xF) + (original[length] >> 4);
      // The terminator has to lie inside the attribute. This also makes end + 1 a valid position
      // below.
      ASSERT_LT(length, original.size()) << name;
      const auto end = original.begin() + static_cast<std::ptrdiff_t>(length);
      ++lists;
      if (!encoder_differs) {
        ++identical;
        // The terminating 0 is part of the comparison. This form of std::equal also requires equal
        // lengths, which is why encoded was cut to the bytes written.
        EXPECT_TRUE(std::equal(original.begin(), end + 1, encoded.begin(), encoded.end()))
            << name << " extent " << i << ": "
            << ::testing::PrintToString(std::vector<UCHAR>(original.begin(), end + 1)) << " encoded "
            << ::testing::PrintToString(encoded);
      }
      FsRtlUninitializeMcb(&again);
      FsRtlUninitializeMcb(&map);
    }
  }
  // Without this the test would pass even if every list had been put aside as one the encoder
  // writes differently.
  EXPECT_GT(identical, 0u) << lists << " lists";
}

TEST_P(VolumeImageTest, RecordWritesReachTheMftAndItsMirror) {
  // The other tests share the image, so the writes go to a copy.
  const auto copy = Scratch().Path() / ("write" + std::to_string(GetParam()) + ".img");
  std::filesystem::copy_file(m_image->path, copy, std::filesystem::copy_options::overwrite_existing);
  Open(copy);
  const ULONG size = m_volume->FileRecordSize;
  // A change inside record 3's standard information (its last access time),
  // and one in the first record that has no mirror copy.
  const ULONG unmirrored = m_volume->MftMirrBytes / size;
  ASSERT_GE(unmirrored, 4u);
  std::map<ULONG, std::vector<UCHAR>> written;
  for (ULONG record : {3u, unmirrored}) {
    m_volume.NewRequest(record);
    PUCHAR buffer = m_volume->ScratchRecord;
    ASSERT_EQ(ReadFileRecord(m_volume.Get(), record, true, &buffer), STATUS_SUCCESS);
    // A copy is taken because the buffer belongs to the driver and later reads may reuse it.
    std::vector<UCHAR> changed(buffer, buffer + size);
    const ULONG first = Get16(&changed[kRecFirstAttribute]);
    ASSERT_EQ(Get32(&changed[first]), kTypeStandardInformation);
    // The value's offset is relative to the attribute, so the attribute's own offset in the record
    // is added.
    const ULONG value = first + Get16(&changed[first + kAttrValueOffset]);
    // NTFS times count units of 100 nanoseconds, so this moves the time on by one second.
    Put64(&changed[value + 24], Get64(&changed[value + 24]) + 10000000);
    ASSERT_EQ(WriteFileRecord(m_volume.Get(), record, changed.data()), STATUS_SUCCESS);
    written[record] = changed;
    // The cache holds the new record.
    PUCHAR again = m_volume->ScratchRecord;
    ASSERT_EQ(ReadFileRecord(m_volume.Get(), record, true, &again), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(again, changed.data(), size), 0);
  }
  const auto bytes = ntfstest::ReadFileBytes(copy);
  // The boot sector stores the start of the MFT at 0x30 and of its mirror at 0x38, both as cluster
  // numbers.
  const std::uint64_t mft = Get64(&bytes[0x30]) * m_volume->ClusterSize;
  const std::uint64_t mirror = Get64(&bytes[0x38]) * m_volume->ClusterSize;
  EXPECT_EQ(std::memcmp(&bytes[mft + 3 * size], &bytes[mirror + 3 * size], size), 0) << "record 3 in both copies";
  const std::vector<UCHAR>& last = written[unmirrored];
  const ULONG value =
      Get16(&last[kRecFirstAttribute]) + Get16(&last[Get16(&last[kRecFirstAttribute]) + kAttrValueOffset]);
  LBN lbn = 0;
  ULONG count = 0;
  const std::uint64_t byte = std::uint64_t{unmirrored} * size;
  // The MFT can be fragmented, so the record is located through the run map: the cluster comes
  // from the map and the remainder is added afterwards. Byte 4096 is cluster 8, remainder 0, with
  // 512-byte clusters, but cluster 0, remainder 4096, with 65536-byte ones.
  ASSERT_TRUE(
      FsRtlLookupMcbEntry(&m_volume->MftRunMap, static_cast<VBN>(byte / m_volume->ClusterSize), &lbn, &count, nullptr));
  const std::uint64_t at = std::uint64_t{lbn} * m_volume->ClusterSize + byte % m_volume->ClusterSize;
  // Only the changed field is compared, because on disk NTFS replaces the last two bytes of each
  // 512-byte stride with an update sequence number.
  EXPECT_EQ(Get64(&bytes[at + value + 24]), Get64(&last[value + 24])) << "the unmirrored record in the MFT";
  // With -n ntfsfix only reports and does not write, so the copy is judged as the driver left it.
  const ntfstest::CommandResult check = ntfstest::RunCommand("ntfsfix -n " + ntfstest::Quote(copy));
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_EQ(check.output.find("mismatch"), std::string::npos) << check.output;
}

// 512 and 4096 run on the rich image, 65536 on the one with fragmented files only.
INSTANTIATE_TEST_SUITE_P(Clusters, VolumeImageTest, ::testing::Values(512, 4096, 65536));

}  // namespace
}  // namespace trevfstest
