// The volume model's parts that need no volume: the disk map's counters,
// the snapshot rule's timing and limits, the cluster bitmap's searches, the
// exclusion list's keys, and the packed file record with its names.
#include <gtest/gtest.h>

#include <map>

#include "engine/base/FileNameTree.h"
#include "engine/volume/ClusterBitmap.h"
#include "engine/volume/DiskMap.h"
#include "engine/volume/FileNameHashList.h"
#include "engine/volume/FileOb.h"
#include "engine/volume/VssSnapshotRule.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/sync.h"

namespace {

// Keeps only the latest appearance of each block. The size of the map tells how many different
// blocks were reported since it was last cleared, and an empty map proves that nothing was sent.
class CRecorder : public IMapBlockReceiver {
 public:
  void SendMapBlocks(const std::u16string&, std::uint32_t look, std::uint32_t first, std::uint32_t count) override {
    for (std::uint32_t b = first; b < first + count; ++b) last[b] = look;
  }
  std::map<std::uint32_t, std::uint32_t> last;  // block -> last appearance sent
};

// One block per cluster: block b is cluster b.
struct OneToOne {
  // The map keeps the address of the recorder from Init, so the recorder is declared first and
  // destroyed last.
  CRecorder recorder;
  CDiskMap map;
  OneToOne() { map.Init(&recorder, u"\\\\?\\Volume{x}\\", 3600, 3600); }
  CDiskMap::Block Block(std::uint32_t b) { return map.GetBlock(b); }
};

}  // namespace

TEST(DiskMapTest, RunTouchesTheBlockOfTheClusterAfterIt) {
  CDiskMap map;
  // A block stands for about 277.8 clusters. The run covers clusters 0 to 277, and the cluster
  // after it, 278, lies just inside block 1 (278 * 3600 / 1,000,000 = 1.0008), so both blocks
  // count the run.
  ASSERT_TRUE(map.Init(nullptr, u"", 1000000, 3600));
  map.AddRun(1, 0, 278, false, false);
  EXPECT_EQ(map.GetBlock(0)[0], 1u);
  EXPECT_EQ(map.GetBlock(1)[0], 1u);
  EXPECT_EQ(map.GetBlock(2)[0], 0u);
  // 3600 blocks are accepted above and 3601 are refused.
  EXPECT_FALSE(map.Init(nullptr, u"", 1000, 3601));
}

TEST(DiskMapTest, DominantKind) {
  OneToOne m;
  // Excluded runs never outweigh another kind, and give way at once.
  m.map.AddRun(4, 10, 0, false, false);
  // Two runs of kind 11 against one of kind 4: by count alone 11 would win, but 4 stays dominant.
  m.map.AddRun(11, 10, 0, false, false);
  m.map.AddRun(11, 10, 0, false, false);
  EXPECT_EQ(m.Block(10)[CDiskMap::kDominant], 4u);
  // Now kind 11 comes first and is dominant alone. A single run of kind 4 takes over although the
  // counts are equal.
  m.map.AddRun(11, 20, 0, false, false);
  m.map.AddRun(4, 20, 0, false, false);
  EXPECT_EQ(m.Block(20)[CDiskMap::kDominant], 4u);
  // The dominant kind goes: the largest count wins, the lower kind on a tie.
  m.map.AddRun(4, 30, 0, false, false);
  m.map.AddRun(11, 30, 0, false, false);
  m.map.AddRun(2, 30, 0, false, false);
  // Kinds 2 and 11 are left with one run each, and 2 must take over from the removed kind 4.
  m.map.RemoveRun(4, 30, 0, false, false);
  EXPECT_EQ(m.Block(30)[CDiskMap::kDominant], 2u);
}

