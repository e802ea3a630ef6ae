// IAgentS1: the agent's face of the per-session agent Nq2AgentS1, which
// runs in the console session and answers what only a program there can
// see. Each operation returns 0 when the request was carried out (its
// answer in the output), a non-zero result of the per-session agent
// (16389: request not understood), the Win32 error of connecting or of the
// exchange, or the error of starting the per-session agent.
#pragma once

#include <string>

#include "win/types.h"

struct IAgentS1 {
  // Request 1: the screen saver runs or the monitor is off.
  virtual DWORD IsScreenSaverRunning(bool* running) = 0;
  // Request 2: the tick (GetTickCount's base) of the user's last input.
  virtual DWORD GetLastInputTick(DWORD* tick) = 0;
  // Request 3: starts `command_line` on the user's desktop; `error` is the
  // start's Win32 error, 0 when it started.
  virtual DWORD RunCommandLine(const std::u16string& command_line, DWORD* error) = 0;
  // Request 4: the main program restarts (non-zero) or shuts down the computer.
  virtual DWORD StartShutdown(BYTE reboot, DWORD* result) = 0;
  // Request 100, sent only while the per-session agent's process runs.
  virtual DWORD QuitAgentS1(bool* answer) = 0;

 protected:
  ~IAgentS1() = default;
};
