// The agent's console server inside this test process: the "ManageOnPort"
// setter of the service module with its cases, and the TCP server spoken
// to by an independent client (ConsoleClient.py) on a free port chosen at
// run time.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/service/ConsoleGate.h"
#include "agent/service/ServiceModule.h"
#include "agent/service/TcpIpServer.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/winsock.h"
#include "win/winuser.h"

namespace {

std::optional<TestPrefix> g_prefix;

class CMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("agent-console");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey), 0);
    WSADATA wsa{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  }
  void TearDown() override {
    _Module.StopConsoleServer();
    WSACleanup();
    g_prefix.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CMachineEnvironment());

// A loopback socket listening on a port the system picked; the port stays
// taken while the socket is open.
struct CBoundPort {
  SOCKET socket = INVALID_SOCKET;
  DWORD port = 0;
  CBoundPort() {
    socket = win::winsock::Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(socket, 1);
    int length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~CBoundPort() {
    if (socket != INVALID_SOCKET) closesocket(socket);
  }
};

int Client(DWORD port, const std::string& scenario) {
  const std::string command =
      "python3 '" + SourceFile("agent/service/tests/ConsoleClient.py") + "' " + std::to_string(port) + " " + scenario;
  return std::system(command.c_str());
}

DWORD StoredPort() {
  DWORD port = 0xDEAD;
  win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, kManageOnPortValue, &port);
  return port;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(ConsoleServerTest, ManageOnPortWritesThePortAndMovesTheServer) {
  // The port last given is 0 at start: 0 writes nothing and starts nothing.
  EXPECT_EQ(_Module.StartConsoleServer(0), S_OK);
  EXPECT_EQ(StoredPort(), 0xDEADu);
  EXPECT_EQ(_Module.ConsolePort(), 0);

  struct Case {
    DWORD port;
    HRESULT result;
  };
  for (const Case& c : {Case{5, E_INVALIDARG}, Case{65536, E_INVALIDARG}, Case{0xFFFFFFFF, E_INVALIDARG}}) {
    EXPECT_EQ(_Module.StartConsoleServer(c.port), c.result) << c.port;
    EXPECT_EQ(StoredPort(), c.port) << "rewritten unchanged";
    EXPECT_EQ(_Module.ConsolePort(), 0) << "the console stays off";
  }

  const DWORD first = TestServerPort();
  ASSERT_EQ(_Module.StartConsoleServer(first), S_OK);
  EXPECT_EQ(StoredPort(), first);
  EXPECT_EQ(_Module.ConsolePort(), first);
  EXPECT_EQ(Client(first, "empty"), 0);

  // Moving to another port drops the consoles of the old one.
  FILE* holder =
      popen(("python3 '" + SourceFile("agent/service/tests/ConsoleClient.py") + "' " + std::to_string(first) + " hold")
                .c_str(),
            "r");
  ASSERT_NE(holder, nullptr);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
  const DWORD second = TestServerPort();
  ASSERT_EQ(_Module.StartConsoleServer(second), S_OK);
  EXPECT_EQ(pclose(holder), 0) << "the old port's console was not dropped";
  EXPECT_EQ(Client(first, "refused"), 0);
  EXPECT_EQ(Client(second, "empty"), 0);
  // The same port again changes nothing.
  EXPECT_EQ(_Module.StartConsoleServer(second), S_OK);
  EXPECT_EQ(_Module.ConsolePort(), second);

  // A port another program listens on is reported, not ignored.
  CBoundPort busy;
  EXPECT_EQ(_Module.StartConsoleServer(busy.port), HRESULT_FROM_WIN32(WSAEADDRINUSE));
  EXPECT_EQ(_Module.ConsolePort(), 0);
  _Module.StopConsoleServer();
}

TEST(ConsoleServerTest, RecordsArriveInPiecesAndBadPeersLeaveTheServerServing) {
  const DWORD port = TestServerPort();
  ASSERT_EQ(_Module.StartConsoleServer(port), S_OK);
  EXPECT_EQ(Client(port, "pieces 3"), 0);

  const long before = ResidentKiB();
  EXPECT_EQ(Client(port, "huge"), 0);
  EXPECT_LT(ResidentKiB() - before, 16 * 1024) << "the announced length was reserved";

  EXPECT_EQ(Client(port, "churn 200"), 0);
  EXPECT_EQ(Client(port, "empty"), 0);
  _Module.StopConsoleServer();
}

TEST(ConsoleServerTest, TheGateCapsConsolesAndListensOnTheLoopbackByDefault) {
  // Every slot may go to the one peer this client is.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleMaxConnectionsValue, 2), 0);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleMaxConnectionsPerPeerValue, 2), 0);
  const DWORD port = TestServerPort();
  ASSERT_EQ(_Module.StartConsoleServer(port), S_OK);
  EXPECT_EQ(Client(port, "cap 2"), 0);
  _Module.StopConsoleServer();
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, kConsoleMaxConnectionsValue), 0);
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, kConsoleMaxConnectionsPerPeerValue), 0);

  const ConsoleGate gate = ReadConsoleGate();
  EXPECT_EQ(gate.PerPeerLimit(), 4u) << "half of the eight slots";
  EXPECT_FALSE(gate.allow_remote);
  EXPECT_TRUE(gate.allowed_peers.empty());
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleAllowRemoteValue, 1), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kProductKey, kConsoleAllowedPeersValue,
                                     u"10.0.0.7; 10.0.0.9,,192.168.1.2"),
            0);
  const ConsoleGate listed = ReadConsoleGate();
  EXPECT_TRUE(listed.allow_remote);
  EXPECT_EQ(listed.allowed_peers, (std::vector<std::string>{"10.0.0.7", "10.0.0.9", "192.168.1.2"}));
  ConsoleGate unlisted = listed;
  unlisted.allowed_peers.clear();

  // A peer whose socket is not one of this computer's: by its address, and
  // an empty list lets no remote console in; a loopback peer whose socket
  // is not found is refused whatever the list says.
  struct Case {
    const char* peer;
    bool by_default, listed, unlisted;
  };
  for (const Case& c : {Case{"127.0.0.1", false, false, false}, Case{"127.3.2.1", false, false, false},
                        Case{"10.0.0.9", false, true, false}, Case{"10.0.0.8", false, false, false},
                        Case{"192.168.1.2", false, true, false}, Case{"192.168.1.20", false, false, false}}) {
    in_addr address{};
    ASSERT_EQ(inet_pton(AF_INET, c.peer, &address), 1);
    EXPECT_EQ(gate.AllowsPeer(address, std::nullopt), c.by_default) << c.peer;
    EXPECT_EQ(listed.AllowsPeer(address, std::nullopt), c.listed) << c.peer;
    EXPECT_EQ(unlisted.AllowsPeer(address, std::nullopt), c.unlisted) << c.peer;
    // A socket of this computer: its owner decides, whatever the address.
    for (const ConsoleGate& g : {gate, listed, unlisted}) {
      EXPECT_TRUE(g.AllowsPeer(address, 0u)) << c.peer;
      EXPECT_FALSE(g.AllowsPeer(address, 65534u)) << c.peer;
    }
  }
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, kConsoleAllowRemoteValue), 0);
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, kConsoleAllowedPeersValue), 0);
}

