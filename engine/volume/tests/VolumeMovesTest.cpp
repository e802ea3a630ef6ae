// The model's moves on real FAT and NTFS images: a fragmented file ends up
// as one extent at the target with its content unchanged and the file
// systems' own checkers clean; a move onto clusters that are not free
// changes nothing and counts an attempt, and the thirtieth gives up once.
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "engine/volume/FileExtentQueries.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"

using namespace volumetest;

namespace {

std::string Hash(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunShell(command + " | sha256sum", &out), 0) << command;
  return out;
}

// The highest free run of at least `need` clusters in the model's view.
std::uint64_t HighFreeRun(CVolume& volume, std::uint64_t need) {
  std::uint64_t start = 0, length = 0, found = CVolume::kNone;
  while (start < volume.GetTotalClusters() && volume.GetBitmaps().NextFreeRun(start, length)) {
    if (length >= need) found = start;
    start += length;
  }
  return found;
}

CFileOb* FindByName(CVolume& volume, const std::u16string& tail) {
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    CFileOb* file = volume.GetFiles().GetAt(i);
    std::u16string name;
    file->GetDisplayName(name);
    if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return file;
  }
  return nullptr;
}

CFileOb* FindData(CVolume& volume, std::uint32_t record) {
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    CFileOb* file = volume.GetFiles().GetAt(i);
    if (file->GetRecordNumber() == record && file->GetAttribute().TypeCode == 0x80) return file;
  }
  return nullptr;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> NtfsDataRuns(const std::filesystem::path& image,
                                                                  std::uint32_t record) {
  for (const auto& attribute : ntfstest::Istat(image, record)) {
    if (attribute.type == 0x80 && attribute.name.empty()) return RunsOf(attribute.clusters);
  }
  return {};
}

std::uint64_t ModelExtents(const CFileOb& file) {
  std::uint64_t extents = 0;
  for (const CExtent* e = file.GetFirstExtent(); e != nullptr; e = e->NextOfFile()) ++extents;
  return extents;
}

class VolumeMovesTest : public VolumeImageTest {};

TEST_F(VolumeMovesTest, FragmentedFatFileBecomesOneExtent) {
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
    MakeFatImage(image, c.bits, c.megabytes, c.sectorsPerCluster, first, {"::/s1", "::/s3", "::/s5", "::/s7"}, {});
    ForgetNextFreeHint(image, c.bits);
    MakeFragmentedFile(image, "::/frag.bin", 9 * cluster);
    ASSERT_GT(RunsOf(FatChain(image, "::/frag.bin")).size(), 1u);
    const std::string before = Hash("mcopy -n -i '" + image.string() + "' ::/frag.bin -");
    Attach(c.letter, image);
    CVolume volume(m_map, m_statistics);
    ASSERT_EQ(OpenModel(volume, c.letter), 0u);
    ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
    volume.LoadRemainingRegions();
    CFileOb* file = FindByName(volume, u"frag.bin");
    ASSERT_NE(file, nullptr);
    const std::uint64_t target = HighFreeRun(volume, file->GetAllocatedClusters());
    ASSERT_NE(target, CVolume::kNone);
    EXPECT_EQ(volume.MoveFile(u"moving", *file, target, 0, CVolume::kNone), 1);
    // The model re-read the file: one extent where the volume put it.
    EXPECT_EQ(file->GetFragments(), 1u);
    EXPECT_EQ(ModelExtents(*file), 1u);
    ASSERT_NE(file->GetFirstExtent(), nullptr);
    EXPECT_EQ(file->GetFirstExtent()->Lcn(), target);
    EXPECT_FALSE(volume.GetBitmaps().IsFree(target));
    volume.Close();

    const auto runs = RunsOf(FatChain(image, "::/frag.bin"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, target + 2);  // FAT cluster 2 is the model's cluster 0
    EXPECT_EQ(Hash("mcopy -n -i '" + image.string() + "' ::/frag.bin -"), before);
    std::string check;
    EXPECT_EQ(RunShell("fsck.fat -n '" + image.string() + "' 2>&1", &check), 0) << check;
  }
}

