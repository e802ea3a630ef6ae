// The listener over real mailslots in this process: what reaches the owner
// (first record whatever its number, repetitions dropped unless the owner
// takes them, short records), the payload readers on what arrives, the
// start and stop rules and the bound on one message.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/bytes/ByteWriter.h"
#include "common/notify/ListenerBase.h"
#include "tests/support/include/MailslotWrite.h"
#include "tests/support/include/TestMachine.h"
#include "win/fs.h"

namespace {

using namespace std::chrono_literals;

struct Delivered {
  uint32_t type;
  std::vector<BYTE> payload;
};

class CRecordingListener : public CListenerBase<CRecordingListener> {
 public:
  explicit CRecordingListener(bool repeats = false) : m_repeats(repeats) {}
  ~CRecordingListener() override { StopListening(); }

  void OnNotification(uint32_t type, const NotificationBuffer& payload) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_got.push_back({type, std::vector<BYTE>(payload.Data(), payload.Data() + payload.Size())});
    m_changed.notify_all();
  }

  // Waits (generously) for a record of `type`; what arrived until then.
  std::vector<Delivered> WaitFor(uint32_t type) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, 30s, [&] {
      for (const Delivered& d : m_got)
        if (d.type == type) return true;
      return false;
    });
    return m_got;
  }

  std::u16string id;

 protected:
  bool AcceptRepeatedSequence() override { return m_repeats; }

 private:
  const bool m_repeats;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Delivered> m_got;
};

DWORD Write(const std::u16string& id, const std::vector<BYTE>& message) {
  return WriteTestMailslotMessage(id, message.data(), static_cast<DWORD>(message.size()));
}

std::vector<BYTE> Record(uint32_t sequence, uint32_t type, const std::vector<BYTE>& body = {}) {
  std::vector<BYTE> message;
  CByteWriter out(message);
  out.U32(sequence);
  out.U32(type);
  out.Bytes(body.data(), body.size());
  return message;
}

std::vector<uint32_t> Types(const std::vector<Delivered>& got) {
  std::vector<uint32_t> types;
  for (const Delivered& d : got) types.push_back(d.type);
  return types;
}

constexpr uint32_t kEnd = 999;

TEST(ListenerSurfaceTest, RepeatedNumbersAreDroppedUnlessTheOwnerTakesThemAndShortRecordsAreNotDelivered) {
  const struct {
    bool repeats;
    std::vector<uint32_t> expected;
  } cases[] = {
      {false, {1, 2, 4, 6, kEnd}},
      {true, {1, 2, 3, 4, 5, 6, kEnd}},
  };
  for (const auto& c : cases) {
    CRecordingListener listener(c.repeats);
    ASSERT_EQ(listener.StartListeningWithNewId(&listener.id), 0u);
    ASSERT_EQ(listener.id.size(), 36u);
    ASSERT_EQ(Write(listener.id, Record(0, 1)), 0u);  // the first, numbered 0
    ASSERT_EQ(Write(listener.id, Record(5, 2)), 0u);
    ASSERT_EQ(Write(listener.id, Record(5, 3)), 0u);        // repeats 5
    ASSERT_EQ(Write(listener.id, {1, 2, 3}), 0u);           // no sequence number
    ASSERT_EQ(Write(listener.id, Record(4, 4)), 0u);        // lower, but new
    ASSERT_EQ(Write(listener.id, {9, 0, 0, 0, 7, 0}), 0u);  // number 9, no whole type: remembered
    ASSERT_EQ(Write(listener.id, Record(9, 5)), 0u);        // so this repeats it
    ASSERT_EQ(Write(listener.id, Record(10, 6)), 0u);
    ASSERT_EQ(Write(listener.id, Record(11, kEnd)), 0u);
    EXPECT_EQ(Types(listener.WaitFor(kEnd)), c.expected) << "repeats " << c.repeats;
    listener.StopListening();
  }
}

