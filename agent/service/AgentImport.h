// The agent's side of its policy and config.ini imports: the agent's own
// scheduler and configuration objects reached as every client reaches
// them (activation of NQ2Agent), the update settings object, the console
// server and the event log.
#pragma once

#include <string>

#include "Nq2Agent.h"
#include "agent/data/AgentImportSink.h"
#include "win/atl.h"

class CServiceModule;

class CAgentImportTargets {
 public:
  explicit CAgentImportTargets(CServiceModule& module) : m_module(module) {}

  HRESULT GetAgentScheduler(win::atl::CComPtr<INQ2Scheduler>& scheduler);
  HRESULT GetAgentConfiguration(win::atl::CComPtr<INQ2Configuration>& configuration);
  void SetUpdateVersionFile(const std::u16string& name);
  void StartConsoleServer(DWORD port);
  void StopConsoleServer();
  void LogWarning(const std::u16string& text);

 private:
  CServiceModule& m_module;
};

using CAgentImportSinkOverCom = CAgentImportSink<INQ2Scheduler, INQ2Configuration, CAgentImportTargets>;
