// CPipeServer: the per-session agent's named-pipe server. It listens on
// "\\.\pipe\<name>" in message mode, serves every connected client on a
// thread of its own (one request message, one reply message, until the
// client goes) and hands each request to its IRpcServerLogic.
//
// Only the agent service's account (LocalSystem) is served: the pipe's
// descriptor grants it alone, remote clients are rejected, and each
// client's account is checked again when it connects. The first instance
// is made with FILE_FLAG_FIRST_PIPE_INSTANCE, so a process that took the
// name first is never joined; at most kMaxConnections clients are served
// at once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/policy/Lockable.h"
#include "common/rpc/RpcInterfaces.h"
#include "win/security.h"

// One trustee of the pipe's descriptor.
struct TrusteeEntry {
  std::u16string sid;
  ACCESS_MASK access = 0;
};

// The security attributes of one pipe instance, built from the trustees.
class CPipeSecurity {
 public:
  CPipeSecurity() = default;
  ~CPipeSecurity();
  CPipeSecurity(const CPipeSecurity&) = delete;
  CPipeSecurity& operator=(const CPipeSecurity&) = delete;

  void AddTrustee(const std::u16string& sid, ACCESS_MASK access);
  // 0 or a Win32 error code.
  DWORD Build();
  LPSECURITY_ATTRIBUTES Attributes() { return &m_attributes; }

 private:
  std::vector<TrusteeEntry> m_trustees;
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
  SECURITY_ATTRIBUTES m_attributes{};
};

// Reads one whole message: up to 4096 bytes, and on ERROR_MORE_DATA the
// rest of the message as PeekNamedPipe counts it. 0 or a Win32 error code;
// a message longer than kMaxRequestBytes is ERROR_INVALID_DATA.
inline constexpr DWORD kMaxRequestBytes = 1u << 20;
DWORD ReadPipeMessage(HANDLE pipe, SerialBuffer& message);

class CPipeServer : public IRpcServer, public CLockable {
 public:
  static constexpr unsigned kMaxConnections = 8;

  CPipeServer() = default;
  ~CPipeServer() override;

  DWORD Start(const std::u16string& name, IRpcServerLogic* handler) override;
  void Stop() override;

 private:
  struct Connection {
    HANDLE pipe;
    bool busy = false;  // between a request read and its reply written
  };
  static DWORD ListenThreadProc(LPVOID parameter);
  static DWORD ConnectionThreadProc(LPVOID parameter);
  DWORD Listen();
  // A new instance of the pipe; the first must be the first of its name.
  HANDLE MakeInstance(bool first);
  void Serve(Connection* connection);
  bool AdmitsClient(HANDLE pipe);

  std::u16string m_pipePath;
  HANDLE m_firstInstance = INVALID_HANDLE_VALUE;  // made by Start, served by Listen
  IRpcServerLogic* m_handler = nullptr;
  HANDLE m_stopEvent = nullptr;
  HANDLE m_listenThread = nullptr;

  std::mutex m_connectionsLock;
  std::condition_variable m_connectionsChanged;
  std::vector<Connection*> m_connections;
  bool m_stopping = false;
};
