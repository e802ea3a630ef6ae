// The agent client's test objects, run one after another against one test
// machine (the agent service started once for the program).
#pragma once

#include <QObject>
#include <memory>

#include "Nq2Agent.h"
#include "win/atl.h"

// The agent object of the running test machine, created anew.
win::atl::CComPtr<INQ2AgentOp> CreateTestAgent();
// The test machine's database file (the agent's local database).
const std::string& TestDatabasePath();

std::unique_ptr<QObject> NewAgentSchedulesTest();
std::unique_ptr<QObject> NewAgentHistoryTest();
std::unique_ptr<QObject> NewAgentConnectionTest();
std::unique_ptr<QObject> NewAgentConfigurationTest();
