// CHiddenWnd (see HiddenWnd.h).
#include "agent/service/HiddenWnd.h"

#include "Nq2Engine.h"
#include "agent/service/ServiceModule.h"
#include "agent/service/scheduler/AgentEventLog.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/settings/AgentSettingsRecord.h"
#include "engine/base/EngineClient.h"
#include "win/atl.h"

namespace {

// "Defragmentation was canceled due to the loss of AC power."
constexpr int kPowerLossEventId = 0x40000011;

}  // namespace

HRESULT StopAllOnPowerLoss(const CServiceModule& module) {
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = CreateLocalDriveManager(manager);
  if (FAILED(hr)) return hr;
  if (SUCCEEDED(manager->StopAll(ePriorityManual)))
    LogAgentEvent(kEngineEventSuccess, kPowerLossEventId,
                  module.Translate("Defragmentation was canceled due to the loss of AC power."));
  return S_OK;
}

LRESULT CHiddenWnd::OnPowerBroadcast(WPARAM wparam) {
  // An unknown power line counts as battery.
  if (wparam != PBT_APMPOWERSTATUSCHANGE || IsOnAcPower()) return 0;
  // Read afresh at every change: a setting changed a moment ago counts.
  AgentSettingsRecord settings;
  settings.Load();
  if (settings.GetPowerManagementFlag() & kPowerStopOnBattery) StopAllOnPowerLoss(m_module);
  return 0;
}

LRESULT CHiddenWnd::OnQueryEndSession() { return TRUE; }

LRESULT CHiddenWnd::OnEndSession(WPARAM wparam) {
  // A called-off end changes nothing. A service ends on the service
  // manager's controls, which the shut-down sends; a plain local server
  // ends with its session.
  if (wparam && !m_module.ServiceMode()) m_module.PostQuitToServiceThread();
  return 0;
}
