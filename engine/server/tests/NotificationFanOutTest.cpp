// The notification fan-out: the status list and its queries, the progress
// throttle across volumes, the estimated end, the cluster map's bounds and
// the subscriber map, with real mailslots as subscribers.
#include <gtest/gtest.h>

#include <cstring>

#include "common/notify/SubscriberAddress.h"
#include "engine/server/NotificationFanOut.h"
#include "engine/server/StatisticsForm.h"
#include "tests/support/include/TestMachine.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/ipc.h"

namespace {

const std::u16string kVolumeA = u"\\\\?\\Volume{aaaaaaaa-1b2c-4d3e-8f90-a1b2c3d4e5f6}\\";
const std::u16string kVolumeB = u"\\\\?\\Volume{bbbbbbbb-1b2c-4d3e-8f90-a1b2c3d4e5f6}\\";

win::atl::CComBSTR B(const std::u16string& text) { return win::atl::CComBSTR(text); }

// The fan-out with clocks the test sets and a visible module lock count.
class CTestFanOut : public CNotificationFanOut {
 public:
  DWORD tick = 1000;
  double date = 45000.0;
  LONG locks = 0;

 protected:
  void LockModule() override { ++locks; }
  void UnlockModule() override { --locks; }
  DWORD CurrentTick() override { return tick; }
  double CurrentOleDate() override { return date; }
};

struct Received {
  uint32_t sequence;
  uint32_t type;
  std::vector<BYTE> bytes;
};

class NotificationFanOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_id = NewConnectionId();
    m_reader = CreateMailslotW((u"\\\\.\\mailslot\\" + m_id).c_str(), 0, 0, nullptr);
    ASSERT_NE(m_reader, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseHandle(m_reader); }

  std::vector<Received> ReadAll() {
    std::vector<Received> all;
    for (;;) {
      std::vector<BYTE> record(4096);
      DWORD read = 0;
      if (!ReadFile(m_reader, record.data(), static_cast<DWORD>(record.size()), &read, nullptr)) break;
      record.resize(read);
      Received r{};
      std::memcpy(&r.sequence, record.data(), 4);
      std::memcpy(&r.type, record.data() + 4, 4);
      r.bytes = record;
      all.push_back(std::move(r));
    }
    return all;
  }
  static std::vector<uint32_t> Types(const std::vector<Received>& all) {
    std::vector<uint32_t> types;
    for (const auto& r : all) types.push_back(r.type);
    return types;
  }
  static double EstimatedEnd(const Received& r) {
    double end = 0;
    std::memcpy(&end, r.bytes.data() + r.bytes.size() - 8, 8);
    return end;
  }

  CTestFanOut m_fanOut;
  std::u16string m_id;
  HANDLE m_reader = INVALID_HANDLE_VALUE;
};

TEST_F(NotificationFanOutTest, ProgressTextsPassOncePerThreeSecondsAcrossVolumes) {
  ASSERT_EQ(m_fanOut.Subscribe(u"", m_id), S_OK);
  m_fanOut.OperationStarted(B(kVolumeA));
  m_fanOut.OperationStarted(B(kVolumeB));
  ReadAll();
  struct Step {
    DWORD tick;
    const std::u16string* volume;
    bool sent;
  };
  const Step steps[] = {
      {1000, &kVolumeA, true},   // the first one after the start always passes
      {4000, &kVolumeA, false},  // 3000 ms later: dropped
      {4001, &kVolumeA, true},   // 3001 ms later: sent
      {5000, &kVolumeB, false},  // another volume within 3 s: dropped
      {7001, &kVolumeB, false}, {7002, &kVolumeB, true},
  };
  for (const Step& step : steps) {
    m_fanOut.tick = step.tick;
    m_fanOut.Progress(B(*step.volume), 10, B(u"Reading"));
    std::vector<Received> got = ReadAll();
    EXPECT_EQ(got.size(), step.sent ? 1u : 0u) << "tick " << step.tick;
  }
  // A passing report of a volume without a record is not sent but uses the
  // interval; percent and status reports are never throttled.
  m_fanOut.tick = 20000;
  m_fanOut.Progress(B(u"unknown"), 1, B(u"x"));
  m_fanOut.tick = 20001;
  m_fanOut.Progress(B(kVolumeA), 1, B(u"x"));
  m_fanOut.PercentChanged(B(kVolumeA), 2);
  m_fanOut.PercentChanged(B(kVolumeA), 3);
  EXPECT_EQ(Types(ReadAll()), (std::vector<uint32_t>{kNotifyPercent, kNotifyPercent}));
  m_fanOut.UnSubscribe(u"", m_id);
}

