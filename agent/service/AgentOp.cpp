// CAgentOp (see AgentOp.h). The objects it hands out (configuration,
// scheduler, computer information, hosted tools) come with their own
// classes; until then their properties answer E_NOTIMPL.
#include "AgentOp.h"

#include <cstring>

#include "CallerAccess.h"
#include "KvSchedulerOp.h"
#include "ServiceModule.h"
#include "Nq2Utils.h"

void CAgentOp::FinalRelease() {}

HRESULT CAgentOp::ReadLocalDbLog(DATE, DATE, LONG, LONG, INQ2AbstractData** log_data) {
  if (!log_data) return E_POINTER;
  *log_data = nullptr;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckCallerMayRead(); FAILED(hr)) return hr;
  return E_NOTIMPL;
}

HRESULT CAgentOp::ClearLocalDbLog() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  return E_NOTIMPL;
}

HRESULT CAgentOp::ManageFromConsole(BSTR serialized_request, BSTR* serialized_response) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A console request may rewrite any setting of the agent.
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  const UINT length = SysStringByteLen(serialized_request);
  SerialBuffer request(length);
  if (length) std::memcpy(request.data(), serialized_request, length);
  SerialBuffer reply;
  _Module.ConsoleLogic().dispatch(request, reply);
  if (reply.empty() || !serialized_response) return E_POINTER;
  *serialized_response =
      SysAllocStringByteLen(reinterpret_cast<const char*>(reply.data()), static_cast<UINT>(reply.size()));
  return *serialized_response ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAgentOp::get_ComputerInfo(IDispatch** computer_info) {
  if (!computer_info) return E_POINTER;
  *computer_info = nullptr;
  return E_NOTIMPL;
}

HRESULT CAgentOp::get_Configuration(IDispatch** configuration) {
  if (!configuration) return E_POINTER;
  *configuration = nullptr;
  return E_NOTIMPL;
}

HRESULT CAgentOp::get_SchedulerOp(IDispatch** scheduler_op) {
  // A new scheduler object for every read; it checks its callers itself.
  return CreateSchedulerOp(scheduler_op);
}

HRESULT CAgentOp::get_Browser(INQ2Browser** browser) {
  if (!browser) return E_POINTER;
  *browser = nullptr;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return CoCreateInstance(CLSID_NQ2Browser, nullptr, CLSCTX_INPROC_SERVER, IID_INQ2Browser,
                          reinterpret_cast<void**>(browser));
}

HRESULT CAgentOp::get_Log(INQ2Log** log) {
  if (!log) return E_POINTER;
  *log = nullptr;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER, IID_INQ2Log, reinterpret_cast<void**>(log));
}

HRESULT CAgentOp::get_RegCleaner(IDispatch** rc) {
  if (!rc) return E_POINTER;
  *rc = nullptr;
  return E_NOTIMPL;
}

HRESULT CAgentOp::get_FreeSpace(IDispatch** fs) {
  if (!fs) return E_POINTER;
  *fs = nullptr;
  return E_NOTIMPL;
}

HRESULT CAgentOp::get_EraseTraces(IDispatch** et) {
  if (!et) return E_POINTER;
  *et = nullptr;
  return E_NOTIMPL;
}

HRESULT CAgentOp::Subscribe(BSTR, BSTR) { return E_NOTIMPL; }

HRESULT CAgentOp::UnSubscribe(BSTR, BSTR) { return E_NOTIMPL; }

IClassFactory* MakeAgentOpFactory() { return new win::atl::CComClassFactorySingleton<CAgentOp>(); }

std::u16string AgentOpRegistrationScript() {
  return win::atl::ClassRegistrationScript(CLSID_NQ2Agent, u"NQ2Agent.NQ2Agent", u"NQ2Agent Class",
                                           u"      LocalServer32 = s '%MODULE%'\n"
                                           u"      val AppID = s '" + std::u16string(kAgentAppId) + u"'\n"
                                           u"      TypeLib = s '" + win::atl::GuidText(LIBID_NQ2AgentLib) + u"'\n");
}
