// The boot-time pass core on real FAT images, opened through the platform
// as the pass opens them: the directories pass, the unmovable list, the
// FAT table writer and mover, and the zone arithmetic on a table of volume
// sizes worked out by hand.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "engine/bootpass/FatAccess.h"
#include "engine/bootpass/OfflinePass.h"
#include "engine/bootpass/PassAnalysis.h"
#include "engine/bootpass/PassFiles.h"
#include "engine/bootpass/UnmovableFiles.h"
#include "engine/bootpass/ZonePasses.h"
#include "engine/volume/BootState.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "platform/io/BlockDevice.h"
#include "platform/io/ntfs/NtfsVolume.h"
#include "tests/support/include/WriteKill.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"

using namespace volumetest;

namespace {

std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// What the callbacks heard.
struct Heard {
  std::vector<DWORD> analysis;
  std::vector<std::u16string> directoryTexts;
  int statisticsCalls = 0;
  DWORD directoriesBefore = 0, directoryFragmentsBefore = 0, directoryFragmentsAfter = 0;
  // The last report's files and fragments of the MFT, metadata and attribute streams.
  DWORD mftFragments = 0, metadataFiles = 0, metadataFragments = 0, attributeFiles = 0, attributeFragments = 0;
  std::map<std::uint32_t, std::int64_t> added;
  bool analysisDone = false;
  std::vector<std::u16string> debug;
  int stopAfterChecks = -1;  // the stop test answers 1 from this many checks on
  int checks = 0;
  int checksInAnalysis = 0;
  std::vector<DWORD> directoryPercents;
};

OfflineCallbacks RecordingCallbacks() {
  OfflineCallbacks cb{};
  cb.OnAnalysisProgress = [](void* u, DWORD percent, const WCHAR*) {
    static_cast<Heard*>(u)->analysis.push_back(percent);
  };
  cb.OnDirectoriesProgress = [](void* u, DWORD percent, const WCHAR* text) {
    static_cast<Heard*>(u)->directoryTexts.push_back(text);
    static_cast<Heard*>(u)->directoryPercents.push_back(percent);
  };
  cb.IsCancelled = [](void* u) {
    auto* h = static_cast<Heard*>(u);
    const int seen = h->checks++;
    return h->stopAfterChecks >= 0 && seen >= h->stopAfterChecks ? 1 : 0;
  };
  cb.OnAnalysisDone = [](void* u) {
    static_cast<Heard*>(u)->analysisDone = true;
    static_cast<Heard*>(u)->checksInAnalysis = static_cast<Heard*>(u)->checks;
  };
  cb.OnRunAdded = [](void* u, std::int64_t, std::int64_t n, std::uint32_t kind) {
    static_cast<Heard*>(u)->added[kind] += n;
  };
  cb.OnStatistics = [](void* u, int phase, DWORD, DWORD mft_fragments, DWORD metadata_files, DWORD metadata_fragments,
                       DWORD attribute_files, DWORD attribute_fragments, DWORD dirs, DWORD frags) {
    auto* h = static_cast<Heard*>(u);
    ++h->statisticsCalls;
    h->mftFragments = mft_fragments;
    h->metadataFiles = metadata_files;
    h->metadataFragments = metadata_fragments;
    h->attributeFiles = attribute_files;
    h->attributeFragments = attribute_fragments;
    if (phase == 1) {
      h->directoriesBefore = dirs;
      h->directoryFragmentsBefore = frags;
    } else {
      h->directoryFragmentsAfter = frags;
    }
  };
  return cb;
}

// Every file of the image with its content's hash, through mtools.
std::string ContentListing(const std::filesystem::path& image) {
  const std::filesystem::path out = image.string() + ".tree";
  std::string text;
  RunShell("rm -rf " + Q(out) + " && mkdir -p " + Q(out) + " && mcopy -s -n -i " + Q(image) + " ::/ " + Q(out) +
               " && cd " + Q(out) + " && find . -type f | sort | xargs -r sha256sum && find . -type d | sort",
           &text);
  return text;
}

// fsck.fat answers 1 for lost clusters, a stale free count, differing table
// copies and the dirty bit too (which only the boot sector carries, not its
// backup): what a stopped move may leave behind. A directory stopped
// between its switch and the repair of its children's ".." entries shows a
// ".." pointing at the old place, whose clusters are still whole.
bool CheckerClean(const std::filesystem::path& image, std::string& report, bool after_stop) {
  const int code = RunShell("fsck.fat -n " + Q(image) + " 2>&1", &report);
  if (code == 0) return true;
  if (code != 1 || !after_stop) return false;
  static const std::regex harmless(
      "^(fsck\\.fat .*|Reclaimed [0-9]+ unused clusters? .*|FATs differ but appear to be intact\\.|  Using first "
      "FAT\\.|Free cluster summary wrong .*|  Auto-correcting\\.|Leaving filesystem unchanged\\.|.*: [0-9]+ files, "
      "[0-9]+/[0-9]+ clusters|Dirty bit is set\\. Fs was not properly unmounted and some data may be corrupt\\.|"
      " ?Automatically removing dirty bit\\.|/[^ ]*|  Invalid '\\.\\.' entry in the second slot\\. Fixing\\.|"
      "  (1\\) Remove dirty bit|2\\) No action)|There are differences between boot sector and its backup\\.|"
      "This is mostly harmless\\. Differences: \\(offset:original/backup\\)|  (65|37):01/00|"
      "  Not automatically fixing this\\.|)$");
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line))
    if (!std::regex_match(line, harmless)) return false;
  return true;
}

class OfflinePassTest : public VolumeImageTest {
 protected:
  // A FAT32 image whose folders grew in turns, so each is scattered; made
  // once per test program (mtools takes a while) and copied for each test.
  std::filesystem::path MakeScatteredImage(const std::string& name, std::vector<std::string>* folders) {
    static const std::filesystem::path cached = [] {
      char folder[] = "/tmp/cvx-offline-base-XXXXXX";
      const std::filesystem::path made = ::mkdtemp(folder) != nullptr ? folder : "";
      std::vector<FatFile> files;
      for (int round = 0; round < 3; ++round)
        for (int d = 0; d < 4; ++d)
          for (int f = 0; f < 7; ++f)
            files.push_back(
                {"::/dir" + std::to_string(d) + "/file" + std::to_string(round) + "_" + std::to_string(f) + ".dat",
                 static_cast<std::size_t>(700 + 311 * f + 97 * d)});
      files.push_back({"::/dir1/sub/inner.dat", 3000});
      for (int f = 0; f < 6; ++f) files.push_back({"::/dir1/sub/more" + std::to_string(f) + ".dat", 1500});
      files.push_back({"::/keep/locked.bin", 5000});
      MakeFatImage(made / "scattered.img", 32, 64, 1, files, {}, {});
      return made / "scattered.img";
    }();
    // Registered once the path exists, so it runs before the path goes.
    static const bool cleanup = (std::atexit([] {
                                   std::error_code ignored;
                                   std::filesystem::remove_all(cached.parent_path(), ignored);
                                 }),
                                 true);
    (void)cleanup;
    const std::filesystem::path image = Dir() / name;
    std::filesystem::copy_file(cached, image);
    if (folders) *folders = {"::/dir0", "::/dir1", "::/dir2", "::/dir3", "::/dir1/sub", "::/keep"};
    return image;
  }

