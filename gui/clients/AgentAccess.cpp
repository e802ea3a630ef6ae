// The process-wide getters of the agent and its objects (see AgentAccess.h).
#include "gui/clients/AgentAccess.h"

#include "gui/clients/Nq2AgentImpl.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "win/atl.h"

using win::atl::CComPtr;

namespace {

// Hands out the agent and its sub-objects through one process-wide client pointer, which is
// borrowed and never deleted here. SetApplicationAgentClient has to register the client first;
// until then the getters answer E_FAIL. Sub-object getters all run through GetWithRetry, which
// gets the agent, makes the call, reconnects at most once and secures the result before the caller
// sees it.
CNq2AgentInterface* g_client = nullptr;

CNq2AgentImpl* ClientImpl() { return g_client ? g_client->Impl() : nullptr; }

HRESULT UnmarshalAgent(CNq2AgentImpl* impl, INQ2AgentOp** agent) {
  if (!impl->AgentHolder()) return E_FAIL;
  return impl->AgentHolder()->Get(agent);
}

// The procedure every getter shares: the agent call, once more after a
// reconnect when the server had gone away, then the connection's security
// on what it gave.
template <typename Out, typename Call>
HRESULT GetWithRetry(Out** out, Call call) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr = GetAgentOp(&agent);
  if (FAILED(hr)) return hr;
  CComPtr<Out> result;
  hr = call(agent.get(), &result);
  if (hr == kAgentServerUnavailable) {
    // The dead proxy is given up before ReconnectAgent stores the new one through the same
    // pointer.
    agent.Release();
    hr = ReconnectAgent(&agent);
    // A second "server unavailable" is not retried; it falls through to the check below and
    // reaches the caller.
    if (SUCCEEDED(hr)) hr = call(agent.get(), &result);
  }
  if (FAILED(hr)) return hr;
  // Looked up only now, so that the security comes from the connection in use after a possible
  // reconnect.
  CNq2AgentImpl* impl = ClientImpl();
  if (!impl) return E_FAIL;
  if (FAILED(hr = impl->SecureProxy(result.get()))) return hr;
  *out = result.Detach();
  return S_OK;
}

}  // namespace

void SetApplicationAgentClient(CNq2AgentInterface* client) { g_client = client; }
CNq2AgentInterface* ApplicationAgentClient() { return g_client; }

HRESULT GetAgentOp(INQ2AgentOp** agent) {
  CNq2AgentImpl* impl = ClientImpl();
  if (!impl) return E_FAIL;
  if (!agent) return E_POINTER;
  // A connection taken down after its subscription failed is made anew.
  if (!impl->AgentHolder() && impl->ReconnectPending()) return ReconnectAgent(agent);
  return UnmarshalAgent(impl, agent);
}

HRESULT ReconnectAgent(INQ2AgentOp** agent) {
  CNq2AgentImpl* impl = ClientImpl();
  if (!impl) return E_FAIL;
  if (!agent) return E_POINTER;
  // Success is judged by whether a holder exists afterwards: without one, UnmarshalAgent answers
  // E_FAIL.
  impl->Connect();
  return UnmarshalAgent(impl, agent);
}

HRESULT GetAgentLog(INQ2Log** log) {
  return GetWithRetry(log, [](INQ2AgentOp* agent, INQ2Log** out) { return agent->get_Log(out); });
}

HRESULT GetAgentConfiguration(INQ2Configuration** configuration) {
  return GetWithRetry(configuration,
                      [](INQ2AgentOp* agent, INQ2Configuration** out) { return agent->get_Configuration(out); });
}

HRESULT GetAgentSchedulerOp(INQ2SchedulerOp** scheduler) {
  return GetWithRetry(scheduler, [](INQ2AgentOp* agent, INQ2SchedulerOp** out) { return agent->get_SchedulerOp(out); });
}

HRESULT GetAgentComputerInfo(INQ2ComputerInfo** computer_info) {
  return GetWithRetry(computer_info,
                      [](INQ2AgentOp* agent, INQ2ComputerInfo** out) { return agent->get_ComputerInfo(out); });
}

HRESULT ReadAgentLocalDbLog(INQ2AbstractData** data, DATE date_from, DATE date_to, int offset, int max_points) {
  return GetWithRetry(data, [&](INQ2AgentOp* agent, INQ2AbstractData** out) {
    // The agent takes max_points before offset, the reverse of this function's own parameters.
    // Both are int, so a mix-up would compile.
    return agent->ReadLocalDbLog(date_from, date_to, max_points, offset, out);
  });
}
