// What a caller of the agent's COM objects may do, decided from the
// identity the platform's COM carries for the call (never from names the
// caller sends). Every account reads. A call that changes state needs an
// administrator, or, when the agent settings record's NonAdminUsersFlag
// stores 0 (the options page's "non-administrators may use the agent",
// read back as bit value 1), any account of the machine. What only an
// administrator may ever do (reading the proxy password, changing who may
// use the agent) asks CheckCallerMayChangeState directly.
#pragma once

#include "common/access/CallerAccess.h"
#include "win/types.h"

// S_OK as described, else E_ACCESSDENIED.
HRESULT CheckAgentCallerMayChangeState();
