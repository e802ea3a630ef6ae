// CServerLogic (see ServerLogic.h).
#include "agent-session/ServerLogic.h"

#include "agent-session/AgentS1Module.h"
#include "common/rpc/AgentS1Protocol.h"
#include "win/module.h"
#include "win/process.h"
#include "win/security.h"
#include "win/strings.h"
#include "win/winuser.h"

namespace {

// Turns one request message into one reply. dispatch reads the code, decodes the arguments where
// the request has any, calls the matching static helper and encodes the outcome through Reply. A
// result of 0 says the request was understood and handled; what the helper returned, including a
// Win32 error from starting a program, travels in the value. Unreadable or unknown requests get
// kAgentS1Failure instead. Yes-or-no answers use the byte form, the others the wider one.
void Reply(SerialBuffer& reply, DWORD result, DWORD value, bool byte_form) {
  AgentS1Reply record;
  record.result = result;
  record.value = value;
  reply = record.Encode(byte_form);
}

// A refusal has the wider form even when the request's normal answer is in the byte form.
void Refuse(SerialBuffer& reply) { Reply(reply, kAgentS1Failure, 0, false); }

}  // namespace

void CServerLogic::dispatch(const SerialBuffer& request, SerialBuffer& reply) {
  DWORD code = 0;
  if (!AgentS1Request::ReadCode(request, &code)) return Refuse(reply);
  switch (code) {
    case AgentS1ScreenSaver:
      return Reply(reply, 0, IsScreenSaverOrMonitorOff() ? 1 : 0, true);
    case AgentS1LastInput:
      return Reply(reply, 0, GetLastInputTick(), false);
    case AgentS1RunCommand: {
      RunCommandRequest run;
      if (!run.Decode(request)) return Refuse(reply);
      return Reply(reply, 0, RunCommandLine(run.commandLine), false);
    }
    case AgentS1Shutdown: {
      ShutdownRequest shutdown;
      if (!shutdown.Decode(request)) return Refuse(reply);
      return Reply(reply, 0, StartShutdown(shutdown.reboot != 0), false);
    }
    case AgentS1Quit:
      return Reply(reply, 0, Quit() ? 1 : 0, true);
    default:
      return Refuse(reply);
  }
}

// A failed query leaves running FALSE, so the monitor flag decides. That flag starts as false and
// counts as "off" until the hidden window has received a power notification.
bool CServerLogic::IsScreenSaverOrMonitorOff() {
  BOOL running = FALSE;
  SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
  if (running) return true;
  return !GetAgentS1Module().IsMonitorOn();
}

// The value is a tick count in milliseconds, not an idle time, and it wraps after about 49.7 days;
// 0 also stands for a failed query.
DWORD CServerLogic::GetLastInputTick() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) return 0;
  return info.dwTime;
}

DWORD CServerLogic::RunCommandLine(const std::u16string& command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line in place, so it gets a writable, terminated copy.
  std::u16string writable = command_line;
  writable.push_back(0);
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process))
    return GetLastError();
  // Closing the handles does not end the program. Nobody waits for it, so 0 means started, not
  // finished.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return 0;
}

DWORD CServerLogic::StartShutdown(bool reboot) {
  if (!EnableShutdownPrivilege()) return ERROR_ACCESS_DENIED;
  // The path is quoted because a folder with blanks would otherwise be split at the first one.
  const std::u16string command =
      u"\"" + GetModuleFolder() + u"Calvorix.exe\" " + (reboot ? u"/forcereboot" : u"/forceshutdown");
  return RunCommandLine(command);
}

bool CServerLogic::Quit() {
  // Makes GetMessageW in Run return 0, after which the main thread stops the server. Posting
  // instead of stopping here matters: Stop waits for busy exchanges, and this request is one of
  // them.
  PostThreadMessageW(GetAgentS1Module().GetMainThreadId(), WM_QUIT, 0, 0);
  return true;
}

std::u16string GetModuleFolder() {
  WCHAR path[260] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, 260);
  // A length equal to the buffer size means the path was cut off.
  if (length == 0 || length >= 260) return {};
  WCHAR drive[3] = {}, folder[256] = {};
  if (_wsplitpath_s(path, drive, 3, folder, 256, nullptr, 0, nullptr, 0) != 0) return {};
  // For C:\Apps\Agent.exe the parts are "C:" and "\Apps\", so the trailing backslash comes with
  // the folder.
  return std::u16string(drive) + folder;
}

bool EnableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges also succeeds when the token lacks the privilege and tells so only
  // through GetLastError, which must be read before another call changes it.
  bool enabled = LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &privileges.Privileges[0].Luid) &&
                 AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == 0;
  CloseHandle(token);
  return enabled;
}
