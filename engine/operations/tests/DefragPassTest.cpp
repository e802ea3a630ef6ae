// The shared pass on real FAT32 images in process: the threshold check and
// its report, the machine's packing-factor override, and how the packing
// factor, the budget and skipped files steer the consolidation loop. After
// every case that moves, the image's content and checker are as before.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "engine/base/FileKinds.h"
#include "engine/operations/DefragBase.h"
#include "engine/operations/DefragOnly.h"
#include "engine/operations/tests/FragmentedImages.h"
#include "engine/volume/VssSnapshotRule.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "win/registry.h"
#include "win/text.h"

using namespace volumetest;

namespace {

// The pass without its COM object: opened on a drive as Prepare would, its
// log caught.
template <typename Base>
class CProbe : public Base {
 public:
  using Base::Model;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  DWORD OpenOn(const DriveFacts& facts) {
    OperationVolumeParameters p;
    p.volume_guid = facts.volumeGuid;
    p.mount_point = facts.root;
    p.display_name = u"Probe (" + facts.root.substr(0, 2) + u")";
    p.rarely_modified_days = 30;
    p.recently_modified_days = 7;
    p.file_system = facts.fileSystem;
    p.bytes_per_sector = facts.bytesPerSector;
    p.sectors_per_cluster = facts.sectorsPerCluster;
    p.total_clusters = facts.totalClusters;
    p.label = u"PROBE";
    p.stop_event = this->StopEvent();
    const DWORD error = COperationModel::Open(p);
    if (error == 0) COperationModel::InitMap(facts.volumeGuid, facts.totalClusters, CDiskMap::kDefaultBlocks);
    return error;
  }
  void SetThreshold(std::uint32_t percent) { this->m_FragmentationThreshold = percent; }

  struct Entry {
    int type, id;
    std::u16string text;
  };
  std::vector<Entry> logged;

 protected:
  void LogEvent(int type, int id, const std::u16string& text) override { logged.push_back({type, id, text}); }
};
using CPassProbe = CProbe<CDefragBase>;

class CDefragOnlyProbe : public CProbe<CDefragOnly> {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  void RunPass() {
    CVarLenArray<CFileOb*> files;
    Model().CollectFiles(kAnyKind, files, nullptr);
    m_ClustersToProcess = m_ClustersProcessed = 0;
    for (std::uint32_t i = 0; i < files.GetCount(); ++i) m_ClustersToProcess += (*files.GetAt(i))->GetClusterCount();
    int ok = 1;
    RunMainPass(files, PlaceBootFiles(ok), ok);
    Model().LoadRemainingRegions();
  }
};

std::string Hash(const std::filesystem::path& image, const std::string& name) {
  std::string out;
  RunShell("mcopy -n -i '" + image.string() + "' '" + name + "' - | sha256sum", &out);
  return out;
}

CFileOb* FileNamed(CVolume& volume, const std::u16string& tail) {
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    CFileOb* file = volume.GetFiles().GetAt(i);
    std::u16string name;
    file->GetDisplayName(name);
    if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return file;
  }
  return nullptr;
}

// The model's unnamed data stream of an NTFS file record.
CFileOb* DataOfRecord(CVolume& volume, std::uint32_t record) {
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    CFileOb* file = volume.GetFiles().GetAt(i);
    if (file->HasFileReference() && file->GetRecordNumber() == record && file->GetAttribute().TypeCode == 0x80 &&
        file->GetStreamSuffix().empty())
      return file;
  }
  return nullptr;
}

// The model's record of an image's file: on NTFS its unnamed data stream
// by record number, on FAT by its path.
CFileOb* RecordOf(CVolume& volume, const pieceimages::PieceImage& built, const std::string& name) {
  if (!built.ntfs) return FileNamed(volume, u"\\" + win::FromUtf8(name.substr(3)));
  return DataOfRecord(volume, built.files.at(name));
}

// Free clusters outside the largest free run, from the model's bitmap.
std::uint64_t FreeOutsideLargest(CVolume& volume) {
  std::uint64_t start = 0, length = 0, total = 0, largest = 0;
  while (start < volume.GetTotalClusters() && volume.GetBitmaps().NextFreeRun(start, length)) {
    total += length;
    largest = std::max(largest, length);
    start += length;
  }
  return total - largest;
}

