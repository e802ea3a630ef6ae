// The process-wide way to the agent: the application's one agent client
// hands out the agent object and its sub-objects. The getters give every
// sub-object the connection's security settings and, when the agent's
// server has gone away (RPC_S_SERVER_UNAVAILABLE), reconnect once and ask
// again. E_FAIL when there is no agent client or no connection.
#pragma once

#include "Nq2Agent.h"
#include "win/core.h"

class CNq2AgentInterface;

// The agent client the getters use: the application object's, registered
// when it creates the client and cleared before the client goes.
void SetApplicationAgentClient(CNq2AgentInterface* client);
CNq2AgentInterface* ApplicationAgentClient();

// RPC_S_SERVER_UNAVAILABLE as an HRESULT.
inline constexpr HRESULT kAgentServerUnavailable = static_cast<HRESULT>(0x800706BA);

// The agent object from the connection; no retry, no security step.
HRESULT GetAgentOp(INQ2AgentOp** agent);
// A new connection, then the agent object from it.
HRESULT ReconnectAgent(INQ2AgentOp** agent);

HRESULT GetAgentLog(INQ2Log** log);
HRESULT GetAgentConfiguration(INQ2Configuration** configuration);
HRESULT GetAgentSchedulerOp(INQ2SchedulerOp** scheduler);
HRESULT GetAgentComputerInfo(INQ2ComputerInfo** computer_info);
HRESULT ReadAgentLocalDbLog(INQ2AbstractData** data, DATE date_from, DATE date_to, int offset, int max_points);
