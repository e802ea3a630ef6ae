// The setup launcher: from its own folder it picks the x64 package on
// 64-bit Windows and the x86 package on 32-bit Windows, runs the system's
// installer program on it, waits for it to end and exits with 0 (or the
// error of a failed start). Its arguments are ignored.
#include <string>

#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/module.h"
#include "win/process.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/sysinfo.h"

namespace {

using IsWow64ProcessFunction = BOOL (*)(HANDLE process, BOOL* wow64);

// Looked up at run time: a system without the function is no 64-bit one.
bool IsRunningOnWow64() {
  HMODULE kernel = LoadLibraryW(u"kernel32.dll");
  if (!kernel) return false;
  BOOL wow64 = FALSE;
  auto query =
      reinterpret_cast<IsWow64ProcessFunction>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  if (query && !query(GetCurrentProcess(), &wow64)) wow64 = FALSE;
  FreeLibrary(kernel);
  return wow64 != FALSE;
}

// A 64-bit program runs on 64-bit Windows only; a 32-bit one asks whether
// it runs under WOW64, which only 64-bit Windows has.
bool IsSixtyFourBitWindows() { return sizeof(void*) == 8 || IsRunningOnWow64(); }

std::u16string LauncherFolder() {
  WCHAR path[MAX_PATH] = {}, drive[_MAX_DRIVE] = {}, folder[256] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  _wsplitpath_s(path, drive, _MAX_DRIVE, folder, 256, nullptr, 0, nullptr, 0);
  return std::u16string(drive) + folder;
}

// The installer program is the system folder's msiexec.exe by its full
// path, never one found by search: the launcher runs with administrator
// rights, and a program of that name planted beside it would run with them.
int Launch() {
  const std::u16string package =
      LauncherFolder() + (IsSixtyFourBitWindows() ? u"x64\\Calvorix_x64.msi" : u"x86\\Calvorix_x86.msi");
  WCHAR system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return static_cast<int>(GetLastError());
  const std::u16string program = std::u16string(system, length) + u"\\msiexec.exe";
  std::u16string command = u"\"" + program + u"\" /i \"" + package + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
    return static_cast<int>(GetLastError());
  if (started.hProcess) WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}

}  // namespace

// A Win32 error does not fit a host exit status: ExitProcess passes it whole.
int main() { ExitProcess(static_cast<UINT>(Launch())); }