class DefragPassTest : public VolumeImageTest {
 protected:
  // Three files of 20 clusters, the middle one deleted: a 20-cluster gap
  // between two files that lie in place.
  std::filesystem::path MakeGapImage(char letter) {
    const std::filesystem::path image = Dir() / (std::string("gap-") + letter + ".img");
    MakeFatImage(image, 32, 40, 1, {{"::/a.bin", 20 * 512}, {"::/b.bin", 20 * 512}, {"::/c.bin", 20 * 512}},
                 {"::/b.bin"}, {});
    Attach(letter, image);
    return image;
  }
};

TEST_F(DefragPassTest, PackingFactorBudgetAndSkippedFilesSteerTheConsolidation) {
  struct Case {
    const char* name;
    std::uint32_t packing;
    bool skipC;             // c.bin is done for this run before the loop
    bool emptyList;         // the loop gets no files (budget 0)
    std::uint64_t inPlace;  // clusters SkipFilesInPlace finds from cluster 0
    bool cMoves;            // c.bin ends up in the gap
  };
  const Case cases[] = {
      {"packing 0: no gap is tolerated, c fills it", 0, false, false, 20, true},
      {"packing 32: the small gap is passed over", 32, false, false, 40, false},
      {"a skipped file is never moved", 0, true, false, 20, false},
      {"an empty list moves nothing", 0, false, true, 20, false},
  };
  char letter = 'J';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path image = MakeGapImage(letter);
    const std::string hashA = Hash(image, "::/a.bin"), hashC = Hash(image, "::/c.bin");
    CPassProbe pass;
    ASSERT_EQ(pass.OpenOn(Facts(letter)), 0u);
    ++letter;
    CVolume& model = pass.Model();
    ASSERT_EQ(model.StartRegionLoading(true, nullptr, nullptr), 1);
    model.LoadRemainingRegions();
    pass.SetFreeSpacePackingFactor(c.packing);
    CFileOb* fileC = FileNamed(model, u"c.bin");
    ASSERT_NE(fileC, nullptr);
    const std::uint64_t firstC = fileC->GetFirstCluster();

    std::uint64_t position = 0;
    EXPECT_EQ(pass.SkipFilesInPlace(CDefragBase::kAnyKind, position), c.inPlace);
    // Done files stay done for the run; the loop starts from scratch here.
    for (std::uint32_t i = 0; i < model.GetFiles().GetCount(); ++i) model.GetFiles().GetAt(i)->SetSkipped(false);
    if (c.skipC) fileC->SetSkipped(true);
    CVarLenArray<CFileOb*> files;
    if (c.emptyList) {
      files.Init(1);
    } else {
      model.CollectFiles(CDefragBase::kAnyKind, files, nullptr);
    }
    std::uint64_t last = 0;
    EXPECT_EQ(pass.ConsolidateFiles(CDefragBase::kAnyKind, files, 0, last), 1);
    EXPECT_EQ(fileC->GetFirstCluster() < firstC, c.cMoves) << firstC << " -> " << fileC->GetFirstCluster();
    EXPECT_EQ(FreeOutsideLargest(model) == 0, c.cMoves);
    EXPECT_EQ(fileC->GetFragments(), 1u);
    pass.COperationBase::Reset();

    EXPECT_EQ(Hash(image, "::/a.bin"), hashA);
    EXPECT_EQ(Hash(image, "::/c.bin"), hashC);
    std::string check;
    EXPECT_EQ(RunShell("fsck.fat -n '" + image.string() + "' 2>&1", &check), 0) << check;
  }
}