TEST(DiskMapTest, FragmentedLookFollowsTheAgeClassCounts) {
  OneToOne m;
  // Three fragmented runs against two contiguous ones give the block the fragmented look, and kind
  // 1 is dominant with three runs against two.
  for (int i = 0; i < 3; ++i) m.map.AddRun(1, 40, 0, true, false);
  for (int i = 0; i < 2; ++i) m.map.AddRun(2, 40, 0, false, false);
  m.map.RefreshAll();
  EXPECT_EQ(m.recorder.last[40], 1u | CDiskMap::kFragmentedLook);
  // The last argument asks for a report at once, so no RefreshAll is needed here. After both
  // removals one fragmented run faces two contiguous ones, and the look must be dropped.
  m.map.RemoveRun(1, 40, 0, true, true);
  m.map.RemoveRun(1, 40, 0, true, true);
  EXPECT_EQ(m.recorder.last[40] & CDiskMap::kFragmentedLook, 0u);

  // One fragmented run against two contiguous ones would give the plain look; marking the range as
  // fragmented tips the balance.
  m.map.AddRun(3, 50, 0, true, false);
  m.map.AddRun(3, 50, 0, false, false);
  m.map.AddRun(3, 50, 0, false, false);
  m.map.MarkFragmented(50, 0, true);
  EXPECT_EQ(m.recorder.last[50], 3u | CDiskMap::kFragmentedLook);
}

TEST(DiskMapTest, OnlyAgeClassRunsMoveTheFragmentCounters) {
  OneToOne m;
  // This run of kind 1 is the only one that may count. Adding and removing kind 7 and removing
  // kind 11 must leave both counters as they are, so the contiguous one stays at 1.
  m.map.AddRun(1, 60, 0, false, false);
  m.map.AddRun(7, 60, 0, true, false);
  m.map.RemoveRun(7, 60, 0, true, false);
  m.map.RemoveRun(11, 60, 0, false, false);
  EXPECT_EQ(m.Block(60)[CDiskMap::kContiguous], 1u);
  EXPECT_EQ(m.Block(60)[CDiskMap::kFragmented], 0u);
}

TEST(DiskMapTest, ClearKeepsTheZoneAndExcludedClusters) {
  OneToOne m;
  // The length 9 touches ten blocks, 100 to 109, because the cluster after the run is included.
  m.map.AddRun(6, 100, 9, false, false);
  m.map.AddRun(1, 100, 9, false, false);
  m.map.AddRun(1, 100, 9, false, false);
  m.map.RefreshAll();
  // Forgets what RefreshAll sent, so the appearances checked below can only come from ClearRange
  // itself. A block it did not report would read as 0 and fail.
  m.recorder.last.clear();
  m.map.ClearRange(100, 9);
  for (std::uint32_t b = 100; b <= 109; ++b) {
    EXPECT_EQ(m.recorder.last[b], 6u) << b;
    EXPECT_EQ(m.Block(b)[0], 0u);
  }
}

// While reports are held, runs drawn one by one send nothing; the report
// of every block that ends the hold shows them as drawn, and afterwards
// changes go out at once again.
TEST(DiskMapTest, HeldReportsWaitForTheReportOfEveryBlock) {
  OneToOne m;
  m.map.RefreshAll();
  m.recorder.last.clear();
  m.map.HoldReports();
  m.map.ClearRange(200, 9);
  // These runs ask for a report at once. The hold must win over that request, or the recorder
  // would not stay empty.
  for (std::uint32_t c = 200; c <= 209; ++c) m.map.AddRun(2, c, 0, false, true);
  m.map.MarkFragmented(205, 0, true);
  EXPECT_TRUE(m.recorder.last.empty());
  // Ends the hold as well: all 3600 blocks are sent once with their current state, not the steps
  // in between.
  m.map.RefreshAll();
  EXPECT_EQ(m.recorder.last.size(), 3600u);
  EXPECT_EQ(m.recorder.last[204], 2u);
  EXPECT_EQ(m.recorder.last[205], 2u | CDiskMap::kFragmentedLook);
  m.recorder.last.clear();
  m.map.AddRun(3, 300, 0, false, true);
  EXPECT_EQ(m.recorder.last.size(), 1u);
  EXPECT_EQ(m.recorder.last[300], 3u);
}

