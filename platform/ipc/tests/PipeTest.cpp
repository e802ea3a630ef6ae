// Named pipes: message and byte mode, instances and busy clients,
// overlapped connects, the ends of a connection, and a server like the
// suite's answering many clients in threads and processes while malformed
// peers come and go.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ipc/IpcInternal.h"
#include "platform/ipc/PipeEnd.h"
#include "platform/ipc/tests/IpcFixture.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/sync.h"
#include "win/wtsapi.h"

namespace {

// Each test has a pipe name of its own in path_, shared by CreateServer and OpenClient. The
// helpers make one attempt and leave GetLastError for the test to check; handles are closed by the
// test.
class PipeTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    path_ = u"\\\\.\\pipe\\" + NewId();
  }

  // Each call adds an instance to the same pipe name, up to the number given in instances. The
  // defaults make a two-way message pipe that reads by message on the server's side.
  HANDLE CreateServer(DWORD open_mode = PIPE_ACCESS_DUPLEX,
                      DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                      DWORD instances = PIPE_UNLIMITED_INSTANCES, LPSECURITY_ATTRIBUTES security = nullptr) {
    return CreateNamedPipeW(path_.c_str(), open_mode, pipe_mode, instances, 4096, 4096, 0, security);
  }

  // Does not wait for a free instance: a busy pipe and a missing one both give
  // INVALID_HANDLE_VALUE, told apart by GetLastError.
  HANDLE OpenClient(DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileW(path_.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // A client's handle starts in byte read mode whatever the pipe's type, so a client that wants
  // whole messages calls this after opening. It fails on a pipe made with byte type.
  static bool SetMessageMode(HANDLE pipe) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    return SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  }

  static bool Write(HANDLE pipe, const std::string& text) {
    DWORD written = 0;
    return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  }

  // One ReadFile; the error is part of the answer.
  static std::string Read(HANDLE pipe, DWORD size = 4096) {
    std::string buffer(size, '\0');
    DWORD read = 0;
    BOOL ok = ReadFile(pipe, buffer.data(), size, &read, nullptr);
    // The buffer is cut to what was read even when the call failed, so a partial read returns its
    // data with the error text after it. An empty message gives "" and a closed pipe the error
    // text alone.
    buffer.resize(read);
    if (!ok) buffer += "<error " + std::to_string(GetLastError()) + ">";
    return buffer;
  }

  std::u16string path_;
};

// The suite's two-step message read: 4096 bytes, then on ERROR_MORE_DATA
// the rest of the message as PeekNamedPipe counts it.
DWORD ReadPipeMessage(HANDLE pipe, std::string* message) {
  std::string block(4096, '\0');
  DWORD read = 0;
  if (ReadFile(pipe, block.data(), 4096, &read, nullptr)) {
    *message = block.substr(0, read);
    return 0;
  }
  // ERROR_MORE_DATA is the one failure to go on from: the block is full and the rest of the
  // message still waits. Any other error goes back to the caller, and *message is left as it was.
  if (GetLastError() != ERROR_MORE_DATA) return GetLastError();
  DWORD left = 0;
  // Peeking takes nothing out of the pipe; it only tells how much of the current message is left.
  // After the first 4096 bytes of a 5000-byte message that is 904, so the second read asks for
  // exactly the rest.
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, &left)) return GetLastError();
  std::string rest(left, '\0');
  DWORD more = 0;
  if (!ReadFile(pipe, rest.data(), left, &more, nullptr)) return GetLastError();
  *message = block.substr(0, read) + rest.substr(0, more);
  return 0;
}

