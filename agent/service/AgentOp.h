// CAgentOp: the agent object NQ2Agent, the one object every client of the
// agent reaches first. The process has at most one: its class factory is a
// singleton, so the main program, the console, the imports and the
// scheduled runs all hold the same object.
//
// Every account may read through it; what changes the machine (clearing
// the log, console requests) needs the rights of AgentAccess.h, decided
// from the caller's credentials that the platform's COM carries. It claims
// no safety for untrusted callers or data.
//
// It hosts the three cleaning tools in this process, each created at its
// first read and shared by every caller for the agent's life; a tool whose
// library is not there answers its creation error, and the next read tries
// again.
#pragma once

#include <mutex>

#include "Nq2Agent.h"
#include "Nq2Cleaner.h"
#include "Nq2State.h"
#include "common/com/ObjectSafety.h"
#include "win/atl.h"

class CAgentOp : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CAgentOp, INQ2AgentOp>,
                                                 win::atl::ISupportErrorInfoImpl<INQ2AgentOp>,
                                                 CObjectSafetyImpl<CAgentOp, kNoSafeOptions>> {
 public:
  CAgentOp() = default;
  void FinalRelease();

  HRESULT STDMETHODCALLTYPE ReadLocalDbLog(DATE date_from, DATE date_to, LONG max_points, LONG offset,
                                           INQ2AbstractData** log_data) override;
  HRESULT STDMETHODCALLTYPE ClearLocalDbLog() override;
  HRESULT STDMETHODCALLTYPE ManageFromConsole(BSTR serialized_request, BSTR* serialized_response) override;
  HRESULT STDMETHODCALLTYPE get_ComputerInfo(INQ2ComputerInfo** computer_info) override;
  HRESULT STDMETHODCALLTYPE get_Configuration(INQ2Configuration** configuration) override;
  HRESULT STDMETHODCALLTYPE get_SchedulerOp(INQ2SchedulerOp** scheduler_op) override;
  HRESULT STDMETHODCALLTYPE get_Browser(INQ2Browser** browser) override;
  HRESULT STDMETHODCALLTYPE get_Log(INQ2Log** log) override;
  HRESULT STDMETHODCALLTYPE get_RegCleaner(IDispatch** rc) override;
  HRESULT STDMETHODCALLTYPE get_FreeSpace(IDispatch** fs) override;
  HRESULT STDMETHODCALLTYPE get_EraseTraces(IDispatch** et) override;
  HRESULT STDMETHODCALLTYPE Subscribe(BSTR computer_name, BSTR connection_id) override;
  HRESULT STDMETHODCALLTYPE UnSubscribe(BSTR computer_name, BSTR connection_id) override;

 private:
  // The object lock: held for the whole of an operation that takes it;
  // re-entered by a console handler that calls back on the same thread.
  std::recursive_mutex m_lock;
  // Guards the first creation of each tool (the tool properties do not
  // take the object lock).
  std::mutex m_toolLock;
  win::atl::CComPtr<INQ2RegCleaner> m_regCleaner;
  win::atl::CComPtr<ITempRecycleClean> m_freeSpace;
  win::atl::CComPtr<INq2WebBrowserCleaner> m_eraseTraces;
};

// The class factory the agent registers for NQ2Agent.
IClassFactory* MakeAgentOpFactory();
// The registration script of NQ2Agent (ProgIDs "NQ2Agent.NQ2Agent" and
// ".1", local server under the agent's AppID and type library).
std::u16string AgentOpRegistrationScript();
