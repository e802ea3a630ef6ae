// The custom actions on the suite's two services, Nq2Engine and Nq2Agent.
#include "install/actions/InstallerActions.h"
#include "install/actions/ServiceControl.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

constexpr const char16_t* kEngineService = u"Nq2Engine";
constexpr const char16_t* kAgentService = u"Nq2Agent";

// The agent may not be ready to start at once after its registration: up
// to 60 attempts five seconds apart.
constexpr int kAgentStartAttempts = 60;
constexpr DWORD kAgentStartPauseMs = 5000;

constexpr const char16_t* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

// The agent's start waits for its registration to change, at most `limit`
// ms (and not at all, `unless_registered`, when the agent is registered):
// what a start that came too early needs is known from the registry.
void WaitForAgentRegistration(DWORD limit, bool unless_registered) {
  win::UniqueKey services, agent;
  win::UniqueHandle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (services.Open(HKEY_LOCAL_MACHINE, kServicesKey, KEY_READ | KEY_NOTIFY) != ERROR_SUCCESS || !changed.Get() ||
      RegNotifyChangeKeyValue(services.Get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, changed.Get(),
                              TRUE) != ERROR_SUCCESS)
    return InstallerPause(limit);
  if (unless_registered && agent.Open(services.Get(), kAgentService, KEY_READ) == ERROR_SUCCESS) return;
  InstallerPause(limit, changed.Get());
}

}  // namespace

INSTALLER_ACTION StartNq2Engine(MSIHANDLE install) {
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    LogActionFailure(install, u"StartNq2Engine : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  if (DWORD error = services.Start(kEngineService); error != ERROR_SUCCESS)
    LogActionFailure(install, u"StartNq2Engine : StartService", error);
  return kActionSucceeded;
}

INSTALLER_ACTION StopNq2Engine(MSIHANDLE install) {
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    LogActionFailure(install, u"StopNq2Engine : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  if (DWORD error = services.Stop(kEngineService); error != ERROR_SUCCESS)
    LogActionFailure(install, u"StopNq2Engine : StopService", error);
  return kActionSucceeded;
}

// An agent that already runs is what the retries wait for, so it counts as
// started rather than as sixty failures.
INSTALLER_ACTION StartNq2Agent(MSIHANDLE install) {
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Nq2Agent service could not be started.");
    LogActionFailure(install, u"StartNq2Agent : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  if (IsWindowsMajorVersion6()) WaitForAgentRegistration(kAgentStartPauseMs, true);
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kAgentStartAttempts; ++attempt) {
    error = services.Start(kAgentService);
    if (error == ERROR_SUCCESS || error == ERROR_SERVICE_ALREADY_RUNNING) return kActionSucceeded;
    WaitForAgentRegistration(kAgentStartPauseMs, false);
  }
  ShowInstallerMessage(install, u"Could not start Nq2Agent service.");
  LogActionFailure(install, u"StartNq2Agent : StartService", error);
  return ERROR_INSTALL_FAILURE;
}

INSTALLER_ACTION StopNq2Agent(MSIHANDLE install) {
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Nq2Agent service could not be stopped.");
    LogActionFailure(install, u"StopNq2Agent : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  if (DWORD error = services.Stop(kAgentService); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Could not stop Nq2Agent service.");
    LogActionFailure(install, u"StopNq2Agent : StopService", error);
    return ERROR_INSTALL_FAILURE;
  }
  return kActionSucceeded;
}

// The agent reaches the user's desktop through its per-session helper, not
// through the interactive-service flag: it runs as its own process only.
INSTALLER_ACTION SetAgentType(MSIHANDLE install) {
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    LogActionFailure(install, u"SetAgentType : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  if (DWORD error = services.SetServiceType(kAgentService, SERVICE_WIN32_OWN_PROCESS); error != ERROR_SUCCESS) {
    LogActionFailure(install, u"SetAgentType : SetServiceType", error);
    return ERROR_INSTALL_FAILURE;
  }
  return kActionSucceeded;
}
