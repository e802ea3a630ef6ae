// Winsock over the host's sockets: start-up, a loopback echo with select
// and time-outs, Winsock's errors and option numbers, host names, and the
// C library's functions still reachable beside the Winsock names.
#include "win/winsock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/core/HostCalls.h"
#include "platform/ipc/tests/IpcFixture.h"
#include "tests/support/include/TestSupport.h"

namespace {

// Drives the Winsock names against real loopback sockets and checks both what each call returns
// and the error it leaves in WSAGetLastError. SetUp takes one WSAStartup and TearDown gives it
// back, so a test body runs with the start-up count at one and has to leave it there. Listen,
// Connect and Ready do the common steps: a listener on a chosen port, a client connected to it,
// and a select on one socket with a time limit. A blocking connect finishes in the listener's
// queue, so most tests connect first and accept afterwards on one thread. Those that need a peer
// of another account run it through RunAs on a second thread.
class WinsockTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override {
    WSACleanup();
    IpcTest::TearDown();
  }

  // A listening socket on 127.0.0.1 and a port the system chose.
  SOCKET Listen(u_short* port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    BOOL on = TRUE;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    address.sin_port = 0;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The queue must have room for one connection, because callers let Connect return before they
    // call accept.
    EXPECT_EQ(listen(s, 1), 0);
    int length = sizeof address;
    // Binding to port 0 lets the system choose, so the real port is known only after asking for
    // the bound address. It comes back in network order.
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
    *port = ntohs(address.sin_port);
    return s;
  }

  static sockaddr_in Loopback(u_short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  // A failed connect is recorded but the socket is returned all the same. The caller owns it and
  // closes it.
  static SOCKET Connect(u_short port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << WSAGetLastError();
    return s;
  }

  // Returns select's own result: 1 when the socket is ready, 0 when the time runs out,
  // SOCKET_ERROR on failure. A listener counts as readable when a connection waits to be accepted.
  // The first argument is 0 because Winsock ignores it: its sets carry their own count.
  static int Ready(SOCKET s, bool for_write, long seconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval time = {seconds, 0};
    return for_write ? select(0, nullptr, &set, nullptr, &time) : select(0, &set, nullptr, nullptr, &time);
  }
};

// Start-ups are counted. The fixture's makes one and the 2.0 request makes two, while the refused
// 1.0 request adds nothing. Two clean-ups therefore reach zero, after which socket and a third
// clean-up both fail with WSANOTINITIALISED.
TEST_F(WinsockTest, StartUpAndCleanUpCount) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
  // The version granted follows the request, but the highest version supported is reported as 2.2
  // either way.
  EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSACleanup(), 0);  // this test's start-up
  EXPECT_EQ(WSACleanup(), 0);  // the fixture's
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // for the fixture's clean-up
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
}