TEST_F(PipeTest, MessageModeKeepsBoundariesAndTheRestOfALongMessage) {
  HANDLE server = CreateServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(server), FILE_TYPE_PIPE);
  HANDLE client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // The client came before ConnectNamedPipe.
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  // The server's end was created in message read mode; the client's has to be switched before its
  // reads keep to message boundaries.
  ASSERT_TRUE(SetMessageMode(client));

  std::string big(5000, '\0');
  // The alphabet repeats every 26 bytes, so a part taken from the wrong place would not match.
  // Byte 4096 is 'o', since 4096 % 26 is 14.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(Write(client, big));
  ASSERT_TRUE(Write(client, "second"));
  ASSERT_TRUE(Write(client, ""));

  std::string block(4096, '\0');
  DWORD read = 0;
  // The call reports failure and yet delivers the first 4096 bytes. A caller that dropped the
  // buffer on FALSE would lose them.
  EXPECT_FALSE(ReadFile(server, block.data(), 4096, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(read, 4096u);
  DWORD available = 0, left = 0;
  char peeked[8] = {};
  // 5000 - 4096 leaves 904 bytes of this message, of which the peek copies the first 8 without
  // removing them.
  ASSERT_TRUE(PeekNamedPipe(server, peeked, sizeof peeked, &read, &available, &left));
  EXPECT_EQ(left, 904u);
  EXPECT_EQ(read, 8u);
  EXPECT_EQ(std::string(peeked, 8), big.substr(4096, 8));
  // Not an exact figure, because the messages waiting behind this one may be counted as well.
  EXPECT_GE(available, 904u);
  // Asking for exactly the 904 bytes ends the message without an error, and the next read starts
  // at "second".
  EXPECT_EQ(Read(server, 904), big.substr(4096));
  EXPECT_EQ(Read(server), "second");
  EXPECT_EQ(Read(server), "");

  // Both replies are written before the client reads. Its buffer could hold the two together, but
  // each read must stop at the end of one message.
  ASSERT_TRUE(Write(server, "one"));
  ASSERT_TRUE(Write(server, "two"));
  EXPECT_EQ(Read(client), "one");
  EXPECT_EQ(Read(client), "two");

  // The suite's reader on a message the size of a reply and one of 5000.
  ASSERT_TRUE(Write(client, big));
  std::string message;
  EXPECT_EQ(ReadPipeMessage(server, &message), 0u);
  EXPECT_EQ(message, big);
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipeTest, ByteModeReadsAcrossWrites) {
  HANDLE server = CreateServer(PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // A byte pipe has no messages to read by.
  EXPECT_FALSE(SetMessageMode(client));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(Write(client, "abc"));
  ASSERT_TRUE(Write(client, "defg"));
  ASSERT_TRUE(Write(client, "h"));
  std::string got;
  // Byte reads may stop anywhere, for example "abcde" and then "fgh", so the parts are gathered
  // until all 3 + 4 + 1 = 8 bytes are there. The check for error text keeps a failed read from
  // being counted as data.
  while (got.size() < 8) {
    std::string part = Read(server, 5);
    ASSERT_EQ(part.find("<error"), std::string::npos) << part;
    got += part;
  }
  EXPECT_EQ(got, "abcdefgh");
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipeTest, InstancesBusyClientsAndWaiting) {
  // With no instance at all, both the open and the wait report a missing file. That is a different
  // answer from a pipe whose instances are all taken.
  EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WaitNamedPipeW(path_.c_str(), 10));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE server = CreateServer(PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The limit of one instance is already used up, so a second create is refused as busy.
  EXPECT_EQ(CreateServer(PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // A new instance counts as free even before the server calls ConnectNamedPipe, so the wait
  // succeeds.
  EXPECT_TRUE(WaitNamedPipeW(path_.c_str(), NMPWAIT_USE_DEFAULT_WAIT));

  HANDLE first = OpenClient();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // The name exists but its one instance is taken, so the wait runs out its 20 milliseconds and
  // ends with a time-out and not with "not found".
  EXPECT_FALSE(WaitNamedPipeW(path_.c_str(), 20));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  // The server lets the first client go and listens again while a second
  // waits for ever.
  std::atomic<bool> waited{false};
  std::thread waiter([&] { waited = WaitNamedPipeW(path_.c_str(), NMPWAIT_WAIT_FOREVER) != FALSE; });
  // Disconnecting throws away whatever the client has not read, so a server flushes first. Nothing
  // was written here, and the flush has nothing to wait for.
  ASSERT_TRUE(FlushFileBuffers(server));
  ASSERT_TRUE(DisconnectNamedPipe(server));
  // A client that was disconnected gets a different error from one whose server closed its handle,
  // which reads ERROR_BROKEN_PIPE.
  EXPECT_EQ(Read(first), "<error " + std::to_string(ERROR_PIPE_NOT_CONNECTED) + ">");
  CloseHandle(first);
  // After a disconnect the instance takes clients again only once ConnectNamedPipe is called. The
  // call blocks until one arrives, so it needs its own thread: the client is opened by this one.
  std::thread connector([&] { EXPECT_TRUE(ConnectNamedPipe(server, nullptr)); });
  // Once the waiter is back the instance is listening, so the open that follows finds it free.
  waiter.join();
  EXPECT_TRUE(waited);
  HANDLE second = OpenClient();
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  connector.join();
  ASSERT_TRUE(Write(second, "hello"));
  EXPECT_EQ(Read(server), "hello");
  CloseHandle(second);
  CloseHandle(server);
  // With its last instance the pipe is gone.
  EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PipeTest, OverlappedConnectSetsTheEventAndCanBeCancelled) {
  HANDLE server = CreateServer(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  OVERLAPPED overlapped{};
  // The event starts out signalled, so the time-out checked below proves that the pending connect
  // reset it.
  overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_TIMEOUT);
  DWORD bytes = 0;
  // With FALSE as its last argument the call does not wait, and reports a connect still in
  // progress as incomplete.
  EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  HANDLE client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(server, &overlapped, &bytes, TRUE));
  CloseHandle(client);
  CloseHandle(server);

  // A second instance whose connect is cancelled.
  server = CreateServer(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The OVERLAPPED can be used again because the first connect has finished. Its event is still
  // signalled from that one, and starting the new connect resets it.
  EXPECT_FALSE(ConnectNamedPipe(server, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIo(server));
  // A cancelled connect also completes: the event is set, and the result then tells that it was
  // aborted. The event may be closed only after that.
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  CloseHandle(overlapped.hEvent);
  CloseHandle(server);
}

TEST_F(PipeTest, TheOtherSideGoing) {
  // The client goes: the server reads ERROR_BROKEN_PIPE and writes ERROR_NO_DATA.
  HANDLE server = CreateServer();
  HANDLE client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(client, "last words"));
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  CloseHandle(client);
  // The same call that answered "already connected" a moment ago answers ERROR_NO_DATA once that
  // client has closed. The server must disconnect before the instance can take another.
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  // What the client wrote before closing is still delivered. The broken pipe shows only when that
  // has been read.
  EXPECT_EQ(Read(server), "last words");
  EXPECT_EQ(Read(server), "<error " + std::to_string(ERROR_BROKEN_PIPE) + ">");
  EXPECT_FALSE(Write(server, "anyone?"));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  // With the client gone there is no one left to wait for, so the flush returns successfully and
  // does not block.
  EXPECT_TRUE(FlushFileBuffers(server));
  EXPECT_TRUE(DisconnectNamedPipe(server));
  // Disconnected, the instance is neither connected nor listening.
  EXPECT_FALSE(Write(server, "x"));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  CloseHandle(server);

  // The server goes: a client blocked in a read wakes with ERROR_BROKEN_PIPE.
  server = CreateServer();
  client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  std::string outcome;
  std::thread reader([&] { outcome = Read(client); });
  // Let the reader be there or not: the answer is the same either way.
  CloseHandle(server);
  // The join comes before outcome is looked at, since the other thread writes it.
  reader.join();
  EXPECT_EQ(outcome, "<error " + std::to_string(ERROR_BROKEN_PIPE) + ">");
  EXPECT_FALSE(Write(client, "x"));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  CloseHandle(client);
}

TEST_F(PipeTest, FlushWaitsUntilTheClientHasReadEverything) {
  HANDLE server = CreateServer();
  HANDLE client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetMessageMode(client));
  // Far more than the 4096 bytes asked for as buffer size. The write must still take the whole
  // message before the client has read any of it.
  const std::string reply(100000, 'r');
  ASSERT_TRUE(Write(server, reply));
  std::atomic<bool> flushed{false};
  // The flush blocks until the client has read the reply, and the client's read is done by this
  // thread, so flushing here would never return.
  std::thread flusher([&] { flushed = FlushFileBuffers(server) != FALSE; });
  std::string message(reply.size(), '\0');
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(client, message.data(), static_cast<DWORD>(message.size()), &read, nullptr));
  flusher.join();
  EXPECT_TRUE(flushed);
  EXPECT_EQ(read, reply.size());
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipeTest, TransactionsAndWhoTheClientIs) {
  HANDLE server = CreateServer();
  HANDLE client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  char reply[64];
  DWORD read = 0;
  // A client still in byte mode cannot transact.
  EXPECT_FALSE(TransactNamedPipe(client, const_cast<char*>("ping"), 4, reply, sizeof reply, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BAD_PIPE);
  ASSERT_TRUE(SetMessageMode(client));
  // TransactNamedPipe sends the request and then waits for the reply in the same call, so the
  // server's side has to run on another thread.
  std::thread answer([&] {
    std::string request = Read(server);
    std::reverse(request.begin(), request.end());
    Write(server, request);
  });
  ASSERT_TRUE(TransactNamedPipe(client, const_cast<char*>("ping"), 4, reply, sizeof reply, &read, nullptr));
  answer.join();
  EXPECT_EQ(std::string(reply, read), "gnip");

  // Client and server are both in this process, so each end must name the same process id for its
  // peer.
  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(::getpid()));
  ASSERT_TRUE(GetNamedPipeServerProcessId(client, &pid));
  EXPECT_EQ(pid, static_cast<ULONG>(::getpid()));
  unsigned uid = 12345;
  // Before any impersonation there is no uid to report, and the call says so by returning false.
  EXPECT_FALSE(win::ipc::ImpersonatedUid(&uid));
  ASSERT_TRUE(ImpersonateNamedPipeClient(server));
  ASSERT_TRUE(win::ipc::ImpersonatedUid(&uid));
  EXPECT_EQ(uid, static_cast<unsigned>(::geteuid()));
  // Another thread keeps its own identity.
  std::thread([] { EXPECT_FALSE(win::ipc::ImpersonatedUid(nullptr)); }).join();
  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(win::ipc::ImpersonatedUid(&uid));
  // Impersonation works from the server's end only; the client's handle is refused.
  EXPECT_FALSE(ImpersonateNamedPipeClient(client));
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipeTest, DirectionsDecideWhatEachEndMayDo) {
  HANDLE inbound = CreateServer(PIPE_ACCESS_INBOUND);
  ASSERT_NE(inbound, INVALID_HANDLE_VALUE);
  // On an inbound pipe data flows from client to server, so a client that asks to read as well is
  // refused. The refusal does not use up the instance: the write-only open below gets it.
  EXPECT_EQ(OpenClient(GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE writer = OpenClient(GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Write(inbound, "no"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(Write(writer, "yes"));
  EXPECT_EQ(Read(inbound), "yes");
  CloseHandle(writer);
  CloseHandle(inbound);

  // The three refused creates are an open mode that names no direction, message reads on a pipe of
  // byte type, and 256 instances, where 255 is the value that means unlimited.
  EXPECT_EQ(CreateNamedPipeW(path_.c_str(), 0, 0, 1, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(
      CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr),
      INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX, 0, 256, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The suite's server: a listener thread that keeps one instance waiting with
// an overlapped connect and hands each connected instance to a thread that
// answers every request message with the request reversed.
class ReversingServer {
 public:
  // The stop event must exist before the thread starts, because Listen waits on it. It is a
  // manual-reset event and stays set once signalled.
  explicit ReversingServer(std::u16string path) : path_(std::move(path)) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = std::thread([this] { Listen(); });
  }
  // The order matters. The listener is stopped and joined first, so no thread can be added to
  // connections_ while it is walked; then the connections are joined, and the event goes last. A
  // connection ends when its client does, so a client left open would hold up the destructor.
  ~ReversingServer() {
    SetEvent(stop_);
    listener_.join();
    for (auto& connection : connections_) connection.join();
    CloseHandle(stop_);
  }
  // Counts the requests that were read in full. It may be called while the threads are running, as
  // the counter is atomic.
  int served() const { return served_; }

 private:
  // Makes an instance, waits for a client or the stop event, hands the instance over and starts
  // again. The next instance is made only after the hand-over, so for a moment a client may find
  // the pipe busy or missing and has to try again.
  void Listen() {
    for (;;) {
      HANDLE instance = CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
      if (instance == INVALID_HANDLE_VALUE) return;
      OVERLAPPED overlapped{};
      overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
      // A client that came between the create and this call leaves no connect pending, so nothing
      // would ever set the event. It is set by hand, and the wait below then sees both cases
      // alike.
      if (!ConnectNamedPipe(instance, &overlapped) && GetLastError() == ERROR_PIPE_CONNECTED)
        SetEvent(overlapped.hEvent);
      HANDLE both[2] = {overlapped.hEvent, stop_};
      // When both are signalled the lower index wins, so a client that has already connected is
      // still served while the server is stopping.
      DWORD which = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      CloseHandle(overlapped.hEvent);
      if (which != WAIT_OBJECT_0) {
        CloseHandle(instance);
        return;
      }
      // From here on the connection's thread owns the instance and closes it. connections_ needs
      // no lock: the listener alone adds to it, and the destructor reads it after joining the
      // listener.
      connections_.emplace_back([this, instance] { Serve(instance); });
    }
  }

  void Serve(HANDLE instance) {
    for (;;) {
      std::string request;
      // Any error ends the connection, be it a client that has closed or a frame that cannot be
      // read. Other connections have their own threads and go on.
      if (ReadPipeMessage(instance, &request) != 0) break;
      std::reverse(request.begin(), request.end());
      // Counted before the reply is written, so a client that holds its reply can be sure the
      // request is already in served(). The exact total checked in the test below depends on this
      // order.
      ++served_;
      DWORD written = 0;
      WriteFile(instance, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
    }
    // Disconnecting discards what the client has not read, so the flush comes first to let the
    // last reply through.
    FlushFileBuffers(instance);
    DisconnectNamedPipe(instance);
    CloseHandle(instance);
  }

  std::u16string path_;
  HANDLE stop_;
  std::thread listener_;
  std::vector<std::thread> connections_;
  std::atomic<int> served_{0};
};

TEST_F(PipeTest, AServerAnswersManyClientsInThreadsAndProcessesWhileMalformedPeersComeAndGo) {
  constexpr int kRequests = 40;
  ReversingServer server(path_);
  // The listener creates its first instance on its own thread.
  bool ready = false;
  // While the name does not exist yet, the loop sleeps a millisecond and tries again, up to 10,000
  // times. Any other error ends it at once.
  for (int attempt = 0; attempt < 10000 && !ready; ++attempt) {
    ready = WaitNamedPipeW(path_.c_str(), 10000) != FALSE;
    if (!ready && GetLastError() != ERROR_FILE_NOT_FOUND) break;
    if (!ready) Sleep(1);
  }
  ASSERT_TRUE(ready);

  // Peers that do not speak the protocol: garbage, silence, and a client
  // that claims a 4 GB message and hangs up.
  std::u16string name = path_.substr(9);
  // The name looked up is the part of the path after its first 9 characters, \\.\pipe\. The
  // sockets are those behind the pipe's instances, which lets the peers below connect without
  // going through CreateFileW.
  auto sockets = win::ipc::PipeInstanceSockets(name);
  ASSERT_FALSE(sockets.empty());
  int garbage = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(win::ipc::detail::ConnectUnix(garbage, sockets[0]), 0);
  ::send(garbage, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(win::ipc::detail::ConnectUnix(silent, sockets[0]), 0);
  HANDLE liar = OpenClient();
  ASSERT_NE(liar, INVALID_HANDLE_VALUE);
  // Past the client's handle: a frame header with no message behind it.
  // (The handle's own writes always frame correctly.)
  {
    auto end = win::LookupHandleAs<win::ipc::CPipeEnd>(liar);
    DWORD unused = 0;
    auto connection = end->Connection(&unused);
    // With the low byte first this is 0xFFFFFFFE, or 4,294,967,294 bytes, just under 4 GB. The
    // server must not wait for or set aside that much on the word of a header alone.
    const uint8_t header[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(::send(connection->fd, header, 4, MSG_NOSIGNAL), 4);
  }
  CloseHandle(liar);

  std::vector<pid_t> helpers;
  // The helper processes run at the same time as the threads below, each sending kRequests
  // requests of its own.
  for (int i = 0; i < 3; ++i) helpers.push_back(StartHelper({"pipe-client", Narrow(path_), std::to_string(kRequests)}));
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t] {
      HANDLE pipe = INVALID_HANDLE_VALUE;
      // Both failures handled here pass with time, so the open is repeated. The handle stays
      // invalid if the attempts run out, and that is counted as a failure after the loop.
      for (int attempt = 0; attempt < 10000 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = OpenClient();
        // Busy: wait for an instance. None at all: the server makes its next
        // instance only after a client connected, and this client came
        // between the last one closing and the next one being made.
        if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(path_.c_str(), 20000);
        if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) Sleep(1);
      }
      if (pipe == INVALID_HANDLE_VALUE || !SetMessageMode(pipe)) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRequests; ++i) {
        std::string request = "thread " + std::to_string(t) + " request " + std::to_string(i);
        std::string reply(64, '\0');
        DWORD read = 0;
        // Each request holds its thread's number and its own, so a reply that went to the wrong
        // client or came out of order would not match the reversed text. The longest request,
        // "thread 5 request 39", has 19 characters, well within the 64 of the reply.
        if (!TransactNamedPipe(pipe, request.data(), static_cast<DWORD>(request.size()), reply.data(), 64, &read,
                               nullptr) ||
            reply.substr(0, read) != std::string(request.rbegin(), request.rend()))
          ++failures;
      }
      CloseHandle(pipe);
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(failures, 0);
  for (pid_t helper : helpers) EXPECT_EQ(WaitHelper(helper), 0);
  // Six threads and three processes with 40 requests each make 360. The exact match also shows
  // that the malformed peers were not counted as having sent a request.
  EXPECT_EQ(server.served(), (6 + 3) * kRequests);
  ::close(garbage);
  ::close(silent);
}

TEST_F(PipeTest, AnotherAccountConnectsOnlyWhenTheServerAllowsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
  HANDLE server = CreateServer();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The helper's exit status is the Windows error it met, or 0 if it got in.
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "pipe-open", Narrow(path_)})),
            static_cast<int>(ERROR_ACCESS_DENIED));
  // The instance is still free for an admitted client.
  HANDLE client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  CloseHandle(client);
  CloseHandle(server);

  SECURITY_ATTRIBUTES everyone{sizeof(SECURITY_ATTRIBUTES), EveryoneDescriptor(), FALSE};
  server =
      CreateServer(PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, &everyone);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "pipe-open", Narrow(path_)})), 0);
  // Admitting clients does not let the other account add instances of its own.
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "pipe-create", Narrow(path_)})),
            static_cast<int>(ERROR_ACCESS_DENIED));
  CloseHandle(server);

  // A DACL that grants only LocalSystem keeps every other account out, and
  // lets the administrator in.
  PSECURITY_DESCRIPTOR system_only = nullptr;
  // The string holds a single entry: allow (A) full access (GA) to LocalSystem (SY). No other
  // account is named.
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;SY)", SDDL_REVISION_1, &system_only, nullptr));
  SECURITY_ATTRIBUTES system{sizeof(SECURITY_ATTRIBUTES), system_only, FALSE};
  server =
      CreateServer(PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, &system);
  // The descriptor is freed once the pipe exists and before any client tries it, so the checks
  // below run without that memory.
  LocalFree(system_only);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "pipe-open", Narrow(path_)})),
            static_cast<int>(ERROR_ACCESS_DENIED));
  // This process runs as root, as checked at the start, and is let in although the DACL does not
  // name it.
  client = OpenClient();
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  CloseHandle(server);
}

