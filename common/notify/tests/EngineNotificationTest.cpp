// The engine's notification records: sizes and bytes by type, read back
// through the shared reader, and which subscriber addresses a server
// accepts.
#include <gtest/gtest.h>

#include <cstring>

#include "common/notify/EngineNotification.h"
#include "common/notify/SubscriberAddress.h"
#include "tests/support/include/TestMachine.h"
#include "win/strings.h"

namespace {

// "\\?\Volume{…}": 48 code units.
const std::u16string kVolume = u"\\\\?\\Volume{0c5e2f7a-1b2c-4d3e-8f90-a1b2c3d4e5f6}";

// Copies the four bytes out instead of casting the pointer, because a field can sit at an odd
// offset, such as 105 in the block map record. The caller makes sure that four bytes exist at
// `at`.
uint32_t U32At(const std::vector<BYTE>& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Pins the wire layout by absolute offsets, so a reordered or resized field fails here even if
// writer and reader change together.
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
  // Each size is the full record less its 4-byte sequence number. The shared head is type 4 +
  // count 4 + 48 units * 2 = 104. Status adds 4 + 8 + 8 = 20, percent 8, the block map 1 + 4 + 4 =
  // 9, and progress 8 + 4 + 2 * 6 = 24.
  const Case cases[] = {
      {{kNotifyStarted, kVolume}, 108 - 4}, {status, 128 - 4}, {{kNotifyPercent, kVolume}, 116 - 4},
      {progress, 108 - 4 + 12 + 2 * 6},     {map, 117 - 4},    {{kNotifyThresholdNotExceeded, kVolume}, 104},
      {{kNotifyFinished, kVolume}, 104},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = SerializeEngineNotification(c.notification);
    EXPECT_EQ(bytes.size(), c.size) << "type " << c.notification.type;
    EXPECT_EQ(U32At(bytes, 0), c.notification.type);
    EXPECT_EQ(U32At(bytes, 4), 48u);
    EXPECT_EQ(bytes[8], 0x5C);  // the volume's first unit, little-endian
  }
  // Behind the 104-byte head come the status at 104, the percentage at 108 and the estimated end
  // at 116, with no padding between them.
  std::vector<BYTE> bytes = SerializeEngineNotification(status);
  EXPECT_EQ(U32At(bytes, 104), 2u);
  double percent = 0, end = 0;
  std::memcpy(&percent, bytes.data() + 108, 8);
  std::memcpy(&end, bytes.data() + 116, 8);
  EXPECT_EQ(percent, 50.0);
  EXPECT_EQ(end, 45000.5);
  bytes = SerializeEngineNotification(map);
  // The value takes a single byte, which puts the two block numbers at 105 and 109.
  EXPECT_EQ(bytes[104], 7);
  EXPECT_EQ(U32At(bytes, 105), 100u);
  EXPECT_EQ(U32At(bytes, 109), 20u);
  // An empty progress text ends the record with its count 0.
  progress.text.clear();
  bytes = SerializeEngineNotification(progress);
  // The 12 bytes are the 8-byte percentage and the 4-byte text count.
  ASSERT_EQ(bytes.size(), 104u + 12);
  EXPECT_EQ(U32At(bytes, bytes.size() - 4), 0u);
}

TEST(EngineNotificationTest, EveryTypeReadsBackAndAShortRecordIsRefused) {
  EngineNotification status{kNotifyStatus, kVolume};
  status.status = 3;
  // The fractions used here are exact in binary, so the doubles can be compared with EXPECT_EQ
  // after the round trip.
  status.percent = 12.5;
  status.estimated_end = 45000.75;
  EngineNotification progress{kNotifyProgress, kVolume};
  progress.percent = 40;
  progress.text = u"Moving \u00e9";
  EngineNotification map{kNotifyMapBlocks, kVolume};
  map.value = 0xF3;
  map.first = 3599;
  map.count = 1;
  EngineNotification percent{kNotifyPercent, kVolume};
  percent.percent = 99;
  for (const EngineNotification& sent :
       {status, progress, map, percent, EngineNotification{kNotifyFinished, kVolume}}) {
    // The serializer leaves the sequence number out, so four bytes go in front before the record
    // can be split.
    std::vector<BYTE> message(4, 0);  // the sequence number 0
    const std::vector<BYTE> body = SerializeEngineNotification(sent);
    message.insert(message.end(), body.begin(), body.end());
    NotificationRecord record;
    ASSERT_TRUE(SplitNotificationRecord(message.data(), message.size(), &record));
    EngineNotification got;
    ASSERT_TRUE(DecodeEngineNotification(record, &got)) << sent.type;
    // Every field is compared for every type. Those a type does not carry must still hold their
    // defaults in the freshly made `got`.
    EXPECT_EQ(got.type, sent.type);
    EXPECT_EQ(got.volume, sent.volume);
    EXPECT_EQ(got.status, sent.status);
    EXPECT_EQ(got.percent, sent.percent);
    EXPECT_EQ(got.estimated_end, sent.estimated_end);
    EXPECT_EQ(got.text, sent.text);
    EXPECT_EQ(got.value, sent.value);
    EXPECT_EQ(got.first, sent.first);
    EXPECT_EQ(got.count, sent.count);
    // One byte short: the type's last field is missing.
    record.payload_size -= 1;
    // A finished record ends with its volume and has no field of its own to lose, so it is left
    // out.
    if (sent.type != kNotifyFinished) {
      EXPECT_FALSE(DecodeEngineNotification(record, &got)) << sent.type;
    }
  }
  // Another writer's type is not an engine record.
  const BYTE tool[] = {0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};
  NotificationRecord record;
  ASSERT_TRUE(SplitNotificationRecord(tool, sizeof tool, &record));
  // The bytes E8 03 00 00 are 0x03E8 = 1000 in little-endian order. The split accepts such a
  // record, and only the engine's decoder turns it down.
  EXPECT_EQ(record.type, 1000u);
  EngineNotification got;
  EXPECT_FALSE(DecodeEngineNotification(record, &got));
  // Sequence number and type need eight bytes, so seven cannot be split.
  EXPECT_FALSE(SplitNotificationRecord(tool, 7, &record));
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
  // Accepted are the empty name, "." and the computer's own name in either case. A dotted name or
  // a loopback address is refused even if it could lead to this computer. The last id keeps the
  // length of 36, so only its "g", which is no hex digit, can get it refused.
  const Case cases[] = {
      {u"", id, true},           {u".", id, true},          {TestComputerName(), id, true},
      {lower_name, id, true},    {u"otherhost", id, false}, {TestComputerName() + u".example.org", id, false},
      {u"127.0.0.1", id, false}, {u"", upper_id, false},    {u"", u"..\\..\\pipe\\x", false},
      {u"", u"", false},         {u"", id + u"\\x", false}, {u"", id.substr(0, 35) + u"g", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsAcceptedSubscriberAddress(c.computer, c.id), c.accepted)
        << std::string(c.computer.begin(), c.computer.end()) << " / " << std::string(c.id.begin(), c.id.end());
}

}  // namespace
