// The per-session agent's pieces in one process: the command-line switch,
// the request handler's replies byte for byte, and the pipe server with the
// agent's pipe client over the platform's real named pipes (long messages
// both ways, several clients, a server that does not answer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent-session/AgentS1Module.h"
#include "agent-session/PipeServer.h"
#include "agent-session/ServerLogic.h"
#include "agent/service/PipeClient.h"
#include "common/rpc/AgentS1Protocol.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/time.h"
#include "win/wtsapi.h"

namespace {

using namespace std::chrono_literals;

SerialBuffer Bytes(std::initializer_list<int> values) {
  SerialBuffer out;
  for (int v : values) out.push_back(static_cast<BYTE>(v));
  return out;
}

SerialBuffer Word(DWORD result, DWORD value) { return AgentS1Reply{result, value}.Encode(false); }

// Between one client and the next the listener makes a new instance: a
// client that comes in that moment finds no pipe, and comes again.
DWORD OpenRetrying(CPipeClient& client, const std::u16string& name) {
  DWORD error = 0;
  for (int i = 0; i < 100; ++i) {
    if ((error = client.Open(u"", name)) != ERROR_FILE_NOT_FOUND) return error;
    std::this_thread::sleep_for(10ms);
  }
  return error;
}

TEST(SessionRecordsTest, RecordsHaveTheirGoldenBytesAndDecodeBack) {
  RunCommandRequest run;
  run.commandLine = u"a\u00E9";
  EXPECT_EQ(run.Encode(), Bytes({3, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0xE9, 0}));
  RunCommandRequest run_read;
  ASSERT_TRUE(run_read.Decode(run.Encode()));
  EXPECT_EQ(run_read.commandLine, run.commandLine);
  EXPECT_FALSE(run_read.Decode(Bytes({3, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0xE9})));

  ShutdownRequest shutdown;
  shutdown.reboot = 1;
  EXPECT_EQ(shutdown.Encode(), Bytes({4, 0, 0, 0, 1}));
  EXPECT_EQ(AgentS1Request{100}.Encode(), Bytes({100, 0, 0, 0}));
  EXPECT_EQ((AgentS1Reply{0, 0x101}.Encode(true)), Bytes({0, 0, 0, 0, 1}));
  EXPECT_EQ((AgentS1Reply{5, 0x01020304}.Encode(false)), Bytes({5, 0, 0, 0, 4, 3, 2, 1}));

  AgentS1Reply reply;
  ASSERT_TRUE(reply.Decode(Bytes({0, 0, 0, 0, 4, 3, 2, 1}), false));
  EXPECT_EQ(reply.value, 0x01020304u);
  ASSERT_TRUE(reply.Decode(Bytes({5, 0, 0, 0}), false));  // a failure's value is not read
  EXPECT_EQ(reply.value, 0u);
  EXPECT_FALSE(reply.Decode(Bytes({0, 0, 0, 0}), true));
  DWORD code = 0;
  EXPECT_FALSE(AgentS1Request::ReadCode(Bytes({1, 0, 0}), &code));
}

TEST(CommandSwitchTest, FindsTheWordAfterTheFirstSlashElseTheFirstDash) {
  struct Case {
    const char16_t* line;
    const char16_t* word;
  } cases[] = {
      {u"/INSTALL", u"INSTALL"},         {u"-Install", u"Install"},
      {u"x/install", u"install"},        {u"/install ", u"install "},
      {u"/installer", u"installer"},     {u"install", u""},
      {u"a-b /uninstall", u"uninstall"}, {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetCommandSwitch(c.line), std::u16string(c.word)) << win::ToUtf8(c.line);
}

class ServerLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  }
  SerialBuffer Dispatch(const SerialBuffer& request) {
    SerialBuffer reply;
    m_logic.dispatch(request, reply);
    return reply;
  }
  TestPrefix m_prefix{"session-logic"};
  CServerLogic m_logic;
};

TEST_F(ServerLogicTest, UnknownAndUnreadableRequestsGetTheFailureWord) {
  for (const SerialBuffer& request :
       {SerialBuffer{}, Bytes({0, 0, 0, 0}), Bytes({7, 0, 0, 0}), Bytes({1, 0, 0}),
        // a count of units that runs past the message's end
        Bytes({3, 0, 0, 0, 5, 0, 0, 0, 'a', 0}), Bytes({3, 0, 0, 0}), Bytes({4, 0, 0, 0})})
    EXPECT_EQ(Dispatch(request), Word(16389, 0));
}

TEST_F(ServerLogicTest, ScreenSaverAnswerFollowsTheScreenSaverAndTheMonitor) {
  GetAgentS1Module().SetMonitorOn(false);
  EXPECT_EQ(Dispatch(Bytes({1, 0, 0, 0})), Bytes({0, 0, 0, 0, 1}));  // no monitor report yet
  GetAgentS1Module().SetMonitorOn(true);
  EXPECT_EQ(Dispatch(Bytes({1, 0, 0, 0, 9, 9})), Bytes({0, 0, 0, 0, 0}));
  win::session::ConsoleState state;
  state.screen_saver = true;
  ASSERT_EQ(win::session::WriteConsoleState(state), 0u);
  EXPECT_EQ(Dispatch(Bytes({1, 0, 0, 0})), Bytes({0, 0, 0, 0, 1}));
}