TEST_F(VolumeMovesTest, FragmentedNtfsFileBecomesOneExtent) {
  for (int clusterBytes : {4096, 65536}) {
    SCOPED_TRACE(clusterBytes);
    const std::filesystem::path path = Dir() / ("ntfs" + std::to_string(clusterBytes) + ".img");
    std::uint32_t record = 0;
    std::string name;
    if (clusterBytes == 4096) {
      record = ntfstest::BuildRichImage(path, clusterBytes).records.at("frag0");
      name = "frag0";
    } else {
      // The small 64 KiB volume: a file of the many-files image written in turns.
      const auto many = ntfstest::BuildManyFilesImage(path, clusterBytes, 64, 60, 20, 5, 3, 7);
      for (const auto& [fileName, fileRecord] : many.records) {
        if (NtfsDataRuns(path, fileRecord).size() > 1) {
          record = fileRecord;
          name = fileName;
          break;
        }
      }
      for (char& ch : name) ch = ch == '\\' ? '/' : ch;
    }
    ASSERT_GT(NtfsDataRuns(path, record).size(), 1u);
    const std::string before = Hash("ntfscat '" + path.string() + "' '" + name + "'");
    const char letter = clusterBytes == 4096 ? 'D' : 'G';
    Attach(letter, path);
    CVolume volume(m_map, m_statistics);
    ASSERT_EQ(OpenModel(volume, letter), 0u);
    ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
    volume.LoadRemainingRegions();
    CFileOb* file = FindData(volume, record);
    ASSERT_NE(file, nullptr);
    const std::uint64_t target = HighFreeRun(volume, file->GetAllocatedClusters());
    ASSERT_NE(target, CVolume::kNone);
    EXPECT_EQ(volume.MoveFile(u"moving", *file, target, 0, CVolume::kNone), 1);
    EXPECT_EQ(file->GetFragments(), 1u);
    EXPECT_EQ(ModelExtents(*file), 1u);
    volume.Close();

    const auto runs = NtfsDataRuns(path, record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, target);
    EXPECT_EQ(Hash("ntfscat '" + path.string() + "' '" + name + "'"), before);
    std::string check;
    EXPECT_EQ(RunShell("ntfsfix -n '" + path.string() + "' 2>&1", &check), 0) << check;
  }
}

// Damages a file record in the image: its first attribute's length is
// made one that no record can have, its fix-ups left as they are.
void DamageRecord(const std::filesystem::path& image, std::uint32_t record) {
  std::fstream io(image, std::ios::in | std::ios::out | std::ios::binary);
  std::uint8_t boot[512] = {};
  io.read(reinterpret_cast<char*>(boot), sizeof boot);
  std::uint16_t sector = 0;
  std::uint64_t mft = 0;
  std::memcpy(&sector, boot + 0x0B, 2);
  std::memcpy(&mft, boot + 0x30, 8);
  const std::uint64_t cluster = std::uint64_t{sector} * boot[0x0D];
  const std::int8_t perRecord = static_cast<std::int8_t>(boot[0x40]);
  const std::uint64_t recordBytes = perRecord > 0 ? perRecord * cluster : std::uint64_t{1} << -perRecord;
  const std::uint64_t at = mft * cluster + record * recordBytes;
  std::uint8_t header[32] = {};
  io.seekg(static_cast<std::streamoff>(at));
  io.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_EQ(std::memcmp(header, "FILE", 4), 0);
  std::uint16_t first = 0;
  std::memcpy(&first, header + 0x14, 2);
  const std::uint32_t bad = 0x0D;
  io.seekp(static_cast<std::streamoff>(at + first + 4));
  io.write(reinterpret_cast<const char*>(&bad), 4);
}

