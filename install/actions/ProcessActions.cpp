// StopProcesses: ends the suite's running programs before their files are
// replaced or removed: the main program (asked to end first), the tool
// servers' hosts and the per-session agent.
#include <string>

#include "install/actions/InstallerActions.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

namespace {

constexpr DWORD kProcessListSize = 1024;
constexpr DWORD kMainProgramGraceMs = 10000;
constexpr DWORD kTerminatePollMs = 100;
// A process that has not ended half a minute after TerminateProcess will
// not end for more waiting: the installation goes on without it.
constexpr int kTerminatePolls = 300;
constexpr DWORD kNoProcessList = 0xFFFFFFFF;

BOOL PostEndSessionIfMainWindow(HWND window, LPARAM found) {
  WCHAR title[256] = {};
  GetWindowTextW(window, title, 256);
  if (_wcsicmp(title, u"Calvorix") != 0) return TRUE;
  PostMessageW(window, WM_ENDSESSION, 1, 0);
  GetWindowThreadProcessId(window, reinterpret_cast<DWORD*>(found));
  return FALSE;
}

}  // namespace

DWORD FindProcessByName(const std::u16string& name) {
  DWORD ids[kProcessListSize] = {};
  DWORD bytes = 0;
  if (!EnumProcesses(ids, sizeof ids, &bytes)) return kNoProcessList;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    if (ids[i] == 0) continue;
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
    if (!process.Get()) continue;
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (!EnumProcessModules(process.Get(), &module, sizeof module, &needed)) continue;
    WCHAR base[MAX_PATH] = {};
    if (GetModuleBaseNameW(process.Get(), module, base, MAX_PATH) == 0) continue;
    if (name == base) return ids[i];
  }
  return 0;
}

void TerminateProcessAndWait(DWORD process_id) {
  win::UniqueHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id));
  if (!process.Get()) return;
  TerminateProcess(process.Get(), 0);
  DWORD code = 0;
  for (int poll = 0; poll < kTerminatePolls && GetExitCodeProcess(process.Get(), &code) && code == STILL_ACTIVE; ++poll)
    InstallerPause(kTerminatePollMs, process.Get());
}

// The program is named by its full path and quoted, so that a folder with
// blanks, or a program planted where the search would look first, cannot
// change what runs.
void RunMainProgramTerminate(MSIHANDLE install, DWORD running) {
  std::u16string folder;
  if (ReadProperty(install, u"INSTALLDIR", folder) != ERROR_SUCCESS) return;
  const std::u16string program = folder + u"Calvorix.exe";
  std::u16string command = u"\"" + program + u"\" /terminate";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  // The grace ends as soon as the running program has ended.
  win::UniqueHandle program_process(OpenProcess(SYNCHRONIZE, FALSE, running));
  if (program_process.Get()) InstallerPause(kMainProgramGraceMs, program_process.Get());
}

// The grace ends as soon as the window's program has ended; with no such
// window there is nothing to wait for.
void PostEndSessionToMainWindow() {
  DWORD owner = 0;
  EnumWindows(&PostEndSessionIfMainWindow, reinterpret_cast<LPARAM>(&owner));
  win::UniqueHandle program_process(owner != 0 ? OpenProcess(SYNCHRONIZE, FALSE, owner) : nullptr);
  if (program_process.Get()) InstallerPause(kMainProgramGraceMs, program_process.Get());
}

INSTALLER_ACTION StopProcesses(MSIHANDLE install) {
  if (IsWindowsMajorVersion6()) {
    PostEndSessionToMainWindow();
  } else {
    if (DWORD id = FindProcessByName(u"Calvorix.exe"); id != 0) {
      RunMainProgramTerminate(install, id);
      TerminateProcessAndWait(id);
    }
    for (const char16_t* name : {u"Nq2State.exe", u"Nq2Cleaner.exe"})
      if (DWORD id = FindProcessByName(name); id != 0) TerminateProcessAndWait(id);
  }
  if (DWORD id = FindProcessByName(u"Nq2AgentS1.exe"); id != 0) TerminateProcessAndWait(id);
  return kActionSucceeded;
}
