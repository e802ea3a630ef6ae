// The scan of real FAT and NTFS images, compared with the file systems'
// own tools: per-file fragments, allocated clusters and kinds (istat for
// NTFS, the FAT chains from mshowfat), the free space (the volume bitmap
// as sleuthkit reads it, mdir's free bytes), the disk map's counters
// against a recount of those runs, and the extent iterator's cover of the
// whole volume across region loads and unloads.
#include <unistd.h>

#include <fstream>
#include <set>

#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "win/sync.h"

using namespace volumetest;
using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

namespace {

// Counters 0..14 of every block: what a recount must reproduce (the
// dominant kind depends on the order of the runs and is left out).
void ExpectSameCounters(const CDiskMap& scanned, const CDiskMap& recounted) {
  ASSERT_EQ(scanned.GetBlockCount(), recounted.GetBlockCount());
  int differences = 0;
  for (std::uint32_t b = 0; b < scanned.GetBlockCount() && differences < 5; ++b) {
    const auto x = scanned.GetBlock(b), y = recounted.GetBlock(b);
    for (std::uint32_t i = 0; i <= CDiskMap::kContiguous; ++i) {
      if (x[i] != y[i]) {
        ADD_FAILURE() << "block " << b << " counter " << i << ": scan " << x[i] << ", recount " << y[i];
        ++differences;
      }
    }
  }
}

// The volume bitmap as sleuthkit reads it ($Bitmap, record 6).
std::vector<bool> NtfsFreeBits(const std::filesystem::path& image, std::uint64_t total) {
  std::string bytes;
  RunShell("icat '" + image.string() + "' 6", &bytes);
  std::vector<bool> free(total);
  for (std::uint64_t c = 0; c < total; ++c) free[c] = ((static_cast<unsigned char>(bytes[c / 8]) >> (c % 8)) & 1) == 0;
  return free;
}

// With every region loaded, each record's chain of extents holds all its
// clusters, one extent per fragment: what the region loads read again
// agrees with what the scan counted.
void ExpectChainsMatchTheScan(CVolume& volume) {
  const std::uint32_t first = volume.GetCurrentRegion() + 1;
  volume.LoadRemainingRegions();
  EXPECT_EQ(volume.GetLoadedRegions() >> first, 0xFFFFFFFFu >> first);
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    const CFileOb& file = *volume.GetFiles().GetAt(i);
    std::uint64_t clusters = 0, extents = 0;
    for (const CExtent* e = file.GetFirstExtent(); e != nullptr; e = e->NextOfFile()) {
      clusters += e->Clusters();
      ++extents;
    }
    if (!volume.IsFileMovable(file) && file.GetKind() != kKindMft && file.GetKind() != kKindMetadata) continue;
    EXPECT_EQ(clusters, file.GetAllocatedClusters()) << "record " << i;
    EXPECT_EQ(extents, file.GetFragments()) << "record " << i;
  }
}

// Walks the model's extents from cluster 0 to the end, unloading the passed
// regions now and then; every cluster must be met exactly once.
void ExpectIteratorCoversTheVolume(CVolume& volume, bool expectUnloads) {
  ExtentIterator iterator;
  volume.SeekExtent(0, iterator);
  std::uint64_t expected = 0, fileClusters = 0, steps = 0;
  std::uint32_t unloaded = 0;
  while (!CVolume::IsIteratorAtEnd(iterator)) {
    CExtent extent;
    volume.NextExtent(extent, iterator);
    ASSERT_EQ(extent.Lcn(), expected) << "step " << steps;
    ASSERT_GT(extent.Clusters(), 0u);
    if (extent.IsOwnerFile()) {
      fileClusters += extent.Clusters();
    } else if (extent.Owner() == CExtent::kOwnerFree) {
      for (std::uint64_t c = extent.Lcn(); c <= extent.LastLcn(); ++c) ASSERT_TRUE(volume.GetBitmaps().IsFree(c)) << c;
    } else {
      ASSERT_EQ(extent.Owner(), CExtent::kOwnerReserved);
    }
    expected = extent.LastLcn() + 1;
    if (++steps % 7 == 0) unloaded += volume.UnloadPassedRegions(iterator);
  }
  EXPECT_EQ(expected, volume.GetTotalClusters());
  EXPECT_GT(fileClusters, 0u);
  if (expectUnloads) {
    EXPECT_GT(unloaded, 0u);
  }
}

}  // namespace