// Another account floods the loopback port with connections it holds (a
// bounded number, as many as its descriptors allow up to the listen queue's
// size): the administrator's console, connecting while the flood holds the
// queue, is answered within the client's time-out. Each peer's owner is
// looked up alone, so the flood's sockets do not slow the gate down.
TEST(ConsoleServerTest, AnAdministratorsConsoleIsAnsweredDuringAnotherAccountsLoopbackFlood) {
  const auto nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "needs root and an account \"nobody\" to flood as another user";
  const DWORD port = TestServerPort();
  ASSERT_EQ(_Module.StartConsoleServer(port), S_OK);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::atomic<bool> flood_ended{false};
  std::atomic<int> flood_status{-1};
  std::thread flood([&] {
    flood_status = RunAs(*nobody, [&] {
      ::close(ready[0]);
      ::close(done[1]);
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      const long connections = std::min<long>(4000, static_cast<long>(files.rlim_cur) - 32);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<u_short>(port));
      for (long i = 0; i < connections; ++i) {
        const int fd = (::socket)(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        (::connect)(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) return 1;
      char ignored;
      ::read(done[0], &ignored, 1);  // holds its sockets until the test is done
      return 0;
    });
    flood_ended = true;
  });
  // The flood's sockets are open once it says so (or it ended without).
  pollfd ready_poll{ready[0], POLLIN, 0};
  while (!flood_ended && ::poll(&ready_poll, 1, 200) == 0) {
  }
  char byte = 0;
  const bool flooding = !flood_ended && ::read(ready[0], &byte, 1) == 1;
  EXPECT_TRUE(flooding) << "the flood did not start: " << flood_status;
  if (flooding) {
    EXPECT_EQ(Client(port, "empty"), 0) << "the administrator's console was not answered in time";
  }
  ::close(done[1]);
  flood.join();
  EXPECT_EQ(flood_status, 0);
  for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
  _Module.StopConsoleServer();
}

// One administrator's flood, consoles that stall inside their first record
// and consoles that never send, holds only its share of the slots; its
// surplus connections are closed at once, so another administrator's
// console, connecting behind the whole flood, is answered.
TEST(ConsoleServerTest, OneAdministratorsFloodHoldsOnlyItsShareOfTheSlots) {
  const auto other = UnprivilegedAccount();
  if (!other) GTEST_SKIP() << "needs root and an account \"nobody\" to play a second administrator";
  passwd* entry = ::getpwuid(other->uid);
  ASSERT_NE(entry, nullptr);
  const std::filesystem::path administrators = win::AdministratorsFile();
  std::error_code ignored;
  const bool listed_before = std::filesystem::exists(administrators, ignored);
  const std::string before = listed_before ? ReadWhole(administrators) : std::string();
  ASSERT_EQ(win::AddAdministrator(entry->pw_name), 0u);
  const DWORD port = TestServerPort();
  ASSERT_EQ(_Module.StartConsoleServer(port), S_OK);

  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  std::vector<int> flood;
  for (int i = 0; i < 600; ++i) {
    const int fd = (::socket)(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
    ASSERT_EQ((::connect)(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
    if (i % 2 == 0) {
      const char part[2] = {0, 0};
      ::send(fd, part, sizeof part, MSG_NOSIGNAL);
    }
  }
  const int answered = RunAs(*other, [&] {
    const int fd = (::socket)(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || (::connect)(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 2;
    // Far beyond the moment the answer takes, far below the minutes the
    // flood's record time-outs would keep this console waiting.
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const char empty[4] = {0, 0, 0, 0};
    if (::send(fd, empty, sizeof empty, MSG_NOSIGNAL) != 4) return 3;
    char reply[4] = {1, 1, 1, 1};
    std::size_t got = 0;
    while (got < sizeof reply) {
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) return 4;
      got += static_cast<std::size_t>(n);
    }
    return std::memcmp(reply, empty, 4) == 0 ? 0 : 5;
  });
  EXPECT_EQ(answered, 0) << "the other administrator's console was not answered";
  for (int fd : flood) ::close(fd);
  _Module.StopConsoleServer();
  if (listed_before) {
    std::ofstream(administrators, std::ios::trunc) << before;
  } else {
    std::filesystem::remove(administrators, ignored);
  }
}

// A management server runs as many consoles on one computer as its share
// allows, each connecting anew for every request it sends back to back:
// a connection's slot is free the moment its console hangs up, so none is
// lost. Consoles past the share are told why, and the burst is reported
// once; a slot given back serves the next console at once. (The agent's
// console server at the default settings, with a handler that answers
// every record with an empty one.)
TEST(ConsoleServerTest, ConsolesWithinTheirShareLoseNothingAndThosePastItAreToldWhy) {
  for (const char16_t* value : {kConsoleMaxConnectionsValue, kConsoleMaxConnectionsPerPeerValue})
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, value);
  const ConsoleGate gate = ReadConsoleGate();
  ASSERT_EQ(gate.PerPeerLimit(), 4u);
  struct CEmptyAnswers : IRpcServerLogic {
    void dispatch(const SerialBuffer&, SerialBuffer& reply) override { reply.clear(); }
  } handler;
  struct Refusal {
    std::string peer;
    DWORD limit;
    bool share;
  };
  std::mutex lock;
  std::vector<Refusal> refusals;
  CTCPIPServer server;
  server.SetGate(gate);
  server.SetRefusalReport([&](const std::string& peer, DWORD limit, bool share) {
    std::lock_guard<std::mutex> guard(lock);
    refusals.push_back({peer, limit, share});
  });
  const DWORD port = TestServerPort();
  ASSERT_EQ(server.Start(win::FromUtf8(std::to_string(port)), &handler), 0u);
  EXPECT_EQ(Client(port, "parallel 4 200"), 0);
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(refusals.empty()) << "a console within its share was turned away";
  }
  EXPECT_EQ(Client(port, "share 4"), 0);
  server.Stop();
  ASSERT_EQ(refusals.size(), 1u) << "three refusals in a row are one burst";
  EXPECT_EQ(refusals[0].limit, 4u);
  EXPECT_TRUE(refusals[0].share);
  EXPECT_NE(refusals[0].peer.find("the account "), std::string::npos) << refusals[0].peer;
}

// Consoles that send part of a record and wait hold their slots only for
// the record time-out: one more console is served once one of them is
// dropped, instead of being turned away.
TEST(ConsoleServerTest, StalledConsolesTimeOutAndDoNotLockOthersOut) {
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleRecordTimeoutValue, 500), 0);
  EXPECT_EQ(ReadConsoleGate().record_timeout_ms, 500u);
  // Every slot may go to the one peer this client is.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, kConsoleMaxConnectionsPerPeerValue, 8), 0);
  const DWORD port = TestServerPort();
  ASSERT_EQ(_Module.StartConsoleServer(port), S_OK);
  EXPECT_EQ(Client(port, "stalled 8"), 0);
  _Module.StopConsoleServer();
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, kConsoleRecordTimeoutValue), 0);
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, kConsoleMaxConnectionsPerPeerValue), 0);
}

// The run's message loop: the agent's own message 0x1400, posted to the
// loop's thread, stops the console and the run goes on; twice is harmless.
TEST(ConsoleServerTest, TheStopMessageStopsTheConsoleAndTheRunGoesOn) {
  const DWORD port = TestServerPort();
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, kManageOnPortValue, port), 0);
  _Module.SetServiceMode(false);
  std::thread run([] { _Module.Run(); });
  auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return _Module.ConsolePort() == port; }));
  EXPECT_EQ(Client(port, "empty"), 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(PostThreadMessageW(_Module.MainThreadId(), ConsoleServerStopMessage, 0, 0));
    EXPECT_TRUE(wait_for([] { return _Module.ConsolePort() == 0; })) << round;
  }
  EXPECT_EQ(Client(port, "refused"), 0);
  // Still looping: the quit message ends the run.
  ASSERT_TRUE(PostThreadMessageW(_Module.MainThreadId(), WM_QUIT, 0, 0));
  run.join();
}

}  // namespace
