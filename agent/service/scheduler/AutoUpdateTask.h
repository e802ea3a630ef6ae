// The auto-update task's pieces: the update program's start with the
// digest of the installed engine's code (CodeDigest.h).
#pragma once

#include <string>

#include "common/digest/CodeDigest.h"
#include "win/types.h"

// ComputeEngineDigest of the engine its COM registration names.
void EngineCodeDigest(std::u16string& digest);
// Starts `program` (as the application name) with the command line and
// waits for it, at most `wait_ms` and never past the scheduler's stop: its
// exit code, a Win32 error of the start, or 0 when it still runs.
DWORD RunUpdateProgram(const std::u16string& program, const std::u16string& command_line, DWORD wait_ms);
// The update program Nq2AutoUpdGui.exe beside the agent's program, with the
// command line above: started in the user's session by the per-session
// agent (its reply is the result), or, when that agent cannot be reached,
// by RunUpdateProgram (its result).
DWORD RunAutoUpdateGui(LPVOID ignored);
// A Win32 code or exit code as the run's result: above 0 becomes
// 0x80070000 with its low 16 bits.
HRESULT UpdateRunResult(DWORD code);