// A record that stays unreadable (damaged, not caught mid-write) still
// gets the reload's one pause: the volume reopened, five seconds, one more
// read; the second failure leaves the file unmovable.
TEST_F(VolumeMovesTest, AReloadOfADamagedRecordPausesOnceAndLeavesTheFileUnmovable) {
  const std::filesystem::path image = Dir() / "ntfs-damaged.img";
  const auto rich = ntfstest::BuildRichImage(image, 4096);
  const std::uint32_t damaged = rich.records.at("frag1");
  DamageRecord(image, damaged);
  ASSERT_FALSE(HasFatalFailure());
  Attach('M', image);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'M'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  volume.LoadRemainingRegions();
  CFileOb* file = FindData(volume, rich.records.at("frag0"));
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(file->IsUnmovable());
  EXPECT_EQ(volume.GetRecordPauses(), 0u);
  // The model's record of frag0 now names the damaged record, as a file
  // whose record was damaged after the scan would.
  file->SetFileReference(damaged);
  volume.RecordFileMove(*file, 0, CVolume::kNone);
  EXPECT_EQ(volume.GetRecordPauses(), 1u);
  EXPECT_TRUE(file->IsUnmovable());
  volume.Close();
}

std::vector<std::u16string> g_logged;

TEST_F(VolumeMovesTest, MovesOntoUsedClustersFailAndTheThirtiethGivesUp) {
  const std::filesystem::path image = Dir() / "fat32.img";
  MakeFatImage(image, 32, 40, 1, {{"::/a", 512}, {"::/b", 512}, {"::/c", 512}}, {"::/b"}, {{"::/frag.bin", 4 * 512}});
  const std::string before = Hash("mcopy -n -i '" + image.string() + "' ::/frag.bin -");
  const auto chain = FatChain(image, "::/frag.bin");
  Attach('F', image);
  CVolume volume(m_map, m_statistics);
  g_logged.clear();
  volume.SetMoveLog([](int type, int id, const std::u16string& text) {
    EXPECT_EQ(type, 8);
    EXPECT_EQ(id, 0x40000013);
    g_logged.push_back(text);
  });
  ASSERT_EQ(OpenModel(volume, 'F'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  CFileOb* file = FindByName(volume, u"frag.bin");
  CFileOb* other = FindByName(volume, u"\\c");
  ASSERT_NE(file, nullptr);
  ASSERT_NE(other, nullptr);
  // The clusters of another file: the volume refuses the move every time.
  const std::uint64_t used = other->GetFirstCluster();
  for (std::uint32_t attempt = 1; attempt <= CFileOb::kMaxMoveAttempts; ++attempt) {
    EXPECT_EQ(volume.MoveFile(u"moving", *file, used, 0, CVolume::kNone), 0);
    EXPECT_EQ(file->GetMoveAttempts(), attempt);
    EXPECT_EQ(file->IsUnmovable(), attempt == CFileOb::kMaxMoveAttempts);
  }
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0], u"Unable to move file F:\\frag.bin after many attempts.  Skipping file.");
  volume.Close();
  EXPECT_EQ(FatChain(image, "::/frag.bin"), chain);
  EXPECT_EQ(Hash("mcopy -n -i '" + image.string() + "' ::/frag.bin -"), before);
  std::string check;
  EXPECT_EQ(RunShell("fsck.fat -n '" + image.string() + "' 2>&1", &check), 0) << check;
}

