// The tools' and the agent's records: both forms byte for byte as the
// tools' readers expect them, read back through the shared reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/notify/ToolNotification.h"

namespace {

std::vector<BYTE> WithSequence(uint32_t sequence, const std::vector<BYTE>& body) {
  std::vector<BYTE> message(4 + body.size(), 0);
  message[0] = static_cast<BYTE>(sequence);
  std::copy(body.begin(), body.end(), message.begin() + 4);
  return message;
}

TEST(ToolNotificationTest, NumericAndTextFormsReadBack) {
  const std::vector<BYTE> numeric = WithSequence(3, SerializeToolNotification(2000, 13));
  EXPECT_EQ(numeric, (std::vector<BYTE>{3, 0, 0, 0, 0xD0, 0x07, 0, 0, 13, 0, 0, 0}));
  const std::vector<BYTE> text = WithSequence(4, SerializeToolTextNotification(2006, -1, u"ok"));
  EXPECT_EQ(text,
            (std::vector<BYTE>{4, 0, 0, 0, 0xD6, 0x07, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'o', 0, 'k', 0}));

  NotificationRecord record;
  ToolNotification n;
  ASSERT_TRUE(SplitNotificationRecord(numeric.data(), numeric.size(), &record));
  ASSERT_TRUE(DecodeToolNotification(record, &n));
  EXPECT_EQ(n.type, 2000);
  EXPECT_EQ(n.value, 13);
  EXPECT_FALSE(n.has_text);
  ASSERT_TRUE(SplitNotificationRecord(text.data(), text.size(), &record));
  ASSERT_TRUE(DecodeToolNotification(record, &n));
  EXPECT_EQ(n.type, 2006);
  EXPECT_EQ(n.value, -1);
  EXPECT_TRUE(n.has_text);
  EXPECT_EQ(n.text, u"ok");
  // A text cut short and a record without its value are refused.
  record.payload_size -= 1;
  EXPECT_FALSE(DecodeToolNotification(record, &n));
  record.payload_size = 3;
  EXPECT_FALSE(DecodeToolNotification(record, &n));
}

}  // namespace
