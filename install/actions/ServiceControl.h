// CServiceControl: one handle to the local service control manager and the
// operations the installer makes on one service at a time. Each operation
// opens the service by name, acts, closes it, and answers 0 or the Win32
// error of the failing call.
#pragma once

#include <string>
#include <vector>

#include "win/svc.h"
#include "win/uniquehandle.h"

class CServiceControl {
 public:
  // The manager's rights, and those each service is opened with: the
  // standard rights (delete included), query and change configuration,
  // query status, enumerate dependents, start and stop.
  static constexpr DWORD kManagerAccess = SC_MANAGER_ALL_ACCESS;
  static constexpr DWORD kServiceAccess = STANDARD_RIGHTS_REQUIRED | SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG |
                                          SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_START |
                                          SERVICE_STOP;
  // The stop's polls: one a second, at most thirty.
  static constexpr DWORD kStopPollMs = 1000;
  static constexpr int kStopPolls = 30;

  DWORD Open();
  // A file-system driver started by the system, its binary path removed
  // again so that the system loads it from drivers\<name>.sys.
  // ERROR_SERVICE_EXISTS when it is there already.
  DWORD CreateDriverService(const std::u16string& name, const std::u16string& display_name,
                            const std::u16string& service_key);
  // A service of that name that is there already made what
  // CreateDriverService would have made: its type, start type, error
  // control and display name set, every other value of its key gone but
  // `keep` (its subkeys stay).
  DWORD TakeOverDriverService(const std::u16string& name, const std::u16string& display_name,
                              const std::u16string& service_key, const std::u16string& keep);
  DWORD SetServiceGroup(const std::u16string& name, const std::u16string& group);
  DWORD SetStartType(const std::u16string& name, DWORD start_type);
  DWORD SetServiceType(const std::u16string& name, DWORD type);
  DWORD Start(const std::u16string& name);
  // Stops and waits while the service reports stop-pending;
  // ERROR_CAN_NOT_COMPLETE when it is still pending after the last poll.
  DWORD Stop(const std::u16string& name);
  DWORD Delete(const std::u16string& name);

 private:
  DWORD OpenService(const std::u16string& name, win::UniqueServiceHandle& service);
  DWORD ChangeConfig(const std::u16string& name, DWORD type, DWORD start_type, const char16_t* group);

  win::UniqueServiceHandle m_manager;
};
