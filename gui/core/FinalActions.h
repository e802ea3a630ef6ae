// The final actions waiting after a run (a reboot, a log-off, closing the
// web browser): the queue's rules and the system's end of the session.
#pragma once

#include <list>
#include <string>

#include "gui/core/ModelSet.h"
#include "win/types.h"

// Gives every pending action of `kind` the new message, or appends one.
void AddFinalAction(std::list<FinalAction>& queue, int kind, const std::u16string& message);
// The most drastic pending action (the smallest kind, the earliest of
// equal ones); null when none is pending.
const FinalAction* MostDrasticFinalAction(const std::list<FinalAction>& queue);
// Enables the shutdown privilege in the process token: true when the
// token holds it.
bool EnableShutdownPrivilege();
// Reboots the machine or logs the user off (FinalAction::Reboot or
// FinalAction::LogOff) once the shutdown privilege is enabled: S_OK, or
// E_ACCESSDENIED when the privilege or the request was refused. Programs
// are asked to close, not forced: a program that has unsaved work can
// still save it, and only a hung one is ended.
HRESULT EndSessionForFinalAction(int kind);
