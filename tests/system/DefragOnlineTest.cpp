// Whole defragmenting runs, in separate processes: this test is the client
// of Nq2Engine.exe. It fragments FAT32 and NTFS images on purpose, runs
// DefragOnline with defragment-only and with free-space consolidation, and
// DefragFiles with a few chosen files, then reads the images with the file
// systems' own tools: every file's content is unchanged, the checkers are
// clean, the fragmented files are gone where free space allowed, and the
// run's statistics row agrees with a fresh analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "tests/system/EngineClientSupport.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using engineclient::Number;
using engineclient::Record;
using engineclient::Shell;
using engineclient::Sql;
using win::atl::CComBSTR;

[[maybe_unused]] ::testing::Environment* const g_environment = engineclient::AddMachineEnvironment("drive-defrag");

// The machine's override of the drives' packing factor (their threshold is 0).
void SetPackingOverride(DWORD clusters) {
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0",
                                    u"FreeSpacePackingFudgeFactor", clusters),
            0);
}

void ExpectDone(const std::vector<Record>& records) {
  std::uint32_t status = 0;
  double percent = 0;
  ASSERT_TRUE(engineclient::LastStatus(records, &status, &percent));
  EXPECT_EQ(status, static_cast<std::uint32_t>(Status_Done));
  EXPECT_EQ(percent, 100.0);
}

// Free runs (first, length) of a bitmap of used clusters.
std::vector<std::pair<std::uint64_t, std::uint64_t>> FreeRuns(const std::vector<bool>& used) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (std::uint64_t i = 0; i < used.size();) {
    if (used[i]) {
      ++i;
      continue;
    }
    std::uint64_t j = i;
    while (j < used.size() && !used[j]) ++j;
    runs.emplace_back(i, j - i);
    i = j;
  }
  return runs;
}

// The share of the free space in the largest free run, in percent.
double LargestRunShare(const std::vector<bool>& used) {
  std::uint64_t total = 0, largest = 0;
  for (const auto& [first, length] : FreeRuns(used)) {
    total += length;
    largest = std::max(largest, length);
  }
  return total == 0 ? 100.0 : largest * 100.0 / total;
}

// ---------------------------------------------------------------- FAT32

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) { return ntfstest::ReadFileBytes(path); }

template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T v{};
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Used clusters of a FAT32 image as its first table says (data clusters from 0).
std::vector<bool> FatUsed(const std::filesystem::path& image) {
  const std::vector<std::uint8_t> bytes = ReadAll(image);
  const std::uint32_t sector = At<std::uint16_t>(bytes, 11), perCluster = bytes[13];
  const std::uint32_t reserved = At<std::uint16_t>(bytes, 14), tables = bytes[16];
  const std::uint32_t sectors = At<std::uint32_t>(bytes, 32), tableSectors = At<std::uint32_t>(bytes, 36);
  const std::uint32_t clusters = (sectors - reserved - tables * tableSectors) / perCluster;
  std::vector<bool> used(clusters);
  for (std::uint32_t c = 0; c < clusters; ++c)
    used[c] = (At<std::uint32_t>(bytes, reserved * sector + 4 * (c + 2)) & 0x0FFFFFFF) != 0;
  return used;
}

// What a run leaves to check on an image's files.
struct ImageState {
  std::map<std::string, std::string> hashes;  // name -> sha256 of the (unnamed) data
  std::set<std::string> fragmented;

  void AddRuns(const std::string& name, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
    if (runs.size() >= 2) fragmented.insert(name);
  }
};
using FatState = ImageState;
using NtfsState = ImageState;

FatState ReadFat(const std::filesystem::path& image) {
  FatState state;
  std::stringstream listing(Shell("mdir -/ -b -i '" + image.string() + "' ::/"));
  for (std::string line; std::getline(listing, line);) {
    if (line.empty() || line.back() == '/') continue;
    state.hashes[line] = Shell("mcopy -n -i '" + image.string() + "' '" + line + "' - | sha256sum");
    state.AddRuns(line, volumetest::RunsOf(volumetest::FatChain(image, line)));
  }
  return state;
}

