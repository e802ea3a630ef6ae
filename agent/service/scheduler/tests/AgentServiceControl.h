// The agent service of a test machine under the service manager: its state
// and its start or stop, waited for (at most a minute).
#pragma once

#include "tests/support/include/ServiceControl.h"

inline DWORD AgentState() { return TestServiceState(u"Nq2Agent"); }

inline bool ControlAgent(bool start) { return ControlTestService(u"Nq2Agent", start); }
