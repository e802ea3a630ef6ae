// The subscriber set over real mailslots: the sequence rule, one channel
// per address, the owner of a subscription, the bound per account, readers
// that are gone or stopped, and idle subscribers holding no handle.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include "common/bytes/ByteReader.h"
#include "common/notify/NotificationSlot.h"
#include "common/notify/SubscriberAddress.h"
#include "common/notify/SubscriberSet.h"
#include "tests/support/include/TestMachine.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kAlice = 1001, kBob = 1002;

// A record of `type` whose payload is one u32 `value` and `padding` bytes.
std::vector<BYTE> Message(uint32_t type, uint32_t value, size_t padding = 0) {
  std::vector<BYTE> message(8 + padding, 0);
  for (int i = 0; i < 4; ++i) {
    message[i] = static_cast<BYTE>(type >> (8 * i));
    message[4 + i] = static_cast<BYTE>(value >> (8 * i));
  }
  return message;
}

struct Got {
  uint32_t sequence;
  uint32_t type;
  uint32_t value;
};

// Reads until `last` arrives or the slot stays empty for its read time-out.
std::vector<Got> ReadUntil(CNotificationSlot& slot, uint32_t last) {
  std::vector<Got> got;
  NotificationRecord record;
  while (slot.Next(&record)) {
    CByteReader in(record.payload, record.payload_size);
    Got g{record.sequence, record.type, 0};
    EXPECT_TRUE(in.U32(&g.value));
    got.push_back(g);
    if (record.type == last) break;
  }
  return got;
}

// The process's open sockets, which mailslot handles are. Files the
// platform opens and keeps on its first use (a registry hive) are not
// counted: they would hide closed handles.
size_t OpenSockets() {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    if (std::filesystem::read_symlink(entry.path(), error).native().rfind("socket:", 0) == 0) ++count;
  return count;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(SubscriberSetTest, SequenceAdvancesOnlyAfterAWriteThatSucceeded) {
  const std::u16string id = NewConnectionId();
  // Records over 120 bytes are refused by the slot.
  HANDLE reader = CreateMailslotW((u"\\\\.\\mailslot\\" + id).c_str(), 120, 2000, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  CSubscriberSet set;
  std::atomic<int> told{0};
  set.SetCountListener([&](bool added) { told += added ? 1 : -1; });
  // The computer's name in another letter case still means this computer;
  // the same pair again is the same channel.
  std::u16string name = TestComputerName();
  CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
  ASSERT_EQ(set.Subscribe(name, id, kAlice), S_OK);
  ASSERT_EQ(set.Subscribe(name, id, kAlice), S_OK);
  EXPECT_EQ(told, 1);
  set.Broadcast(Message(0, 1));
  set.Broadcast(Message(0, 2, 200));  // refused: the number stays
  set.Broadcast(Message(8, 3));
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (int i = 0; i < 2; ++i) {
    BYTE bytes[256];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(reader, bytes, sizeof bytes, &read, nullptr));
    NotificationRecord record;
    ASSERT_TRUE(SplitNotificationRecord(bytes, read, &record));
    got.emplace_back(record.sequence, record.type);
  }
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 8}}));
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_EQ(set.UnSubscribe(name, id, kAlice), S_OK);
  EXPECT_EQ(set.UnSubscribe(name, id, kAlice), S_FALSE);
  EXPECT_EQ(told, 0);
  CloseHandle(reader);
}

TEST(SubscriberSetTest, OnlyTheSubscribingAccountEndsItAndEachAccountIsBounded) {
  CSubscriberSet::Limits limits;
  limits.subscribers_per_account = 3;
  CSubscriberSet set(limits);
  std::vector<std::unique_ptr<CNotificationSlot>> slots;
  for (int i = 0; i < 5; ++i) {
    slots.push_back(std::make_unique<CNotificationSlot>(2000));
    ASSERT_TRUE(slots.back()->IsOpen());
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(set.Subscribe(u"", slots[i]->ConnectionId(), kAlice), S_OK) << i;
  EXPECT_EQ(set.Subscribe(u"", slots[3]->ConnectionId(), kAlice), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA));
  // Another account's limit is its own.
  EXPECT_EQ(set.Subscribe(u"", slots[4]->ConnectionId(), kBob), S_OK);
  // Bob cannot end Alice's subscription: it goes on.
  EXPECT_EQ(set.UnSubscribe(u"", slots[0]->ConnectionId(), kBob), E_ACCESSDENIED);
  set.Broadcast(Message(8, 7));
  std::vector<Got> got = ReadUntil(*slots[0], 8);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, 7u);
  // Alice ends hers and may subscribe another.
  EXPECT_EQ(set.UnSubscribe(u"", slots[0]->ConnectionId(), kAlice), S_OK);
  EXPECT_EQ(set.Subscribe(u"", slots[3]->ConnectionId(), kAlice), S_OK);
  EXPECT_EQ(set.Count(), 4u);
  // Refused addresses are answered as such.
  EXPECT_EQ(set.Subscribe(u"otherhost", NewConnectionId(), kBob), E_INVALIDARG);
  EXPECT_EQ(set.Subscribe(u"", u"..\\..\\pipe\\x", kBob), E_INVALIDARG);
}

