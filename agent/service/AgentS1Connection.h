// CAgentS1Connection: the agent's connection to the per-session agent, the
// implementation of IAgentS1 that the service module serves. It starts the
// per-session agent in the console session when no process of it runs
// there, connects to its pipe (at most seven attempts, a second apart) and
// sends one request per call, one exchange at a time.
//
// The connection has a lock of its own, held only for a connect and an
// exchange; a per-session agent that stops answering costs a caller at
// most the reply time-out, after which the connection is dropped and the
// next request connects again. Before it believes a pipe server, it checks
// that the serving process runs as the console's user in the console
// session, so that a process of another account that took the pipe's name
// is never answered to nor believed. The pipe is the console session's own
// (only its user and root can make it); when a per-session agent it started
// ends while a server it does not believe holds the name, a connect answers
// kAgentS1NameTaken.
#pragma once

#include <mutex>
#include <string>

#include "agent/service/AgentS1.h"
#include "agent/service/PipeClient.h"

class CAgentS1Connection : public IAgentS1 {
 public:
  static constexpr int kMaxConnectAttempts = 7;
  static constexpr DWORD kRetryPauseMs = 1000;

  // `agent_path`: the agent's program (Windows path); the per-session agent
  // is the program beside it. Empty: this program's own path.
  explicit CAgentS1Connection(std::u16string agent_path = {});
  ~CAgentS1Connection();
  CAgentS1Connection(const CAgentS1Connection&) = delete;
  CAgentS1Connection& operator=(const CAgentS1Connection&) = delete;

  DWORD IsScreenSaverRunning(bool* running) override;
  DWORD GetLastInputTick(DWORD* tick) override;
  DWORD RunCommandLine(const std::u16string& command_line, DWORD* error) override;
  DWORD StartShutdown(BYTE reboot, DWORD* result) override;
  DWORD QuitAgentS1(bool* answer) override;

  // Connects unless connected; 0 or the last error.
  DWORD ConnectAgentS1();
  bool IsConnected();
  // Drops the pipe connection (the service's stop, after request 100).
  void Disconnect();
  void SetReplyTimeout(DWORD milliseconds);

 private:
  DWORD ConnectLocked();
  DWORD VerifyServer();
  // Connects, sends `request` and reads the reply's value; the status.
  DWORD SendRequest(const SerialBuffer& request, bool byte_form, DWORD* value);

  const std::u16string m_agentPath;
  std::mutex m_lock;  // one connect or exchange at a time
  CPipeClient m_client;
  bool m_connected = false;
};