// The model chose a target it saw free; before the move another program took
// those clusters. The move must be refused by the bitmap check, leave the
// file and the newcomer as they are, and count one attempt.
TEST_F(VolumeMovesTest, TargetTakenAfterTheChoiceIsRefused) {
  const std::filesystem::path image = Dir() / "fat32.img";
  const std::size_t cluster = 512;
  std::vector<FatFile> first;
  for (int i = 0; i < 10; ++i) first.push_back({"::/s" + std::to_string(i), cluster});
  MakeFatImage(image, 32, 40, 1, first, {"::/s1", "::/s3", "::/s5", "::/s7"}, {});
  ForgetNextFreeHint(image, 32);
  MakeFragmentedFile(image, "::/frag.bin", 9 * cluster);
  const std::string before = Hash("mcopy -n -i '" + image.string() + "' ::/frag.bin -");
  const auto chain = FatChain(image, "::/frag.bin");
  Attach('F', image);
  CVolume volume(m_map, m_statistics);
  volume.GetBitmaps().SetVerifyPause(0);
  ASSERT_EQ(OpenModel(volume, 'F'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  volume.LoadRemainingRegions();
  CFileOb* file = FindByName(volume, u"frag.bin");
  ASSERT_NE(file, nullptr);

  // After the choice, a second model (as another defragmenting program would)
  // moves a small file onto the target: image volumes take no new files, so a
  // move is how clusters turn used here.
  const std::uint64_t target = HighFreeRun(volume, file->GetAllocatedClusters());
  ASSERT_NE(target, CVolume::kNone);
  const std::string lateBefore = Hash("mcopy -n -i '" + image.string() + "' ::/s0 -");
  {
    CVolume other(m_map, m_statistics);
    ASSERT_EQ(OpenModel(other, 'F'), 0u);
    ASSERT_EQ(other.StartRegionLoading(true, nullptr, nullptr), 1);
    CFileOb* late = FindByName(other, u"\\s0");
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(other.MoveFile(u"moving", *late, target, 0, CVolume::kNone), 1);
    other.Close();
  }
  ASSERT_TRUE(volume.GetBitmaps().IsFree(target)) << "the model must still see the target free";

  std::uint64_t lastTarget = 0, lastVcn = 0;
  EXPECT_EQ(volume.MoveRangeToTarget(u"moving", *file, lastTarget, lastVcn, target, 0, file->GetVcnSpan()), 0);
  EXPECT_EQ(volume.MoveFile(u"moving", *file, target, 0, CVolume::kNone), 0);
  EXPECT_EQ(file->GetMoveAttempts(), 1u);
  EXPECT_FALSE(volume.GetBitmaps().IsFree(target)) << "the refused check re-read the volume";
  volume.Close();

  EXPECT_EQ(FatChain(image, "::/frag.bin"), chain);
  EXPECT_EQ(Hash("mcopy -n -i '" + image.string() + "' ::/frag.bin -"), before);
  EXPECT_EQ(FatChain(image, "::/s0"), (std::vector<std::uint64_t>{target + 2}));
  EXPECT_EQ(Hash("mcopy -n -i '" + image.string() + "' ::/s0 -"), lateBefore);
  std::string check;
  EXPECT_EQ(RunShell("fsck.fat -n '" + image.string() + "' 2>&1", &check), 0) << check;
}

// Layout answers against istat's runs: the fragmented file and the file of
// clusters and holes in turns.
TEST_F(VolumeMovesTest, LayoutQueriesAgreeWithIstat) {
  const auto rich = ntfstest::BuildRichImage(Dir() / "rich.img", 4096);
  Attach('D', rich.path);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'D'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  for (const char* name : {"frag0", "holes"}) {
    SCOPED_TRACE(name);
    const std::uint32_t record = rich.records.at(name);
    std::vector<std::uint64_t> clusters;
    for (const auto& attribute : ntfstest::Istat(rich.path, record)) {
      if (attribute.type == 0x80 && attribute.name.empty()) clusters = attribute.clusters;
    }
    ASSERT_GT(clusters.size(), 2u);
    CFileOb* file = FindData(volume, record);
    ASSERT_NE(file, nullptr);
    CLocalScopeFileOpen opened(*file, volume.GetDriverHandle(), volume.GetVolumeHandle(), u"D:\\",
                               volume.GetNtfsVolumeData());
    ASSERT_NE(opened.GetHandle(), INVALID_HANDLE_VALUE);
    // The first allocated VCN and the allocated clusters up to the next hole.
    std::uint64_t firstAllocated = 0;
    while (clusters[firstAllocated] == 0) ++firstAllocated;
    std::uint64_t toGap = 0;
    while (firstAllocated + toGap < clusters.size() && clusters[firstAllocated + toGap] != 0) ++toGap;
    // Nothing grew since the scan: no extents beyond the span.
    EXPECT_EQ(QueryExtentsOfNamedFile(*file, volume.GetDriverHandle(), volume.GetVolumeHandle(), u"D:\\",
                                      volume.GetNtfsVolumeData()),
              0u);
    std::uint64_t vcn = 0, allocated = 0;
    CountClustersToGap(opened.GetHandle(), vcn, allocated);
    EXPECT_EQ(vcn, 0u);
    // A leading hole stops the count at once.
    EXPECT_EQ(allocated, firstAllocated == 0 ? toGap : 0u);
    // The first break from where the first allocated cluster says the file starts.
    std::uint64_t expectBreak = CVolume::kNone;
    std::uint64_t expected = clusters[firstAllocated];
    for (std::uint64_t v = firstAllocated; v < clusters.size(); ++v) {
      if (clusters[v] == 0) continue;  // holes neither break nor move the expectation
      if (clusters[v] != expected) {
        expectBreak = v;
        break;
      }
      expected = clusters[v] + 1;
    }
    std::uint64_t at, length, next;
    const bool broke = FindLayoutBreak(opened.GetHandle(), firstAllocated, clusters[firstAllocated],
                                       clusters.size() - firstAllocated, at, length, next);
    EXPECT_EQ(broke, expectBreak != CVolume::kNone);
    if (broke) {
      EXPECT_EQ(at, expectBreak);
      EXPECT_EQ(next, expected);
    }
  }
  volume.Close();
}

// A compressed file leaves a vacated range in whole compression units and
// stays readable.
TEST_F(VolumeMovesTest, CompressedFileMovesInWholeUnits) {
  const auto rich = ntfstest::BuildRichImage(Dir() / "rich.img", 4096);
  const std::uint32_t record = rich.records.at("zdir\\packed");
  const std::string before = Hash("ntfscat '" + rich.path.string() + "' zdir/packed");
  Attach('D', rich.path);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'D'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  volume.LoadRemainingRegions();
  CFileOb* file = FindData(volume, record);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->IsCompressed());
  const CExtent* first = file->GetFirstExtent();
  ASSERT_NE(first, nullptr);
  const std::uint64_t vacateFirst = first->Lcn(), vacateLast = first->LastLcn();
  std::set<std::pair<std::uint64_t, std::uint64_t>> placedBefore;
  for (const CExtent* e = file->GetFirstExtent(); e != nullptr; e = e->NextOfFile())
    placedBefore.insert({e->Vcn(), e->Lcn()});
  ExtentIterator iterator;
  volume.SeekExtent(vacateFirst, iterator);
  ASSERT_EQ(iterator.extent.OwnerFile(), file);
  int ok = -1;
  EXPECT_EQ(volume.MoveFileRange(u"vacating", iterator, vacateFirst, vacateLast, ok, false, 0, CVolume::kNone), 1);
  EXPECT_EQ(ok, 1);
  // Compressed files move in whole compression units: every piece that left
  // its place starts on a unit boundary.
  std::uint32_t moved = 0;
  for (const CExtent* e = file->GetFirstExtent(); e != nullptr; e = e->NextOfFile()) {
    EXPECT_TRUE(e->LastLcn() < vacateFirst || e->Lcn() > vacateLast) << e->Lcn();
    if (placedBefore.count({e->Vcn(), e->Lcn()}) == 0) {
      ++moved;
      EXPECT_EQ(e->Vcn() % CVolume::kCompressionUnit, 0u) << "piece at VCN " << e->Vcn();
    }
  }
  EXPECT_GT(moved, 0u);
  EXPECT_EQ(volume.AlignUp(17, file), 32u);
  EXPECT_EQ(volume.AlignDown(17, file), 16u);
  volume.Close();
  EXPECT_EQ(Hash("ntfscat '" + rich.path.string() + "' zdir/packed"), before);
  std::string check;
  EXPECT_EQ(RunShell("ntfsfix -n '" + rich.path.string() + "' 2>&1", &check), 0) << check;
}

// A sparse file (holes, no compression) moves by its allocated runs: they
// go one after another from the target, so the whole file needs room for
// its clusters only and ends as one run; its holes stay holes.
TEST_F(VolumeMovesTest, SparseFileMovesByItsAllocatedRuns) {
  const auto rich = ntfstest::BuildRichImage(Dir() / "sparse.img", 4096);
  const std::uint32_t record = rich.records.at("holes");
  auto allocatedRuns = [&] {
    for (const auto& attribute : ntfstest::Istat(rich.path, record)) {
      if (attribute.type != 0x80 || !attribute.name.empty()) continue;
      std::vector<std::uint64_t> allocated;
      for (std::uint64_t cluster : attribute.clusters)
        if (cluster != 0) allocated.push_back(cluster);
      return RunsOf(allocated);
    }
    return std::vector<std::pair<std::uint64_t, std::uint64_t>>{};
  };
  const std::string before = Hash("ntfscat '" + rich.path.string() + "' holes");
  Attach('D', rich.path);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'D'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  volume.LoadRemainingRegions();
  CFileOb* file = FindData(volume, record);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->IsSparse());
  ASSERT_FALSE(file->IsCompressed());
  const std::uint64_t clusters = file->GetAllocatedClusters();
  ASSERT_LT(clusters, file->GetVcnSpan());
  // The highest free run that holds its clusters.
  const std::uint64_t target = HighFreeRun(volume, clusters);
  ASSERT_NE(target, CVolume::kNone);
  EXPECT_EQ(volume.MoveFile(u"moving", *file, target, 0, CVolume::kNone), 1);
  EXPECT_EQ(file->GetFragments(), 1u);
  EXPECT_EQ(volume.AlignDown(17, file), 17u);  // not in compression units
  volume.Close();

  const auto runs = allocatedRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, target);
  EXPECT_EQ(runs[0].second, clusters);
  EXPECT_EQ(Hash("ntfscat '" + rich.path.string() + "' holes"), before);
  std::string check;
  EXPECT_EQ(RunShell("ntfsfix -n '" + rich.path.string() + "' 2>&1", &check), 0) << check;
}

