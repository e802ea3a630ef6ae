// Group policy notification (userenv). Policy counts as applied whenever
// the machine's (HKLM\SOFTWARE\Policies) or the user's
// (HKCU\Software\Policies) policy key or anything below it is edited.
// Implemented by the `svc` module.
#pragma once

#include "win/types.h"

extern "C" {
// Sets `event` each time policy of the kind is applied, until unregistered.
// FALSE with ERROR_INVALID_PARAMETER for a null event, or the registry's
// error when the policy key cannot be opened.
CALVORIX_EXPORT BOOL RegisterGPNotification(HANDLE event, BOOL machine);
// FALSE with ERROR_INVALID_PARAMETER for an event that is not registered.
CALVORIX_EXPORT BOOL UnregisterGPNotification(HANDLE event);
// Holds off other appliers of the kind's policy (in every process of the
// prefix) until LeaveCriticalPolicySection; the handle, or null with the
// error of the wait.
CALVORIX_EXPORT HANDLE EnterCriticalPolicySection(BOOL machine);
CALVORIX_EXPORT BOOL LeaveCriticalPolicySection(HANDLE section);
}