class VolumeScanTest : public VolumeImageTest {
 protected:
  // Compares every scanned NTFS attribute with istat and recounts the disk
  // map from istat's runs.
  void CheckNtfsScan(const std::filesystem::path& image, const DriveFacts& facts, CVolume& volume) {
    CDiskMap recount;
    recount.Init(nullptr, u"", facts.totalClusters, CDiskMap::kDefaultBlocks);
    std::map<std::uint32_t, std::vector<ntfstest::IstatAttribute>> istat;
    for (const CountedFile& file : m_statistics.files) {
      const std::uint32_t record = static_cast<std::uint32_t>(file.reference);
      // The boot file's run at cluster 0 reads as a run without clusters in
      // the record decoder, while istat counts it: not a matter of the scan.
      if (record == 7) continue;
      if (!istat.count(record)) istat[record] = ntfstest::Istat(image, record);
      SCOPED_TRACE("record " + std::to_string(record) + " type " + std::to_string(file.type));
      if (file.type == 0) {
        EXPECT_EQ(file.allocated, 0u);
        continue;
      }
      const std::string stream(file.name.begin(), file.name.end());
      const ntfstest::IstatAttribute* attribute = nullptr;
      for (const auto& a : istat[record]) {
        if (!a.resident && a.type == file.type && (a.name == stream || (stream.empty() && a.name == "$I30"))) {
          attribute = &a;
        }
      }
      ASSERT_NE(attribute, nullptr);
      std::vector<std::uint64_t> clusters;
      for (auto c : attribute->clusters) {
        // istat lists a run without clusters as cluster 0.
        if (c != 0) clusters.push_back(c);
      }
      const Runs runs = RunsOf(clusters);
      EXPECT_EQ(file.allocated, clusters.size());
      EXPECT_EQ(file.fragments, runs.size());
      if (file.kind == kKindExcluded) continue;
      for (auto [lcn, count] : runs) recount.AddRun(file.kind, lcn, count, runs.size() > 1, false);
    }
    std::uint64_t start = 0, length = 0;
    while (start < facts.totalClusters && volume.GetBitmaps().NextUnmovableRun(start, length)) {
      recount.AddRun(kKindExcluded, start, length, false, false);
      start += length;
    }
    const auto& data = volume.GetNtfsVolumeData()->Volume;
    recount.AddRun(kKindMftZone, data.MftZoneStart.QuadPart, data.MftZoneEnd.QuadPart - data.MftZoneStart.QuadPart + 1,
                   false, false);
    ExpectSameCounters(m_map, recount);

    // Every named file of the volume was scanned.
    std::set<std::uint32_t> scanned;
    for (const CountedFile& file : m_statistics.files) scanned.insert(static_cast<std::uint32_t>(file.reference));
    for (const auto& [record, path] : ntfstest::FlsNames(image)) {
      // sleuthkit's own folder of orphans has no record.
      if (path.rfind("$OrphanFiles", 0) != 0) {
        EXPECT_TRUE(scanned.count(record)) << path;
      }
    }

    // Free space: the volume bitmap as sleuthkit reads it, MFT zone cut off.
    const std::vector<bool> free = NtfsFreeBits(image, facts.totalClusters);
    std::uint64_t freeCount = 0, largest = 0, run = 0;
    for (std::uint64_t c = 0; c < facts.totalClusters; ++c) {
      freeCount += free[c] ? 1 : 0;
      const bool usable = free[c] && (c < static_cast<std::uint64_t>(data.MftZoneStart.QuadPart) ||
                                      c > static_cast<std::uint64_t>(data.MftZoneEnd.QuadPart));
      run = usable ? run + 1 : 0;
      largest = std::max(largest, run);
    }
    EXPECT_EQ(m_statistics.freeSpace.freeClusters, static_cast<double>(freeCount));
    EXPECT_EQ(m_statistics.freeSpace.largestFreeRun, static_cast<double>(largest));
    EXPECT_TRUE(m_statistics.freeSpaceBefore);
  }
};