TEST(DiskMapTest, BlocksBeyondASmallVolumeAreBackground) {
  CRecorder recorder;
  CDiskMap map;
  // With fewer clusters than blocks, cluster b is shown by block b. Blocks 100 to 3599 have no
  // cluster and get kind 13, while block 99 belongs to the volume and has no run yet.
  ASSERT_TRUE(map.Init(&recorder, u"", 100, 3600));
  EXPECT_EQ(map.GetBlock(99)[CDiskMap::kDominant], 0u);
  EXPECT_EQ(map.GetBlock(100)[CDiskMap::kDominant], 13u);
  EXPECT_EQ(map.GetBlock(3599)[CDiskMap::kDominant], 13u);
}

namespace {

// Stands in for the clock and the snapshot query of the rule. The members are static so that plain
// function addresses can be handed over; SetUp has to reset them because they outlive each test.
struct FakeSystem {
  static inline DWORD now = 0;
  static inline int queries = 0;
  static inline BOOL present = TRUE;
  static DWORD Ticks() { return now; }
  // Succeeds on each call and counts it, so a test can tell a fresh query from an answer the rule
  // had kept.
  static HRESULT Query(const char16_t*, BOOL* snapshots, LONG* capability) {
    ++queries;
    *snapshots = present;
    *capability = 0;
    return S_OK;
  }
};

class VssRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 100 s is beyond both the 20 s query interval and the 60 s settings interval, which count
    // from tick 0. The first check of a rule therefore queries and loads its settings straight
    // away.
    FakeSystem::now = 100000;
    FakeSystem::queries = 0;
    FakeSystem::present = TRUE;
    // A manual-reset event stays signalled once the rule has set it, so Stopped can be asked
    // repeatedly without clearing it.
    m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  // The rules are local to the test bodies and are gone by now, so none still uses the event when
  // it is closed.
  void TearDown() override { CloseHandle(m_event); }
  // Builds a rule that runs entirely on the fakes. The threshold is given in MiB and handed on in
  // bytes. The logger refers to the fixture, so a rule must not outlive it.
  std::unique_ptr<VssSnapshotRule> Make(std::uint32_t bytesPerCluster, std::uint32_t mode, std::uint64_t thresholdMiB) {
    auto rule = std::make_unique<VssSnapshotRule>(u"\\\\?\\Volume{1}", u"D:", bytesPerCluster, m_event);
    rule->SetSnapshotQuery(&FakeSystem::Query);
    rule->SetTickSource(&FakeSystem::Ticks);
    rule->SetSettingsLoader([mode, thresholdMiB](std::uint32_t* m, std::uint64_t* t) {
      *m = mode;
      *t = thresholdMiB * 1048576;
      return true;
    });
    rule->SetEventLogger([this](int type, int id, const std::u16string& text) {
      m_logged.push_back({type, id, text});
    });
    return rule;
  }
  // The zero timeout only looks at the event and does not wait.
  bool Stopped() const { return WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0; }

  struct Logged {
    int type, id;
    std::u16string text;
  };
  HANDLE m_event = nullptr;
  std::vector<Logged> m_logged;
};

}  // namespace

TEST_F(VssRuleTest, ClustersOfWholeSnapshotBlocksNeverStop) {
  // Everything here speaks for a stop: a snapshot is present and the mode asks for it. The cluster
  // size alone decides, before the system is even queried.
  for (std::uint32_t cluster : {16384u, 32768u, 65536u}) {
    auto rule = Make(cluster, eVssStopWhenSnapshotted, 1);
    EXPECT_EQ(rule->CheckMove(1000000), 1) << cluster;
  }
  EXPECT_EQ(FakeSystem::queries, 0);
  EXPECT_FALSE(Stopped());
}