// A range moved out of the way is collected from the free runs from the
// end backward, even where one free run before them would hold it whole: a
// 10-cluster file with a hole of 4 clusters near the end and one of 211
// before it goes 4 clusters to the last hole and the other 6 to the high
// end of the large one.
TEST_F(VolumeMovesTest, AVacatedRangeIsCollectedFromTheFreeRunsBackward) {
  const std::filesystem::path image = Dir() / "fat16-holes.img";
  const std::size_t cluster = 2048;
  MakeFatImage(image, 16, 20, 4,
               {{"::/a", 50 * cluster}, {"::/ten", 10 * cluster}, {"::/b", 208 * cluster}, {"::/c", 3 * cluster}}, {},
               {});
  std::string listing;
  ASSERT_EQ(RunShell("mdir -i '" + image.string() + "' ::/", &listing), 0) << listing;
  std::smatch free;
  ASSERT_TRUE(std::regex_search(listing, free, std::regex("([0-9 ]+) bytes free"))) << listing;
  const std::string digits = std::regex_replace(free[1].str(), std::regex(" "), "");
  const std::uint64_t freeClusters = std::stoull(digits) / cluster;
  MakeFragmentedFile(image, "::/d", (freeClusters - 7) * cluster);
  MakeFragmentedFile(image, "::/e", 4 * cluster);
  MakeFragmentedFile(image, "::/f", 3 * cluster);
  const auto holeB = RunsOf(FatChain(image, "::/b")), holeC = RunsOf(FatChain(image, "::/c")),
             holeE = RunsOf(FatChain(image, "::/e"));
  ASSERT_TRUE(holeB.size() == 1 && holeC.size() == 1 && holeE.size() == 1);
  // b and c lie together: freed, they are one run.
  ASSERT_EQ(holeB[0].first + holeB[0].second, holeC[0].first);
  ASSERT_EQ(RunShell("mdel -i '" + image.string() + "' ::/b ::/c ::/e", &listing), 0) << listing;
  const std::string before = Hash("mcopy -n -i '" + image.string() + "' ::/ten -");
  const auto runsBefore = RunsOf(FatChain(image, "::/ten"));
  ASSERT_EQ(runsBefore.size(), 1u);
  Attach('E', image);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'E'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  volume.LoadRemainingRegions();
  const std::uint64_t vacateFirst = runsBefore[0].first - 2, vacateLast = vacateFirst + 9;
  ExtentIterator iterator;
  volume.SeekExtent(vacateFirst, iterator);
  ASSERT_EQ(iterator.extent.OwnerFile(), FindByName(volume, u"ten"));
  int ok = -1;
  EXPECT_EQ(volume.MoveFileRange(u"vacating", iterator, vacateFirst, vacateLast, ok, false, 0, CVolume::kNone), 1);
  EXPECT_EQ(ok, 1);
  volume.Close();
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{holeE[0].first, 4},
                                                                         {holeC[0].first + holeC[0].second - 6, 6}};
  EXPECT_EQ(RunsOf(FatChain(image, "::/ten")), expected);
  EXPECT_EQ(Hash("mcopy -n -i '" + image.string() + "' ::/ten -"), before);
}