  // Prepares and runs the pass on a drive; the run's result.
  DWORD RunPass(char letter, DWORD flags, Heard* heard, bool close = true) {
    const DriveFacts facts = Facts(letter);
    std::u16string path = facts.volumeGuid;
    if (!path.empty() && path.back() == u'\\') path.pop_back();
    m_heap = HeapCreate(0, 0xFFFF, 0);
    m_pass = OfflinePassCreate(m_heap, path.c_str(), static_cast<WCHAR>(letter), flags, heard, RecordingCallbacks());
    if (m_pass == nullptr || !OfflinePrepareVolume(m_heap, m_pass->Volume, true)) return 0;
    // The driver moves nothing on a volume it has not verified since the mount.
    if (IsNtfsKind(m_pass->Volume->FsKind) &&
        !OfflineVerifyVolume(m_pass->Volume, nullptr, nullptr, nullptr, nullptr, false))
      return 0;
    const DWORD result = OfflinePassRun(m_pass);
    if (close) OfflineCloseVolume(m_heap, m_pass->Volume);
    return result;
  }

  void TearDown() override {
    if (m_heap != nullptr) HeapDestroy(m_heap);
    VolumeImageTest::TearDown();
  }

  HANDLE m_heap = nullptr;
  OfflinePass* m_pass = nullptr;
};

TEST_F(OfflinePassTest, DirectoriesPassLaysFoldersOutContiguouslyAndKeepsEveryFile) {
  std::vector<std::string> folders;
  const auto image = MakeScatteredImage("dirs.img", &folders);
  const std::string before = ContentListing(image);
  std::size_t scattered = 0;
  for (const auto& folder : folders) scattered += RunsOf(FatChain(image, folder)).size() > 1;
  ASSERT_GE(scattered, 3u) << "the fixture must scatter the folders";
  Attach('E', image);

  Heard heard;
  ASSERT_EQ(RunPass('E', PassDirectories | PassSystemFiles, &heard), kPassRunDone);
  EXPECT_TRUE(heard.analysisDone);
  EXPECT_EQ(heard.analysis.back(), 100u);
  EXPECT_EQ(heard.statisticsCalls, 2);
  EXPECT_EQ(heard.directoriesBefore, folders.size() + 1);  // and the root
  EXPECT_GT(heard.directoryFragmentsBefore, heard.directoryFragmentsAfter);
  EXPECT_EQ(heard.directoryFragmentsAfter, folders.size() + 1);
  EXPECT_EQ(heard.directoryTexts.front(), u"");

  // Every folder in one piece, back to back from the zone's start.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (const auto& folder : folders) {
    const auto folder_runs = RunsOf(FatChain(image, folder));
    ASSERT_EQ(folder_runs.size(), 1u) << folder;
    runs.push_back(folder_runs.front());
  }
  std::sort(runs.begin(), runs.end());
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].first, runs[i - 1].first + runs[i - 1].second);

  std::string report;
  EXPECT_TRUE(CheckerClean(image, report, false)) << report;
  EXPECT_EQ(ContentListing(image), before);
}

