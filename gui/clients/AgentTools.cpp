// From the agent's singleton to one of the tools it hosts (AgentTools.h).
#include "gui/clients/AgentTools.h"

#include "Nq2Agent.h"
#include "win/atl.h"
#include "win/com.h"

using win::atl::CComPtr;

namespace {

using PropertyGetter = HRESULT (STDMETHODCALLTYPE INQ2AgentOp::*)(IDispatch**);

// The three getters differ only in the property they read, so it comes in as a member pointer and
// they share one activation path. The agent and the IDispatch are released on return, and the
// caller owns the reference QueryInterface puts in the tool.
template <typename Tool>
HRESULT GetAgentTool(PropertyGetter property, REFIID iid, Tool** tool) {
  if (!tool || *tool) return E_FAIL;
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr =
      CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER, IID_INQ2AgentOp, reinterpret_cast<void**>(&agent));
  if (FAILED(hr)) return hr;
  // Must come before the property read, so that this call already goes out under the program's
  // blanket.
  hr = SetAgentCallBlanket(agent);
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> object;
  hr = (agent.get()->*property)(&object);
  if (FAILED(hr)) return hr;
  // A getter can succeed and still hand back null, which the QueryInterface call must not meet.
  if (!object) return E_NOINTERFACE;
  hr = object->QueryInterface(iid, reinterpret_cast<void**>(tool));
  if (FAILED(hr)) return hr;
  // Security settings belong to each interface proxy, so the agent's blanket does not carry over
  // to the tool's.
  return SetAgentCallBlanket(*tool);
}

}  // namespace

HRESULT SetAgentCallBlanket(IUnknown* proxy) {
  return CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

HRESULT GetAgentRegCleaner(INQ2RegCleaner** tool) {
  return GetAgentTool(&INQ2AgentOp::get_RegCleaner, IID_INQ2RegCleaner, tool);
}

HRESULT GetAgentFreeSpace(ITempRecycleClean** tool) {
  return GetAgentTool(&INQ2AgentOp::get_FreeSpace, IID_ITempRecycleClean, tool);
}

HRESULT GetAgentEraseTraces(INq2WebBrowserCleaner** tool) {
  return GetAgentTool(&INQ2AgentOp::get_EraseTraces, IID_INq2WebBrowserCleaner, tool);
}