// Files, then holes, then larger files that fill the holes in pieces. A
// roomy image keeps free space behind the files (the allocator is sent back
// to the holes first); a tight one has no free run as large as a big file.
void MakeFragmentedFat(const std::filesystem::path& image, bool roomy) {
  std::vector<volumetest::FatFile> first;
  std::vector<std::string> remove;
  for (int i = 0; i < 38; ++i) first.push_back({"::/f" + std::to_string(i) + ".bin", 1000000});
  for (int i = 0; i < 38; i += 4) remove.push_back("::/f" + std::to_string(i) + ".bin");
  volumetest::MakeFatImage(image, 32, roomy ? 56 : 40, 1, first, remove, {});
  volumetest::ForgetNextFreeHint(image, 32);
  for (int i = 0; i < 3; ++i) volumetest::MakeFragmentedFile(image, "::/big" + std::to_string(i) + ".bin", 2600000);
}

// After consolidation: content unchanged. Packing may cut a file where its
// window ends at a file that stays, or spread one moved out of the way over
// free runs: the files left in pieces are shown.
void ExpectContentKeptByConsolidation(const ImageState& after, const ImageState& before) {
  EXPECT_EQ(after.hashes, before.hashes);
  std::printf("after consolidation, in pieces:");
  for (const std::string& name : after.fragmented) std::printf(" %s", name.c_str());
  std::printf("\n");
}

void ExpectFatClean(const std::filesystem::path& image) {
  std::string out;
  EXPECT_EQ(volumetest::RunShell("fsck.fat -n '" + image.string() + "' 2>&1", &out), 0) << out;
}

// ---------------------------------------------------------------- NTFS

NtfsState ReadNtfs(const std::filesystem::path& image) {
  NtfsState state;
  std::set<std::uint32_t> seen;
  for (const auto& [record, path] : ntfstest::FlsNames(image)) {
    if (path.empty() || path[0] == '$' || !seen.insert(record).second) continue;
    bool isFile = false;
    for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, record)) {
      if (attribute.type != 0x80) continue;
      if (attribute.name.empty()) isFile = true;
      if (attribute.resident) continue;
      std::vector<std::uint64_t> allocated;
      for (std::uint64_t cluster : attribute.clusters)
        if (cluster != 0) allocated.push_back(cluster);
      state.AddRuns(path, volumetest::RunsOf(allocated));
    }
    if (isFile) state.hashes[path] = Shell("ntfscat '" + image.string() + "' '" + path + "' | sha256sum");
  }
  return state;
}

// Used clusters of an NTFS image from its $Bitmap.
std::vector<bool> NtfsUsed(const std::filesystem::path& image, std::uint64_t clusterBytes) {
  const std::uint64_t clusters = std::filesystem::file_size(image) / clusterBytes;
  const std::string bitmap = Shell("ntfscat '" + image.string() + "' '$Bitmap'");
  std::vector<bool> used(clusters);
  for (std::uint64_t c = 0; c < clusters && c / 8 < bitmap.size(); ++c)
    used[c] = (static_cast<std::uint8_t>(bitmap[c / 8]) >> (c % 8)) & 1;
  return used;
}

// The MFT zone as ntfs-3g reports it ("MFT Zone Start:", "MFT Zone End:").
std::pair<std::uint64_t, std::uint64_t> MftZone(const std::filesystem::path& image) {
  const std::string info = Shell("ntfsinfo -m '" + image.string() + "'");
  auto field = [&](const std::string& name) -> std::uint64_t {
    const std::size_t at = info.find(name);
    return at == std::string::npos ? 0 : std::stoull(info.substr(at + name.size()));
  };
  return {field("MFT Zone Start:"), field("MFT Zone End:")};
}

// Clusters that stay where they are whatever a pass does: those of the
// system records (the first 16), which the file system does not move, and
// of non-resident attribute lists, which cannot be opened for a move.
std::vector<bool> FixedClusters(const std::filesystem::path& image, std::uint64_t clusters) {
  std::vector<bool> fixed(clusters);
  auto mark = [&](const ntfstest::IstatAttribute& attribute) {
    if (attribute.resident) return;
    for (std::uint64_t cluster : attribute.clusters)
      if (cluster != 0 && cluster < clusters) fixed[cluster] = true;
  };
  std::set<std::uint32_t> records;
  for (std::uint32_t record = 0; record < 16; ++record) records.insert(record);
  for (const auto& [record, path] : ntfstest::FlsNames(image))
    if (path.rfind("$OrphanFiles", 0) != 0) records.insert(record);  // a listing node, no record
  for (std::uint32_t record : records)
    for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, record))
      if (record < 16 || attribute.type == 0x20) mark(attribute);
  return fixed;
}

