// Fuzz target: requests a peer sends to a COM server. A test echo object
// (one method per argument kind) is exported; each input becomes a request
// served as the runtime serves a peer's, through a socket pair whose other
// end plays the peer and takes the reply. What the requests made for the
// peer is released after each input, as when a peer dies.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/com/ComInternal.h"
#include "platform/com/tests/EchoObject.h"
#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"

namespace {

using namespace win::com;

// Peers as the server sees them: the fuzzed one, and the holder of the
// echo object's reference (so that releasing the first keeps the object).
constexpr int kPeerPid = 1;
constexpr int kHolderPid = 2;
// The echo object less two methods that would only stall or exhaust the
// harness: one waits up to 30 s for other callers, one makes as many
// strings as it is asked for. Left out in the object itself, so that every
// road to them (a call by its slot, IDispatch::Invoke by name or number)
// finds them answered at once.
class CFuzzEcho : public comtest::CTestEcho {
 public:
  HRESULT STDMETHODCALLTYPE Block(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MakeArray(LONG count, SAFEARRAY** names) override {
    constexpr LONG kMaxStrings = 64;
    if (count > kMaxStrings && count != comtest::kMakeArrayOfWrongType) return E_OUTOFMEMORY;
    return CTestEcho::MakeArray(count, names);
  }
};

struct CServer {
  uint64_t oid = 0;
  int peer_fd = -1;
  std::shared_ptr<CServerConnection> connection;
};

CServer& Server() {
  static CServer* server = [] {
    FuzzPrefix();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto* s = new CServer();
    ITestEcho* echo = nullptr;
    win::atl::CComObject<CFuzzEcho>::CreateInstance(IID_ITestEcho, reinterpret_cast<void**>(&echo));
    CExporter::Get().Export(echo, IID_ITestEcho, kHolderPid, &s->oid);
    echo->Release();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    int size = 8 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    s->connection = std::make_shared<CServerConnection>(fds[0], kPeerPid, static_cast<unsigned>(::getuid()));
    s->peer_fd = fds[1];
    return s;
  }();
  return *server;
}

void DrainReplies(int fd) {
  BYTE buffer[65536];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// The bytes as the stream of a connection: framing, then every frame.
void ServeStream(CServer& server, const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  auto connection = std::make_shared<CServerConnection>(fds[0], kPeerPid, static_cast<unsigned>(::getuid()));
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    Frame frame;
    while (connection->Receive() && connection->TakeFrame(&frame)) {
      ServeFrame(connection, frame);
      DrainReplies(fds[1]);
    }
  }
  ::close(fds[1]);
  (void)server;
}

}  // namespace

int FuzzComWire(const uint8_t* data, size_t size) {
  CServer& server = Server();
  if (size < 1) return 0;
  if (data[0] & 0x80) {
    ServeStream(server, data + 1, size - 1);
  } else {
    ULONG method = 0;
    if (size >= 5) std::memcpy(&method, data + 1, 4);
    Frame frame;
    frame.type = static_cast<BYTE>(data[0] % 6);  // the known request types and one unknown
    frame.call_id = 1;
    if (frame.type == kFrameCall || frame.type == kFrameQuery) {
      CWireWriter body;
      body.Pod(server.oid);
      body.Pod(IID_ITestEcho);
      if (frame.type == kFrameCall) body.Pod(method);
      frame.body = std::move(body.bytes());
    }
    if (size > 5) frame.body.insert(frame.body.end(), data + 5, data + size);
    ServeFrame(server.connection, frame);
    DrainReplies(server.peer_fd);
  }
  CExporter::Get().PeerGone(kPeerPid);
  return 0;
}