TEST_F(ServerLogicTest, LastInputRunQuitAndShutdownReplies) {
  win::session::ConsoleState state;
  state.last_input = GetTickCount() - 1234;
  ASSERT_EQ(win::session::WriteConsoleState(state), 0u);
  EXPECT_EQ(Dispatch(Bytes({2, 0, 0, 0})), Word(0, state.last_input));

  RunCommandRequest run;
  run.commandLine = u"C:\\no such folder\\missing.exe /x";
  EXPECT_EQ(Dispatch(run.Encode()), Word(0, ERROR_FILE_NOT_FOUND));  // the value tells the failure

  // The main program is not beside this test: the start fails with its error.
  ShutdownRequest shutdown;
  shutdown.reboot = 2;
  EXPECT_EQ(Dispatch(shutdown.Encode()), Word(0, ERROR_FILE_NOT_FOUND));

  EXPECT_EQ(Dispatch(Bytes({100, 0, 0, 0})), Bytes({0, 0, 0, 0, 1}));
}

// A handler that records what it got and answers with a reply of a chosen
// size, or, while stalled, not until it is released (or a minute passed).
class CRecordingLogic : public IRpcServerLogic {
 public:
  void dispatch(const SerialBuffer& request, SerialBuffer& reply) override {
    last_size = request.size();
    std::unique_lock<std::mutex> hold(m_lock);
    m_released.wait_for(hold, std::chrono::minutes(1), [this] { return !m_stalled; });
    reply.assign(reply_size, 0x5A);
  }
  void Stall(bool stalled) {
    {
      const std::lock_guard<std::mutex> hold(m_lock);
      m_stalled = stalled;
    }
    m_released.notify_all();
  }
  std::atomic<std::size_t> last_size{0};
  std::size_t reply_size = 5;

 private:
  std::mutex m_lock;
  std::condition_variable m_released;
  bool m_stalled = false;
};

class SessionPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_server.Start(m_name, &m_logic), 0u);
    // The listener makes its first instance on a thread of its own.
    for (int i = 0; i < 500 && !WaitNamedPipeW((u"\\\\.\\pipe\\" + m_name).c_str(), 0); ++i)
      std::this_thread::sleep_for(10ms);
  }
  void TearDown() override { m_server.Stop(); }
  TestPrefix m_prefix{"session-pipe"};
  std::u16string m_name = u"SessionPipeTest";
  CRecordingLogic m_logic;
  CPipeServer m_server;
};

TEST_F(SessionPipeTest, LongMessagesArriveWholeBothWays) {
  CPipeClient client;
  ASSERT_EQ(client.Open(u"", m_name), 0u);
  RunCommandRequest run;
  run.commandLine.assign(2496, u'x');
  SerialBuffer request = run.Encode();
  request.resize(5000, 0);
  SerialBuffer reply;
  for (std::size_t size : {std::size_t{4096}, std::size_t{4097}, std::size_t{70000}}) {
    m_logic.reply_size = size;
    ASSERT_EQ(client.Call(request, reply), 0u);
    EXPECT_EQ(m_logic.last_size.load(), 5000u);
    EXPECT_EQ(reply.size(), size);
  }
}

TEST_F(SessionPipeTest, ClientsAreServedIndependently) {
  CPipeClient first, second, third;
  ASSERT_EQ(OpenRetrying(first, m_name), 0u);
  ASSERT_EQ(OpenRetrying(second, m_name), 0u);
  ASSERT_EQ(OpenRetrying(third, m_name), 0u);
  SerialBuffer reply;
  EXPECT_EQ(second.Call(Bytes({1, 0, 0, 0}), reply), 0u);
  EXPECT_EQ(first.Call(Bytes({2, 0, 0, 0}), reply), 0u);
  EXPECT_EQ(third.Call(Bytes({2, 0, 0, 0}), reply), 0u);
  EXPECT_EQ(reply.size(), 5u);
}

TEST_F(SessionPipeTest, AServerThatDoesNotAnswerCostsAtMostTheTimeOut) {
  CPipeClient client;
  ASSERT_EQ(client.Open(u"", m_name), 0u);
  client.SetReplyTimeout(300);
  // The server answers only once released, after the call: the call can
  // only have ended by its time-out.
  m_logic.Stall(true);
  SerialBuffer reply;
  EXPECT_EQ(client.Call(Bytes({2, 0, 0, 0}), reply), ERROR_TIMEOUT);
  EXPECT_TRUE(reply.empty());
  m_logic.Stall(false);
}

TEST_F(SessionPipeTest, TheNameIsTakenOnlyByTheFirstServer) {
  CRecordingLogic other_logic;
  CPipeServer other;
  // It cannot make the first instance, and says so at once.
  EXPECT_EQ(other.Start(m_name, &other_logic), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CPipeClient client;
  SerialBuffer reply;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(OpenRetrying(client, m_name), 0u);
    ASSERT_EQ(client.Call(Bytes({1, 0, 0, 0}), reply), 0u);
  }
  EXPECT_EQ(other_logic.last_size.load(), 0u);
  other.Stop();
}

TEST_F(SessionPipeTest, AfterStopNoClientConnects) {
  m_server.Stop();
  CPipeClient client;
  EXPECT_NE(client.Open(u"", m_name), 0u);
}

}  // namespace