// A session's pipes are made only by the session's user and root, in the
// folder root makes for that user; with nobody in the session, or a name
// not of the form, none is made.
TEST_F(PipeTest, ASessionsPipesAreMadeOnlyByItsUserAndRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the session's user and another account";
  const std::u16string session_path = u"\\\\.\\pipe\\Sessions\\1\\" + NewId();
  // Returns 0 or the error of the create, and closes the pipe straight away. That keeps the limit
  // of one instance from getting in the way of the next call with the same path.
  auto create = [](const std::u16string& path) {
    HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    const DWORD error = pipe == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    return error;
  };
  EXPECT_EQ(create(session_path), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // nobody logged on
  struct Case {
    const char16_t* user;
    int other_account_creates;
  };
  // The helper runs as "nobody". With "daemon" in the session it is a stranger and is refused;
  // with "nobody" there it is the session's own user and may create the pipe.
  for (const Case& c : {Case{u"daemon", static_cast<int>(ERROR_ACCESS_DENIED)}, Case{u"nobody", 0}}) {
    SCOPED_TRACE(Narrow(c.user));
    win::session::ConsoleState state;
    state.user = c.user;
    ASSERT_EQ(win::session::WriteConsoleState(state), 0u);
    // Root may create the pipe in both cases, whoever the session's user is.
    EXPECT_EQ(create(session_path), 0u);
    EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "pipe-create", Narrow(session_path)})), c.other_account_creates);
  }
  // A session that is not a number, a missing pipe name and a missing session number. The calls
  // come from root while a user is still recorded for the session, so the refusal is due to the
  // form of the name alone.
  for (const char16_t* malformed :
       {u"\\\\.\\pipe\\Sessions\\x\\y", u"\\\\.\\pipe\\Sessions\\1\\", u"\\\\.\\pipe\\Sessions\\\\y"}) {
    SCOPED_TRACE(Narrow(malformed));
    EXPECT_EQ(create(malformed), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

}  // namespace