// The smallest share (percent) of a stretch's free space that its largest
// free run holds, over the stretches between fixed clusters; `printed`
// lists the stretches that hold free space.
double WorstStretchShare(const std::vector<bool>& used, const std::vector<bool>& fixed, std::string& printed) {
  double worst = 100.0;
  for (std::uint64_t i = 0; i < used.size();) {
    if (fixed[i]) {
      ++i;
      continue;
    }
    std::uint64_t j = i;
    while (j < used.size() && !fixed[j]) ++j;
    const std::vector<bool> stretch(used.begin() + static_cast<std::ptrdiff_t>(i),
                                    used.begin() + static_cast<std::ptrdiff_t>(j));
    std::uint64_t free = 0;
    for (bool bit : stretch) free += bit ? 0 : 1;
    if (free != 0) {
      const double share = LargestRunShare(stretch);
      worst = std::min(worst, share);
      printed += " [" + std::to_string(i) + "," + std::to_string(j - 1) + "]: " + std::to_string(free) + " free, " +
                 std::to_string(static_cast<int>(share)) + "%";
    }
    i = j;
  }
  return worst;
}

void ExpectNtfsClean(const std::filesystem::path& image) {
  std::string out;
  EXPECT_EQ(volumetest::RunShell("ntfsfix -n '" + image.string() + "' 2>&1", &out), 0) << out;
}

// The run's row against a fresh analysis of the same drive: the same files
// counted (a file the run could not read back after a move must not drop
// out of its count), fragmented files and largest free run.
void ExpectRowAgreesWithRescan(char letter, const std::string& label) {
  const std::string online = Sql(
      "SELECT s.TotalFiles, s.FragmentedFilesAfter, s.LargestFreeSpaceAfter FROM StatsDefragOnline s JOIN Volumes v "
      "USING (VolumeId) WHERE v.VolumeName = '" +
      label + "' ORDER BY s.StatsDate DESC LIMIT 1;");
  ASSERT_FALSE(online.empty()) << Sql("SELECT * FROM StatsDefragOnline;");
  const auto records = engineclient::RunRequest(
      letter, [](IDriveManager* manager, IDrive* drive) { return manager->Analyze(drive, ePriorityManual); });
  ExpectDone(records);
  const std::string analysed =
      Sql("SELECT s.TotalFiles, s.FragmentedFiles, s.LargestFreeSpace FROM StatsAnalyze s JOIN Volumes v "
          "USING (VolumeId) WHERE v.VolumeName = '" +
          label + "' ORDER BY s.StatsDate DESC LIMIT 1;");
  EXPECT_EQ(online, analysed);
}

struct Case {
  int cluster;
  char letter;
};

class DefragOnlineTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPackingOverride(16); }
};

TEST_F(DefragOnlineTest, Fat32ImageDefragmentedThenConsolidated) {
  const auto image = engineclient::Images() / "fat32.img";
  MakeFragmentedFat(image, true);
  const FatState before = ReadFat(image);
  ASSERT_GE(before.fragmented.size(), 2u);
  ASSERT_EQ(win::fs::AttachDrive('F', image), 0u);

  const auto defragmented = engineclient::RunRequest('F', [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOnline(drive, DefragStrategy_DefragOnly, ePriorityManual);
  });
  ExpectDone(defragmented);
  const FatState after = ReadFat(image);
  EXPECT_EQ(after.hashes, before.hashes);
  EXPECT_EQ(after.fragmented, std::set<std::string>{});
  ExpectFatClean(image);
  ExpectRowAgreesWithRescan('F', "F:\\");

  const auto consolidated = engineclient::RunRequest('F', [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOnline(drive, DefragStrategy_ConsolidateFreeSpace, ePriorityManual);
  });
  ExpectDone(consolidated);
  ExpectContentKeptByConsolidation(ReadFat(image), before);
  EXPECT_GE(LargestRunShare(FatUsed(image)), 90.0);
  ExpectFatClean(image);
}