// A window cut short by a file that stays where it is cannot grow: it
// forces a piece of a file not yet begun, whether the caller bounds the
// range or not and whatever room lies behind.
TEST_F(DefragPassTest, BlockedWindowForcesAPieceOfAFileNotYetBegun) {
  struct Case {
    const char* name;
    int respectEnd;
    bool fullBehind;  // the free space behind s2 is filled but for 4 clusters
  };
  char letter = 'T';
  for (const Case& c : {Case{"bounded range", 1, false}, Case{"unbounded, room behind", 0, false},
                        Case{"unbounded, no room behind", 0, true}}) {
    SCOPED_TRACE(c.name);
    // [root][h1: 3][s1][h2: 3][s2] ... ; x fills h1, then lies behind s2;
    // h2 is freed afterwards: the window [h2] is cut short by s2.
    const std::filesystem::path image = Dir() / (std::string("blocked-") + letter + ".img");
    MakeFatImage(image, 32, 40, 1,
                 {{"::/h1.bin", 3 * 512}, {"::/s1.bin", 512}, {"::/h2.bin", 3 * 512}, {"::/s2.bin", 512}},
                 {"::/h1.bin"}, {});
    ForgetNextFreeHint(image, 32);
    MakeFragmentedFile(image, "::/x.bin", 8 * 512);
    if (c.fullBehind) {
      std::string summary;
      RunShell("fsck.fat -n '" + image.string() + "' | tail -n 1", &summary);
      unsigned long long used = 0, total = 0;
      ASSERT_EQ(std::sscanf(summary.c_str(), "%*[^,], %llu/%llu clusters", &used, &total), 2) << summary;
      MakeFragmentedFile(image, "::/fill.bin", (total - used - 4) * 512);
    }
    ASSERT_EQ(RunShell("mdel -i '" + image.string() + "' ::/h2.bin"), 0);
    ASSERT_EQ(RunsOf(FatChain(image, "::/x.bin")).size(), 2u);
    const std::string hash = Hash(image, "::/x.bin");
    Attach(letter, image);
    CPassProbe pass;
    ASSERT_EQ(pass.OpenOn(Facts(letter)), 0u);
    ++letter;
    CVolume& model = pass.Model();
    ASSERT_EQ(model.StartRegionLoading(true, nullptr, nullptr), 1);
    model.LoadRemainingRegions();
    pass.SetFreeSpacePackingFactor(0);
    CFileOb* x = FileNamed(model, u"x.bin");
    CFileOb* s1 = FileNamed(model, u"s1.bin");
    CFileOb* s2 = FileNamed(model, u"s2.bin");
    ASSERT_TRUE(x && s1 && s2);
    s1->SetSkipped(true);
    s2->SetSkipped(true);
    const std::uint64_t start = s2->GetFirstCluster() - 3;
    ASSERT_TRUE(model.GetBitmaps().IsFree(start));
    CVarLenArray<CFileOb*> list;
    list.Init(1);
    ASSERT_NE(list.Add(x), nullptr);
    std::uint64_t end = start + 64, placed = 0;
    EXPECT_EQ(pass.PlaceFiles(1, CDefragBase::kAnyKind, CVolume::kNone, start, end, c.respectEnd, list, placed, 0), 1);
    pass.COperationBase::Reset();

    const std::vector<std::uint64_t> chain = FatChain(image, "::/x.bin");
    EXPECT_EQ(RunsOf(chain).size(), 2u);
    // The first piece fills the window in front of s2.
    const std::vector<std::uint64_t> s2Chain = FatChain(image, "::/s2.bin");
    ASSERT_FALSE(chain.empty() || s2Chain.empty());
    EXPECT_EQ(chain.front() + 3, s2Chain.front());
    EXPECT_EQ(Hash(image, "::/x.bin"), hash);
    std::string check;
    EXPECT_EQ(RunShell("fsck.fat -n '" + image.string() + "' 2>&1", &check), 0) << check;
  }
}

