// Run lists: decoding into the walk's outputs (windows, limits, holes,
// damaged lists) and encoding a run map back into bytes.
#include <vector>

#include "driver/tests/VolumeFixture.h"

using namespace trevfs;

namespace trevfstest {
namespace {

struct MapRun {
  ULONG vcn, lcn, count;
  bool operator==(const MapRun&) const = default;
};

std::vector<MapRun> RunsOf(PMCB map) {
  std::vector<MapRun> runs;
  VBN vbn;
  LBN lbn;
  ULONG count;
  for (ULONG i = 0; FsRtlGetNextMcbEntry(map, i, &vbn, &lbn, &count); ++i)
    if (lbn != 0) runs.push_back({vbn, lbn, count});
  return runs;
}

class RunListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called again inside a test to start afresh.
    if (m_ready) TearDown();
    m_ready = true;
    m_query = {};
    m_volume.TotalClusters = 100000;
    m_volume.ClusterSize = 4096;
    m_volume.ClusterShift = 12;
    m_volume.SectorSize = 512;
    m_volume.SectorShift = 9;
    m_volume.Scratch.CurrentRecord = 40;
    FsRtlInitializeMcb(&m_window, PagedPool);
    FsRtlInitializeMcb(&m_outside, PagedPool);
    m_query.ClusterLimit = 0xFFFFFFFF;
    m_query.WindowMap = &m_window;
    m_query.OutsideMap = &m_outside;
  }
  void TearDown() override {
    if (!m_ready) return;
    m_ready = false;
    FsRtlUninitializeMcb(&m_window);
    FsRtlUninitializeMcb(&m_outside);
  }
  NTSTATUS Decode(std::vector<UCHAR> list) {
    return DecodeRunList(&m_volume, list.data(), static_cast<ULONG>(list.size()), &m_query);
  }
  VolumeControlBlock m_volume{};
  MCB m_window, m_outside;
  AttributeQuery m_query{};
  bool m_ready = false;
};

TEST_F(RunListTest, DecodesRunsHolesAndTheFirstRunSpecialCase) {
  ASSERT_EQ(Decode({0x11, 0x10, 0x20, 0x00}), STATUS_SUCCESS);
  EXPECT_EQ(RunsOf(&m_window), (std::vector<MapRun>{{0, 32, 16}}));
  EXPECT_EQ(m_query.NextVcn, 16u);
  EXPECT_EQ(m_query.ClustersDone, 16u);

  // A first run with a one-byte distance of -1 is a hole, and the next
  // run's distance counts from -1.
  SetUp();
  ExtentPair extents[4];
  m_query.NextExtent = reinterpret_cast<PUCHAR>(extents);
  m_query.ExtentCapacity = sizeof extents;
  ASSERT_EQ(Decode({0x11, 0x08, 0xFF, 0x11, 0x04, 0x11, 0x01, 0x02, 0x00}), STATUS_SUCCESS);
  EXPECT_EQ(RunsOf(&m_window), (std::vector<MapRun>{{8, 0x10, 4}}));
  ASSERT_EQ(m_query.ExtentCount, 3u);
  EXPECT_EQ(extents[0].NextVcn, 8u);
  EXPECT_EQ(extents[0].Lcn, kNoLcn);
  EXPECT_EQ(extents[1].NextVcn, 12u);
  EXPECT_EQ(extents[1].Lcn, 0x10u);
  EXPECT_EQ(extents[2].Lcn, kNoLcn) << "a run without an offset field is a hole";
  EXPECT_EQ(m_query.ClustersDone, 4u);
}

TEST_F(RunListTest, DamagedListsAreRefused) {
  struct Case {
    std::vector<UCHAR> list;
    ULONG record;
    NTSTATUS status;
  };
  const Case cases[] = {
      {{0x15, 1, 0, 0, 0, 0, 0x00}, 40, STATUS_FILE_CORRUPT_ERROR},           // five length bytes
      {{0x51, 1, 1, 0, 0, 0, 0, 0x00}, 40, STATUS_FILE_CORRUPT_ERROR},        // five offset bytes
      {{0x10, 0x00}, 40, STATUS_FILE_CORRUPT_ERROR},                          // no length field
      {{0x11, 0x80, 0x20, 0x00}, 40, STATUS_FILE_CORRUPT_ERROR},              // length with its top bit
      {{0x11, 0x10, 0x20}, 40, STATUS_FILE_CORRUPT_ERROR},                    // no final zero
      {{0x21, 0x10, 0x20}, 40, STATUS_FILE_CORRUPT_ERROR},                    // fields past the end
      {{0x13, 0xA0, 0x86, 0x01, 0x01, 0x00}, 40, STATUS_FILE_CORRUPT_ERROR},  // past the volume's end
      {{0x01, 0x08, 0x00}, 0, STATUS_FILE_INVALID},                           // a hole in the MFT
      {{0x11, 0x00, 0x20, 0x00}, 40, STATUS_FILE_CORRUPT_ERROR},              // a run of no clusters
      {{}, 40, STATUS_FILE_CORRUPT_ERROR},                                    // nothing at all
  };
  for (const Case& c : cases) {
    SetUp();
    m_volume.Scratch.CurrentRecord = c.record;
    EXPECT_EQ(Decode(c.list), c.status) << ::testing::PrintToString(c.list);
    TearDown();
  }
}

