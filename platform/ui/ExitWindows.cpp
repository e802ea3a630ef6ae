// ExitWindowsEx: the end of a session, played by the prefix tool.
//
// The end runs in a process of its own (`cvxprefix session-end`), started
// here and left to run: the caller's own windows must answer the session's
// messages on their threads while the caller goes on, and a restart must
// outlive the programs it ends. The tool is the one beside the platform
// library; it inherits the caller's account and prefix, so a log-off by an
// ordinary account reaches only that account's programs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/HostCalls.h"
#include "win/logon.h"
#include "win/security.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

extern char** environ;

namespace {

// Whether the process token holds the shutdown privilege enabled, as the
// token itself answers (the privilege is held only by the administrator,
// and disabled until AdjustTokenPrivileges enables it).
bool ShutdownPrivilegeEnabled() {
  LUID shutdown{};
  HANDLE token = nullptr;
  if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &shutdown) ||
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  win::UniqueHandle owner(token);
  DWORD needed = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : sizeof(TOKEN_PRIVILEGES));
  if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &needed))
    return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
    if (entry.Luid.LowPart == shutdown.LowPart && entry.Luid.HighPart == shutdown.HighPart)
      return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  return false;
}

}  // namespace

extern "C" {

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  const UINT action = flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
  if (action != EWX_LOGOFF && !ShutdownPrivilegeEnabled()) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  // The machine's end is recorded where tests and the prefix tool read
  // every shutdown request; only EWX_FORCE makes it a forced one
  // (EWX_FORCEIFHUNG still asks every program).
  if (action != EWX_LOGOFF)
    if (const DWORD error =
            win::RecordShutdownRequest(0, (flags & EWX_FORCE) != 0, (action & EWX_REBOOT) != 0, reason, u"")) {
      SetLastError(error);
      return FALSE;
    }
  const std::filesystem::path tool = win::host::BuiltProgramFolder() / "cvxprefix";
  std::vector<std::string> args = {tool.string(), "session-end",
                                   (action & EWX_REBOOT)  ? "restart"
                                   : action != EWX_LOGOFF ? "shutdown"
                                                          : "logoff"};
  if (flags & EWX_FORCE) args.push_back("--force");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Its own process group: a signal to the caller's group does not stop
  // an end already under way.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    SetLastError(win::host::ErrorFromErrno(error));
    return FALSE;
  }
  // Collected when it ends, so that it leaves no zombie behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return TRUE;
}

}  // extern "C"