TEST_F(NotificationFanOutTest, EstimatedEndFromTheElapsedShare) {
  ASSERT_EQ(m_fanOut.Subscribe(u"", m_id), S_OK);
  m_fanOut.date = 45000.0;
  m_fanOut.OperationStarted(B(kVolumeA));
  m_fanOut.date = 45000.25;
  m_fanOut.StatusChanged(B(kVolumeA), Status_Analyze, 0);
  m_fanOut.StatusChanged(B(kVolumeA), Status_Analyze, 50);
  m_fanOut.StatusChanged(B(kVolumeA), Status_Analyze, 25);
  std::vector<Received> got = ReadAll();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(EstimatedEnd(got[1]), 45000.25 + 0.020833333333333332);
  EXPECT_DOUBLE_EQ(EstimatedEnd(got[2]), 45000.5);
  EXPECT_DOUBLE_EQ(EstimatedEnd(got[3]), 45000.25 + 0.25 * 3);
  m_fanOut.UnSubscribe(u"", m_id);
}

TEST_F(NotificationFanOutTest, StatusListQueriesFollowTheNewestRunOfAVolume) {
  std::vector<BYTE> map;
  double as_of = -1;
  EXPECT_EQ(m_fanOut.GetVolumeBitmap(kVolumeA, &map), E_INVALIDARG);
  LONG busy = -1;
  m_fanOut.GetBusyStatus(&busy);
  EXPECT_EQ(busy, 0);

  m_fanOut.OperationStarted(B(kVolumeA));
  m_fanOut.MapBlocks(B(kVolumeA), 2, 10, 5);
  m_fanOut.OperationStarted(B(kVolumeB));
  m_fanOut.date = 45001.0;
  m_fanOut.OperationFinished(B(kVolumeA));
  ASSERT_EQ(m_fanOut.GetVolumeBitmap(kVolumeA, &map), S_OK);
  ASSERT_EQ(map.size(), 3600u);
  EXPECT_EQ(map[9], 13);
  EXPECT_EQ(map[10], 2);
  EXPECT_EQ(map[14], 2);
  EXPECT_EQ(map[15], 13);
  ASSERT_EQ(m_fanOut.GetVolumeBitmapAsOf(kVolumeA, &as_of), S_OK);
  EXPECT_EQ(as_of, 45001.0);
  m_fanOut.GetBusyStatus(&busy);
  EXPECT_EQ(busy, 1);  // B has not finished

  // A second run of A: a fresh map, no date until it finishes.
  m_fanOut.OperationStarted(B(kVolumeA));
  ASSERT_EQ(m_fanOut.GetVolumeBitmap(kVolumeA, &map), S_OK);
  EXPECT_EQ(std::count(map.begin(), map.end(), 13), 3600);
  ASSERT_EQ(m_fanOut.GetVolumeBitmapAsOf(kVolumeA, &as_of), S_OK);
  EXPECT_EQ(as_of, 0.0);
  std::vector<BYTE> unmovable;
  ASSERT_EQ(m_fanOut.GetUnmovableFiles(kVolumeA, &unmovable), S_OK);
  EXPECT_EQ(unmovable, (std::vector<BYTE>{0, 0, 0, 0}));
  m_fanOut.OperationFinished(B(kVolumeA));
  m_fanOut.OperationFinished(B(kVolumeB));
  m_fanOut.GetBusyStatus(&busy);
  EXPECT_EQ(busy, 0);
  // Volume texts are compared exactly.
  EXPECT_EQ(m_fanOut.GetVolumeBitmap(u"\\\\?\\VOLUME{aaaaaaaa-1b2c-4d3e-8f90-a1b2c3d4e5f6}\\", &map), E_INVALIDARG);
}