// A move out of a range being vacated: the extent's clusters leave the
// range for free space outside it, the content stays, and the chunked
// request reports its progress by chunk, never 100.
TEST_F(VolumeMovesTest, VacatingARangeMovesTheExtentOut) {
  const std::filesystem::path image = Dir() / "fat16.img";
  const std::size_t cluster = 2048;
  std::vector<FatFile> first;
  for (int i = 0; i < 8; ++i) first.push_back({"::/s" + std::to_string(i), 50 * cluster});
  MakeFatImage(image, 16, 20, 4, first, {"::/s1", "::/s3", "::/s5"}, {});
  MakeFragmentedFile(image, "::/big.bin", 100 * cluster);
  const std::string before = Hash("mcopy -n -i '" + image.string() + "' ::/big.bin -");
  const auto runsBefore = RunsOf(FatChain(image, "::/big.bin"));
  ASSERT_GT(runsBefore.size(), 1u);
  Attach('E', image);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'E'), 0u);
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);
  volume.LoadRemainingRegions();
  CFileOb* file = FindByName(volume, u"big.bin");
  ASSERT_NE(file, nullptr);
  const std::uint64_t vacateFirst = runsBefore[0].first - 2, vacateLast = vacateFirst + runsBefore[0].second - 1;
  ExtentIterator iterator;
  volume.SeekExtent(vacateFirst, iterator);
  ASSERT_EQ(iterator.extent.OwnerFile(), file);
  int ok = -1;
  EXPECT_EQ(volume.MoveFileRange(u"vacating", iterator, vacateFirst, vacateLast, ok, false, 0, CVolume::kNone), 1);
  EXPECT_EQ(ok, 1);
  for (const CExtent* e = file->GetFirstExtent(); e != nullptr; e = e->NextOfFile()) {
    EXPECT_TRUE(e->LastLcn() < vacateFirst || e->Lcn() > vacateLast) << e->Lcn();
  }

  // The whole file in chunks of 16 to the highest free run.
  const std::uint64_t target = HighFreeRun(volume, 100);
  ASSERT_NE(target, CVolume::kNone);
  std::vector<std::uint32_t> percents;
  {
    CLocalScopeFileOpen opened(*file, volume.GetDriverHandle(), volume.GetVolumeHandle(), u"E:\\",
                               volume.GetNtfsVolumeData());
    ASSERT_NE(opened.GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(file->MoveRange(
        volume.GetDriverHandle(), volume.GetVolumeHandle(), opened.GetHandle(), 16, 0, target, 100,
        [](void* user, const std::u16string&, std::uint32_t percent, const std::u16string&) {
          static_cast<std::vector<std::uint32_t>*>(user)->push_back(percent);
        },
        &percents, u"guid", u"text", nullptr));
  }
  EXPECT_EQ(percents, (std::vector<std::uint32_t>{0, 16, 32, 48, 64, 80, 96}));
  volume.Close();
  const auto runs = RunsOf(FatChain(image, "::/big.bin"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, target + 2);
  EXPECT_EQ(Hash("mcopy -n -i '" + image.string() + "' ::/big.bin -"), before);
  std::string check;
  EXPECT_EQ(RunShell("fsck.fat -n '" + image.string() + "' 2>&1", &check), 0) << check;
}

}  // namespace