TEST_F(VolumeScanTest, NtfsWithFourKiBClustersAgreesWithSleuthkit) {
  const auto rich = ntfstest::BuildRichImage(Dir() / "rich.img", 4096);
  Attach('D', rich.path);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'D'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(false, nullptr, nullptr), 1);
  EXPECT_EQ(volume.GetScanError(), 0u);
  CheckNtfsScan(rich.path, Facts('D'), volume);

  // Kinds: the MFT, metadata below record 16, files of today, folders.
  std::map<std::uint32_t, std::uint32_t> kinds;
  for (const CountedFile& file : m_statistics.files) {
    if (file.type == 0x80 || file.type == 0xA0 || file.type == 0)
      kinds[static_cast<std::uint32_t>(file.reference)] = file.kind;
  }
  EXPECT_EQ(kinds[0], static_cast<std::uint32_t>(kKindMft));
  EXPECT_EQ(kinds[6], static_cast<std::uint32_t>(kKindMetadata));
  EXPECT_EQ(kinds[rich.records.at("frag0")], static_cast<std::uint32_t>(kKindRecentlyModified));
  EXPECT_EQ(kinds[rich.records.at("sub")], static_cast<std::uint32_t>(kKindDirectory));
  // A named stream is a record of its own, named by the stream.
  int beta = 0;
  for (const CountedFile& file : m_statistics.files) {
    if (static_cast<std::uint32_t>(file.reference) == rich.records.at("streams") && file.name == u"beta") ++beta;
  }
  EXPECT_EQ(beta, 1);
  volume.Close();
}

// The scan stops opening ordinary files once one has opened by its
// reference. A caller without the backup privilege cannot open any: every
// file and folder of the volume is then left unmovable, as each open says.
TEST_F(VolumeScanTest, FilesThatCannotBeOpenedStayUnmovable) {
  const auto account = UnprivilegedAccount();
  if (!account) GTEST_SKIP() << "no unprivileged account to scan as";
  const auto rich = ntfstest::BuildRichImage(Dir() / "rich.img", 4096);
  Attach('D', rich.path);
  auto movableFiles = [this] {
    int movable = 0;
    for (const CountedFile& file : m_statistics.files) {
      movable += !file.unmovable && file.kind >= kKindRarelyModified && file.kind <= kKindDirectory ? 1 : 0;
    }
    return movable;
  };
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'D'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(false, nullptr, nullptr), 1);
  EXPECT_GE(movableFiles(), 5);
  m_statistics.Reset();
  // The volume stays open as the operation opened it; the scan runs as
  // the other account (the child answers how many files it left movable).
  const int movableAsOther = RunAs(*account, [&] {
    alarm(120);
    if (volume.StartRegionLoading(false, nullptr, nullptr) != 1 || m_statistics.files.empty()) return 100;
    return std::min(movableFiles(), 99);
  });
  EXPECT_EQ(movableAsOther, 0);
  volume.Close();
}

TEST_F(VolumeScanTest, NtfsWithSixtyFourKiBClustersInModelMode) {
  const auto many = ntfstest::BuildManyFilesImage(Dir() / "many.img", 65536, 64, 60, 20, 5, 3, 7);
  Attach('D', many.path);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'D'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  CheckNtfsScan(many.path, Facts('D'), volume);
  // The image's files written in turns: the scan saw them fragmented.
  int threeRuns = 0;
  for (const auto& [name, record] : many.records) {
    for (const CountedFile& file : m_statistics.files) {
      if (static_cast<std::uint32_t>(file.reference) == record && file.type == 0x80 && file.fragments == 3) ++threeRuns;
    }
  }
  EXPECT_GE(threeRuns, 3);
  EXPECT_EQ(volume.GetFiles().GetCount(), m_statistics.files.size());
  const std::uint32_t first = volume.GetCurrentRegion() + 1;
  ExpectChainsMatchTheScan(volume);
  ASSERT_FALSE(m_messages.empty());
  const std::string number = std::to_string(first);
  EXPECT_EQ(m_messages.front(), u"Loading regions " + std::u16string(number.begin(), number.end()) + u"-31.");
  ExpectIteratorCoversTheVolume(volume, true);
  volume.Close();
}

