/*
 * Merges pending actions by kind in the caller's queue, picks one to offer, and asks Windows to
 * end the session. Ending it first enables the shutdown privilege. The queue is not touched there,
 * so a refused action stays pending.
 */
#include "gui/core/FinalActions.h"

#include "win/errors.h"
#include "win/security.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

void AddFinalAction(std::list<FinalAction>& queue, int kind, const std::u16string& message) {
  bool found = false;
  for (FinalAction& action : queue)
    if (action.kind == kind) {
      action.message = message;
      found = true;
    }
  if (!found) queue.push_back(FinalAction{kind, message});
}

const FinalAction* MostDrasticFinalAction(const std::list<FinalAction>& queue) {
  const FinalAction* chosen = nullptr;
  // The strict comparison keeps the earlier of equals: kinds 2, 1, 1 give the first 1. The pointer
  // is valid only while that element stays queued.
  for (const FinalAction& action : queue)
    if (!chosen || action.kind < chosen->kind) chosen = &action;
  return chosen;
}

bool EnableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  win::UniqueHandle owner(token);
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &change.Privileges[0].Luid)) return false;
  // No call may come between this and GetLastError, or the partial failure is lost.
  AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr);
  // Succeeds without enabling a privilege the token does not hold.
  return GetLastError() == ERROR_SUCCESS;
}

HRESULT EndSessionForFinalAction(int kind) {
  if (kind != FinalAction::Reboot && kind != FinalAction::LogOff) return E_INVALIDARG;
  if (!EnableShutdownPrivilege()) return E_ACCESSDENIED;
  const UINT action = kind == FinalAction::Reboot ? EWX_REBOOT : EWX_LOGOFF;
  const DWORD reason = SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_MAINTENANCE;
  // Success means the request was accepted; the session ends asynchronously, after this returns.
  return ExitWindowsEx(action | EWX_FORCEIFHUNG, reason) ? S_OK : E_ACCESSDENIED;
}
