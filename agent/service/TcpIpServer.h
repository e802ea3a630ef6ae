// CTCPIPServer: the remote console's TCP server. It listens on one port,
// gives each connection a thread of its own, and on each connection
// receives a request record, hands it to the request handler and sends the
// handler's reply record back, until the peer goes or the server stops.
//
// A record on the wire, both ways: its length as a 32-bit big-endian
// number, then that many bytes. A length of 0 carries an empty record.
//
// The console can rewrite the agent's settings, so who may speak is
// decided before the first byte is read: a console on this computer only
// when the kernel's socket table says its socket belongs to an
// administrator, a console elsewhere only when remote consoles are allowed
// and the gate names its address. The server listens on the loopback
// address unless the gate allows remote peers, serves at most a bounded
// number of connections at once, and drops a peer that announces a record
// above kMaxRecordBytes or leaves one unfinished past the gate's record
// time-out. One peer holds at most its share of the slots, the rest are
// kept for the others; a connection gives its slot back the moment it ends
// (its peer hung up after its last answer), not when its thread gets round
// to it, so a console that connects anew for each request is never counted
// twice. A console let in by the gate for which no slot is free is told
// so: its first record is answered with its response header and the
// result kRefusedResult, and the first refusal of each peer's burst is
// reported. When every slot is taken and one of them is held by such an
// unfinished record, a newcomer waits in the backlog for that slot.
// A record's bytes are kept as they arrive, so an announced length
// reserves nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/rpc/RpcInterfaces.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/winsock.h"

// Who may reach the console (see ConsoleGate.h for where it is read from).
struct ConsoleGate {
  bool allow_remote = false;
  // IPv4 addresses in dotted form of the remote consoles let in; empty:
  // none.
  std::vector<std::string> allowed_peers;
  DWORD max_connections = 8;
  // Connections one peer (one account of this computer, one remote
  // address) may hold at once; 0: half of max_connections, at least one.
  // The rest stay for the others, so no caller, an administrator neither,
  // can take every slot.
  DWORD max_connections_per_peer = 0;
  // How long a peer may take over one record, counted from its first byte
  // (for a new peer, from its connection).
  DWORD record_timeout_ms = 10000;

  // `local_owner`: the account holding the peer's socket when that socket
  // is one of this computer's (GetPeerAccount). Such a peer is let in only
  // when the account is an administrator, whatever its address; a loopback
  // peer whose socket is not found (it already closed its end) never; a
  // remote one only when remote consoles are allowed and the list names it.
  bool AllowsPeer(const in_addr& peer, std::optional<DWORD> local_owner) const;
  DWORD PerPeerLimit() const;
};

class CTCPIPServer : public IRpcServer {
 public:
  static constexpr DWORD kMaxRecordBytes = 4u << 20;
  // A response's code is its request's plus this.
  static constexpr DWORD kResponseCodeOffset = 10000;
  // The result a console is turned away with for want of a slot.
  static constexpr HRESULT kRefusedResult = HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP);

  CTCPIPServer() = default;
  ~CTCPIPServer();
  CTCPIPServer(const CTCPIPServer&) = delete;
  CTCPIPServer& operator=(const CTCPIPServer&) = delete;

  // The gate of the next Start.
  void SetGate(const ConsoleGate& gate) { m_gate = gate; }

  // Told when the port cannot be bound or listened on (the Winsock error)
  // and, with 0, when the server listens after such a failure.
  using ListenReport = std::function<void(u_short port, DWORD error)>;
  void SetListenReport(ListenReport report) { m_report = std::move(report); }
  // Told on the listener's thread of the first refusal of a burst: who was
  // turned away (an account of this computer, a remote address), and the
  // limit it met: its share of the slots (`share`) or all of them.
  using RefusalReport = std::function<void(const std::string& peer, DWORD limit, bool share)>;
  void SetRefusalReport(RefusalReport report) { m_refusal_report = std::move(report); }

  // Stops a running server, binds and listens on the port (decimal text)
  // and starts the listener. The Winsock error of a port that cannot be
  // bound (one in use) or listened on, ERROR_INVALID_PARAMETER for a port
  // text that is no number of 1..65535, the error of thread creation, else 0.
  // A port that cannot be bound is tried again, after 1 s and then twice as
  // long each time up to a minute, until it listens or the server stops:
  // Port() says when it does.
  DWORD Start(const std::u16string& port, IRpcServerLogic* handler) override;
  // Stops the listener, ends every connection and waits for the threads;
  // a connection thread still inside the handler after a second finishes
  // on its own, touching nothing of this object.
  void Stop() override;

  bool Running() const { return m_listener != nullptr; }
  // The port the server listens on (0 while stopped or not yet bound).
  u_short Port() const { return m_port.load(); }

  struct Shared;  // what the listener and the connection threads share

 private:
  ConsoleGate m_gate;
  std::shared_ptr<Shared> m_shared;
  ListenReport m_report;
  RefusalReport m_refusal_report;
  HANDLE m_listener = nullptr;
  std::atomic<u_short> m_port{0};
};
