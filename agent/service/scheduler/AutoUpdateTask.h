// The auto-update task's pieces: the update program's command line with
// the digest of the installed engine's code, and its start. Our programs
// are ELF files: the code digest is the MD5 of the ELF ".text" section.
#pragma once

#include <string>

#include "win/types.h"

// The MD5 of the code section of one executable file (the first section
// whose name begins with ".text"), 32 lower-case hexadecimal digits; false
// for a file that is not a 64-bit ELF executable or has no such section.
bool FileCodeDigest(const std::u16string& path, std::u16string& digest);
// FileCodeDigest of the engine its COM registration names (LocalServer32
// of {420EF7C6-E981-41D0-80BA-CA0BF3C1A2DE}, quotes and blanks trimmed);
// empty when any step fails.
void EngineCodeDigest(std::u16string& digest);
// "<program> \" HKLM\...\AutoUpdSettings\ \" /scheduledrun[ /s:<digest>]",
// the program quoted when its path holds a blank.
std::u16string UpdateCommandLine(const std::u16string& program, const std::u16string& digest);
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