// Defragment-only, then consolidation, on an NTFS image with `cluster`-byte clusters.
void RunNtfsCase(const Case& c) {
  SCOPED_TRACE(c.cluster);
  const auto image = engineclient::Images() / ("ntfs" + std::to_string(c.cluster) + ".img");
  if (c.cluster == 4096) {
    ntfstest::BuildRichImage(image, c.cluster);
  } else {
    ntfstest::BuildManyFilesImage(image, c.cluster, 64, 60, 20, 5, 3, 7);
  }
  const NtfsState before = ReadNtfs(image);
  ASSERT_FALSE(before.fragmented.empty());
  ASSERT_EQ(win::fs::AttachDrive(c.letter, image), 0u);
  const std::string label = std::string(1, c.letter) + ":\\";

  const auto defragmented = engineclient::RunRequest(c.letter, [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOnline(drive, DefragStrategy_DefragOnly, ePriorityManual);
  });
  ExpectDone(defragmented);
  const NtfsState after = ReadNtfs(image);
  EXPECT_EQ(after.hashes, before.hashes);
  // Free space allows every file in one piece on these images: the sparse
  // file's runs, the interleaved files and the streams all end whole.
  EXPECT_EQ(after.fragmented, std::set<std::string>{});
  ExpectNtfsClean(image);
  ExpectRowAgreesWithRescan(c.letter, label);

  // The MFT zone keeps its free clusters for the MFT: the shares are
  // measured outside it. The log file and the MFT mirror in the middle of
  // the volume, and the attribute lists, stay where they are and split the
  // free space into stretches: each stretch must hold its free space in one
  // run, and the whole volume's share is printed beside it.
  const auto [zoneStart, zoneEnd] = MftZone(image);
  auto usedOutsideZone = [&, zoneStart = zoneStart, zoneEnd = zoneEnd] {
    std::vector<bool> used = NtfsUsed(image, c.cluster);
    for (std::uint64_t cl = zoneStart; cl <= zoneEnd && cl < used.size(); ++cl) used[cl] = true;
    return used;
  };
  const double shareBefore = LargestRunShare(usedOutsideZone());
  const auto consolidated = engineclient::RunRequest(c.letter, [](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOnline(drive, DefragStrategy_ConsolidateFreeSpace, ePriorityManual);
  });
  ExpectDone(consolidated);
  ExpectContentKeptByConsolidation(ReadNtfs(image), before);
  const std::vector<bool> used = usedOutsideZone();
  std::string stretches;
  const double worst = WorstStretchShare(used, FixedClusters(image, used.size()), stretches);
  std::printf(
      "largest free run outside the MFT zone (%d): %.1f%% of free space before, %.1f%% after;"
      " free stretches between fixed clusters:%s\n",
      c.cluster, shareBefore, LargestRunShare(used), stretches.c_str());
  EXPECT_GE(worst, 95.0) << stretches;
  ExpectNtfsClean(image);
}

TEST_F(DefragOnlineTest, Ntfs4KiBImageDefragmentedThenConsolidated) { RunNtfsCase({4096, 'N'}); }

TEST_F(DefragOnlineTest, Ntfs64KiBImageDefragmentedThenConsolidated) { RunNtfsCase({65536, 'M'}); }

TEST_F(DefragOnlineTest, DefragFilesDefragmentsExactlyTheChosenFiles) {
  struct Case {
    bool roomy;  // free runs take the files whole (first stage), or none does (second stage)
    std::size_t chosen;
    char letter;
  };
  for (const Case& c : {Case{true, 2, 'G'}, Case{false, 1, 'H'}}) {
    SCOPED_TRACE(c.roomy ? "whole moves" : "packed from the start");
    const auto image = engineclient::Images() / (std::string("files-") + c.letter + ".img");
    MakeFragmentedFat(image, c.roomy);
    const FatState before = ReadFat(image);
    ASSERT_GT(before.fragmented.size(), c.chosen);
    ASSERT_EQ(win::fs::AttachDrive(c.letter, image), 0u);
    // The first fragmented files; the others stay as they are.
    std::vector<std::string> chosen(before.fragmented.begin(), std::next(before.fragmented.begin(), c.chosen));
    std::u16string list;
    for (const std::string& name : chosen) {
      std::string windows = std::string(1, c.letter) + ":" + name.substr(2);
      for (char& ch : windows) ch = ch == '/' ? '\\' : ch;
      list += (list.empty() ? u"" : u"|") + win::FromUtf8(windows);
    }
    const auto records = engineclient::RunRequest(c.letter, [&](IDriveManager* manager, IDrive* drive) {
      return manager->DefragFiles(drive, CComBSTR(list), ePriorityManual);
    });
    ExpectDone(records);
    const FatState after = ReadFat(image);
    EXPECT_EQ(after.hashes, before.hashes);
    std::set<std::string> expected = before.fragmented;
    for (const std::string& name : chosen) expected.erase(name);
    EXPECT_EQ(after.fragmented, expected);
    ExpectFatClean(image);
  }
}

}  // namespace