TEST_F(NotificationFanOutTest, StatisticsImagesAreServedInTwoPartsAndDamagedOnesRefused) {
  m_fanOut.OperationStarted(B(kVolumeA));
  std::vector<BYTE> form, unmovable;
  ASSERT_EQ(m_fanOut.GetStatisticsInfo(kVolumeA, &form), S_OK);
  EXPECT_EQ(form.size(), 480u);  // the form of a run without statistics

  CVolumeStatistics statistics;
  statistics.Record().totalFiles = 1234;
  statistics.NotProcessed().push_back(NotProcessedEntry{u"C:\\hiberfil.sys", 4, 5, 2});
  const std::string image = statistics.SaveImage();
  // Cut short, the image is refused and the record keeps what it had.
  win::atl::CComBSTR damaged = win::atl::CComBSTR::FromBytes(image.data(), static_cast<UINT>(image.size() - 3));
  EXPECT_EQ(m_fanOut.Statistics(B(kVolumeA), damaged), E_INVALIDARG);
  ASSERT_EQ(m_fanOut.GetUnmovableFiles(kVolumeA, &unmovable), S_OK);
  EXPECT_EQ(unmovable, (std::vector<BYTE>{0, 0, 0, 0}));

  win::atl::CComBSTR whole = win::atl::CComBSTR::FromBytes(image.data(), static_cast<UINT>(image.size()));
  ASSERT_EQ(m_fanOut.Statistics(B(kVolumeA), whole), S_OK);
  ASSERT_EQ(m_fanOut.GetStatisticsInfo(kVolumeA, &form), S_OK);
  ASSERT_EQ(m_fanOut.GetUnmovableFiles(kVolumeA, &unmovable), S_OK);
  const std::string expected_form = StatisticsFormBytes(statistics.Record());
  const std::string expected_list = NotProcessedListBytes(statistics.NotProcessed());
  EXPECT_EQ(std::string(form.begin(), form.end()), expected_form);
  EXPECT_EQ(std::string(unmovable.begin(), unmovable.end()), expected_list);
}

TEST_F(NotificationFanOutTest, MapBlocksStayWithinTheMapAndPassOnAsGiven) {
  ASSERT_EQ(m_fanOut.Subscribe(u"", m_id), S_OK);
  m_fanOut.OperationStarted(B(kVolumeA));
  m_fanOut.MapBlocks(B(kVolumeA), 4, 3590, 100);
  m_fanOut.MapBlocks(B(kVolumeA), 5, 0xFFFFFFF0u, 0x20);  // first + count wraps
  m_fanOut.MapBlocks(B(kVolumeA), 6, 7000, 1);
  std::vector<BYTE> map;
  ASSERT_EQ(m_fanOut.GetVolumeBitmap(kVolumeA, &map), S_OK);
  EXPECT_EQ(map[3589], 13);
  EXPECT_EQ(std::count(map.begin() + 3590, map.end(), 4), 10);
  EXPECT_EQ(std::count(map.begin(), map.end(), 5) + std::count(map.begin(), map.end(), 6), 0);
  std::vector<Received> got = ReadAll();
  ASSERT_EQ(got.size(), 4u);
  uint32_t count = 0;
  std::memcpy(&count, got[1].bytes.data() + got[1].bytes.size() - 4, 4);
  EXPECT_EQ(count, 100u);
  m_fanOut.UnSubscribe(u"", m_id);
}

TEST_F(NotificationFanOutTest, SubscribersByComputerNameAndIdEachHoldTheModule) {
  ASSERT_EQ(m_fanOut.Subscribe(u"", m_id), S_OK);
  ASSERT_EQ(m_fanOut.Subscribe(u"", m_id), S_OK);  // the same pair: one channel
  EXPECT_EQ(m_fanOut.locks, 1);
  ASSERT_EQ(m_fanOut.Subscribe(u".", m_id), S_OK);  // another name of this computer: a second one
  EXPECT_EQ(m_fanOut.locks, 2);
  m_fanOut.OperationStarted(B(kVolumeA));
  std::vector<Received> got = ReadAll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sequence, 0u);
  EXPECT_EQ(got[1].sequence, 0u);
  m_fanOut.UnSubscribe(u"", m_id);
  EXPECT_EQ(m_fanOut.locks, 1);
  m_fanOut.UnSubscribe(u"", m_id);  // not in the map any more: nothing
  EXPECT_EQ(m_fanOut.locks, 1);
  m_fanOut.PercentChanged(B(kVolumeA), 5);
  got = ReadAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sequence, 1u);
  m_fanOut.UnSubscribe(u".", m_id);
  EXPECT_EQ(m_fanOut.locks, 0);

  // Refused addresses, and a mailslot nobody created, add nobody.
  EXPECT_EQ(m_fanOut.Subscribe(u"otherhost", m_id), E_INVALIDARG);
  EXPECT_EQ(m_fanOut.Subscribe(u"", u"../" + m_id), E_INVALIDARG);
  EXPECT_EQ(m_fanOut.Subscribe(u"", NewConnectionId()), S_OK);
  EXPECT_EQ(m_fanOut.locks, 0);
}

}  // namespace
