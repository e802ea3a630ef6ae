// A service of a test machine under the service manager: its state and its
// start or stop, waited for (at most a minute). Header-only, so that only
// the programs that call it link the platform's service manager.
#pragma once

#include <chrono>
#include <thread>

#include "win/process.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

// The service's current state (SERVICE_RUNNING ...), 0 when it cannot be
// asked.
inline DWORD TestServiceState(const char16_t* name) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.Get()) return 0;
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  return service.Get() && QueryServiceStatus(service.Get(), &status) ? status.dwCurrentState : 0;
}

// Starts or stops the service and waits until it runs or has stopped.
inline bool ControlTestService(const char16_t* name, bool start) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Get()) return false;
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_ALL_ACCESS));
  // A stopped service's process reports "stopped" before it ends and may
  // answer its clients until then: a stop waits for the process too.
  win::UniqueHandle process;
  if (!start && service.Get()) {
    SERVICE_STATUS_PROCESS running{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&running), sizeof running,
                             &needed) &&
        running.dwProcessId != 0)
      process.Reset(OpenProcess(SYNCHRONIZE, FALSE, running.dwProcessId));
  }
  SERVICE_STATUS status{};
  const bool asked = service.Get() && (start ? StartServiceW(service.Get(), 0, nullptr)
                                             : ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
  const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
  for (int i = 0; asked && i < 1200 && TestServiceState(name) != wanted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (asked && process) WaitForSingleObject(process.Get(), 60000);
  return asked && TestServiceState(name) == wanted;
}

// Deletes the service from the service manager; false when there was none.
inline bool DeleteTestService(const char16_t* name) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Get()) return false;
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_ALL_ACCESS));
  return service.Get() && DeleteService(service.Get());
}
