// Caller rights of the agent's COM calls (see AgentAccess.h).
#include "common/access/AgentAccess.h"

#include "common/settings/AgentSettingsRecord.h"

HRESULT CheckAgentCallerMayChangeState() {
  if (SUCCEEDED(CheckCallerMayChangeState())) return S_OK;
  if (FAILED(CheckCallerMayRead())) return E_ACCESSDENIED;
  AgentSettingsRecord settings;
  // A record that cannot be read keeps the default: administrators only.
  if (FAILED(settings.Load())) return E_ACCESSDENIED;
  return settings.GetNonAdminUsersFlag() == 0 ? S_OK : E_ACCESSDENIED;
}