TEST_F(OfflinePassTest, PageFilePassGathersTheListedPageFileInTheMiddleOfTheVolume) {
  const auto image = Dir() / "pagefile.img";
  std::vector<FatFile> first;
  std::vector<std::string> removed;
  for (int i = 0; i < 40; ++i) first.push_back({"::/s" + std::to_string(i), 1024});
  for (int i = 0; i < 40; i += 2) removed.push_back("::/s" + std::to_string(i));
  MakeFatImage(image, 32, 40, 1, first, removed, {});
  ForgetNextFreeHint(image, 32);
  MakeFragmentedFile(image, "::/pagefile.sys", 60 * 1024);
  const auto chain = FatChain(image, "::/pagefile.sys");
  ASSERT_GT(RunsOf(chain).size(), 5u);
  std::string report;
  RunShell("fsck.fat -n " + Q(image), &report);
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(report, counts, std::regex("([0-9]+)/([0-9]+) clusters"))) << report;
  const std::uint64_t total = std::stoull(counts[2]);
  const std::string before = ContentListing(image);
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE,
                                     u"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management"),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
                          0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  // Another drive's page file first, then this volume's, with its sizes.
  const std::u16string paging =
      std::u16string(u"C:\\pagefile.sys 512 1024") + u'\0' + u"P:\\pagefile.sys 64 128" + u'\0' + u'\0';
  ASSERT_EQ(RegSetValueExW(key, u"PagingFiles", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(paging.data()),
                           static_cast<DWORD>(paging.size() * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  Attach('P', image);
  Heard heard;
  ASSERT_EQ(RunPass('P', PassPagefile, &heard), kPassRunDone);
  const auto after = FatChain(image, "::/pagefile.sys");
  ASSERT_EQ(RunsOf(after).size(), 1u);
  EXPECT_EQ(after.front() - 2, total / 2 - chain.size() / 2);  // the zone's start, an LCN
  EXPECT_TRUE(CheckerClean(image, report, false)) << report;
  EXPECT_EQ(ContentListing(image), before);
}

TEST_F(OfflinePassTest, AStoppedPassEndsBetweenMovesAndStillCounts) {
  std::vector<std::string> folders;
  const auto image = MakeScatteredImage("stopped.img", &folders);
  const std::string before = ContentListing(image);
  // A whole run on a copy counts the stop tests of the analysis and of the pass.
  const auto copy = Dir() / "stopped-copy.img";
  std::filesystem::copy_file(image, copy);
  Attach('L', copy);
  Heard whole;
  ASSERT_EQ(RunPass('L', PassDirectories, &whole), kPassRunDone);
  HeapDestroy(m_heap);
  m_heap = nullptr;
  ASSERT_GT(whole.checks, whole.checksInAnalysis + 4);
  Attach('K', image);
  Heard heard;
  heard.stopAfterChecks = whole.checksInAnalysis + (whole.checks - whole.checksInAnalysis) / 2;
  ASSERT_EQ(RunPass('K', PassDirectories, &heard), kPassRunDone);
  EXPECT_EQ(heard.statisticsCalls, 2);
  EXPECT_LT(heard.directoryPercents.back(), 100u) << "a stopped pass ends without its 100 % report";
  EXPECT_EQ(whole.directoryPercents.back(), 100u);
  std::string report;
  EXPECT_TRUE(CheckerClean(image, report, false)) << report;
  EXPECT_EQ(ContentListing(image), before);
}

constexpr WCHAR kMemoryManagementKey[] = u"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// The page files the machine lists (REG_MULTI_SZ, one entry per string).
void SetPagingFiles(const std::vector<std::u16string>& entries) {
  std::u16string value;
  for (const auto& entry : entries) value += entry + u'\0';
  value += u'\0';
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kMemoryManagementKey), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMemoryManagementKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"PagingFiles", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()),
                           static_cast<DWORD>(value.size() * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// An NTFS image with the kinds of file the pass must keep whole
// (fragmented files, attribute lists, named streams, compressed and
// sparse files, folders), with its data streams and their hashes; made
// once per test program.
struct NtfsBase {
  std::filesystem::path image;
  std::map<std::string, std::uint32_t> records;
  std::vector<NtfsStream> streams;
  std::string content;
};

// Copies a page file of random bytes into an NTFS image as
// "pagefile.sys"; its stream, whose hash joins `content`.
NtfsStream AddPageFile(const std::filesystem::path& image, std::size_t bytes, std::string* content) {
  const auto data = image.string() + ".page";
  RunShell("head -c " + std::to_string(bytes) + " /dev/urandom > '" + data + "' && ntfscp -f " + Q(image) + " '" +
           data + "' pagefile.sys");
  std::filesystem::remove(data);
  NtfsStream page{0, 0x80, ""};
  for (const auto& [record, path] : ntfstest::FlsNames(image))
    if (path == "pagefile.sys") page.record = record;
  *content += NtfsContent(image, {page});
  return page;
}

const NtfsBase& CachedNtfsBase() {
  static const NtfsBase base = [] {
    char folder[] = "/tmp/cvx-offline-ntfs-XXXXXX";
    NtfsBase made;
    if (::mkdtemp(folder) == nullptr) return made;
    made.image = std::filesystem::path(folder) / "rich.img";
    made.records = ntfstest::BuildRichImage(made.image, 4096).records;
    std::vector<std::uint32_t> records;
    for (const auto& [name, record] : made.records) records.push_back(record);
    made.streams = NtfsDataStreams(made.image, records);
    made.content = NtfsContent(made.image, made.streams);
    return made;
  }();
  static const bool cleanup = (std::atexit([] {
                                 std::error_code ignored;
                                 if (!base.image.empty())
                                   std::filesystem::remove_all(base.image.parent_path(), ignored);
                               }),
                               true);
  (void)cleanup;
  return base;
}

// The streams the pass placed, by kind, as sleuthkit names them.
std::vector<NtfsStream> PlacedStreams(const OfflineVolume* volume, CIstatView& image, std::uint32_t kinds) {
  std::vector<NtfsStream> streams;
  for (PassSkipNode* n = volume->FileList.First(); n != nullptr; n = n->Next()) {
    const auto* file = static_cast<const OfflineFile*>(n->Item());
    if ((file->Kind & kinds) == 0) continue;
    const auto record = static_cast<std::uint32_t>(file->Record);
    // The selector names a stream by ordinal; the one non-resident
    // attribute of that type in the record is the stream.
    std::vector<NtfsStream> candidates;
    for (const auto& attribute : image.Of(record))
      if (attribute.type == file->Selector.TypeCode && !attribute.resident)
        candidates.push_back({record, attribute.type, attribute.name});
    EXPECT_EQ(candidates.size(), 1u) << "record " << record << " type " << file->Selector.TypeCode;
    if (candidates.size() == 1) streams.push_back(candidates.front());
  }
  return streams;
}

// Each stream in one piece, back to back from `start`; the streams that
// moved keep the order in which they lay before the run (those already in
// place from the start are skipped where they are).
void ExpectLaidOutInOrder(CIstatView& before, CIstatView& after, const std::vector<NtfsStream>& streams,
                          std::int64_t start) {
  struct Placed {
    std::uint64_t before, first, count;
    std::uint32_t record, type;
  };
  std::vector<Placed> placed;
  for (const NtfsStream& s : streams) {
    const auto old_clusters = before.Clusters(s);
    const auto runs = RunsOf(after.Clusters(s));
    ASSERT_EQ(runs.size(), 1u) << "record " << s.record << " type " << s.type;
    placed.push_back(
        {old_clusters.empty() ? 0 : old_clusters.front(), runs.front().first, runs.front().second, s.record, s.type});
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.first < b.first; });
  auto at = static_cast<std::uint64_t>(start);
  std::uint64_t last_moved_from = 0;
  for (const Placed& p : placed) {
    EXPECT_EQ(p.first, at) << "record " << p.record << " type " << p.type;
    at = p.first + p.count;
    if (p.first == p.before) continue;
    EXPECT_GT(p.before, last_moved_from) << "record " << p.record << " type " << p.type << " out of order";
    last_moved_from = p.before;
  }
}

// No cluster of the stream lies in the zone.
bool OutsideZone(const std::vector<std::uint64_t>& clusters, const OfflineZone& zone) {
  return std::none_of(clusters.begin(), clusters.end(), [&](std::uint64_t c) {
    return static_cast<std::int64_t>(c) >= zone.Start && static_cast<std::int64_t>(c) <= zone.End;
  });
}

// The system-file and page-file passes on a driver-mounted NTFS image: the
// MFT from its zone's start in one piece, the metadata files and
// non-resident attribute streams back to back in their zone in the order
// they lay, the page file in one piece at its zone, everything else out of
// those zones, folders untouched (no directories pass on this system),
// every stream's content as it was and both checkers clean.
TEST_F(OfflinePassTest, SystemFilePassesOnAnNtfsImagePlaceTheMftMetadataAndPageFile) {
  const NtfsBase& base = CachedNtfsBase();
  ASSERT_FALSE(base.streams.empty());
  const auto image = Dir() / "ntfs-system.img";
  std::filesystem::copy_file(base.image, image);
  std::string content = base.content;
  const NtfsStream page = AddPageFile(image, 300 << 10, &content);
  std::vector<NtfsStream> streams = base.streams;
  streams.push_back(page);
  std::string report;
  ASSERT_TRUE(NtfsCheckersClean(image, report)) << report;
  CIstatView before(base.image), after(image);
  const NtfsStream folder{base.records.at("sub"), 0xA0, "$I30"};
  const auto folder_before = before.Clusters(folder);
  ASSERT_FALSE(folder_before.empty());
  SetPagingFiles({u"C:\\pagefile.sys 512 1024", u"N:\\pagefile.sys 64 128"});
  Attach('N', image);
  Heard heard;
  ASSERT_EQ(RunPass('N', PassSystemFiles | PassPagefile | PassDirectories, &heard), kPassRunDone);
  const OfflineZone mft_zone = *m_pass->Zones[ZoneMft];
  const OfflineZone metadata_zone = *m_pass->Zones[ZoneMetadata];
  const OfflineZone page_zone = *m_pass->Zones[ZonePagefile];
  const std::vector<NtfsStream> metadata = PlacedStreams(m_pass->Volume, before, KindMetadata);
  ASSERT_EQ(win::fs::DetachDrive('N'), 0u);

  EXPECT_TRUE(NtfsCheckersClean(image, report)) << report;
  EXPECT_EQ(NtfsContent(image, streams), content);
  const auto mft = RunsOf(after.Clusters({0, 0x80, ""}));
  ASSERT_EQ(mft.size(), 1u);
  EXPECT_EQ(static_cast<std::int64_t>(mft.front().first), mft_zone.Start);
  EXPECT_GE(metadata.size(), 6u);  // $MFTMirr, $LogFile, $AttrDef, $Bitmap, $Secure, $UpCase and attribute streams
  ExpectLaidOutInOrder(before, after, metadata, metadata_zone.Start);
  const auto page_runs = RunsOf(after.Clusters(page));
  ASSERT_EQ(page_runs.size(), 1u);
  EXPECT_EQ(static_cast<std::int64_t>(page_runs.front().first), page_zone.Start);
  for (const NtfsStream& s : base.streams) {
    if (s.record == page.record) continue;
    const auto clusters = after.Clusters(s);
    for (const OfflineZone& zone : {mft_zone, metadata_zone, page_zone})
      EXPECT_TRUE(OutsideZone(clusters, zone))
          << "record " << s.record << " " << s.name << " in " << zone.Start << ".." << zone.End;
  }
  EXPECT_EQ(after.Clusters(folder), folder_before);
  EXPECT_EQ(heard.mftFragments, 1u);
  EXPECT_EQ(heard.metadataFragments, heard.metadataFiles);
  EXPECT_EQ(heard.attributeFragments, heard.attributeFiles);
}

// Moves of the file named "victim.bin" are refused unless they take the
// whole file at once, as a file system refuses a move whose new runs no
// longer fit the file's record; the refused ones are noted.
std::vector<std::pair<std::int64_t, std::int64_t>> g_refused;  // VCN, clusters
DWORD RefuseSplittingVictimMoves(const OfflineFile* file, std::int64_t vcn, std::int64_t clusters, std::int64_t) {
  if (file->Name == nullptr || !win::WideView(file->Name).ends_with(u"\\victim.bin")) return ERROR_SUCCESS;
  if (vcn == 0 && clusters >= file->Size) return ERROR_SUCCESS;
  g_refused.emplace_back(vcn, clusters);
  return ERROR_INVALID_FUNCTION;
}

// A fragmented file lies across the page-file zone with its middle piece;
// moving that piece out alone is refused, so the pass takes the longest
// free run and moves the piece there together with the file's pieces
// before and after it: the file comes out whole and the page file gets
// its zone.
TEST_F(OfflinePassTest, ARefusedMoveOutTakesTheOwnersNeighbouringExtentsAlong) {
  const auto image = Dir() / "join.img";
  std::vector<FatFile> filler;
  for (int i = 0; i < 30; ++i) filler.push_back({"::/f" + std::to_string(i), 1 << 20});
  // Holes far before the middle of the volume, at it and after it.
  MakeFatImage(image, 32, 40, 1, filler, {"::/f8", "::/f19", "::/f21"}, {});
  ForgetNextFreeHint(image, 32);
  MakeFragmentedFile(image, "::/victim.bin", (5 << 20) / 2);
  MakeFragmentedFile(image, "::/pagefile.sys", 1 << 20);
  const auto victim_before = RunsOf(FatChain(image, "::/victim.bin"));
  ASSERT_EQ(victim_before.size(), 3u);
  const std::string before = ContentListing(image);
  SetPagingFiles({u"P:\\pagefile.sys 16 32"});
  Attach('P', image);
  Heard heard;
  g_refused.clear();
  SetMoveRefusalHook(&RefuseSplittingVictimMoves);
  const DWORD result = RunPass('P', PassPagefile, &heard);
  SetMoveRefusalHook(nullptr);
  ASSERT_EQ(result, kPassRunDone);
  const OfflineZone zone = *m_pass->Zones[ZonePagefile];

  // The middle piece was the one in the way, and was refused alone.
  ASSERT_FALSE(g_refused.empty());
  EXPECT_GT(g_refused.front().first, 0);
  const auto victim = RunsOf(FatChain(image, "::/victim.bin"));
  EXPECT_EQ(victim.size(), 1u);
  const auto page = RunsOf(FatChain(image, "::/pagefile.sys"));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(static_cast<std::int64_t>(page.front().first) - 2, zone.Start);  // clusters count from 2
  std::string report;
  EXPECT_TRUE(CheckerClean(image, report, false)) << report;
  EXPECT_EQ(ContentListing(image), before);
}

// On NTFS the list is kept by record: a listed file in the metadata zone
// and a listed folder (with the file below it) stay where they are while
// an unlisted file beside them in the zone is moved out.
TEST_F(OfflinePassTest, UnmovableFilesOnNtfsStayByRecord) {
  const NtfsBase& base = CachedNtfsBase();
  ASSERT_FALSE(base.streams.empty());
  const auto image = Dir() / "ntfs-unmovable.img";
  std::filesystem::copy_file(base.image, image);
  CIstatView before(base.image), after(image);
  const NtfsStream listed{base.records.at("frag0"), 0x80, ""};
  const NtfsStream below{base.records.at("zdir\\packed"), 0x80, ""};
  const NtfsStream unlisted{base.records.at("frag1"), 0x80, ""};
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUnmovableFilesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  for (const auto& [name, data] : {std::pair{u"a", std::u16string(u"U:\\frag0")}, {u"b", u"U:\\zdir"}})
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * 2)),
              ERROR_SUCCESS);
  RegCloseKey(key);
  Attach('U', image);
  Heard heard;
  ASSERT_EQ(RunPass('U', PassSystemFiles, &heard, false), kPassRunDone);
  const OfflineZone zone = *m_pass->Zones[ZoneMetadata];
  // frag0, zdir and zdir\packed, each by its record.
  EXPECT_EQ(m_pass->Volume->UnmovableCount, 3u);
  for (DWORD i = 0; i < m_pass->Volume->UnmovableCount; ++i)
    EXPECT_NE(m_pass->Volume->Unmovable[i].Key, kUnresolvedKey) << win::ToUtf8(m_pass->Volume->Unmovable[i].Path);
  OfflineCloseVolume(m_heap, m_pass->Volume);

  ASSERT_FALSE(OutsideZone(before.Clusters(listed), zone)) << "the fixture's frag0 lies in the metadata zone";
  ASSERT_FALSE(OutsideZone(before.Clusters(unlisted), zone));
  EXPECT_EQ(after.Clusters(listed), before.Clusters(listed));
  EXPECT_EQ(after.Clusters(below), before.Clusters(below));
  EXPECT_TRUE(OutsideZone(after.Clusters(unlisted), zone));
  std::string report;
  EXPECT_TRUE(NtfsCheckersClean(image, report)) << report;
  EXPECT_EQ(NtfsContent(image, base.streams), base.content);
}

