// CServerLogic: the per-session agent's request handler. For every message
// the pipe server receives it reads the request, carries it out in the
// user's session and writes the reply (5 or 8 bytes, AgentS1Protocol.h).
// It keeps no state and runs on several connection threads at once.
#pragma once

#include <string>

#include "common/rpc/RpcInterfaces.h"

class CServerLogic : public IRpcServerLogic {
 public:
  void dispatch(const SerialBuffer& request, SerialBuffer& reply) override;

  static bool IsScreenSaverOrMonitorOff();
  static DWORD GetLastInputTick();
  static DWORD RunCommandLine(const std::u16string& command_line);
  static DWORD StartShutdown(bool reboot);
  static bool Quit();
};

// The drive and folder of the running program's file, ending in "\".
std::u16string GetModuleFolder();
// Enables SeShutdownPrivilege in this process's token; false when the
// token cannot be opened or the privilege is not held.
bool EnableShutdownPrivilege();
