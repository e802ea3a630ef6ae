// The auto-update task (see AutoUpdateTask.h).
#include "agent/service/scheduler/AutoUpdateTask.h"

#include "agent/service/scheduler/ScheduleTaskSteps.h"
#include "agent/service/scheduler/SchedulerServices.h"
#include "common/digest/CodeDigest.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

constexpr DWORD kUpdateWaitMs = 10 * 60 * 1000;

}  // namespace

void EngineCodeDigest(std::u16string& digest) { ComputeEngineDigest(kEngineServerKey, digest); }

DWORD RunUpdateProgram(const std::u16string& program, const std::u16string& command_line, DWORD wait_ms) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::u16string line = command_line;
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &started))
    return GetLastError();
  win::UniqueHandle process(started.hProcess), thread(started.hThread);
  // A bounded wait in slices: the timer thread must not stall on an update
  // program that does not end, nor the service's stop on it.
  for (DWORD waited = 0; waited < wait_ms && !SchedulerStopping(); waited += 1000)
    if (WaitForSingleObject(process.Get(), 1000) == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      return GetExitCodeProcess(process.Get(), &exit_code) ? exit_code : GetLastError();
    }
  return 0;  // started and still running
}

DWORD RunAutoUpdateGui(LPVOID) {
  std::u16string digest;
  EngineCodeDigest(digest);
  WCHAR module[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (length == 0) return GetLastError();
  std::u16string program(module, length);
  program = program.substr(0, program.find_last_of(u"\\/") + 1) + u"Nq2AutoUpdGui.exe";
  const std::u16string command_line = UpdateCommandLine(program, digest, true);
  // In the user's session when the per-session agent answers; its reply is
  // its own start's error code, and nobody waits for the program then.
  DWORD reply = 0;
  if (RunCommandInUserSession(command_line, reply) == 0) return reply;
  return RunUpdateProgram(program, command_line, kUpdateWaitMs);
}

HRESULT UpdateRunResult(DWORD code) {
  return code > 0 && static_cast<LONG>(code) > 0 ? static_cast<HRESULT>(0x80070000u | (code & 0xFFFF))
                                                 : static_cast<HRESULT>(code);
}