TEST(OfflinePassSettings, MoveSizeKeepsBetweenOneClusterAndSixtyFourMebibytes) {
  TestPrefix prefix("offline-move-size");
  const std::u16string key = u"System\\CurrentControlSet\\Services\\KvEngine";
  EXPECT_EQ(ClustersPerMoveFor(4096), 16384);  // no value: 64 MiB
  struct Case {
    DWORD bytes, cluster;
    std::int64_t clusters;
  };
  for (const Case& c : {Case{100, 4096, 1}, Case{1u << 20, 4096, 256}, Case{1u << 30, 4096, 16384}, Case{0, 512, 1}}) {
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"MaxMoveSize", c.bytes), ERROR_SUCCESS);
    EXPECT_EQ(ClustersPerMoveFor(c.cluster), c.clusters) << c.bytes;
  }
}

TEST_F(OfflinePassTest, UnmovableFilesNeverMoveEvenWhenTheirKeysCollide) {
  // Two names below the root whose upper-cased paths share a hash.
  std::map<DWORD, std::u16string> seen;
  std::u16string first, second;
  for (unsigned i = 0; second.empty(); ++i) {
    const std::string name = "\\K" + win::ToUtf8(win::FormatW(u"%06X", i)) + ".BIN";
    const std::u16string path = win::FromUtf8(name);
    const DWORD key = HashUnmovablePath(path.c_str(), path.size());
    auto [it, fresh] = seen.emplace(key, path);
    if (!fresh) {
      first = it->second;
      second = path;
    }
  }
  auto mname = [](const std::u16string& p) { return "::/" + win::ToUtf8(p.substr(1)); };
  const auto image = Dir() / "locked.img";
  std::vector<FatFile> files;
  for (int round = 0; round < 3; ++round)
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < 8; ++f)
        files.push_back(
            {"::/dir" + std::to_string(d) + "/f" + std::to_string(round) + std::to_string(f) + ".dat", 900});
  MakeFatImage(image, 32, 64, 1, files, {}, {});
  // The directories zone starts in the middle of the volume (no page file,
  // no metadata): a filler takes the clusters up to it, then a movable
  // cluster opens the zone and the listed files follow inside it.
  std::string report;
  RunShell("fsck.fat -n " + Q(image), &report);
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(report, counts, std::regex("([0-9]+)/([0-9]+) clusters"))) << report;
  const std::uint64_t used = std::stoull(counts[1]), total = std::stoull(counts[2]);
  const std::uint64_t filler = total / 2 + 2 - (used + 2);  // clusters up to LCN total/2
  MakeFragmentedFile(image, "::/filler.bin", filler * 512);
  MakeFragmentedFile(image, "::/opener.bin", 512);
  MakeFragmentedFile(image, mname(first), 7000);
  MakeFragmentedFile(image, mname(second), 7000);
  RunShell("mmd -i " + Q(image) + " ::/locked");
  MakeFragmentedFile(image, "::/locked/a.dat", 4000);
  ASSERT_EQ(RunShell("mdel -i " + Q(image) + " ::/filler.bin"), 0);
  ASSERT_EQ(FatChain(image, "::/opener.bin"), std::vector<std::uint64_t>{total / 2 + 2});
  const auto chain_first = FatChain(image, mname(first));
  const auto chain_second = FatChain(image, mname(second));
  const auto chain_locked = FatChain(image, "::/locked/a.dat");
  Attach('F', image);
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUnmovableFilesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  auto set = [&](const WCHAR* name, const std::u16string& data, DWORD type) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * 2)),
              ERROR_SUCCESS);
  };
  // Drive-letter paths, as the installer writes them; the lower case one
  // differs from the file's name only in case.
  set(u"a", u"F:" + first, REG_SZ);
  std::u16string lower = second;
  for (auto& c : lower) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  set(u"b", u"f:" + lower, REG_SZ);
  set(u"c", u"F:\\LOCKED", REG_SZ);
  set(u"d", u"G:\\elsewhere.bin", REG_SZ);
  set(u"e", u"F:\\mover.bin", REG_EXPAND_SZ);  // not a path entry: ignored
  RegCloseKey(key);

  const std::string before = ContentListing(image);
  Heard heard;
  ASSERT_EQ(RunPass('F', PassDirectories, &heard, false), kPassRunDone);
  // The table holds the two files, the folder and its file: four entries.
  EXPECT_EQ(m_pass->Volume->UnmovableCount, 4u);
  OfflineCloseVolume(m_heap, m_pass->Volume);

  EXPECT_EQ(FatChain(image, mname(first)), chain_first);
  EXPECT_EQ(FatChain(image, mname(second)), chain_second);
  EXPECT_EQ(FatChain(image, "::/locked/a.dat"), chain_locked);
  EXPECT_TRUE(CheckerClean(image, report, false)) << report;
  EXPECT_EQ(ContentListing(image), before);
  // The opener was in the zone's way and moved; the listed files stayed.
  EXPECT_NE(FatChain(image, "::/opener.bin"), std::vector<std::uint64_t>{total / 2 + 2});
}

