// The start of the update program Nq2AutoUpdGui.exe from the engine's
// folder when the user asks to check for updates: the update settings'
// key and the engine's code digest on its command line, as the agent's
// scheduled check gives them (CodeDigest.h).
#pragma once

#include <string>

#include "win/types.h"

struct UpdateLaunch {
  std::u16string program;  // empty when the engine's folder is unknown
  std::u16string commandLine;
};

// The program and its command line, from the engine's registration.
UpdateLaunch UpdateProgramLaunch();
// Starts the program and returns at once: ERROR_SUCCESS or the Win32
// error of the start. The program is named as the application, never
// looked for along the search path: without an engine registration there
// is no folder to start it from, which is ERROR_FILE_NOT_FOUND.
DWORD StartUpdateProgram();
