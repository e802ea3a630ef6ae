// The agent object and the module's bookkeeping inside this test process,
// on a fresh machine: the running schedules and their notifications to a
// real mailslot, the singleton object and its tools, the configuration
// object with its stores, and the local log over a real database file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AgentOp.h"
#include "Nq2Agent.h"
#include "ServiceModule.h"
#include "SubscriberAddress.h"
#include "TestMachine.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/module.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

// A subscriber's mailslot read as raw messages.
class CRawSlot {
 public:
  CRawSlot() : m_id(NewConnectionId()) {
    m_slot = CreateMailslotW((u"\\\\.\\mailslot\\" + m_id).c_str(), 0, 200, nullptr);
  }
  ~CRawSlot() {
    if (m_slot != INVALID_HANDLE_VALUE) CloseHandle(m_slot);
  }
  const std::u16string& Id() const { return m_id; }
  // The next message, or nothing within the read time-out.
  std::vector<BYTE> Next() {
    std::vector<BYTE> message(4096);
    DWORD done = 0;
    if (!ReadFile(m_slot, message.data(), static_cast<DWORD>(message.size()), &done, nullptr)) return {};
    message.resize(done);
    return message;
  }

 private:
  std::u16string m_id;
  HANDLE m_slot = INVALID_HANDLE_VALUE;
};

std::vector<BYTE> Record(uint32_t sequence, uint32_t type, const std::u16string& name) {
  std::vector<BYTE> bytes;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  u32(sequence);
  u32(type);
  u32(static_cast<uint32_t>(name.size()));
  for (char16_t c : name) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

CComPtr<INQ2AgentOp> AgentObject() {
  CComPtr<IClassFactory> factory;
  factory.Attach(MakeAgentOpFactory());
  CComPtr<INQ2AgentOp> agent;
  factory->CreateInstance(nullptr, IID_INQ2AgentOp, reinterpret_cast<void**>(&agent));
  return agent;
}

TEST(RunningSchedulesTest, ARunBeginsOnceAndItsSubscribersHearItsStartAndEnd) {
  CRawSlot slot;
  CComPtr<INQ2AgentOp> agent = AgentObject();
  ASSERT_TRUE(agent);
  ASSERT_EQ(agent->Subscribe(CComBSTR(u""), CComBSTR(slot.Id().c_str())), S_OK);
  // Twice the same pair: one subscriber.
  ASSERT_EQ(agent->Subscribe(CComBSTR(u""), CComBSTR(slot.Id().c_str())), S_OK);

  ASSERT_TRUE(_Module.BeginScheduleRun(u"abcdefg"));
  const std::vector<BYTE> first = slot.Next();
  EXPECT_EQ(first, Record(0, 6000, u"abcdefg"));
  EXPECT_EQ(std::vector<BYTE>(first.begin(), first.begin() + 12),
            (std::vector<BYTE>{0, 0, 0, 0, 0x70, 0x17, 0, 0, 7, 0, 0, 0}));
  // The running schedule is refused a second begin, without a record.
  EXPECT_FALSE(_Module.BeginScheduleRun(u"abcdefg"));
  EXPECT_TRUE(_Module.EndScheduleRun(u"abcdefg"));
  EXPECT_EQ(slot.Next(), Record(1, 6001, u"abcdefg"));
  EXPECT_FALSE(_Module.EndScheduleRun(u"abcdefg"));
  EXPECT_TRUE(slot.Next().empty()) << "a single subscriber, and nothing for an end without a run";

  ASSERT_EQ(agent->UnSubscribe(CComBSTR(u""), CComBSTR(slot.Id().c_str())), S_OK);
  ASSERT_TRUE(_Module.BeginScheduleRun(u"abcdefg"));
  EXPECT_TRUE(slot.Next().empty());
  EXPECT_TRUE(_Module.EndScheduleRun(u"abcdefg"));
  // Unknown pairs and missing mailslots are no error.
  EXPECT_EQ(agent->UnSubscribe(CComBSTR(u""), CComBSTR(slot.Id().c_str())), S_OK);
  EXPECT_EQ(agent->Subscribe(CComBSTR(u""), CComBSTR(NewConnectionId().c_str())), S_OK);
}

TEST(RunningSchedulesTest, OnlyAMailslotOfThisComputerNamedByAConnectionIdIsSubscribed) {
  CComPtr<INQ2AgentOp> agent = AgentObject();
  ASSERT_TRUE(agent);
  const std::u16string id = NewConnectionId();
  std::u16string upper = id;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
  for (const auto& [computer, connection] :
       std::vector<std::pair<std::u16string, std::u16string>>{{u"", u"..\\..\\pipe\\x"},
                                                              {u"", upper},
                                                              {u"elsewhere", id},
                                                              {u"", u""}}) {
    EXPECT_EQ(agent->Subscribe(CComBSTR(computer.c_str()), CComBSTR(connection.c_str())), E_INVALIDARG)
        << win::ToUtf8(computer) << " " << win::ToUtf8(connection);
  }
}

}  // namespace