// The volume record of a drive, prepared and locked as the passes have it.
class CLockedFatVolume {
 public:
  CLockedFatVolume(char letter, const std::u16string& volume_guid) {
    m_heap = HeapCreate(0, 0, 0);
    std::u16string path = volume_guid;
    if (!path.empty() && path.back() == u'\\') path.pop_back();
    m_pass = OfflinePassCreate(m_heap, path.c_str(), static_cast<WCHAR>(letter), PassDirectories, nullptr, {});
    m_ready = m_pass != nullptr && OfflinePrepareVolume(m_heap, m_pass->Volume, true);
    DWORD returned = 0;
    m_ready = m_ready &&
              DeviceIoControl(m_pass->Volume->Volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) &&
              ReadFatGeometry(m_heap, m_pass->Volume);
  }
  ~CLockedFatVolume() {
    if (m_pass != nullptr) {
      m_pass->Volume->Changed = true;
      OfflineCloseVolume(m_heap, m_pass->Volume);
    }
    HeapDestroy(m_heap);
  }
  bool Ready() const { return m_ready; }
  OfflineVolume* operator->() const { return m_pass->Volume; }
  OfflineVolume* get() const { return m_pass->Volume; }
  std::u16string PathOf(const std::u16string& below) const { return std::u16string(m_pass->Volume->Path) + below; }

