// CTCPIPServer (see TcpIpServer.h).
//
// Threads: the caller of Start and Stop; one listener thread, which alone
// keeps the list of connections; one thread per connection. The stop event
// (manual reset) is the only signal between them; every wait on a socket
// has a short time-out so that each thread sees it soon.
//
// A connection's socket is closed by its own thread when it ends. The
// listener only shuts a live one down (to wake a thread blocked on it), so
// a descriptor is never used after it was closed and reused.
#include "agent/service/TcpIpServer.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "win/errors.h"
#include "win/prefix.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/time.h"

struct CTCPIPServer::Shared {
  HANDLE stop_event = nullptr;
  IRpcServerLogic* handler = nullptr;
  ConsoleGate gate;
  sockaddr_in address{};
  SOCKET listening = INVALID_SOCKET;
  // The server's own, which outlives the listener thread (Stop waits).
  std::atomic<u_short>* port = nullptr;
  CTCPIPServer::ListenReport report;
  CTCPIPServer::RefusalReport refusal_report;
  ~Shared() {
    if (listening != INVALID_SOCKET) closesocket(listening);
    if (stop_event) CloseHandle(stop_event);
  }
  bool Stopping() const { return WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0; }
};

namespace {

// How long a thread waits on a socket before it looks at the stop event.
constexpr long kConnectionPollUs = 100 * 1000;
constexpr long kListenerPollUs = 200 * 1000;
// How long the listener waits for each connection thread when it stops.
constexpr DWORD kConnectionJoinMs = 1000;
constexpr size_t kReceiveChunk = 64 * 1024;
// The waits between two tries of a port that could not be bound.
constexpr DWORD kFirstRebindMs = 1000;
constexpr DWORD kLastRebindMs = 60 * 1000;
// Refusals of one peer this close to each other are one burst, reported
// once.
constexpr ULONGLONG kRefusalBurstMs = 60 * 1000;

// Who a peer is for its share of the slots: the account of a socket of this
// computer, else the address.
using PeerKey = std::pair<bool, DWORD>;

struct Connection {
  std::shared_ptr<CTCPIPServer::Shared> shared;
  PeerKey peer;
  std::mutex mutex;  // guards `socket` against the listener's shutdown
  SOCKET socket = INVALID_SOCKET;
  HANDLE thread = nullptr;  // the listener's handle
  // A connection over the peer's share or the server's slots: it is only
  // told why, and holds no slot.
  bool refused = false;
  // Set while the peer owes the rest of a record (from its connection
  // until its first record is in, and from a record's first byte on): such
  // a slot frees within the record time-out.
  std::atomic<bool> unfinished{true};
  // Set once a reply is made and until the next record begins: the peer
  // has nothing in the server's hands, so when it hangs up the slot is free
  // at once, whether or not this connection's thread has seen it yet.
  std::atomic<bool> between{false};
  // Set by the connection's thread before it closes the socket.
  std::atomic<bool> ended{false};