TEST(SubscriberSetTest, AnIdIsMatchedAsAGuidAndTheComputersNameInAnyCase) {
  CNotificationSlot slot(0);  // a read takes what is there, waiting for nothing
  ASSERT_TRUE(slot.IsOpen());
  const std::u16string id = slot.ConnectionId();
  std::u16string upper = id;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  const std::u16string computer = TestComputerName();
  std::u16string computer_upper = computer;
  CharUpperBuffW(computer_upper.data(), static_cast<DWORD>(computer_upper.size()));
  // Subscribed as the first, ended as the second with the id spelt as the third.
  const std::tuple<std::u16string, std::u16string, std::u16string> spellings[] = {{u"", u"", upper},
                                                                                  {u"", u"", u"{" + upper + u"}"},
                                                                                  {u".", u".", u"{" + id + u"}"},
                                                                                  {computer, computer_upper, id},
                                                                                  {u".", u".", upper}};
  CSubscriberSet set;
  for (const auto& [name, ended_as, spelt] : spellings) {
    ASSERT_EQ(set.Subscribe(name, id, kAlice), S_OK);
    EXPECT_EQ(set.Subscribe(name, id, kAlice), S_OK);
    EXPECT_EQ(set.Count(), 1u) << "the same pair: one subscriber";
    // Not this subscriber: a broken GUID form, another computer or another
    // spelling of this one, another id.
    EXPECT_EQ(set.UnSubscribe(ended_as, u"{" + upper, kAlice), S_FALSE);
    EXPECT_EQ(set.UnSubscribe(u"otherhost", id, kAlice), S_FALSE);
    EXPECT_EQ(set.UnSubscribe(name == u"." ? u"" : u".", id, kAlice), S_FALSE);
    EXPECT_EQ(set.UnSubscribe(ended_as, NewConnectionId(), kAlice), S_FALSE);
    EXPECT_EQ(set.UnSubscribe(ended_as, spelt, kBob), E_ACCESSDENIED);
    EXPECT_EQ(set.UnSubscribe(ended_as, spelt, kAlice), S_OK) << win::ToUtf8(spelt);
    EXPECT_EQ(set.Count(), 0u);
    set.Broadcast(Message(8, 1));
    NotificationRecord record;
    EXPECT_FALSE(slot.Next(&record)) << "nothing reaches an ended subscription";
  }
}

TEST(SubscriberSetTest, AGoneReaderIsDroppedAndIdleSubscribersHoldNoHandle) {
  CSubscriberSet::Limits limits;
  limits.idle_close_ms = 50;
  CSubscriberSet set(limits);
  std::atomic<int> told{0};
  set.SetCountListener([&](bool added) { told += added ? 1 : -1; });
  std::vector<std::unique_ptr<CNotificationSlot>> slots;
  for (int i = 0; i < 20; ++i) slots.push_back(std::make_unique<CNotificationSlot>(2000));
  // Counted before the set opens anything: under load the first handles
  // may already be closed again by the time the last one opens.
  const size_t readers_only = OpenSockets();
  for (auto& slot : slots) ASSERT_EQ(set.Subscribe(u"", slot->ConnectionId(), kAlice), S_OK);
  // Once idle, the set's twenty mailslot handles are closed...
  EXPECT_TRUE(WaitFor([&] { return OpenSockets() <= readers_only; })) << readers_only << " " << OpenSockets();
  // ... and opened again for the next record.
  set.Broadcast(Message(8, 1));
  for (auto& slot : slots) EXPECT_EQ(ReadUntil(*slot, 8).size(), 1u);

  // A reader that is gone is dropped at the next record.
  slots.front().reset();
  set.Broadcast(Message(8, 2));
  EXPECT_EQ(set.Count(), 19u);
  EXPECT_EQ(told, 19);
}

TEST(SubscriberSetTest, AStoppedReaderDelaysNeitherTheBroadcastsNorTheOthers) {
  CSubscriberSet::Limits limits;
  limits.queued_records = 64;
  limits.stalled_ms = 2000;
  CSubscriberSet set(limits);
  const std::u16string stopped_id = NewConnectionId();
  const std::string ready = (std::filesystem::temp_directory_path() / ("notify-" + win::ToUtf8(stopped_id))).string();
  const pid_t holder = SpawnHelper("NotifySlotHolder", {win::ToUtf8(stopped_id), ready});
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));
  std::filesystem::remove(ready);
  ASSERT_EQ(set.Subscribe(u"", stopped_id, kAlice), S_OK);
  ASSERT_EQ(::kill(holder, SIGSTOP), 0);
  CNotificationSlot live(5000);
  ASSERT_EQ(set.Subscribe(u"", live.ConnectionId(), kAlice), S_OK);

  // Far more records than the stopped reader's socket and queue hold: a
  // write that waited for its room would not let this loop end.
  constexpr uint32_t kRecords = 3000;
  for (uint32_t i = 0; i < kRecords; ++i) set.Broadcast(Message(i + 1 == kRecords ? 8 : 4, i, 100));
  // The live reader gets the run to its last record, numbered without gaps.
  std::vector<Got> got = ReadUntil(live, 8);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().value, kRecords - 1);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].sequence, i);
  // The stopped reader is dropped once it has taken nothing for a while.
  EXPECT_TRUE(WaitFor([&] { return set.Count() == 1; }));
  EXPECT_EQ(set.QueuedRecords(), 0u);
  ::kill(holder, SIGKILL);
  ::kill(holder, SIGCONT);
  WaitHelper(holder);
}

}  // namespace
