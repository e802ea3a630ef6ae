// Notification records: sizes and bytes by type, the sequence rule over a
// real mailslot (a refused write does not advance the number), and which
// subscriber addresses the engine accepts.
#include <gtest/gtest.h>

#include <cstring>

#include "EngineNotification.h"
#include "EngineTestMachine.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/strings.h"

namespace {

// "\\?\Volume{…}": 48 code units.
const std::u16string kVolume = u"\\\\?\\Volume{0c5e2f7a-1b2c-4d3e-8f90-a1b2c3d4e5f6}";

uint32_t U32At(const std::vector<BYTE>& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

TEST(EngineNotificationTest, RecordSizesAndLayoutByType) {
  ASSERT_EQ(kVolume.size(), 48u);
  struct Case {
    EngineNotification notification;
    size_t size;  // without the sequence number
  };
  EngineNotification status{kNotifyStatus, kVolume};
  status.status = 2;
  status.percent = 50;
  status.estimated_end = 45000.5;
  EngineNotification map{kNotifyMapBlocks, kVolume};
  map.value = 7;
  map.first = 100;
  map.count = 20;
  EngineNotification progress{kNotifyProgress, kVolume};
  progress.text = u"Moving";
  const Case cases[] = {
      {{kNotifyStarted, kVolume}, 108 - 4},
      {status, 128 - 4},
      {{kNotifyPercent, kVolume}, 116 - 4},
      {progress, 108 - 4 + 12 + 2 * 6},
      {map, 117 - 4},
      {{kNotifyThresholdNotExceeded, kVolume}, 104},
      {{kNotifyFinished, kVolume}, 104},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = SerializeEngineNotification(c.notification);
    EXPECT_EQ(bytes.size(), c.size) << "type " << c.notification.type;
    EXPECT_EQ(U32At(bytes, 0), c.notification.type);
    EXPECT_EQ(U32At(bytes, 4), 48u);
    EXPECT_EQ(bytes[8], 0x5C);  // the volume's first unit, little-endian
  }
  std::vector<BYTE> bytes = SerializeEngineNotification(status);
  EXPECT_EQ(U32At(bytes, 104), 2u);
  double percent = 0, end = 0;
  std::memcpy(&percent, bytes.data() + 108, 8);
  std::memcpy(&end, bytes.data() + 116, 8);
  EXPECT_EQ(percent, 50.0);
  EXPECT_EQ(end, 45000.5);
  bytes = SerializeEngineNotification(map);
  EXPECT_EQ(bytes[104], 7);
  EXPECT_EQ(U32At(bytes, 105), 100u);
  EXPECT_EQ(U32At(bytes, 109), 20u);
  // An empty progress text ends the record with its count 0.
  progress.text.clear();
  bytes = SerializeEngineNotification(progress);
  ASSERT_EQ(bytes.size(), 104u + 12);
  EXPECT_EQ(U32At(bytes, bytes.size() - 4), 0u);
}

TEST(EngineNotificationTest, SequenceAdvancesOnlyAfterAWriteThatSucceeded) {
  const std::u16string id = NewConnectionId();
  // Records over 120 bytes are refused by the slot: the status record fails.
  HANDLE reader = CreateMailslotW((u"\\\\.\\mailslot\\" + id).c_str(), 120, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EngineSubscriber subscriber;
  // The computer's name in another letter case still means this computer.
  std::u16string name = TestComputerName();
  CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
  ASSERT_EQ(OpenSubscriberMailslot(subscriber, name, id), ERROR_SUCCESS);
  EngineNotification started{kNotifyStarted, kVolume};
  EngineNotification status{kNotifyStatus, kVolume};
  EXPECT_EQ(WriteEngineNotification(subscriber, started), ERROR_SUCCESS);
  EXPECT_NE(WriteEngineNotification(subscriber, status), ERROR_SUCCESS);
  EXPECT_EQ(WriteEngineNotification(subscriber, started), ERROR_SUCCESS);
  std::vector<uint32_t> sequences;
  for (;;) {
    BYTE record[256];
    DWORD read = 0;
    if (!ReadFile(reader, record, sizeof record, &read, nullptr)) break;
    ASSERT_EQ(read, 108u);
    uint32_t sequence = 0;
    std::memcpy(&sequence, record, 4);
    sequences.push_back(sequence);
  }
  EXPECT_EQ(sequences, (std::vector<uint32_t>{0, 1}));
  CloseSubscriberMailslot(subscriber);
  EXPECT_EQ(subscriber.handle, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
}

TEST(EngineNotificationTest, OnlyMailslotsOfThisComputerNamedByALowerCaseUuid) {
  const std::u16string id = NewConnectionId();
  std::u16string upper_id = id;
  CharUpperBuffW(upper_id.data(), static_cast<DWORD>(upper_id.size()));
  std::u16string lower_name = TestComputerName();
  CharLowerBuffW(lower_name.data(), static_cast<DWORD>(lower_name.size()));
  struct Case {
    std::u16string computer;
    std::u16string id;
    bool accepted;
  };
  const Case cases[] = {
      {u"", id, true},
      {u".", id, true},
      {TestComputerName(), id, true},
      {lower_name, id, true},
      {u"otherhost", id, false},
      {TestComputerName() + u".example.org", id, false},
      {u"127.0.0.1", id, false},
      {u"", upper_id, false},
      {u"", u"..\\..\\pipe\\x", false},
      {u"", u"", false},
      {u"", id + u"\\x", false},
      {u"", id.substr(0, 35) + u"g", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsAcceptedSubscriberAddress(c.computer, c.id), c.accepted)
        << std::string(c.computer.begin(), c.computer.end()) << " / " << std::string(c.id.begin(), c.id.end());
}

}  // namespace