  void ShutDown() {
    std::lock_guard<std::mutex> guard(mutex);
    if (socket != INVALID_SOCKET) shutdown(socket, SD_BOTH);
  }
  void Close() {
    ended = true;
    std::lock_guard<std::mutex> guard(mutex);
    if (socket != INVALID_SOCKET) closesocket(socket);
    socket = INVALID_SOCKET;
  }
  // Whether the connection still takes one of the slots: a console that
  // closed its end after its last answer gives its slot back then, so it
  // may connect again at once (its end-of-stream reaches this socket before
  // its next connection reaches the listener).
  bool Holds() {
    if (refused || ended) return false;
    if (!between) return true;
    std::lock_guard<std::mutex> guard(mutex);
    if (socket == INVALID_SOCKET) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    fd_set none;
    FD_ZERO(&none);
    const timeval now{0, 0};
    if (select(0, &readable, &none, &none, &now) != 1) return true;
    // Readable with nothing to read: the peer hung up (or reset). Still
    // between records after that look: the thread took no record from the
    // peer before it went, so none is being served.
    char byte = 0;
    const bool gone = recv(socket, &byte, 1, MSG_PEEK) <= 0;
    return !(gone && between);
  }
};

enum class EIo { kOk, kClosed, kStopped, kFailed, kTimedOut };

constexpr ULONGLONG kNoDeadline = ~ULONGLONG{0};

// Waits until the socket has bytes (or its peer went), looking at the stop
// event every poll period, until the tick count `deadline`.
EIo WaitReadable(SOCKET s, const CTCPIPServer::Shared& shared, long poll_us, ULONGLONG deadline = kNoDeadline) {
  for (;;) {
    if (shared.Stopping()) return EIo::kStopped;
    if (GetTickCount64() >= deadline) return EIo::kTimedOut;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    fd_set none;
    FD_ZERO(&none);
    timeval timeout{0, poll_us};
    int ready = select(0, &readable, &none, &none, &timeout);
    if (ready == SOCKET_ERROR) return EIo::kFailed;
    if (ready > 0) return EIo::kOk;
  }
}

// Appends exactly `count` bytes as they arrive; the buffer grows with the
// bytes received, never with what the peer announced.
EIo ReceiveBytes(SOCKET s, const CTCPIPServer::Shared& shared, size_t count, SerialBuffer& into, ULONGLONG deadline) {
  const size_t end = into.size() + count;
  char chunk[kReceiveChunk];
  while (into.size() < end) {
    EIo waited = WaitReadable(s, shared, kConnectionPollUs, deadline);
    if (waited != EIo::kOk) return waited;
    const size_t want = std::min(end - into.size(), sizeof chunk);
    int got = recv(s, chunk, want, 0);
    if (got == 0) return EIo::kClosed;
    if (got < 0) return EIo::kFailed;
    into.insert(into.end(), chunk, chunk + got);
  }
  return EIo::kOk;
}

bool SendAll(SOCKET s, const BYTE* bytes, size_t count) {
  while (count > 0) {
    int sent = send(s, reinterpret_cast<const char*>(bytes), std::min<size_t>(count, 1 << 20), 0);
    if (sent <= 0) return false;
    bytes += sent;
    count -= static_cast<size_t>(sent);
  }
  return true;
}

// One connection: request, dispatch, reply, until the peer goes, breaks
// the framing, leaves a record unfinished past the record time-out, or the
// server stops. A new peer owes its first record from the moment it is
// let in; between records a console may stay idle as long as it likes.
void ServeConnection(Connection& connection) {
  const CTCPIPServer::Shared& shared = *connection.shared;
  const SOCKET s = connection.socket;
  const ULONGLONG limit = shared.gate.record_timeout_ms;
  // A peer that stops reading its replies is dropped after as long.
  const DWORD send_timeout = shared.gate.record_timeout_ms;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout), sizeof send_timeout);
  ULONGLONG started = GetTickCount64();
  for (bool first = true;; first = false) {
    if (!first) {
      if (WaitReadable(s, shared, kConnectionPollUs) != EIo::kOk) return;
      // Readable with nothing to read: the peer hung up, and its slot is
      // free already. Otherwise a record begins: the slot counts again
      // before its first byte is taken.
      char next = 0;
      if (recv(s, &next, 1, MSG_PEEK) <= 0) return;
      started = GetTickCount64();
      connection.unfinished = true;
      connection.between = false;
    }
    SerialBuffer prefix;
    if (ReceiveBytes(s, shared, 4, prefix, started + limit) != EIo::kOk) return;
    const DWORD length = (DWORD{prefix[0]} << 24) | (DWORD{prefix[1]} << 16) | (DWORD{prefix[2]} << 8) | prefix[3];
    if (length > CTCPIPServer::kMaxRecordBytes) return;  // no console sends that much
    SerialBuffer request;
    if (ReceiveBytes(s, shared, length, request, started + limit) != EIo::kOk) return;
    connection.unfinished = false;
    SerialBuffer reply;
    RpcReplyReceipt receipt;
    shared.handler->dispatchWithReceipt(request, reply, receipt);
    connection.between = true;
    const bool whole = reply.size() <= CTCPIPServer::kMaxRecordBytes;
    if (!whole) reply.clear();
    const DWORD size = static_cast<DWORD>(reply.size());
    const BYTE header[4] = {static_cast<BYTE>(size >> 24), static_cast<BYTE>(size >> 16), static_cast<BYTE>(size >> 8),
                            static_cast<BYTE>(size)};
    const bool sent = SendAll(s, header, 4) && SendAll(s, reply.data(), reply.size());
    if (receipt) receipt(sent && whole);
    if (!sent) return;
  }
}