TEST_F(RunListTest, WindowStartAndClusterLimitSplitRuns) {
  // 20 clusters from virtual 0 at logical 100, a window from virtual 10.
  m_query.FirstVcn = 10;
  ASSERT_EQ(Decode({0x11, 20, 100, 0x00}), STATUS_SUCCESS);
  EXPECT_EQ(RunsOf(&m_outside), (std::vector<MapRun>{{0, 100, 10}}));
  EXPECT_EQ(RunsOf(&m_window), (std::vector<MapRun>{{10, 110, 10}}));

  SetUp();
  m_query.ClusterLimit = 5;
  ASSERT_EQ(Decode({0x11, 4, 100, 0x11, 4, 10, 0x00}), STATUS_SUCCESS);
  EXPECT_EQ(RunsOf(&m_window), (std::vector<MapRun>{{0, 100, 4}, {4, 110, 1}}));
  EXPECT_EQ(RunsOf(&m_outside), (std::vector<MapRun>{{5, 111, 3}}));
  EXPECT_EQ(m_query.ClustersDone, 5u);

  // A hole across the window's start cannot be split.
  SetUp();
  m_query.FirstVcn = 2;
  EXPECT_EQ(Decode({0x01, 4, 0x00}), STATUS_INVALID_PARAMETER);
}

TEST_F(RunListTest, FullOutputsAnswerOverflowWithWhatFit) {
  ExtentPair extents[2];
  m_query.NextExtent = reinterpret_cast<PUCHAR>(extents);
  m_query.ExtentCapacity = 32;
  EXPECT_EQ(Decode({0x11, 1, 10, 0x11, 1, 10, 0x11, 1, 10, 0x00}), STATUS_BUFFER_OVERFLOW);
  EXPECT_TRUE(m_query.Overflow);
  EXPECT_EQ(m_query.ExtentCount, 2u);
  EXPECT_EQ(extents[1].Lcn, 20u);

  // Data: a buffer of one cluster takes the first cluster of a hole of two.
  SetUp();
  std::vector<UCHAR> data(4096, 0xEE);
  m_query.DataBuffer = data.data();
  m_query.DataCapacity = 4096;
  EXPECT_EQ(Decode({0x01, 2, 0x00}), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(m_query.DataFilled, 4096u);
  EXPECT_EQ(data[4095], 0);
}

TEST_F(RunListTest, EncodingChoosesTheSmallestFieldsAndRoundTrips) {
  struct Case {
    std::vector<MapRun> runs;
    ULONG last;
    std::vector<UCHAR> bytes;
  };
  const Case cases[] = {
      {{{0, 32, 16}}, 15, {0x11, 0x10, 0x20, 0x00}},
      {{{0, 100, 128}}, 127, {0x12, 0x80, 0x00, 0x64, 0x00}},                                         // 2-byte length
      {{{0, 100, 1}, {1, 99, 1}}, 1, {0x11, 0x01, 0x64, 0x41, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},   // -1: four bytes
      {{{0, 100, 1}, {1, 98, 1}}, 1, {0x11, 0x01, 0x64, 0x11, 0x01, 0xFE, 0x00}},                     // -2: one byte
      {{{0, 100, 2}, {5, 300, 1}}, 5, {0x11, 0x02, 0x64, 0x01, 0x03, 0x21, 0x01, 0xC8, 0x00, 0x00}},  // hole between
      {{{0, 200, 1}}, 4, {0x21, 0x01, 0xC8, 0x00, 0x01, 0x04, 0x00}},                                 // hole to the end
  };
  for (const Case& c : cases) {
    MCB map;
    FsRtlInitializeMcb(&map, PagedPool);
    for (const MapRun& run : c.runs) ASSERT_TRUE(FsRtlAddMcbEntry(&map, run.vcn, run.lcn, run.count));
    std::vector<UCHAR> out(64);
    ULONG written = 0;
    ASSERT_EQ(EncodeRunList(&map, 0, c.last, out.data(), static_cast<ULONG>(out.size()), &written), STATUS_SUCCESS);
    out.resize(written);
    EXPECT_EQ(out, c.bytes);
    SetUp();
    ASSERT_EQ(Decode(out), STATUS_SUCCESS);
    EXPECT_EQ(RunsOf(&m_window), RunsOf(&map));
    TearDown();
    // One byte short of the header, fields and final zero: refused.
    ULONG short_written = 0;
    EXPECT_EQ(EncodeRunList(&map, 0, c.last, out.data(), written - 1, &short_written), STATUS_NOT_IMPLEMENTED);
    FsRtlUninitializeMcb(&map);
  }
  MCB empty;
  FsRtlInitializeMcb(&empty, PagedPool);
  UCHAR zero = 0xAA;
  ULONG written = 0;
  EXPECT_EQ(EncodeRunList(&empty, 5, 4, &zero, 1, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(zero, 0);
  FsRtlUninitializeMcb(&empty);
}

}  // namespace
}  // namespace trevfstest
