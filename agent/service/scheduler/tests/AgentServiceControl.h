// The agent service of a test machine under the service manager: its state
// and its start or stop, waited for (at most a minute).
#pragma once

#include <chrono>
#include <thread>

#include "win/svc.h"
#include "win/uniquehandle.h"

inline DWORD AgentState() {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.Get()) return 0;
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), u"Nq2Agent", SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  return service.Get() && QueryServiceStatus(service.Get(), &status) ? status.dwCurrentState : 0;
}

inline bool ControlAgent(bool start) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Get()) return false;
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), u"Nq2Agent", SERVICE_ALL_ACCESS));
  SERVICE_STATUS status{};
  const bool asked = service.Get() && (start ? StartServiceW(service.Get(), 0, nullptr)
                                             : ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
  const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
  for (int i = 0; asked && i < 1200 && AgentState() != wanted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return asked && AgentState() == wanted;
}