// A file in one piece in the way of a placement on a full FAT32 volume
// (512-byte clusters) moves only whole: into a free run that holds it, or
// not at all, and then the file being placed, itself in one piece, is left
// where it is rather than cut. [a: 20 free][o: 10][p1: 4 free][s1][p2][s2]
// [x: 30]; the rest of the volume is full; x is placed from a's first
// cluster.
TEST_F(DefragPassTest, AFileInOnePieceInTheWayMovesOnlyWhole) {
  struct Case {
    const char* name;
    std::size_t p2;  // clusters of the second free hole
    bool moves;      // o fits in p2 whole: x lands at a, o in p2
  };
  char letter = 'F';
  for (const Case& c : {Case{"no free run holds it", 6, false}, Case{"a free run holds it", 12, true}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path image = Dir() / (std::string("whole-") + letter + ".img");
    MakeFatImage(image, 32, 40, 1,
                 {{"::/a.bin", 20 * 512},
                  {"::/o.bin", 10 * 512},
                  {"::/p1.bin", 4 * 512},
                  {"::/s1.bin", 512},
                  {"::/p2.bin", c.p2 * 512},
                  {"::/s2.bin", 512},
                  {"::/x.bin", 30 * 512}},
                 {}, {});
    std::string summary;
    RunShell("fsck.fat -n '" + image.string() + "' | tail -n 1", &summary);
    unsigned long long used = 0, total = 0;
    ASSERT_EQ(std::sscanf(summary.c_str(), "%*[^,], %llu/%llu clusters", &used, &total), 2) << summary;
    MakeFragmentedFile(image, "::/fill.bin", (total - used) * 512);
    ASSERT_EQ(RunShell("mdel -i '" + image.string() + "' ::/a.bin ::/p1.bin ::/p2.bin"), 0);
    const std::vector<std::string> names = {"::/o.bin", "::/s1.bin", "::/s2.bin", "::/x.bin"};
    std::map<std::string, std::string> hashes;
    for (const std::string& name : names) {
      ASSERT_EQ(RunsOf(FatChain(image, name)).size(), 1u) << name;
      hashes[name] = Hash(image, name);
    }
    const std::uint64_t aFirst = FatChain(image, "::/o.bin").front() - 20;
    const std::uint64_t p2First = FatChain(image, "::/s1.bin").front() + 1;
    const std::uint64_t xFirst = FatChain(image, "::/x.bin").front();

    Attach(letter, image);
    CPassProbe pass;
    ASSERT_EQ(pass.OpenOn(Facts(letter)), 0u);
    ++letter;
    CVolume& model = pass.Model();
    ASSERT_EQ(model.StartRegionLoading(true, nullptr, nullptr), 1);
    model.LoadRemainingRegions();
    pass.SetFreeSpacePackingFactor(0);
    // FAT's clusters are numbered from 2 in the table, from 0 in the model.
    const std::uint64_t start = aFirst - 2;
    ASSERT_TRUE(model.GetBitmaps().IsFree(start));
    CFileOb* x = FileNamed(model, u"x.bin");
    ASSERT_NE(x, nullptr);
    CVarLenArray<CFileOb*> list;
    list.Init(1);
    ASSERT_NE(list.Add(x), nullptr);
    std::uint64_t end = CVolume::kNone, placed = 0;
    EXPECT_EQ(pass.PlaceFiles(0, CDefragBase::kAnyKind, CVolume::kNone, start, end, 0, list, placed, 0), 1);
    pass.COperationBase::Reset();

    for (const std::string& name : names) {
      EXPECT_EQ(RunsOf(FatChain(image, name)).size(), 1u) << name;
      EXPECT_EQ(Hash(image, name), hashes[name]) << name;
    }
    EXPECT_EQ(FatChain(image, "::/x.bin").front(), c.moves ? aFirst : xFirst);
    EXPECT_EQ(FatChain(image, "::/o.bin").front(), c.moves ? p2First : aFirst + 20);
    std::string check;
    EXPECT_EQ(RunShell("fsck.fat -n '" + image.string() + "' 2>&1", &check), 0) << check;
  }
}

// The data runs of an NTFS file as sleuthkit sees them.
std::vector<std::pair<std::uint64_t, std::uint64_t>> NtfsRuns(const std::filesystem::path& image,
                                                              std::uint32_t record) {
  for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, record))
    if (attribute.type == 0x80 && attribute.name.empty() && !attribute.resident) return RunsOf(attribute.clusters);
  return {};
}

