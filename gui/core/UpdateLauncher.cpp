/*
 * Builds the update program's path and command line from the engine's registered folder and code
 * digest, then starts it as a separate process; without a folder it gives up before
 * CreateProcessW.
 */
#include "gui/core/UpdateLauncher.h"

#include "common/digest/CodeDigest.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/uniquehandle.h"

UpdateLaunch UpdateProgramLaunch() {
  std::u16string digest;
  ComputeEngineDigest(kEngineServerKey, digest);
  const std::u16string folder = GetEngineInstallFolder(kEngineServerKey);
  UpdateLaunch launch;
  // No separator is added, so the folder must already end in one.
  if (!folder.empty()) launch.program = folder + u"Nq2AutoUpdGui.exe";
  launch.commandLine = UpdateCommandLine(launch.program.empty() ? u"Nq2AutoUpdGui.exe" : launch.program, digest, false);
  return launch;
}

DWORD StartUpdateProgram() {
  // Not const, because CreateProcessW may write into the command line it is given.
  UpdateLaunch launch = UpdateProgramLaunch();
  if (launch.program.empty()) return ERROR_FILE_NOT_FOUND;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(launch.program.c_str(), launch.commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &started))
    return GetLastError();
  // Nobody waits for it.
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  return ERROR_SUCCESS;
}