TEST_F(VssRuleTest, CompatibleModeStopsAfterTheThreshold) {
  // A threshold of 0 means no limit in this mode: a hundred moves of 1,000,000 clusters of 4 KiB,
  // about 381 GiB, all pass.
  auto unlimited = Make(4096, eVssDefragInCompatibleMode, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(unlimited->CheckMove(1000000), 1);
  EXPECT_FALSE(Stopped());

  auto rule = Make(4096, eVssDefragInCompatibleMode, 1);
  // 256 clusters of 4096 bytes are exactly 1 MiB, which reaches the limit but does not exceed it.
  // The amounts add up over the calls, so one more cluster is refused and sets the event.
  EXPECT_EQ(rule->CheckMove(256), 1);
  EXPECT_FALSE(Stopped());
  EXPECT_EQ(rule->CheckMove(1), 0);
  EXPECT_TRUE(Stopped());
  ASSERT_EQ(m_logged.size(), 1u);
  EXPECT_EQ(m_logged[0].type, 8);
  EXPECT_EQ(m_logged[0].id, VssSnapshotRule::kEventLimitExceeded);
  EXPECT_EQ(m_logged[0].text,
            u"Defragmentation stopped because of VSS snapshot is present on Drive D: and maximum limit of data moves "
            u"was exceeded. ");
}

TEST_F(VssRuleTest, StopModeStopsAtOnceAndNoSnapshotAllowsEverything) {
  FakeSystem::present = FALSE;
  // Without a snapshot even the stop mode lets the move through.
  auto quiet = Make(4096, eVssStopWhenSnapshotted, 0);
  EXPECT_EQ(quiet->CheckMove(10), 1);
  FakeSystem::present = TRUE;
  // Here a threshold of 0 does not lift the restriction as it does in compatible mode: the very
  // first cluster is refused.
  auto rule = Make(4096, eVssStopWhenSnapshotted, 0);
  EXPECT_EQ(rule->CheckMove(1), 0);
  EXPECT_TRUE(Stopped());
  ASSERT_EQ(m_logged.size(), 1u);
  EXPECT_EQ(m_logged[0].id, VssSnapshotRule::kEventStopped);
  EXPECT_EQ(m_logged[0].text, u"Defragmentation stopped because of VSS snapshot is present on Drive D:.");
}

TEST_F(VssRuleTest, TickIntervalsStartAtZeroAndSurviveTheWrap) {
  // Within the first 20 s after start nothing is queried; within 60 s the
  // construction defaults (mode 1, no limit) hold.
  FakeSystem::now = 19999;
  // Although the rule is new, its intervals count from tick 0 and not from its creation. At 19,999
  // the 20 s have not passed, so it answers 0 without a query.
  auto early = Make(4096, eVssStopWhenSnapshotted, 0);
  EXPECT_EQ(early->Evaluate(), 0);
  EXPECT_EQ(FakeSystem::queries, 0);
  // 30 s is past the query interval but short of the 60 s after which settings are read, so the
  // stop mode given to Make has no effect yet.
  FakeSystem::now = 30000;
  EXPECT_EQ(early->Evaluate(), 1);  // snapshot seen, settings not yet read
  EXPECT_EQ(FakeSystem::queries, 1);

  // Near the 49.7-day wrap: one tick later is not 20 s later ...
  FakeSystem::now = 0xFFFFB000u;
  auto rule = Make(4096, eVssDefragInCompatibleMode, 0);
  rule->Evaluate();
  // The counter already holds the query of the earlier rule, so later values are compared with
  // this one instead of a fixed number.
  const int queried = FakeSystem::queries;
  FakeSystem::now = 0xFFFFB001u;
  rule->Evaluate();
  EXPECT_EQ(FakeSystem::queries, queried);
  // ... and 20 s after the wrap is.
  FakeSystem::now = 0xFFFFB000u + 20000u;
  rule->Evaluate();
  EXPECT_EQ(FakeSystem::queries, queried + 1);
}

TEST(VssRuleCreation, NoRuleForAnEmptyPathAndNoSystemFunctionMeansNoRestriction) {
  EXPECT_EQ(CreateVssSnapshotRule(u"", u"D:", 4096, nullptr), nullptr);
  auto rule = CreateVssSnapshotRule(u"\\\\?\\Volume{1}", u"D:", 4096, nullptr);
  ASSERT_NE(rule, nullptr);
  // The path is given without a trailing backslash, and the rule adds it.
  EXPECT_EQ(rule->GetRootPath(), u"\\\\?\\Volume{1}\\");
  EXPECT_FALSE(rule->IsActive());
  // An inactive rule lets even 2^30 clusters pass, and the null event is not needed because
  // nothing is ever stopped.
  EXPECT_EQ(rule->CheckMove(1u << 30), 1);
}

namespace {

// A bitmap with the given clusters free, every other one used.
void Fill(ClusterBitmap& bitmap, std::uint64_t total, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& free,
          HANDLE volume = INVALID_HANDLE_VALUE) {
  // A set bit means used. The size is rounded up to whole bytes, so 13 clusters take two bytes,
  // and the three spare bits stay set.
  std::vector<std::uint8_t> bits((total + 7) / 8, 0xFF);
  for (auto [start, count] : free) {
    // Clears one bit per free cluster, lowest bit first: cluster 10 is bit 2 of byte 1.
    for (std::uint64_t c = start; c < start + count; ++c) bits[c / 8] &= static_cast<std::uint8_t>(~(1u << (c % 8)));
  }
  bitmap.Assign(bits, total, volume);
}

}  // namespace

TEST(ClusterBitmapTest, ClipRunToWindow) {
  // Both ends of the window are inclusive. The run 100 to 199 keeps 100 to 149 beside the window
  // 150 to 300, and 121 to 199 beside 50 to 120. When the window lies inside the run 100 to 400,
  // the longer part from 301 wins unless keepBefore asks for the one in front.
  struct Case {
    std::uint64_t start, length, ws, we;
    bool keepBefore;
    std::uint64_t wantStart, wantLength;
  };
  const std::uint64_t none = ClusterBitmap::kNone;
  for (const Case& c : {Case{100, 100, 150, 300, false, 100, 50}, Case{100, 100, 50, 120, false, 121, 79},
                        Case{100, 100, 90, 250, false, none, 0}, Case{100, 301, 150, 300, false, 301, 100},
                        Case{100, 301, 150, 300, true, 100, 50}, Case{100, 10, 200, 300, false, 100, 10}}) {
    // The function changes both values in place, so it works on copies of the constant case.
    std::uint64_t start = c.start, length = c.length;
    ClusterBitmap::ClipRunToWindow(start, length, c.ws, c.we, c.keepBefore);
    EXPECT_EQ(start, c.wantStart) << c.start << "+" << c.length << " in " << c.ws << "-" << c.we;
    // When the window covers the whole run, only the start says so, and the length is not checked.
    if (c.wantStart != none) {
      EXPECT_EQ(length, c.wantLength);
    }
  }
}

TEST(ClusterBitmapTest, BackwardSearchesRoundToTheGranularity) {
  ClusterBitmap bitmap;
  // The free runs are 2 to 9, 30 to 36 and 40 to 51.
  Fill(bitmap, 64, {{2, 8}, {30, 7}, {40, 12}});
  std::vector<CExtent> list;
  // Asks for 10 clusters in multiples of 8, from the top down. The run at 40 gives 8 of its 12,
  // the 7 at 30 round down to nothing, and the 8 at 2 complete the amount.
  ASSERT_TRUE(bitmap.CollectFreeRunsBackward(10, 8, ClusterBitmap::kNone, ClusterBitmap::kNone, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Lcn(), 40u);
  EXPECT_EQ(list[0].Clusters(), 8u);
  EXPECT_EQ(list[1].Lcn(), 2u);
  // The last cluster of the highest free run: 40 + 12 - 1 = 51.
  EXPECT_EQ(bitmap.GetHighWaterMark(), 51u);

  ASSERT_TRUE(bitmap.FindFreeRunBackward(7, 1, ClusterBitmap::kNone, ClusterBitmap::kNone, list));
  EXPECT_EQ(list[0].Lcn(), 40u);
  // A window over the top run leaves the one below it.
  ASSERT_TRUE(bitmap.FindFreeRunBackward(7, 1, 38, 60, list));
  EXPECT_EQ(list[0].Lcn(), 30u);
  // The longest run has 12 clusters, so 13 cannot be met in one piece. The list must also be
  // emptied, so that the result of the previous search is not taken for this one.
  EXPECT_FALSE(bitmap.FindFreeRunBackward(13, 1, ClusterBitmap::kNone, ClusterBitmap::kNone, list));
  EXPECT_TRUE(list.empty());
}

TEST(ClusterBitmapTest, LargestRunSearchResumesAtTheLastAllocation) {
  ClusterBitmap bitmap;
  Fill(bitmap, 200, {{10, 20}, {100, 50}});
  std::vector<CExtent> list;
  // The last allocation (0 after open) lies outside [50, 199]: the longest run there.
  ASSERT_TRUE(bitmap.FindLargestFreeRun(5, 1, 50, 199, ClusterBitmap::kNone, ClusterBitmap::kNone, list));
  EXPECT_EQ(list[0].Lcn(), 100u);
  EXPECT_EQ(list[0].Clusters(), 50u);
  // The first part is taken; the rest at the last allocation is chosen
  // although the run at 10 is now longer.
  bitmap.MarkUsed(100, 40);
  // Clusters 140 to 149 are left of the run. Ten are enough for the five asked for, so the search
  // stays there instead of moving to the 20 clusters at 10.
  ASSERT_TRUE(bitmap.FindLargestFreeRun(5, 1, 0, 199, ClusterBitmap::kNone, ClusterBitmap::kNone, list));
  EXPECT_EQ(list[0].Lcn(), 140u);
  EXPECT_EQ(list[0].Clusters(), 10u);
}

TEST(ClusterBitmapTest, NoRunBeyondTheLastClusterAndNoFreeAnswerWithoutARead) {
  ClusterBitmap bitmap;
  Fill(bitmap, 13, {{0, 13}});
  std::uint64_t start = 0, length = 0;
  ASSERT_TRUE(bitmap.NextFreeRun(start, length));
  EXPECT_EQ(length, 13u);
  // Only clusters 10, 11 and 12 remain before the end of the volume.
  EXPECT_EQ(bitmap.FreeRunLength(10), 3u);
  // 13 is one past the last cluster, so the search ends there instead of reading the spare bits of
  // the last byte.
  start = 13;
  EXPECT_FALSE(bitmap.NextFreeRun(start, length));
  // The volume cannot be read: the clusters are not known to be free.
  EXPECT_FALSE(bitmap.VerifyFree(0, 8));
  // The bitmap in memory does show clusters 0 to 7 as free, but neither check may rely on it when
  // the volume handle is invalid.
  EXPECT_FALSE(bitmap.ReportsFree(0, 8));
}

TEST(FileNameHashListTest, NameKeysIgnoreCaseButNamesMustMatch) {
  CFileNameHashList list;
  list.Insert(u"D:\\Dir\\AB");
  EXPECT_TRUE(list.Contains(u"d:\\dir\\ab"));
  // The key covers the first n bytes of n characters: "...AC" shares it.
  EXPECT_EQ(list.KeyOf(u"D:\\Dir\\AB"), list.KeyOf(u"D:\\Dir\\AC"));
  // Both names have the same key, so the list has to compare the full names as well.
  EXPECT_FALSE(list.Contains(u"D:\\Dir\\AC"));
  // The name has 9 characters, so the key covers 9 bytes, or four and a half UTF-16 characters.
  // The drive letter is among them, the last letter is not.
  EXPECT_NE(list.KeyOf(u"D:\\Dir\\AB"), list.KeyOf(u"E:\\Dir\\AB"));
  list.Clear();
  EXPECT_FALSE(list.Contains(u"d:\\dir\\ab"));
}

TEST(FileObTest, PackedFieldsKeepTheirWidths) {
  CFileOb file;
  EXPECT_EQ(file.GetFileReference(), CFileOb::kNoReference);
  // The upper 16 bits of an NTFS file reference hold the sequence number and the lower 48 the
  // record number, which GetRecordNumber returns alone.
  file.SetFileReference((std::uint64_t{7} << 48) | 4711);
  EXPECT_EQ(file.GetFileReference(), (std::uint64_t{7} << 48) | 4711);
  EXPECT_EQ(file.GetRecordNumber(), 4711u);
  // Fills all 40 bits of the cluster number, then gives a fragment count that is too large. It
  // must be cut to the maximum and not spill into its neighbours, so everything is read back only
  // after all three are set.
  file.SetFirstCluster(0xFFFFFFFFFFull);
  file.SetFragments(1u << 30);
  file.SetAllocatedClusters(12);
  EXPECT_EQ(file.GetFirstCluster(), 0xFFFFFFFFFFull);
  EXPECT_EQ(file.GetFragments(), CFileOb::kMaxFragments);
  EXPECT_EQ(file.GetAllocatedClusters(), 12u);
  // The kind is set on both sides of the flag: the second kind must replace the first completely
  // and leave the unmovable flag alone.
  file.SetKind(kKindMetadata);
  file.SetUnmovable(true);
  file.SetKind(kKindBoot);
  EXPECT_TRUE(file.IsUnmovable());
  EXPECT_EQ(file.GetKind(), static_cast<std::uint32_t>(kKindBoot));
  EXPECT_LE(sizeof(CFileOb), 56u);
}

TEST(FileObTest, ThirtiethMoveAttemptMakesTheFileUnmovable) {
  CFileOb file;
  // The first 29 attempts are allowed. The 30th is the one that answers false and sets the flag,
  // so the caller learns of it in the same call.
  for (int i = 1; i < 30; ++i) ASSERT_TRUE(file.CountMoveAttempt()) << i;
  EXPECT_FALSE(file.IsUnmovable());
  EXPECT_FALSE(file.CountMoveAttempt());
  EXPECT_TRUE(file.IsUnmovable());
}

TEST(FileObTest, DisplayNames) {
  CFileNameTree tree;
  // Without a path the record number stands for the file. Type 0x80 adds only the stream name, if
  // there is one. 0xA0 and 0xB0 with a name add name and type, 0xA0 without one adds nothing, and
  // 0x20 leaves the name empty, hence the two colons.
  struct Case {
    std::uint32_t type;
    const char16_t* node;
    std::u16string want;
  };
  for (const Case& c : {Case{0x80, nullptr, u"4711"}, Case{0x80, u"info", u"4711:info"},
                        Case{0xA0, u"$I30", u"4711:$I30:$INDEX_ALLOCATION"}, Case{0xA0, nullptr, u"4711"},
                        Case{0x20, nullptr, u"4711::$ATTRIBUTE_LIST"}, Case{0xB0, u"$I30", u"4711:$I30:$BITMAP"}}) {
    CFileOb file;
    file.SetFileReference(4711);
    file.SetAttribute(trevfs::AttributeSelector{c.type, 0, 0});
    if (c.node != nullptr) file.SetNameNode(tree.AddDetachedName(c.node));
    std::u16string text;
    file.GetDisplayName(text);
    EXPECT_EQ(text, c.want);
  }
  // This file has neither a reference nor an attribute set; its node from the path tree alone
  // gives the full path.
  CFileOb fat;
  fat.SetNameNode(tree.FindPath(u"D:\\Dir\\File.txt"));
  std::u16string text;
  fat.GetDisplayName(text);
  EXPECT_EQ(text, u"D:\\Dir\\File.txt");
}

TEST(FileNameTreeTest, PathsShareComponentsWithoutRegardToCase) {
  CFileNameTree tree;
  // The tree is still empty, so FindPath has to add the components it does not find. The second
  // call then reuses the drive and the directory in spite of the other case.
  CFileNameNode* a = tree.FindPath(u"D:\\Dir\\One");
  CFileNameNode* b = tree.FindPath(u"d:\\DIR\\Two");
  EXPECT_EQ(a->Parent(), b->Parent());
  // Shared components keep the spelling under which they were first added, so the path reads
  // D:\Dir and not d:\DIR.
  std::u16string text = b->BuildPath();
  EXPECT_EQ(text, u"D:\\Dir\\Two");
  // A drive root keeps its trailing backslash, unlike the directories below it.
  text = tree.FindPath(u"D:\\")->BuildPath();
  EXPECT_EQ(text, u"D:\\");
}