// Placement on NTFS (512-byte clusters, so 1 KiB is 2 clusters) of a file
// that lies in one piece: it is never cut, so that no file ends a run in
// more pieces than before; a window ended by a file that may never move,
// by a file done for the run, one of at least 1,024 clusters that could
// still grow and a smaller window take no piece of it. The
// bounded cases end at the first hole's end, so that a piece placed there
// would stay apart from the rest. Every file reads back as before and the
// checker finds the volume clean.
TEST_F(DefragPassTest, PlacementCutsPiecesWhereTheWindowCannotGrowOrHoldsAtLeast1024Clusters) {
  struct Piece {
    std::string at;  // the file whose old first cluster the piece starts at
    std::uint64_t offset, clusters;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint32_t>> files;  // KiB, in volume order
    std::vector<std::string> holes;                            // emptied: free runs
    std::vector<std::string> skipped;                          // done for the run: they stay
    std::vector<std::string> unmovable;                        // they may never move
    bool bounded;                                              // up to the end of g1
    std::vector<Piece> pieces;                                 // x afterwards
  };
  const Case cases[] = {
      {"a window ended by a file that may never move cuts none: the file goes whole behind it",
       {{"g1", 48}, {"s", 4}, {"g2", 1000}, {"pad", 4}, {"x", 1000}},
       {"g1", "g2"},
       {},
       {"s"},
       false,
       {{"g2", 0, 2000}}},
      {"a window ended by a file done for the run cuts none",
       {{"g1", 48}, {"s", 4}, {"g2", 1000}, {"pad", 4}, {"x", 1000}},
       {"g1", "g2"},
       {"s"},
       {},
       false,
       {{"x", 0, 2000}}},
      {"a window of at least 1,024 clusters that could grow takes none",
       {{"g1", 552}, {"o1", 24}, {"pad", 4}, {"x", 1500}},
       {"g1"},
       {},
       {},
       true,
       {{"x", 0, 3000}}},
      {"a smaller window that can still grow takes none",
       {{"g1", 200}, {"o1", 24}, {"g2", 552}, {"pad", 4}, {"x", 1500}},
       {"g1", "g2"},
       {},
       {},
       true,
       {{"x", 0, 3000}}},
  };
  char letter = 'K';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path image = Dir() / (std::string("laid-") + letter + ".img");
    const std::map<std::string, std::uint32_t> records = ntfstest::BuildLaidOutImage(image, 512, 32, c.files, c.holes);
    // The files lie one after another as written, each in one run; a hole
    // ends where the file after it begins.
    std::map<std::string, std::uint64_t> firstCluster;
    std::uint64_t next = CVolume::kNone;
    for (auto file = c.files.rbegin(); file != c.files.rend(); ++file) {
      const auto& [name, kib] = *file;
      const std::uint64_t clusters = std::uint64_t{kib} * 2;
      const auto runs = NtfsRuns(image, records.at(name));
      if (std::find(c.holes.begin(), c.holes.end(), name) != c.holes.end()) {
        ASSERT_TRUE(runs.empty()) << name;
        ASSERT_NE(next, CVolume::kNone) << name;
        next -= clusters;
      } else {
        ASSERT_EQ(runs.size(), 1u) << name;
        ASSERT_EQ(runs[0].second, clusters) << name;
        if (next != CVolume::kNone) {
          ASSERT_EQ(runs[0].first + clusters, next) << name;
        }
        next = runs[0].first;
      }
      firstCluster[name] = next;
    }
    std::map<std::string, std::string> hashes;
    for (const auto& [name, kib] : c.files) {
      if (std::find(c.holes.begin(), c.holes.end(), name) != c.holes.end()) continue;
      RunShell("ntfscat '" + image.string() + "' " + name + " | sha256sum", &hashes[name]);
    }

    Attach(letter, image);
    CPassProbe pass;
    ASSERT_EQ(pass.OpenOn(Facts(letter)), 0u);
    ++letter;
    CVolume& model = pass.Model();
    ASSERT_EQ(model.StartRegionLoading(true, nullptr, nullptr), 1);
    model.LoadRemainingRegions();
    pass.SetFreeSpacePackingFactor(0);
    for (const std::string& name : c.skipped) {
      CFileOb* file = DataOfRecord(model, records.at(name));
      ASSERT_NE(file, nullptr) << name;
      file->SetSkipped(true);
    }
    for (const std::string& name : c.unmovable) {
      CFileOb* file = DataOfRecord(model, records.at(name));
      ASSERT_NE(file, nullptr) << name;
      file->SetUnmovable(true);
    }
    CFileOb* x = DataOfRecord(model, records.at("x"));
    ASSERT_NE(x, nullptr);
    CVarLenArray<CFileOb*> list;
    list.Init(1);
    ASSERT_NE(list.Add(x), nullptr);
    const std::uint64_t start = firstCluster.at("g1");
    std::uint64_t end = c.bounded ? start + c.files.front().second * 2 - 1 : CVolume::kNone, placed = 0;
    EXPECT_EQ(pass.PlaceFiles(0, CDefragBase::kAnyKind, CVolume::kNone, start, end, c.bounded, list, placed, 0), 1);
    pass.COperationBase::Reset();

    const auto runs = NtfsRuns(image, records.at("x"));
    std::string seen;
    for (const auto& [first, clusters] : runs) seen += " " + std::to_string(first) + "+" + std::to_string(clusters);
    for (const auto& [name, first] : firstCluster) seen += " " + name + "@" + std::to_string(first);
    ASSERT_EQ(runs.size(), c.pieces.size()) << seen;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].first, firstCluster.at(c.pieces[i].at) + c.pieces[i].offset) << "piece " << i;
      EXPECT_EQ(runs[i].second, c.pieces[i].clusters) << "piece " << i;
    }
    for (const auto& [name, hash] : hashes) {
      std::string now;
      RunShell("ntfscat '" + image.string() + "' " + name + " | sha256sum", &now);
      EXPECT_EQ(now, hash) << name;
    }
    std::string check;
    EXPECT_EQ(RunShell("ntfsfix -n '" + image.string() + "' 2>&1", &check), 0) << check;
  }
}