// Drops `count` bytes as they arrive.
EIo SkipBytes(SOCKET s, const CTCPIPServer::Shared& shared, size_t count, ULONGLONG deadline) {
  SerialBuffer scratch;
  while (count > 0) {
    const size_t part = std::min(count, kReceiveChunk);
    scratch.clear();
    EIo got = ReceiveBytes(s, shared, part, scratch, deadline);
    if (got != EIo::kOk) return got;
    count -= part;
  }
  return EIo::kOk;
}

// A console turned away for want of a slot: its first record is answered
// with the response header of its code (0 for a record too short to carry
// one) and the result HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP), so the
// console can tell the agent is busy rather than broken; then the
// connection ends.
void ServeRefusal(Connection& connection) {
  const CTCPIPServer::Shared& shared = *connection.shared;
  const SOCKET s = connection.socket;
  const ULONGLONG deadline = GetTickCount64() + shared.gate.record_timeout_ms;
  SerialBuffer prefix;
  if (ReceiveBytes(s, shared, 4, prefix, deadline) != EIo::kOk) return;
  const DWORD length = (DWORD{prefix[0]} << 24) | (DWORD{prefix[1]} << 16) | (DWORD{prefix[2]} << 8) | prefix[3];
  if (length > CTCPIPServer::kMaxRecordBytes) return;
  SerialBuffer code;
  if (ReceiveBytes(s, shared, std::min<DWORD>(length, 4), code, deadline) != EIo::kOk) return;
  if (SkipBytes(s, shared, length - code.size(), deadline) != EIo::kOk) return;
  code.resize(4, 0);
  const DWORD answered =
      code.size() == 4 && length >= 4
          ? (DWORD{code[0]} | (DWORD{code[1]} << 8) | (DWORD{code[2]} << 16) | (DWORD{code[3]} << 24)) +
                CTCPIPServer::kResponseCodeOffset
          : CTCPIPServer::kResponseCodeOffset;
  const DWORD result = static_cast<DWORD>(CTCPIPServer::kRefusedResult);
  const BYTE record[12] = {0,
                           0,
                           0,
                           8,
                           static_cast<BYTE>(answered),
                           static_cast<BYTE>(answered >> 8),
                           static_cast<BYTE>(answered >> 16),
                           static_cast<BYTE>(answered >> 24),
                           static_cast<BYTE>(result),
                           static_cast<BYTE>(result >> 8),
                           static_cast<BYTE>(result >> 16),
                           static_cast<BYTE>(result >> 24)};
  if (!SendAll(s, record, sizeof record)) return;
  // The peer reads the answer before the connection goes.
  shutdown(s, SD_SEND);
}

DWORD WINAPI ConnectionThread(LPVOID parameter) {
  // The thread's own reference: the connection (and through it the
  // server's shared state) lives as long as the thread needs it.
  std::unique_ptr<std::shared_ptr<Connection>> owned(static_cast<std::shared_ptr<Connection>*>(parameter));
  std::shared_ptr<Connection> connection = *owned;
  owned.reset();
  if (connection->refused)
    ServeRefusal(*connection);
  else
    ServeConnection(*connection);
  connection->Close();
  return 0;
}

struct ListenerParameter {
  std::shared_ptr<CTCPIPServer::Shared> shared;
};

// The listener's own: its connections, and for each peer being turned
// away the tick of its last refusal, so that a burst of refusals is told
// once.
struct ListenerState {
  std::vector<std::shared_ptr<Connection>> connections;
  std::map<PeerKey, ULONGLONG> refusing;
};