TEST(ListenerSurfaceTest, ThePayloadStartsWithTheTypeAndItsReadersStopAtItsEnd) {
  CRecordingListener listener;
  ASSERT_EQ(listener.StartListeningWithNewId(&listener.id), 0u);
  std::vector<BYTE> body;
  CByteWriter out(body);
  out.Text(u"");
  out.Text(u"C:");
  out.F64(12.5);
  out.U32(7);
  ASSERT_EQ(Write(listener.id, Record(0, 3, body)), 0u);
  ASSERT_EQ(Write(listener.id, Record(1, kEnd)), 0u);
  const std::vector<Delivered> got = listener.WaitFor(kEnd);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].payload.size(), 4u);  // an 8-byte record: the type alone

  NotificationBuffer payload(got[0].payload.data(), got[0].payload.size());
  ReadCursor at(payload);
  uint32_t type = 0, value = 0;
  std::u16string empty = u"x", volume;
  double percent = 0;
  ASSERT_TRUE(ReadInt32At(&type, at));
  EXPECT_EQ(type, 3u);
  ASSERT_TRUE(ReadStringAt(&empty, at));
  EXPECT_EQ(empty, u"");
  ASSERT_TRUE(ReadStringAt(&volume, at));
  EXPECT_EQ(volume, u"C:");
  ASSERT_TRUE(ReadDoubleAt(&percent, at));
  EXPECT_EQ(percent, 12.5);
  ASSERT_TRUE(ReadInt32At(&value, at));
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(ReadInt32At(&value, at));  // nothing is left
  EXPECT_EQ(value, 7u);

  // A text or a list announcing more than the record holds is refused.
  const BYTE long_text[] = {3, 0, 0, 0, 'a', 0};
  ReadCursor text_at(long_text, sizeof long_text);
  EXPECT_FALSE(ReadStringAt(&volume, text_at));
  const BYTE long_list[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0};
  ReadCursor list_at(long_list, sizeof long_list);
  std::vector<uint32_t> list{5};
  EXPECT_FALSE(ReadListAt(&list, list_at, 4, [](uint32_t* item, ReadCursor& c) { return ReadInt32At(item, c); }));
}

TEST(ListenerSurfaceTest, AMessageLongerThanTheBoundNeverReachesTheListener) {
  CRecordingListener listener;
  ASSERT_EQ(listener.StartListeningWithNewId(&listener.id), 0u);
  EXPECT_NE(Write(listener.id, Record(0, 1, std::vector<BYTE>(kMaxNotificationSize))), 0u);
  ASSERT_EQ(Write(listener.id, Record(1, 2, std::vector<BYTE>(kMaxNotificationSize - 8))), 0u);
  ASSERT_EQ(Write(listener.id, Record(2, kEnd)), 0u);
  EXPECT_EQ(Types(listener.WaitFor(kEnd)), (std::vector<uint32_t>{2, kEnd}));
}

TEST(ListenerSurfaceTest, StartAndStopRules) {
  CRecordingListener first;
  ASSERT_EQ(first.StartListeningWithNewId(&first.id), 0u);
  EXPECT_TRUE(first.IsListening());

  // A second listener on the same id fails with the slot's error and holds
  // nothing; stopping it does nothing.
  CRecordingListener second;
  EXPECT_NE(second.StartListening(first.id), 0u);
  EXPECT_FALSE(second.IsListening());
  second.StopListening();

  // An idle listener stops (its reader wakes on the stop, not after a poll),
  // and its id is free again afterwards.
  first.StopListening();
  EXPECT_FALSE(first.IsListening());
  EXPECT_EQ(second.StartListening(first.id), 0u);
  ASSERT_EQ(Write(first.id, Record(7, kEnd)), 0u);
  EXPECT_EQ(Types(second.WaitFor(kEnd)), (std::vector<uint32_t>{kEnd}));
}

TEST(ListenerSurfaceTest, ConnectionIdsAreNewLowerCaseUuids) {
  const std::u16string a = NewConnectionId(), b = NewConnectionId();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(a[i], u'-');
    else
      EXPECT_TRUE((a[i] >= u'0' && a[i] <= u'9') || (a[i] >= u'a' && a[i] <= u'f')) << i;
  }
}

}  // namespace