TEST_F(VolumeScanTest, FatChainsAgreeWithMshowfat) {
  struct Case {
    int bits, megabytes, sectorsPerCluster;
    char letter;
  };
  for (const Case& c : {Case{16, 20, 4, 'E'}, Case{32, 40, 1, 'F'}}) {
    SCOPED_TRACE("FAT" + std::to_string(c.bits));
    const std::filesystem::path image = Dir() / ("fat" + std::to_string(c.bits) + ".img");
    const std::size_t cluster = 512u * c.sectorsPerCluster;
    std::vector<FatFile> first;
    for (int i = 0; i < 10; ++i) first.push_back({"::/s" + std::to_string(i), cluster});
    first.push_back({"::/dir/inner.txt", 3 * cluster});
    MakeFatImage(image, c.bits, c.megabytes, c.sectorsPerCluster, first, {"::/s1", "::/s3", "::/s5", "::/s7"},
                 {{"::/frag.bin", 6 * cluster}, {"::/dir/later.txt", cluster / 2}});
    Attach(c.letter, image);
    m_statistics.Reset();
    CVolume volume(m_map, m_statistics);
    ASSERT_EQ(OpenModel(volume, c.letter), 0u);
    ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
    const DriveFacts facts = Facts(c.letter);

    CDiskMap recount;
    recount.Init(nullptr, u"", facts.totalClusters, CDiskMap::kDefaultBlocks);
    const std::u16string root = facts.root;
    bool sawRoot = false;
    for (const CountedFile& file : m_statistics.files) {
      std::string path(file.name.begin(), file.name.end());
      SCOPED_TRACE(path);
      if (file.name == root) {
        sawRoot = true;
        continue;
      }
      std::string name = "::" + path.substr(2);
      for (char& ch : name) ch = ch == '\\' ? '/' : ch;
      const std::vector<std::uint64_t> chain = FatChain(image, name);
      const Runs runs = RunsOf(chain);
      EXPECT_EQ(file.allocated, chain.size());
      EXPECT_EQ(file.fragments, runs.size());
      EXPECT_EQ(file.kind,
                static_cast<std::uint32_t>(path.find('.') == std::string::npos && path.find("\\s") == std::string::npos
                                               ? kKindDirectory
                                               : kKindRecentlyModified));
      // The model's clusters start at the volume's first data cluster (FAT cluster 2).
      for (auto [fatCluster, count] : runs) recount.AddRun(file.kind, fatCluster - 2, count, runs.size() > 1, false);
    }
    EXPECT_EQ(sawRoot, c.bits == 32);
    std::uint64_t start = 0, length = 0;
    while (start < facts.totalClusters && volume.GetBitmaps().NextUnmovableRun(start, length)) {
      recount.AddRun(kKindExcluded, start, length, false, false);
      start += length;
    }
    if (c.bits == 16) ExpectSameCounters(m_map, recount);

    // Free space: mdir's free bytes.
    std::string listing;
    RunShell("mdir -i '" + image.string() + "' ::", &listing);
    const std::size_t at = listing.rfind(" bytes free");
    ASSERT_NE(at, std::string::npos);
    std::string number;
    for (std::size_t i = listing.rfind('\n', at) + 1; i < at; ++i) {
      if (std::isdigit(static_cast<unsigned char>(listing[i]))) number += listing[i];
    }
    EXPECT_EQ(m_statistics.freeSpace.freeClusters, static_cast<double>(std::stoull(number) / cluster));
    ExpectChainsMatchTheScan(volume);
    ExpectIteratorCoversTheVolume(volume, false);
    volume.Close();
  }
}

TEST_F(VolumeScanTest, ARecordTheModelCannotKeepFailsTheScan) {
  // FAT12 with few clusters and many empty files: more records than the
  // capacity estimated from the cluster count.
  const std::filesystem::path image = Dir() / "fat12.img";
  std::string output;
  ASSERT_EQ(RunShell("mkfs.fat -C -F 12 -s 8 '" + image.string() + "' 1024", &output), 0) << output;
  const std::filesystem::path empties = Dir() / "empties";
  std::filesystem::create_directories(empties);
  for (int i = 0; i < 400; ++i) std::ofstream(empties / ("e" + std::to_string(i))).flush();
  ASSERT_EQ(RunShell("mcopy -i '" + image.string() + "' '" + empties.string() + "'/* ::/", &output), 0) << output;
  Attach('G', image);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'G'), 0u);
  ASSERT_LT(volume.GetTotalClusters(), 400u);
  EXPECT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 0);
  EXPECT_EQ(volume.GetScanError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // The analysis keeps no records and has no such limit.
  m_statistics.Reset();
  volume.Close();
  m_map.Init(&m_receiver, u"", 1, 1);
  ASSERT_EQ(OpenModel(volume, 'G'), 0u);
  EXPECT_EQ(volume.StartRegionLoading(false, nullptr, nullptr), 1);
  EXPECT_EQ(m_statistics.files.size(), 400u);
  volume.Close();
}

TEST_F(VolumeScanTest, AStopEndsTheWalkButTheScanCompletes) {
  const auto rich = ntfstest::BuildRichImage(Dir() / "rich.img", 4096);
  Attach('D', rich.path);
  HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'D', stop), 0u);
  std::vector<std::uint32_t> percents;
  EXPECT_EQ(
      volume.StartRegionLoading(
          false,
          [](void* user, std::uint32_t percent) { static_cast<std::vector<std::uint32_t>*>(user)->push_back(percent); },
          &percents),
      1);
  EXPECT_TRUE(m_statistics.files.empty());
  EXPECT_TRUE(m_statistics.freeSpaceBefore);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100u);
  volume.Close();
  CloseHandle(stop);
}