TEST_F(WinsockTest, LoopbackEchoWithSelectAndTimeOuts) {
  u_short port = 0;
  SOCKET listener = Listen(&port);
  ASSERT_NE(port, 0);
  // Nobody there yet: a zero time-out says so at once.
  EXPECT_EQ(Ready(listener, false, 0), 0);
  SOCKET client = Connect(port);
  ASSERT_EQ(Ready(listener, false, 10), 1);
  sockaddr_in peer{};
  int peer_length = sizeof peer;
  SOCKET server = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  ASSERT_NE(server, INVALID_SOCKET);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(Ready(client, true, 10), 1);

  // A record as the suite frames it: a big-endian u32 length, then the bytes.
  const std::string text = "hello over loopback";
  // The text has 19 bytes, so the prefix is 00 00 00 13 in hex and the whole record is 23 bytes
  // long.
  uint32_t length = htonl(static_cast<uint32_t>(text.size()));
  std::string record(reinterpret_cast<const char*>(&length), 4);
  record += text;
  ASSERT_EQ(send(client, record.data(), static_cast<int>(record.size()), 0), static_cast<int>(record.size()));
  ASSERT_EQ(Ready(server, false, 10), 1);
  char header[4];
  // Peeking leaves the four length bytes in the queue. The next recv therefore reads the record
  // from its start, which is why body has room for the length plus 4 and the text begins at offset
  // 4.
  ASSERT_EQ(recv(server, header, 4, MSG_PEEK), 4);
  uint32_t peeked;
  std::memcpy(&peeked, header, 4);
  std::string body(ntohl(peeked) + 4, '\0');
  // TCP keeps no record boundaries and may deliver the bytes in pieces. MSG_WAITALL blocks until
  // the full size has arrived, so one call is enough.
  ASSERT_EQ(recv(server, body.data(), static_cast<int>(body.size()), MSG_WAITALL), static_cast<int>(body.size()));
  EXPECT_EQ(body.substr(4), text);
  ASSERT_EQ(send(server, body.data(), static_cast<int>(body.size()), 0), static_cast<int>(body.size()));
  std::string echo(body.size(), '\0');
  ASSERT_EQ(recv(client, echo.data(), static_cast<int>(echo.size()), MSG_WAITALL), static_cast<int>(echo.size()));
  EXPECT_EQ(echo, body);

  // Receive time-out in milliseconds.
  DWORD timeout = 30;
  // Winsock takes this time-out as a DWORD of milliseconds, where POSIX takes a timeval. Reading
  // it back as 30 shows that the value survives the conversion both ways.
  ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout), 0);
  DWORD read_back = 0;
  int size = sizeof read_back;
  ASSERT_EQ(getsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&read_back), &size), 0);
  EXPECT_EQ(read_back, 30u);
  char byte;
  // The echo was read to its last byte, so nothing is queued and this recv can only end through
  // the 30 ms time-out.
  EXPECT_EQ(recv(client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // Non-blocking: nothing there is "would block"; FIONREAD counts.
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(client, FIONBIO, &on), 0);
  // The same empty read now fails at once with a different error: non-blocking mode takes
  // precedence over the receive time-out still set on the socket.
  EXPECT_EQ(recv(client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(send(server, "abc", 3, 0), 3);
  ASSERT_EQ(Ready(client, false, 10), 1);
  u_long available = 0;
  ASSERT_EQ(ioctlsocket(client, FIONREAD, &available), 0);
  EXPECT_EQ(available, 3u);

  // An orderly end: the peer reads end of stream.
  EXPECT_EQ(shutdown(server, SD_BOTH), 0);
  char rest[8];
  // FIONREAD only counted the three bytes, and they were sent before the shutdown, so they are
  // still delivered first. The end of the stream shows as 0 on the following read.
  EXPECT_EQ(recv(client, rest, sizeof rest, 0), 3);
  // The client is still non-blocking. Without this wait, a read made before the end of the stream
  // arrived would fail with WSAEWOULDBLOCK instead of returning 0.
  ASSERT_EQ(Ready(client, false, 10), 1);
  EXPECT_EQ(recv(client, rest, sizeof rest, 0), 0);
  EXPECT_EQ(closesocket(server), 0);
  EXPECT_EQ(closesocket(client), 0);
  EXPECT_EQ(closesocket(listener), 0);
}

// The account at the other end of a loopback connection comes from the
// kernel's socket table: this process's own, another account's, and none
// once the peer has closed its end (its socket then no longer passes for
// anyone's).
TEST_F(WinsockTest, PeerAccountIsTheOwnerOfTheOtherEndWhileItHoldsIt) {
  u_short port = 0;
  SOCKET listener = Listen(&port);
  auto accept_one = [&] { return accept(listener, nullptr, nullptr); };
  // Starts as a value that is not the expected account, so a call that reports success without
  // filling it in fails the comparison. It is reset before the second look-up for the same reason.
  DWORD uid = 0xFFFFFFFF;

  SOCKET client = Connect(port);
  SOCKET server = accept_one();
  ASSERT_NE(server, INVALID_SOCKET);
  EXPECT_TRUE(win::winsock::GetPeerAccount(server, &uid));
  EXPECT_EQ(uid, ::geteuid());
  // A peer that half-closed after sending still holds its end.
  ASSERT_EQ(shutdown(client, SD_SEND), 0);
  uid = 0xFFFFFFFF;
  EXPECT_TRUE(win::winsock::GetPeerAccount(server, &uid));
  EXPECT_EQ(uid, ::geteuid());
  closesocket(client);
  EXPECT_FALSE(win::winsock::GetPeerAccount(server, &uid));
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
  closesocket(server);

  if (const auto account = UnprivilegedAccount()) {
    // The other account's client holds its end until this side closes.
    std::thread other([&] {
      // RunAs yields the lambda's result, so it has to run on its own thread while this one
      // accepts. The read keeps the client's socket open during the look-up and returns 0 only
      // when this side closes. Result 1 means no connection, 2 means the read ended in some other
      // way.
      EXPECT_EQ(RunAs(*account,
                      [&] {
                        const int fd = (::socket)(AF_INET, SOCK_STREAM, 0);
                        const sockaddr_in address = Loopback(port);
                        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                          return 1;
                        char byte;
                        return ::read(fd, &byte, 1) == 0 ? 0 : 2;
                      }),
                0);
    });
    // Waiting with a limit keeps the test from hanging in accept if the other account never
    // connects.
    server = Ready(listener, false, 20) == 1 ? accept_one() : INVALID_SOCKET;
    // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
    // std::thread, which ends the whole process.
    EXPECT_NE(server, INVALID_SOCKET);
    EXPECT_TRUE(win::winsock::GetPeerAccount(server, &uid));
    EXPECT_EQ(uid, account->uid);
    // Must come before the join. The other side's read ends only with this close, so joining first
    // would wait forever.
    closesocket(server);
    other.join();
  }
  // A listening socket has no other end, so there is no account to report.
  EXPECT_FALSE(win::winsock::GetPeerAccount(listener, &uid));
  closesocket(listener);
}

// An IPv6 peer of this computer is judged as an IPv4 one is, by the
// kernel's look-up of its one socket and by the socket tables read where
// the kernel offers no such look-up: this account's, another's, none once
// the peer has closed its end.
TEST_F(WinsockTest, PeerAccountJudgesIPv6PeersAsIPv4OnesWithOrWithoutTheKernelsLookUp) {
  const auto account = UnprivilegedAccount();
  for (const bool lookup : {true, false}) {
    // The first pass leaves the kernel's look-up in use. The second turns it off, so the same
    // expectations are met from the socket tables.
    win::host::ForceNoSocketDiagnostics(!lookup);
    for (const int family : {AF_INET, AF_INET6}) {
      SCOPED_TRACE(std::string(lookup ? "look-up " : "tables ") + (family == AF_INET ? "IPv4" : "IPv6"));
      sockaddr_storage address{};
      socklen_t length = 0;
      if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        *in = Loopback(0);
        length = sizeof *in;
      } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
      }
      const int listener = (::socket)(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listener < 0 || (::bind)(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (listener >= 0) ::close(listener);
        // Only IPv6 may be missing on a host. If the IPv4 listener cannot be made, the test fails
        // here.
        ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
        continue;  // a host without IPv6 (on its loopback) has no such peers
      }
      ASSERT_EQ((::listen)(listener, 4), 0);
      // Replaces port 0 in address with the port chosen by bind. connect_one captures address and
      // length by reference, so it may be called only after this.
      ASSERT_EQ((::getsockname)(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
      auto accept_one = [&] { return Ready(listener, false, 20) == 1 ? (::accept)(listener, nullptr, nullptr) : -1; };
      auto connect_one = [&] {
        const int fd = (::socket)(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd >= 0 && (::connect)(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? fd : -1;
      };
      DWORD uid = 0xFFFFFFFF;
      const int client = connect_one();
      ASSERT_GE(client, 0);
      int server = accept_one();
      ASSERT_GE(server, 0);
      EXPECT_TRUE(win::winsock::GetPeerAccount(server, &uid));
      EXPECT_EQ(uid, ::geteuid());
      ::close(client);
      EXPECT_FALSE(win::winsock::GetPeerAccount(server, &uid));
      ::close(server);
      if (account) {
        std::thread other([&] {
          EXPECT_EQ(RunAs(*account,
                          [&] {
                            const int fd = connect_one();
                            char byte;
                            return fd >= 0 && ::read(fd, &byte, 1) == 0 ? 0 : 1;
                          }),
                    0);
        });
        server = accept_one();
        EXPECT_GE(server, 0);
        uid = 0xFFFFFFFF;
        EXPECT_TRUE(win::winsock::GetPeerAccount(server, &uid));
        EXPECT_EQ(uid, account->uid);
        ::close(server);
        // The close just above ends the other account's read, so the thread can finish. The join
        // also has to come before the next round, since the thread uses this round's locals by
        // reference.
        other.join();
      }
      ::close(listener);
    }
  }
  // The setting outlives the loop, whose last pass turned the look-up off, so it is switched back
  // for the tests that follow.
  win::host::ForceNoSocketDiagnostics(false);
}

// A server that closed its connections first and then stopped listens on
// its port again at once, as on Windows: its ends lingering in TIME_WAIT
// do not hold the port.
TEST_F(WinsockTest, AListenerBindsAgainWhileItsClosedConnectionsLinger) {
  // The same port has to be bound twice, so it is picked beforehand instead of being left to bind.
  const u_short port = TestServerPort();
  ASSERT_NE(port, 0);
  const sockaddr_in address = Loopback(port);
  SOCKET listener = INVALID_SOCKET;
  // Leaves the new socket in listener for the steps below. Unlike Listen it sets no SO_REUSEADDR,
  // so the second bind has to succeed without the caller asking for anything.
  auto listen_on_port = [&] {
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(listener, 4) == 0)
      return true;
    ADD_FAILURE() << "bind or listen: " << WSAGetLastError();
    closesocket(listener);
    return false;
  };
  ASSERT_TRUE(listen_on_port());
  SOCKET client = Connect(port);
  SOCKET served = accept(listener, nullptr, nullptr);
  ASSERT_NE(served, INVALID_SOCKET);
  // The end that closes first is the one that goes into TIME_WAIT. The server's end must close
  // before the client's, and the client reads the end of the stream below before closing its own.
  closesocket(served);
  char byte = 0;
  ASSERT_EQ(Ready(client, false, 20), 1);
  EXPECT_EQ(recv(client, &byte, 1, 0), 0) << "the server's close";
  closesocket(client);
  closesocket(listener);
  // Without a lingering connection the second bind would succeed anyway and prove nothing.
  ASSERT_TRUE(TcpTimeWaitOnLocalPort(port)) << "no connection of the port lingers";

  ASSERT_TRUE(listen_on_port());
  client = Connect(port);
  served = accept(listener, nullptr, nullptr);
  EXPECT_NE(served, INVALID_SOCKET);
  // A port another socket listens on is still refused.
  SOCKET second = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(bind(second, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  for (SOCKET s : {second, served, client, listener}) closesocket(s);
}

TEST_F(WinsockTest, ErrorsAndSets) {
  u_short port = 0;
  SOCKET listener = Listen(&port);
  // The port is taken.
  SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(port);
  EXPECT_EQ(bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  closesocket(second);
  closesocket(listener);
  // Now nobody listens there.
  SOCKET refused = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(refused, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(refused);
  // A non-blocking connect that fails shows among the exceptions.
  SOCKET pending = socket(AF_INET, SOCK_STREAM, 0);
  u_long on = 1;
  ioctlsocket(pending, FIONBIO, &on);
  int result = connect(pending, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // A refusal on loopback may come at once or only after the connect is under way. Both are
  // accepted, and both must end in WSAECONNREFUSED.
  if (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(pending, &writable);
    FD_SET(pending, &failed);
    timeval time = {10, 0};
    // Winsock reports a failed connect in the exception set alone, where POSIX would mark the
    // socket writable. The count of 1 and the two checks below pin that down.
    EXPECT_EQ(select(0, nullptr, &writable, &failed, &time), 1);
    EXPECT_FALSE(FD_ISSET(pending, &writable));
    EXPECT_TRUE(FD_ISSET(pending, &failed));
    int error = 0, size = sizeof error;
    EXPECT_EQ(getsockopt(pending, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size), 0);
    EXPECT_EQ(error, WSAECONNREFUSED);
  } else {
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  }
  closesocket(pending);

  fd_set empty;
  FD_ZERO(&empty);
  timeval zero = {0, 0};
  // With no socket in any set Winsock refuses the call, where a POSIX select would simply wait out
  // the time.
  EXPECT_EQ(select(0, &empty, &empty, &empty, &zero), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(closesocket(static_cast<SOCKET>(12345)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(socket(AF_APPLETALK, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

  // Winsock's fd_set: a count and the sockets, no duplicates, at most 64.
  fd_set set;
  FD_ZERO(&set);
  // Offers 100 sockets, 100 to 199. The first 64, up to 163, fill the set and the rest are dropped
  // without an error. Adding 100 again changes nothing, and clearing 101 leaves 63 with 102 still
  // found.
  for (SOCKET s = 100; s < 200; ++s) FD_SET(s, &set);
  FD_SET(static_cast<SOCKET>(100), &set);
  EXPECT_EQ(set.fd_count, 64u);
  FD_CLR(static_cast<SOCKET>(101), &set);
  EXPECT_EQ(set.fd_count, 63u);
  EXPECT_FALSE(FD_ISSET(static_cast<SOCKET>(101), &set));
  EXPECT_TRUE(FD_ISSET(static_cast<SOCKET>(102), &set));
  // Callers may have Winsock's values built in, so the names must not take the host's: on x86
  // Linux, for instance, SOL_SOCKET is 1 and AF_INET6 is 10.
  static_assert(SOL_SOCKET == 0xffff && SO_REUSEADDR == 4 && SO_RCVTIMEO == 0x1006 && AF_INET6 == 23,
                "Winsock's numbers");
  static_assert(WSAEWOULDBLOCK == 10035 && WSAECONNREFUSED == 10061 && WSAETIMEDOUT == 10060 && WSAEADDRINUSE == 10048,
                "Winsock's error numbers");
}

TEST_F(WinsockTest, HostNamesAndAddresses) {
  SetComputerName(u"CALVORIX-TEST");
  char name[64];
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_STREQ(name, "CALVORIX-TEST");
  char tiny[4];
  // The name needs 14 bytes with its terminator. A buffer of 4 gives an error, not a shortened
  // name.
  EXPECT_EQ(gethostname(tiny, sizeof tiny), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  // Asked for in lower case although it was set in upper case: host names match regardless of
  // case.
  hostent* local = gethostbyname("calvorix-test");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->h_addrtype, AF_INET);
  EXPECT_EQ(local->h_length, 4);
  ASSERT_NE(local->h_addr_list[0], nullptr);
  bool has_loopback = false;
  // The list ends with a null pointer and each entry is four raw bytes in network order. Loopback
  // may stand anywhere in it. inet_ntoa reuses its buffer, so the text is compared before the next
  // call.
  for (char** item = local->h_addr_list; *item; ++item) {
    in_addr address;
    std::memcpy(&address, *item, 4);
    has_loopback |= std::string(inet_ntoa(address)) == "127.0.0.1";
  }
  EXPECT_TRUE(has_loopback);
  hostent* numeric = gethostbyname("127.0.0.1");
  ASSERT_NE(numeric, nullptr);
  in_addr first;
  std::memcpy(&first, numeric->h_addr_list[0], 4);
  EXPECT_EQ(first.s_addr, inet_addr("127.0.0.1"));
  EXPECT_EQ(inet_addr("not an address"), INADDR_NONE);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", "8080", &hints, &found), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ai_family, AF_INET);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_port), 8080);
  freeaddrinfo(found);
  ASSERT_EQ(getaddrinfo("CALVORIX-TEST", nullptr, &hints, &found), 0);
  freeaddrinfo(found);

  if (std::filesystem::exists("/etc/services")) {
    // The upper-case name must find the service too. The port comes back in network order, hence
    // the ntohs.
    servent* smtp = getservbyname("SMTP", "tcp");
    ASSERT_NE(smtp, nullptr);
    EXPECT_EQ(ntohs(static_cast<u_short>(smtp->s_port)), 25);
  }
}

// The type of the first argument picks the function: an int goes to the C library and a SOCKET to
// Winsock. The pair is made by the host, so Winsock's recv also has to work on a descriptor that
// its own socket call never created.
TEST_F(WinsockTest, TheCLibraryStaysReachableBesideTheWinsockNames) {
  // Host descriptors as int reach the C library's functions; the same
  // descriptor as a SOCKET reaches Winsock's.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(send(pair[0], "x", 1, 0), 1);
  char byte = 0;
  EXPECT_EQ(recv(static_cast<SOCKET>(pair[1]), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
  int host_socket = (::socket)(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(host_socket, 0);
  ::close(host_socket);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