void ReclaimEnded(std::vector<std::shared_ptr<Connection>>& connections) {
  std::erase_if(connections, [](const std::shared_ptr<Connection>& c) {
    if (WaitForSingleObject(c->thread, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(c->thread);
    return true;
  });
}

// Every slot taken, one of them by a peer that owes part of a record.
bool FullWithUnfinished(const std::vector<std::shared_ptr<Connection>>& connections, DWORD slots) {
  DWORD served = 0;
  bool unfinished = false;
  for (const auto& c : connections) {
    if (!c->Holds()) continue;
    ++served;
    unfinished = unfinished || c->unfinished;
  }
  return served >= slots && unfinished;
}

// Starts the thread of an accepted connection; false when it cannot be
// made (the socket is closed then).
bool StartConnection(const std::shared_ptr<CTCPIPServer::Shared>& shared, ListenerState& state, SOCKET s,
                     const PeerKey& key, bool refused) {
  auto connection = std::make_shared<Connection>();
  connection->shared = shared;
  connection->peer = key;
  connection->socket = s;
  connection->refused = refused;
  connection->unfinished = !refused;
  auto* parameter = new std::shared_ptr<Connection>(connection);
  connection->thread = CreateThread(nullptr, 0, &ConnectionThread, parameter, 0, nullptr);
  if (!connection->thread) {
    delete parameter;
    connection->Close();
    return false;
  }
  state.connections.push_back(std::move(connection));
  return true;
}

std::string PeerText(const PeerKey& key) {
  if (key.first) return "the account " + win::ToUtf8(win::IdentityOfUid(key.second).name) + " of this computer";
  in_addr address{};
  address.s_addr = key.second;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// A peer let in by the gate but without a free slot: told why (while as
// many refusals are being told as there are slots; beyond that the
// connection is closed at once), and the first refusal of a burst is
// reported.
void Refuse(const std::shared_ptr<CTCPIPServer::Shared>& shared, ListenerState& state, SOCKET s, const PeerKey& key,
            bool over_share) {
  const ULONGLONG now = GetTickCount64();
  const auto last = state.refusing.find(key);
  const bool new_burst = last == state.refusing.end() || now - last->second > kRefusalBurstMs;
  state.refusing[key] = now;
  if (new_burst && shared->refusal_report)
    shared->refusal_report(PeerText(key), over_share ? shared->gate.PerPeerLimit() : shared->gate.max_connections,
                           over_share);
  const auto telling = std::count_if(state.connections.begin(), state.connections.end(),
                                     [](const std::shared_ptr<Connection>& c) { return c->refused && !c->ended; });
  if (static_cast<DWORD>(telling) >= shared->gate.max_connections) {
    closesocket(s);
    return;
  }
  StartConnection(shared, state, s, key, true);
}

void AcceptOne(const std::shared_ptr<CTCPIPServer::Shared>& shared, ListenerState& state) {
  sockaddr_in peer{};
  int peer_length = sizeof peer;
  SOCKET s = accept(shared->listening, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  if (s == INVALID_SOCKET) return;
  ReclaimEnded(state.connections);
  DWORD owner = 0;
  const bool local = win::winsock::GetPeerAccount(s, &owner);
  const PeerKey key{local, local ? owner : peer.sin_addr.s_addr};
  if (!shared->gate.AllowsPeer(peer.sin_addr, local ? std::optional<DWORD>(owner) : std::nullopt)) {
    closesocket(s);
    return;
  }
  DWORD served = 0, held = 0;
  for (const auto& connection : state.connections) {
    if (!connection->Holds()) continue;
    ++served;
    if (connection->peer == key) ++held;
  }
  const bool over_share = held >= shared->gate.PerPeerLimit();
  if (over_share || served >= shared->gate.max_connections) {
    Refuse(shared, state, s, key, over_share);
    return;
  }
  state.refusing.erase(key);
  StartConnection(shared, state, s, key, false);
}

// A listening socket on the server's address; the Winsock error when it
// cannot be made.
DWORD BindAndListen(CTCPIPServer::Shared& shared) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return static_cast<DWORD>(WSAGetLastError());
  if (bind(s, reinterpret_cast<const sockaddr*>(&shared.address), sizeof shared.address) == SOCKET_ERROR ||
      listen(s, SOMAXCONN) == SOCKET_ERROR) {
    const DWORD error = static_cast<DWORD>(WSAGetLastError());
    closesocket(s);
    return error;
  }
  shared.listening = s;
  shared.port->store(ntohs(shared.address.sin_port));
  return 0;
}

// Tries the port again after a wait on the stop event that doubles each
// time: false when the server stopped first.
bool RebindUntilListening(CTCPIPServer::Shared& shared) {
  for (DWORD wait = kFirstRebindMs;; wait = std::min(wait * 2, kLastRebindMs)) {
    if (WaitForSingleObject(shared.stop_event, wait) == WAIT_OBJECT_0) return false;
    if (BindAndListen(shared) == 0) break;
  }
  if (shared.report) shared.report(ntohs(shared.address.sin_port), 0);
  return true;
}

DWORD WINAPI ListenerThread(LPVOID raw) {
  std::shared_ptr<CTCPIPServer::Shared> shared = static_cast<ListenerParameter*>(raw)->shared;
  delete static_cast<ListenerParameter*>(raw);
  if (shared->listening == INVALID_SOCKET && !RebindUntilListening(*shared)) return 0;
  ListenerState state;
  std::vector<std::shared_ptr<Connection>>& connections = state.connections;
  DWORD result = 0;
  for (;;) {
    EIo waited = WaitReadable(shared->listening, *shared, kListenerPollUs);
    if (waited == EIo::kStopped) break;
    if (waited == EIo::kFailed) {
      result = static_cast<DWORD>(WSAGetLastError());
      break;
    }
    ReclaimEnded(connections);
    // Every slot taken, one of them by a peer that owes part of a record:
    // that slot frees within the record time-out, so the newcomer waits in
    // the backlog for it rather than being turned away. Slots held by
    // consoles idle between finished records turn newcomers away at once.
    if (FullWithUnfinished(connections, shared->gate.max_connections)) {
      if (WaitForSingleObject(shared->stop_event, kListenerPollUs / 1000) == WAIT_OBJECT_0) break;
      continue;
    }
    AcceptOne(shared, state);
    ReclaimEnded(connections);
  }
  // Wake every connection thread and give each a moment to end.
  for (auto& connection : connections) connection->ShutDown();
  for (auto& connection : connections) {
    WaitForSingleObject(connection->thread, kConnectionJoinMs);
    CloseHandle(connection->thread);
  }
  // The port is free again at once, whatever thread still runs.
  closesocket(shared->listening);
  shared->listening = INVALID_SOCKET;
  shared->port->store(0);
  return result;
}

// The port of a decimal text, 0 when it is none.
u_short ParsePort(const std::u16string& text) {
  if (text.empty() || text.size() > 5) return 0;
  DWORD value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return value <= 0xFFFF ? static_cast<u_short>(value) : 0;
}

}  // namespace

DWORD ConsoleGate::PerPeerLimit() const {
  const DWORD limit = max_connections_per_peer ? max_connections_per_peer : max_connections / 2;
  return std::clamp<DWORD>(limit, 1, std::max<DWORD>(max_connections, 1));
}

bool ConsoleGate::AllowsPeer(const in_addr& peer, std::optional<DWORD> local_owner) const {
  if (local_owner) return win::IdentityOfUid(*local_owner).is_administrator;
  const DWORD address = ntohl(peer.s_addr);
  if ((address >> 24) == 127 || !allow_remote) return false;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer, text, sizeof text);
  return std::find(allowed_peers.begin(), allowed_peers.end(), std::string(text)) != allowed_peers.end();
}

CTCPIPServer::~CTCPIPServer() { Stop(); }

DWORD CTCPIPServer::Start(const std::u16string& port_text, IRpcServerLogic* handler) {
  Stop();
  const u_short port = ParsePort(port_text);
  if (port == 0 || !handler) return ERROR_INVALID_PARAMETER;

  auto shared = std::make_shared<Shared>();
  shared->handler = handler;
  shared->gate = m_gate;
  shared->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!shared->stop_event) return GetLastError();

  shared->address.sin_family = AF_INET;
  shared->address.sin_port = htons(port);
  shared->address.sin_addr.s_addr = htonl(m_gate.allow_remote ? INADDR_ANY : INADDR_LOOPBACK);
  shared->port = &m_port;
  shared->report = m_report;
  shared->refusal_report = m_refusal_report;
  // A port still held (by another program, or by connections of a server
  // that ended a moment ago) is told and tried again by the listener.
  const DWORD bound = BindAndListen(*shared);
  if (bound != 0 && shared->report) shared->report(port, bound);

  auto* parameter = new ListenerParameter{shared};
  m_listener = CreateThread(nullptr, 0, &ListenerThread, parameter, 0, nullptr);
  if (!m_listener) {
    DWORD error = GetLastError();
    delete parameter;
    m_port = 0;
    return error;
  }
  m_shared = std::move(shared);
  return bound;
}

void CTCPIPServer::Stop() {
  if (!m_listener) return;
  SetEvent(m_shared->stop_event);
  WaitForSingleObject(m_listener, INFINITE);
  CloseHandle(m_listener);
  m_listener = nullptr;
  m_shared.reset();
  m_port = 0;
}