 private:
  HANDLE m_heap = nullptr;
  OfflinePass* m_pass = nullptr;
  bool m_ready = false;
};

std::vector<BYTE> ReadBytes(const std::filesystem::path& image, std::uint64_t offset, std::size_t bytes) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<BYTE> data(bytes);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
  return data;
}

void WriteBytes(const std::filesystem::path& image, std::uint64_t offset, const std::vector<BYTE>& data) {
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST_F(OfflinePassTest, FatMoverRelinksTheChainAndWritesTheTableCopiesItShould) {
  for (const bool mirrored : {true, false}) {
    SCOPED_TRACE(mirrored ? "mirrored tables" : "active table only");
    const auto image = Dir() / (mirrored ? "mirror.img" : "single.img");
    MakeFatImage(image, 32, 40, 1, {{"::/a.bin", 20 * 512}, {"::/b.bin", 3 * 512}}, {}, {});
    if (!mirrored) WriteBytes(image, 40, {0x80, 0x00});  // bit 7: only table 0 is kept up to date
    const auto before = ContentListing(image);
    const auto chain = FatChain(image, "::/a.bin");
    ASSERT_EQ(chain.size(), 20u);
    const char letter = mirrored ? 'H' : 'I';
    Attach(letter, image);
    const std::vector<BYTE> boot = ReadBytes(image, 0, 512);
    const std::uint64_t reserved = boot[14] | (boot[15] << 8);
    const std::uint64_t table_sectors = boot[36] | (boot[37] << 8) | (boot[38] << 16);
    const std::uint64_t first_table = reserved * 512, second_table = (reserved + table_sectors) * 512;
    std::uint64_t target = 0;
    {
      CLockedFatVolume volume(letter, Facts(letter).volumeGuid);
      ASSERT_TRUE(volume.Ready());
      // The middle of the chain (VCNs 5 to 9) to free clusters beyond it.
      target = chain.back() + 40 - 2;
      ASSERT_EQ(MoveFatClusters(volume.get(), volume.PathOf(u"\\a.bin").c_str(), 5, target, 5, false), 0u);
      // A target in use is refused before anything is written.
      EXPECT_EQ(MoveFatClusters(volume.get(), volume.PathOf(u"\\a.bin").c_str(), 0, chain[0] - 2, 1, false),
                static_cast<DWORD>(ERROR_ACCESS_DENIED));
      EXPECT_EQ(MoveFatClusters(volume.get(), volume.PathOf(u"\\nothere.bin").c_str(), 0, target + 20, 1, false),
                static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      // From VCN 0: the directory entry now names the new first cluster.
      ASSERT_EQ(MoveFatClusters(volume.get(), volume.PathOf(u"\\b.bin").c_str(), 0, target + 10, 3, false), 0u);
    }
    std::vector<std::uint64_t> expected(chain.begin(), chain.begin() + 5);
    for (std::uint64_t k = 0; k < 5; ++k) expected.push_back(target + 2 + k);
    expected.insert(expected.end(), chain.begin() + 10, chain.end());
    EXPECT_EQ(FatChain(image, "::/a.bin"), expected);
    EXPECT_EQ(FatChain(image, "::/b.bin"), (std::vector<std::uint64_t>{target + 12, target + 13, target + 14}));
    EXPECT_EQ(ContentListing(image), before);
    const bool copies_equal = ReadBytes(image, first_table, 4096) == ReadBytes(image, second_table, 4096);
    EXPECT_EQ(copies_equal, mirrored);
    if (mirrored) {
      std::string report;
      EXPECT_TRUE(CheckerClean(image, report, false)) << report;
    }
  }
}

TEST_F(OfflinePassTest, LongNamesMatchOnlyWithTheirChecksumAndExactCase) {
  const auto image = Dir() / "names.img";
  MakeFatImage(image, 16, 20, 4, {{"::/Mixed Case Name.txt", 3000}, {"::/plain.txt", 100}}, {}, {});
  const auto first = FatChain(image, "::/Mixed Case Name.txt").front();
  // The root region of FAT16: after the reserved sectors and the tables.
  const std::vector<BYTE> boot = ReadBytes(image, 0, 512);
  const std::uint64_t root = (static_cast<std::uint64_t>(boot[14] | (boot[15] << 8)) +
                              static_cast<std::uint64_t>(boot[16]) * (boot[22] | (boot[23] << 8))) *
                             512;
  Attach('J', image);
  {
    CLockedFatVolume volume('J', Facts('J').volumeGuid);
    ASSERT_TRUE(volume.Ready());
    EXPECT_EQ(FirstClusterOfPath(volume.get(), volume.PathOf(u"\\Mixed Case Name.txt").c_str()), first);
    EXPECT_EQ(FirstClusterOfPath(volume.get(), volume.PathOf(u"\\mixed case name.txt").c_str()), 0u);
    EXPECT_EQ(FirstClusterOfPath(volume.get(), volume.PathOf(u"\\PLAIN.TXT").c_str()),
              FatChain(image, "::/plain.txt").front());
  }
  // A wrong checksum on the last part of the long name: the long name no
  // longer leads to the file, its 8.3 name still does.
  std::vector<BYTE> entries = ReadBytes(image, root, 512);
  std::string short_name;
  for (std::size_t at = 0; at < entries.size(); at += 32) {
    if (entries[at + 11] == 0x0F && (entries[at] & 0x40) != 0) {
      entries[at + 13] ^= 0x5A;
      for (std::size_t next = at + 32; next < entries.size(); next += 32)
        if (entries[next + 11] != 0x0F) {
          short_name.assign(reinterpret_cast<const char*>(&entries[next]), 11);
          break;
        }
      break;
    }
  }
  ASSERT_EQ(short_name.size(), 11u);
  WriteBytes(image, root, entries);
  const std::string base = short_name.substr(0, short_name.find_last_not_of(' ', 7) + 1);
  const std::string extension = short_name.substr(8, short_name.find_last_not_of(' ') - 7);
  CLockedFatVolume volume('J', Facts('J').volumeGuid);
  ASSERT_TRUE(volume.Ready());
  EXPECT_EQ(FirstClusterOfPath(volume.get(), volume.PathOf(u"\\Mixed Case Name.txt").c_str()), 0u);
  EXPECT_EQ(FirstClusterOfPath(volume.get(), volume.PathOf(u"\\" + win::FromUtf8(base + "." + extension)).c_str()),
            first);
}

int CrashRounds(int default_rounds) {
  const char* text = std::getenv("CALVORIX_OFFLINE_CRASH_ROUNDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : default_rounds;
}

// The offline FAT writer's hook, called before each write.
std::function<void()> g_onFatWrite;
void WatchFatWrites(std::function<void()> on_write) {
  g_onFatWrite = std::move(on_write);
  SetFatWriteHook([](std::uint64_t) { g_onFatWrite(); });
}

// Stopping the pass between any two of its writes (the child kills itself
// before its n-th write) leaves every file whole and, after the next mount,
// no cluster lost. A few rounds run here; scripts/offline-crash-rounds
// runs any number.
TEST_F(OfflinePassTest, StoppingThePassBetweenAnyTwoWritesKeepsEveryFile) {
  const auto base = MakeScatteredImage("crash-base.img", nullptr);
  const std::string before = ContentListing(base);
  const auto image = Dir() / "crash-round.img";
  Attach('G', image);
  // The hook comes before each write: killed at the (n + 1)-th call, the
  // pass stops before its write n (counted from 0).
  const auto child = [&](long kill_at) {
    return RunKilledAtWrite(
        kill_at,
        [this] {
          Heard heard;
          return RunPass('G', PassDirectories, &heard) == kPassRunDone;
        },
        WatchFatWrites);
  };
  std::filesystem::copy_file(base, image);
  const WriteKillOutcome full = child(-1);
  ASSERT_TRUE(full.done);
  const std::uint64_t writes = static_cast<std::uint64_t>(full.writes);
  ASSERT_GT(writes, 10u);
  std::string report;
  ASSERT_TRUE(CheckerClean(image, report, false)) << report;

  std::mt19937_64 random(std::random_device{}());
  // Every write is a stop point once (in random order) before any repeats.
  std::vector<std::uint64_t> points(writes);
  for (std::uint64_t i = 0; i < writes; ++i) points[i] = i;
  std::shuffle(points.begin(), points.end(), random);
  const int rounds = CrashRounds(3);
  int changes = 0, checker_errors = 0;
  std::uint64_t lost_clusters = 0;
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove(image);
    std::filesystem::copy_file(base, image);
    const std::uint64_t kill_at = static_cast<std::uint64_t>(round) < writes ? points[round] : random() % writes;
    EXPECT_TRUE(child(static_cast<long>(kill_at) + 1).killed);
    EXPECT_TRUE(MountAgain('G', image)) << "stopped before write " << kill_at;
    const std::uint64_t lost = LostClusters(image, false, report);
    if (lost != 0) ADD_FAILURE() << "stopped before write " << kill_at << ":\n" << report;
    lost_clusters += lost;
    if (!CheckerClean(image, report, true)) {
      ++checker_errors;
      ADD_FAILURE() << "stopped before write " << kill_at << ":\n" << report;
    }
    if (ContentListing(image) != before) {
      ++changes;
      ADD_FAILURE() << "stopped before write " << kill_at << ": the files changed";
    }
  }
  std::printf(
      "offline crash rounds FAT32: rounds %d, writes per run %llu, content changes %d, checker errors %d, lost "
      "clusters %llu\n",
      rounds, static_cast<unsigned long long>(writes), changes, checker_errors,
      static_cast<unsigned long long>(lost_clusters));
}

// After a stop the volume is first mounted, which brings a mirror that the
// stop left behind up to date and gives back the clusters that moves
// claimed before their records switched over (the stop left the volume
// marked dirty); then both checkers find nothing.
bool NtfsCheckersCleanAfterStop(const std::filesystem::path& image, std::string& report) {
  std::unique_ptr<win::io::CFileSystemVolume> mounted;
  const NTSTATUS status = win::io::ntfs::Mount(image, true, &mounted);
  mounted.reset();
  if (status != STATUS_SUCCESS) {
    report = "the volume does not mount: " + std::to_string(status);
    return false;
  }
  return NtfsCheckersClean(image, report);
}

// The system-file and page-file passes on NTFS stopped after any one of the
// writes they make through the support driver (the child kills itself
// after its n-th write, each write once before any repeats): both
// checkers find nothing (no cluster lost) once it is mounted again, and
// every stream reads back as it was. A few rounds run here;
// scripts/offline-crash-rounds runs any number.
TEST_F(OfflinePassTest, StoppingTheNtfsPassAfterAnyWriteKeepsEveryFile) {
  const NtfsBase& base = CachedNtfsBase();
  ASSERT_FALSE(base.streams.empty());
  // A page file so large that its zone takes in the file whose runs
  // continue in extension records (an attribute list): it is moved out.
  const auto start = Dir() / "ntfs-crash-base.img";
  std::filesystem::copy_file(base.image, start);
  std::string content = base.content;
  std::vector<NtfsStream> streams = base.streams;
  streams.push_back(AddPageFile(start, 9 << 20, &content));
  // Named for whatever volume has one, as a system-managed page file is.
  SetPagingFiles({u"?:\\pagefile.sys 64 128"});
  const auto image = Dir() / "ntfs-crash.img";
  Attach('H', image);
  const auto child = [&](long kill_at) {
    std::filesystem::remove(image);
    std::filesystem::copy_file(start, image);
    return RunKilledAtWrite(kill_at, [this] {
      Heard heard;
      return RunPass('H', PassSystemFiles | PassPagefile, &heard) == kPassRunDone;
    });
  };
  const WriteKillOutcome full = child(-1);
  ASSERT_TRUE(full.done);
  const long writes = full.writes;
  ASSERT_GT(writes, 10);
  std::string report;
  ASSERT_TRUE(NtfsCheckersClean(image, report)) << report;
  ASSERT_EQ(NtfsContent(image, streams), content);
  CIstatView before(start), after(image);
  const NtfsStream continued{base.records.at("bigfrag"), 0x80, ""};
  EXPECT_NE(after.Clusters(continued), before.Clusters(continued)) << "bigfrag stayed where it was";

  std::mt19937_64 random(std::random_device{}());
  std::vector<long> points(static_cast<std::size_t>(writes));
  for (long i = 0; i < writes; ++i) points[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(points.begin(), points.end(), random);
  const int rounds = CrashRounds(2);
  int changes = 0, checker_errors = 0;
  std::uint64_t lost_clusters = 0;
  for (int round = 0; round < rounds; ++round) {
    const long kill_at =
        round < writes ? points[static_cast<std::size_t>(round)] : 1 + static_cast<long>(random() % writes);
    EXPECT_TRUE(child(kill_at).killed);
    const bool clean = NtfsCheckersCleanAfterStop(image, report);
    const std::uint64_t lost = LostClusters(image, true, report);
    if (lost != 0) ADD_FAILURE() << "stopped after write " << kill_at << ":\n" << report;
    lost_clusters += lost;
    if (!clean) {
      ++checker_errors;
      ADD_FAILURE() << "stopped after write " << kill_at << ":\n" << report;
    }
    if (NtfsContent(image, streams) != content) {
      ++changes;
      ADD_FAILURE() << "stopped after write " << kill_at << ": the files changed";
    }
  }
  std::printf(
      "offline crash rounds NTFS: rounds %d, writes per run %ld, content changes %d, checker errors %d, lost "
      "clusters %llu\n",
      rounds, writes, changes, checker_errors, static_cast<unsigned long long>(lost_clusters));
}

// The zone arithmetic on volumes of given sizes, worked out by hand.
TEST(OfflineZoneArithmetic, MatchesHandWorkedTable) {
  struct Row {
    const char* what;
    std::int64_t total;
    DWORD bpc;
    std::int64_t mft;
    std::uint32_t kind;
    bool setting;
    DWORD zone_setting;
    std::int64_t pf_start, pf_end;    // page-file zone before the MFT zone
    std::int64_t mft_start, mft_end;  // expected MFT zone
    std::int64_t pf_start_after, pf_end_after;
  };
  const Row rows[] = {
      // 1 GiB of 4 KiB clusters: start = total/3 = 87381; size = 512 MiB
      // (131072 clusters) capped at total/10 = 26214; m = 1029 < size.
      {"small", 262144, 4096, 1024, FsNtfsXp, false, 0, 131071, 131071, 87381, 87381 + 26214, 131071, 131071},
      // The same on the kind without a grown zone: end = start + m.
      {"small, no growth", 262144, 4096, 1024, FsNtfsNoSparse, false, 0, 131071, 131071, 87381, 87381 + 1029, 131071,
       131071},
      // 12 GiB: total/3 = 4 GiB lies beyond 3 GiB, so the start is 3 GiB in
      // clusters (786432); size = 512 MiB = 131072 clusters < total/10.
      {"3 GiB boundary", 3145728, 4096, 4096, FsNtfsXp, false, 0, 1572863, 1572863, 786432, 786432 + 131072, 1572863,
       1572863},
      // 9 GiB: total/3 = 786432 = exactly 3 GiB; both give the same start.
      {"at 3 GiB", 2359296, 4096, 100, FsNtfsXp, false, 0, 1179647, 1179647, 786432, 786432 + 131072, 1179647, 1179647},
      // NumMftZoneClusters = 0: the zone is the MFT and 5 clusters.
      {"setting 0", 262144, 4096, 1024, FsNtfsXp, true, 0, 131071, 131071, 87381, 87381 + 1029, 131071, 131071},
      // A page file of 40000 clusters from 100000 to 139999 takes the MFT
      // zone's place (87381..113595): the zone ends just before it.
      {"page-file zone", 262144, 4096, 1024, FsNtfsXp, false, 0, 100000, 139999, 87381, 99999, 100000, 139999},
      // A page file over the MFT zone's start leaves room up to it only:
      // the zone ends at 79999 and starts m clusters before.
      {"page file over the start", 262144, 4096, 2000, FsNtfsXp, false, 0, 80000, 119999, 77995, 79999, 80000, 119999},
      // A page file from cluster 1000 leaves no room for m = 2005 clusters
      // before it: the MFT zone goes to the volume's start and the page-file
      // zone, as long as before, follows it.
      {"page file first", 262144, 4096, 2000, FsNtfsXp, false, 0, 1000, 100000, 0, 2004, 2005, 101005},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OfflineZone pagefile{false, row.pf_start, row.pf_end}, mft{};
    MftZoneFacts facts{row.total, row.bpc, row.mft, row.kind, row.setting, row.zone_setting};
    ComputeMftZone(facts, &pagefile, &mft);
    EXPECT_EQ(mft.Start, row.mft_start);
    EXPECT_EQ(mft.End, row.mft_end);
    EXPECT_EQ(pagefile.Start, row.pf_start_after);
    EXPECT_EQ(pagefile.End, row.pf_end_after);
  }

  // Page-file, metadata and directories zones on a bitmap with a few used
  // clusters: 1000 clusters, used at 500, 501 and 700.
  HANDLE heap = HeapCreate(0, 0, 0);
  OfflineVolume volume{};
  volume.TotalClusters = 1000;
  volume.FsKind = FsFat32;
  std::vector<BYTE> bitmap(1000 / 8 + 24, 0);
  volume.Bitmap = bitmap.data();
  for (int used : {500, 501, 700}) BitmapSet(volume.Bitmap, used);
  OfflineZone pagefile{}, metadata{}, directories{};
  ComputePagefileZone(&volume, 0, &pagefile);  // no page file: the single cluster total/2 - 1
  EXPECT_EQ(pagefile.Start, 499);
  EXPECT_EQ(pagefile.End, 499);
  ComputeMetadataZone(&volume, pagefile, 0, &metadata);
  EXPECT_EQ(metadata.Start, 500);
  EXPECT_EQ(metadata.End, 499);
  ComputeDirectoriesZone(&volume, metadata, 30, &directories);
  EXPECT_EQ(directories.Start, 502);  // the next free cluster after the used pair
  EXPECT_EQ(directories.End, 531);
  ComputePagefileZone(&volume, 100, &pagefile);  // from total/2 - r/2 = 450
  EXPECT_EQ(pagefile.Start, 450);
  EXPECT_EQ(pagefile.End, 549);
  // A zone over used clusters grows by one for each and says so.
  OfflineZone grown{false, 690, 709};
  ExtendZoneOverUsed(&volume, &grown);
  EXPECT_TRUE(grown.HasUsed);
  EXPECT_EQ(grown.End, 710);
  OfflineZone clear{false, 10, 20};
  ExtendZoneOverUsed(&volume, &clear);
  EXPECT_FALSE(clear.HasUsed);
  EXPECT_EQ(clear.End, 20);
  // A page-file zone pushed past the end is laid against it.
  BitmapSetRange(volume.Bitmap, 450, 501, 1000);
  ComputePagefileZone(&volume, 100, &pagefile);
  EXPECT_EQ(pagefile.Start, 900);
  EXPECT_EQ(pagefile.End, 999);
  HeapDestroy(heap);
}

}  // namespace