TEST_F(DefragPassTest, FillerAndGapChoicesKeepToTheBudgetAndSkipDoneFiles) {
  MakeGapImage('P');
  CPassProbe pass;
  ASSERT_EQ(pass.OpenOn(Facts('P')), 0u);
  CVolume& model = pass.Model();
  ASSERT_EQ(model.StartRegionLoading(true, nullptr, nullptr), 1);
  CFileOb* a = FileNamed(model, u"a.bin");
  CFileOb* c = FileNamed(model, u"c.bin");
  ASSERT_TRUE(a && c);
  CVarLenArray<CFileOb*> files, selection;
  files.Init(2);
  ASSERT_TRUE(files.Add(a) && files.Add(c));
  EXPECT_EQ(pass.PickFillerFile(files, 19), nullptr);
  EXPECT_EQ(pass.PickFillerFile(files, 20), a);
  a->SetSkipped(true);
  pass.NoteFileChanged(a);
  EXPECT_EQ(pass.PickFillerFile(files, 20), c);
  selection.Init(files.GetCount());
  EXPECT_EQ(pass.SelectFilesForGap(files, selection, 40, 0), 20u);
  ASSERT_EQ(selection.GetCount(), 1u);
  EXPECT_EQ(*selection.GetAt(0), c);
  // A file that failed moves comes after one that never did.
  a->SetSkipped(false);
  c->CountMoveAttempt();
  pass.NoteFileChanged(a);
  pass.NoteFileChanged(c);
  EXPECT_EQ(pass.PickFillerFile(files, 20), a);
  EXPECT_EQ(pass.PickFillerFileScan(files, 20), a);
  a->SetSkipped(true);
  EXPECT_EQ(pass.PickFillerFile(files, 20), c);
  pass.COperationBase::Reset();
}

TEST_F(DefragPassTest, ThresholdEndsTheRunWithItsReport) {
  MakeGapImage('Q');
  struct Case {
    std::uint32_t threshold;
    int expected;
  };
  for (const Case& c : {Case{0, 1}, Case{101, 0}}) {
    SCOPED_TRACE(c.threshold);
    CPassProbe pass;
    ASSERT_EQ(pass.OpenOn(Facts('Q')), 0u);
    ASSERT_EQ(pass.Model().StartRegionLoading(true, nullptr, nullptr), 1);
    pass.SetThreshold(c.threshold);
    EXPECT_EQ(pass.CheckFileFragmentationThreshold(), c.expected);
    EXPECT_EQ(pass.CheckFreeSpaceFragmentationThreshold(), c.expected);
    if (c.expected == 1) {
      EXPECT_TRUE(pass.logged.empty());
    } else {
      ASSERT_EQ(pass.logged.size(), 2u);
      EXPECT_EQ(pass.logged[0].type, 8);
      EXPECT_EQ(pass.logged[0].id, 0x40000012);
      EXPECT_EQ(pass.logged[0].text,
                u"Drive Probe (Q:) has 0% files fragmented.  Fragmentation threshold not exceeded, defragmentation "
                u"will not continue.");
      EXPECT_EQ(pass.logged[1].text.rfind(u"Drive Probe (Q:) has ", 0), 0u);
      EXPECT_NE(pass.logged[1].text.find(u"% free space fragmented.  Fragmentation threshold not exceeded"),
                std::u16string::npos);
    }
    pass.COperationBase::Reset();
  }
}

