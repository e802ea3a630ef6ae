// CAgentOp (see AgentOp.h). The local log's operations are in
// LocalDbLog.cpp.
#include "agent/service/AgentOp.h"

#include <cstring>

#include "Nq2Utils.h"
#include "agent/data/ComputerInfo.h"
#include "agent/service/KvConfiguration.h"
#include "agent/service/ServiceModule.h"
#include "agent/service/scheduler/KvSchedulerOp.h"
#include "common/access/AgentAccess.h"
#include "win/text.h"

namespace {

// The kept tool, created in this process at the first read, as IDispatch.
template <typename Tool>
HRESULT HostedTool(std::mutex& lock, win::atl::CComPtr<Tool>& member, REFCLSID clsid, IDispatch** result) {
  win::atl::CComPtr<Tool> tool;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!member) {
      HRESULT hr = member.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
      if (FAILED(hr)) return hr;
    }
    tool = member;
  }
  return tool->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(result));
}

}  // namespace

void CAgentOp::FinalRelease() {
  m_regCleaner.Release();
  m_freeSpace.Release();
  m_eraseTraces.Release();
}

HRESULT CAgentOp::ManageFromConsole(BSTR serialized_request, BSTR* serialized_response) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A console request may rewrite any setting of the agent.
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const UINT length = SysStringByteLen(serialized_request);
  SerialBuffer request(length);
  if (length) std::memcpy(request.data(), serialized_request, length);
  SerialBuffer reply;
  RpcReplyReceipt receipt;
  _Module.ConsoleLogic().dispatchWithReceipt(request, reply, receipt);
  BSTR response = nullptr;
  if (!reply.empty() && serialized_response)
    response = SysAllocStringByteLen(reinterpret_cast<const char*>(reply.data()), static_cast<UINT>(reply.size()));
  // What the reply carried counts as delivered once it is handed back.
  if (receipt) receipt(response != nullptr);
  if (reply.empty() || !serialized_response) return E_POINTER;
  *serialized_response = response;
  return response ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAgentOp::get_ComputerInfo(INQ2ComputerInfo** computer_info) {
  if (!computer_info) return E_POINTER;
  *computer_info = nullptr;
  // A new object for every read, connected to the engine when it is made.
  return CKvComputerInfo::Create(computer_info);
}

HRESULT CAgentOp::get_Configuration(INQ2Configuration** configuration) {
  if (!configuration) return E_POINTER;
  *configuration = nullptr;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return CreateKvConfiguration(configuration);
}

HRESULT CAgentOp::get_SchedulerOp(INQ2SchedulerOp** scheduler_op) {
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

HRESULT CAgentOp::get_RegCleaner(IDispatch** rc) { return HostedTool(m_toolLock, m_regCleaner, CLSID_Nq2Cleaner, rc); }

HRESULT CAgentOp::get_FreeSpace(IDispatch** fs) {
  return HostedTool(m_toolLock, m_freeSpace, CLSID_TempRecycleClean, fs);
}

HRESULT CAgentOp::get_EraseTraces(IDispatch** et) {
  return HostedTool(m_toolLock, m_eraseTraces, CLSID_Nq2WebBrowserCleaner, et);
}

// The agent writes to the subscriber's mailslot: an address that is not a
// mailslot of this computer named by a connection id is refused, and so is
// a subscription past the account's quota (as the engine answers it);
// anything else (a mailslot that cannot be opened, a pair never
// subscribed) is S_OK, as the main program expects.
HRESULT CAgentOp::Subscribe(BSTR computer_name, BSTR connection_id) {
  const HRESULT hr =
      _Module.Subscribe(std::u16string(win::WideView(computer_name)), std::u16string(win::WideView(connection_id)));
  return hr == E_INVALIDARG || hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA) ? hr : S_OK;
}

HRESULT CAgentOp::UnSubscribe(BSTR computer_name, BSTR connection_id) {
  _Module.UnSubscribe(std::u16string(win::WideView(computer_name)), std::u16string(win::WideView(connection_id)));
  return S_OK;
}

IClassFactory* MakeAgentOpFactory() { return new win::atl::CComClassFactorySingleton<CAgentOp>(); }

std::u16string AgentOpRegistrationScript() {
  return win::atl::ClassRegistrationScript(CLSID_NQ2Agent, u"NQ2Agent.NQ2Agent", u"NQ2Agent Class",
                                           u"      LocalServer32 = s '%MODULE%'\n"
                                           u"      val AppID = s '" +
                                               std::u16string(kAgentAppId) +
                                               u"'\n"
                                               u"      TypeLib = s '" +
                                               win::atl::GuidText(LIBID_NQ2AgentLib) + u"'\n");
}
