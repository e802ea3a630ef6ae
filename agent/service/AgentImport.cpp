/*
 * Carries out an import's effects on the running agent. The scheduler and the configuration are
 * fetched by activating the agent object anew for each request and reading the matching property,
 * with any failure returned as an HRESULT. The update settings follow another path, opened
 * directly and saved only once the new name is accepted, and no failure there reaches the caller.
 * Console server calls are passed to the service module, and warnings go to the event log.
 */
#include "agent/service/AgentImport.h"

#include "agent/service/KvConfiguration.h"
#include "agent/service/ServiceModule.h"
#include "agent/service/scheduler/AgentEventLog.h"
#include "common/eventlog/EngineEventLog.h"

namespace {

constexpr int kImportWarningEventId = 0x40000070;

HRESULT AgentObject(win::atl::CComPtr<INQ2AgentOp>& agent) {
  return agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER);
}

}  // namespace

HRESULT CAgentImportTargets::GetAgentScheduler(win::atl::CComPtr<INQ2Scheduler>& scheduler) {
  win::atl::CComPtr<INQ2AgentOp> agent;
  win::atl::CComPtr<INQ2SchedulerOp> op;
  HRESULT hr = AgentObject(agent);
  if (FAILED(hr) || FAILED(hr = agent->get_SchedulerOp(&op))) return hr;
  // Turns a success that delivered no object into an error, so that the caller does not take it
  // for a usable scheduler.
  if (!op) return E_NOINTERFACE;
  scheduler = op;
  return S_OK;
}

HRESULT CAgentImportTargets::GetAgentConfiguration(win::atl::CComPtr<INQ2Configuration>& configuration) {
  win::atl::CComPtr<INQ2AgentOp> agent;
  HRESULT hr = AgentObject(agent);
  return FAILED(hr) ? hr : agent->get_Configuration(&configuration);
}

void CAgentImportTargets::SetUpdateVersionFile(const std::u16string& name) {
  win::atl::CComPtr<INQ2AutoUpdIniInterface> settings;
  if (SUCCEEDED(OpenUpdateSettings(settings)) && SUCCEEDED(settings->put_VersionIniFilename(win::atl::CComBSTR(name))))
    settings->Save();
}

void CAgentImportTargets::StartConsoleServer(DWORD port) { m_module.StartConsoleServer(port); }

void CAgentImportTargets::StopConsoleServer() { m_module.StopConsoleServer(); }

void CAgentImportTargets::LogWarning(const std::u16string& text) {
  LogAgentEvent(kEngineEventInformation, kImportWarningEventId, text);
}