// An operation's snapshot rule reads the engine settings: with a snapshot
// on the volume, VSSMode 0 stops the run at its first move, and VSSMode 1
// with a VSSThreshold of 1 MiB lets exactly 1 MiB move.
TEST_F(DefragPassTest, TheSnapshotRuleFollowsTheEngineSettings) {
  MakeGapImage('V');
  const std::u16string key = u"Software\\Ostrel\\Calvorix\\2.0";
  struct Case {
    DWORD mode, threshold_mib;
    std::uint64_t clusters_allowed;  // of 512 bytes
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 2048}, Case{2, 1, ~std::uint64_t{0}}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"VSSMode", c.mode), 0);
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"VSSThreshold", c.threshold_mib), 0);
    CPassProbe pass;
    ASSERT_EQ(pass.OpenOn(Facts('V')), 0u);
    VssSnapshotRule* rule = pass.Model().GetSnapshotRule();
    ASSERT_NE(rule, nullptr);
    // A snapshot is present, and both the query and the settings are due.
    rule->SetSnapshotQuery([](const char16_t*, BOOL* present, LONG* capability) -> HRESULT {
      *present = TRUE;
      *capability = 0;
      return S_OK;
    });
    rule->SetTickSource([]() -> DWORD { return 0x10000000; });
    const bool stops_at_once = c.clusters_allowed == 0;
    EXPECT_EQ(rule->CheckMove(stops_at_once ? 1 : 2048), stops_at_once ? 0 : 1);
    if (c.clusters_allowed == 2048) EXPECT_EQ(rule->CheckMove(1), 0) << "one cluster past the threshold";
    const bool stopped = WaitForSingleObject(pass.StopEvent(), 0) == WAIT_OBJECT_0;
    EXPECT_EQ(stopped, c.clusters_allowed != ~std::uint64_t{0});
    pass.COperationBase::Reset();
  }
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, key, u"VSSMode");
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, key, u"VSSThreshold");
}

TEST_F(DefragPassTest, PackingOverrideReplacesTheFactorWhenItIsADword) {
  const std::u16string key = u"Software\\Ostrel\\Calvorix\\2.0";
  struct Case {
    const char* name;
    int kind;  // 0 absent, 1 DWORD, 2 text
    DWORD value;
    bool replaced;
  };
  for (const Case& c : {Case{"absent", 0, 0, false}, Case{"DWORD 0", 1, 0, true}, Case{"DWORD 7", 1, 7, true},
                        Case{"text", 2, 0, false}}) {
    SCOPED_TRACE(c.name);
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, key, u"FreeSpacePackingFudgeFactor");
    if (c.kind == 1) {
      ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"FreeSpacePackingFudgeFactor", c.value), 0);
    }
    if (c.kind == 2) {
      ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"FreeSpacePackingFudgeFactor", u"5"), 0);
    }
    std::uint32_t factor = 1024;
    EXPECT_EQ(CDefragBase::ReadPackingFactorOverride(factor), c.replaced);
    EXPECT_EQ(factor, c.replaced ? c.value : 1024u);
  }
}

// Fragmented, movable records of the model, by display name.
std::set<std::string> FragmentedRecords(CVolume& model) {
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < model.GetFiles().GetCount(); ++i) {
    CFileOb* file = model.GetFiles().GetAt(i);
    if (!file->IsFragmented() || !model.IsFileMovable(*file)) continue;
    std::u16string name;
    file->GetDisplayName(name);
    names.insert(std::string(name.begin(), name.end()));
  }
  return names;
}

TEST_F(DefragPassTest, DefragmentOnlyPassOnNtfs) {
  const std::filesystem::path image = Dir() / "rich.img";
  ntfstest::BuildRichImage(image, 4096);
  Attach('R', image);
  CDefragOnlyProbe pass;
  ASSERT_EQ(pass.OpenOn(Facts('R')), 0u);
  ASSERT_EQ(pass.Model().StartRegionLoading(true, nullptr, nullptr), 1);
  pass.Model().LoadRemainingRegions();
  const std::set<std::string> before = FragmentedRecords(pass.Model());
  ASSERT_FALSE(before.empty());
  pass.SetFreeSpacePackingFactor(16);
  pass.RunPass();
  const std::set<std::string> after = FragmentedRecords(pass.Model());
  // Free space takes every file whole: the sparse file (moved by its
  // allocated runs) as well as the files interleaved with it.
  EXPECT_EQ(after, std::set<std::string>{});
  pass.COperationBase::Reset();
  std::string check;
  EXPECT_EQ(RunShell("ntfsfix -n '" + image.string() + "' 2>&1", &check), 0) << check;
}

