// The tools the agent hosts, reached through the agent's singleton: each
// getter activates the agent, reads the tool's property and hands out the
// tool's own interface with the program's call blanket set on it. `tool`
// must point to a null pointer (else E_FAIL); every other failure is the
// HRESULT of the step that failed, and only the tool's interface is kept.
#pragma once

#include "Nq2Cleaner.h"
#include "Nq2State.h"
#include "win/core.h"

HRESULT GetAgentRegCleaner(INQ2RegCleaner** tool);
HRESULT GetAgentFreeSpace(ITempRecycleClean** tool);
HRESULT GetAgentEraseTraces(INq2WebBrowserCleaner** tool);

// The blanket of every proxy the program holds to the agent and its tools:
// Windows authentication, each call authenticated, impersonation allowed,
// the program's own identity.
HRESULT SetAgentCallBlanket(IUnknown* proxy);
