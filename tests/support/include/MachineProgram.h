// Runs a program of a test machine by its machine path, as one program of
// the suite starts another (CreateProcessW with the program named and
// quoted on its command line), and waits for it. Header-only, so that only
// the programs that call it link the platform's processes.
#pragma once

#include <string>

#include "win/handles.h"
#include "win/process.h"
#include "win/sync.h"

// The program's exit code, or the error of a failed start.
inline DWORD RunMachineProgram(const std::u16string& program, const std::u16string& arguments) {
  std::u16string command = u"\"" + program + u"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started))
    return GetLastError();
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(started.hProcess, &code)) code = GetLastError();
  CloseHandle(started.hProcess);
  return code;
}