// Images made as a used disk looks: free space in 40 KiB holes between
// files, large files written into the holes (scattered over many), on
// NTFS and on a FAT32 volume of 512-byte clusters with nothing larger than
// a hole left free; and the rich NTFS image. Defragment-only keeps every
// file's content, leaves no file in more pieces than before and the
// checker clean, and meets no pause for a record it could not read.
TEST_F(DefragPassTest, DefragmentOnlyKeepsEveryFileOnUsedDiskImages) {
  const std::map<std::string, char> letters = {
      {"fat16", 'S'}, {"fat32", 'T'}, {"fat32-full", 'Y'}, {"ntfs-holes", 'U'}, {"ntfs-rich", 'V'}};
  for (const char* kind : pieceimages::PieceImageNames()) {
    SCOPED_TRACE(kind);
    const std::filesystem::path image = Dir() / (std::string(kind) + ".img");
    const pieceimages::PieceImage built = pieceimages::BuildPieceImage(image, kind);
    const char letter = letters.at(kind);
    const pieceimages::PieceState before = pieceimages::ReadPieceState(image, built);
    ASSERT_GT(pieceimages::ReadBack(before.contents), built.files.size() / 2);
    std::size_t fragmented = 0;
    for (const auto& [name, count] : before.pieces) fragmented += count > 1;
    ASSERT_GT(fragmented, 0u);

    Attach(letter, image);
    CDefragOnlyProbe pass;
    ASSERT_EQ(pass.OpenOn(Facts(letter)), 0u);
    ASSERT_EQ(pass.Model().StartRegionLoading(true, nullptr, nullptr), 1);
    pass.Model().LoadRemainingRegions();
    pass.RunPass();
    // Every move read back at once: no pause for a record caught mid-write.
    EXPECT_EQ(pass.Model().GetRecordPauses(), 0u);
    pass.COperationBase::Reset();

    pieceimages::ExpectEveryFileKept(image, built, before);
  }
}

// An analysis kept for the run that follows it, and files changed in
// between by another program: one deleted, one grown, one rewritten
// elsewhere, one made. The run starts from the kept analysis and reads each
// file again before it moves it: every file, changed or not, keeps its
// content, and the checker finds the volume clean.
TEST_F(DefragPassTest, DefragmentOnlyFromAKeptAnalysisAfterFilesChanged) {
  const std::map<std::string, char> letters = {{"fat32", 'W'}, {"ntfs-rich", 'X'}};
  for (const auto& [kind, letter] : letters) {
    SCOPED_TRACE(kind);
    const std::filesystem::path image = Dir() / ("kept-" + kind + ".img");
    pieceimages::PieceImage built = pieceimages::BuildPieceImage(image, kind.c_str());
    const pieceimages::PieceState analysed = pieceimages::ReadPieceState(image, built);

    Attach(letter, image);
    CKeptScan kept;
    {
      CDefragOnlyProbe analysis;
      ASSERT_EQ(analysis.OpenOn(Facts(letter)), 0u);
      ASSERT_EQ(analysis.Model().StartRegionLoading(true, nullptr, nullptr), 1);
      ASSERT_TRUE(analysis.Model().KeepScan(kept));
      EXPECT_EQ(analysis.Model().GetFiles().GetCount(), 0u) << "the records went to the kept analysis";
      analysis.COperationBase::Reset();
    }
    ASSERT_GT(kept.GetFileCount(), built.files.size());

    const pieceimages::FilesChanged changed = pieceimages::ChangeFilesMeanwhile(image, built, analysed);
    ASSERT_FALSE(HasFailure());
    const pieceimages::PieceState& before = changed.now;

    CDefragOnlyProbe pass;
    ASSERT_EQ(pass.OpenOn(Facts(letter)), 0u);
    ASSERT_TRUE(pass.Model().AdoptScan(kept, nullptr, nullptr));
    // What the pass plans with for a changed file is what is on the volume
    // now: its pieces as the file system's own tools count them.
    for (const std::string& name : {changed.grown, changed.rewritten}) {
      CFileOb* file = RecordOf(pass.Model(), built, name);
      ASSERT_NE(file, nullptr) << name;
      pass.Model().ReadAgainIfUnread(*file);
      EXPECT_EQ(std::size_t{file->GetFragments()}, before.pieces.at(name)) << name;
    }
    pass.RunPass();
    pass.COperationBase::Reset();

    pieceimages::ExpectEveryFileKept(image, built, before);
    // The files nobody changed were defragmented from the kept analysis.
    const std::map<std::string, std::size_t> after = pieceimages::Pieces(image, built);
    std::size_t joined = 0;
    for (const std::string& name : changed.untouched) joined += after.at(name) < before.pieces.at(name);
    EXPECT_GT(joined, 0u);
  }
}

}  // namespace
