// The agent's helpers for programs of the console session: the per-session
// agent's program name and path, starting a program as the console's user,
// and finding a program's process in the console session.
#pragma once

#include <string>

#include "win/types.h"

// The 16389 of a session function the system does not have.
inline constexpr DWORD kSessionFunctionMissing = 16389;
// The desktop of programs started in the console session.
inline constexpr char16_t kConsoleDesktop[] = u"winsta0\\default";

// The per-session agent's file name from the agent's program path: the
// agent's base name, "S1", the agent's extension ("Nq2Agent.exe" gives
// "Nq2AgentS1.exe").
std::u16string AgentS1ProgramName(const std::u16string& agent_path);
// The per-session agent's full path: in the agent's own folder.
std::u16string AgentS1ProgramPath(const std::u16string& agent_path);
// This program's own path (GetModuleFileNameW, at most 512 units).
std::u16string OwnProgramPath();

// Starts `command_line` in the active console session as the user logged
// on there; 0, 16389 when a session function is missing, or the failing
// call's error (ERROR_NO_TOKEN when nobody is logged on). The program is
// neither waited for nor watched, unless `process` is given: it then gets
// the process's handle (the caller closes it).
DWORD StartProcessInConsoleSession(const std::u16string& command_line, HANDLE* process = nullptr);

// Whether a process of the console session runs a program of that base
// name (compared without case); 0 or EnumProcesses's error.
DWORD IsProcessRunning(const std::u16string& base_name, bool* found);

// GetVersionExW reports major version 6 or later.
bool IsVistaOrLater();
