// CAgentS1Module: the per-session agent's module object, one per process.
// Nq2AgentS1.exe runs in a user's session, started there by the agent
// service; it answers the service's questions about the session over a
// named pipe (screen saver or monitor off, last input, starting programs
// on the user's desktop, quitting). Its command line may also enter the
// program in the machine's Run key ("install") or take it out
// ("uninstall"). One instance runs per logon session.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "win/types.h"

// The name of the Run value.
inline constexpr char16_t kAgentS1RunValueName[] = u"Kv91AgentS1";
// Held by the running instance of a session.
inline constexpr char16_t kAgentS1MutexName[] = u"Local\\Nq2AgentS1Mutex";
inline constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class CAgentS1Module {
 public:
  // The switch of the command line (text after the program's name), then
  // the action; always 0, the program's exit code in every case.
  int WinMain(std::u16string_view command_line);
  // Serves the session until it ends: 0, kAgentS1NameTaken when another
  // server holds the pipe's name, or another error that kept it from serving.
  DWORD Run();
  void Install();
  void Uninstall();

  bool IsMonitorOn() const { return m_monitorOn; }
  void SetMonitorOn(bool on) { m_monitorOn = on; }
  DWORD GetMainThreadId() const { return m_mainThreadId; }

  const std::u16string& Name() const { return m_name; }

 private:
  std::u16string m_name = kAgentS1RunValueName;
  DWORD m_mainThreadId = 0;
  // Written by the main thread only, read by the pipe's threads.
  std::atomic<bool> m_monitorOn{false};
};

CAgentS1Module& GetAgentS1Module();

// The word after the first "/" of the command line, or after the first "-"
// when there is no "/"; empty when there is neither.
std::u16string GetCommandSwitch(std::u16string_view command_line);
