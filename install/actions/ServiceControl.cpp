// The installer's service operations (see ServiceControl.h).
#include "install/actions/ServiceControl.h"

#include "install/actions/InstallerFrame.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/uniquehandle.h"

// Carries out the installer's operations on services and drivers through one service control
// manager handle, which Open must obtain before another operation is called. An operation on an
// existing service opens it by name through OpenService, makes its change and lets the scoped
// handle close on return, passing back ERROR_SUCCESS or a Win32 error code. The setters for group,
// start type and service type share ChangeConfig, while the two driver operations also edit the
// service's registry key directly. Stop is the operation that waits, polling until the service
// leaves the stop-pending state.
DWORD CServiceControl::Open() {
  m_manager.Reset(OpenSCManagerW(nullptr, nullptr, kManagerAccess));
  return m_manager.Get() ? ERROR_SUCCESS : GetLastError();
}

DWORD CServiceControl::OpenService(const std::u16string& name, win::UniqueServiceHandle& service) {
  service.Reset(OpenServiceW(m_manager.Get(), name.c_str(), kServiceAccess));
  return service.Get() ? ERROR_SUCCESS : GetLastError();
}

// `service_key` is the service's path below HKEY_LOCAL_MACHINE and must belong to `name`: nothing
// here derives one from the other, so a mismatch would strip the ImagePath of a different service.
DWORD CServiceControl::CreateDriverService(const std::u16string& name, const std::u16string& display_name,
                                           const std::u16string& service_key) {
  // "a" only fills the required path; the value goes again below.
  win::UniqueServiceHandle created(CreateServiceW(
      m_manager.Get(), name.c_str(), display_name.c_str(), SERVICE_START | SERVICE_STOP, SERVICE_FILE_SYSTEM_DRIVER,
      SERVICE_SYSTEM_START, SERVICE_ERROR_NORMAL, u"a", nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!created.Get()) return GetLastError();
  created.Reset();
  win::UniqueKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, service_key.c_str(), 0, KEY_READ | KEY_WRITE, key.Put());
  if (status != ERROR_SUCCESS) return status;
  return RegDeleteValueW(key.Get(), u"ImagePath");
}

DWORD CServiceControl::TakeOverDriverService(const std::u16string& name, const std::u16string& display_name,
                                             const std::u16string& service_key, const std::u16string& keep) {
  win::UniqueServiceHandle service;
  if (DWORD error = OpenService(name, service); error != ERROR_SUCCESS) return error;
  // The null arguments leave path, group, dependencies and account alone in this call; the pass
  // over the key's values further down is what clears them.
  if (!ChangeServiceConfigW(service.Get(), SERVICE_FILE_SYSTEM_DRIVER, SERVICE_SYSTEM_START, SERVICE_ERROR_NORMAL,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, display_name.c_str()))
    return GetLastError();
  win::UniqueKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, service_key.c_str(), 0, KEY_READ | KEY_WRITE, key.Put());
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::u16string> names;
  // The names are collected before a value is deleted, because a deletion shifts the indexes: with
  // A, B, C, deleting A at index 0 moves B there, and index 1 would then give C and skip B.
  for (DWORD i = 0;; ++i) {
    WCHAR value[256];
    DWORD size = 256;
    if (RegEnumValueW(key.Get(), i, value, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(value, size);
  }
  for (const auto& value : names) {
    // The first four values are the ones ChangeServiceConfigW has just written, so deleting them
    // would undo the takeover.
    if (value == u"Type" || value == u"Start" || value == u"ErrorControl" || value == u"DisplayName" || value == keep)
      continue;
    if (status = RegDeleteValueW(key.Get(), value.c_str()); status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// SERVICE_NO_CHANGE and a null group leave a setting as it is. SetStartType, for example, passes
// both for type and group, so only the start type is written.
DWORD CServiceControl::ChangeConfig(const std::u16string& name, DWORD type, DWORD start_type, const char16_t* group) {
  win::UniqueServiceHandle service;
  if (DWORD error = OpenService(name, service); error != ERROR_SUCCESS) return error;
  if (!ChangeServiceConfigW(service.Get(), type, start_type, SERVICE_NO_CHANGE, nullptr, group, nullptr, nullptr,
                            nullptr, nullptr, nullptr))
    return GetLastError();
  return ERROR_SUCCESS;
}

DWORD CServiceControl::SetServiceGroup(const std::u16string& name, const std::u16string& group) {
  return ChangeConfig(name, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, group.c_str());
}

DWORD CServiceControl::SetStartType(const std::u16string& name, DWORD start_type) {
  return ChangeConfig(name, SERVICE_NO_CHANGE, start_type, nullptr);
}

DWORD CServiceControl::SetServiceType(const std::u16string& name, DWORD type) {
  return ChangeConfig(name, type, SERVICE_NO_CHANGE, nullptr);
}

// The answer tells whether the start request was accepted, not whether a service program has
// finished starting. A running service gives ERROR_SERVICE_ALREADY_RUNNING, which the caller has
// to judge.
DWORD CServiceControl::Start(const std::u16string& name) {
  win::UniqueServiceHandle service;
  if (DWORD error = OpenService(name, service); error != ERROR_SUCCESS) return error;
  return StartServiceW(service.Get(), 0, nullptr) ? ERROR_SUCCESS : GetLastError();
}

namespace {

// The running service's process, to wait on; null for a driver or a
// service without a process.
HANDLE ServiceProcess(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                            &needed) ||
      status.dwProcessId == 0)
    return nullptr;
  return OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
}

}  // namespace

// Works in two phases with a poll budget each: first until the stop is accepted, then until it is
// no longer pending. With 30 polls of 1000 ms, the pauses add up to at most 30 seconds per phase.
// A service that is already stopped counts as success.
DWORD CServiceControl::Stop(const std::u16string& name) {
  win::UniqueServiceHandle service;
  if (DWORD error = OpenService(name, service); error != ERROR_SUCCESS) return error;
  SERVICE_STATUS status{};
  int polls = 0;
  while (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
    DWORD error = GetLastError();
    if (status.dwCurrentState == SERVICE_STOPPED || error == ERROR_SERVICE_NOT_ACTIVE) return ERROR_SUCCESS;
    // A service still starting takes no stop yet (a rollback right after
    // its start, on a loaded machine): ask again once it has started.
    if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL || polls >= kStopPolls) return error;
    // The fresh state catches a service that ended by itself since the refused request; it needs
    // no further stop.
    if (!QueryServiceStatus(service.Get(), &status)) return GetLastError();
    if (status.dwCurrentState == SERVICE_STOPPED) return ERROR_SUCCESS;
    ++polls;
    InstallerPause(kStopPollMs);
  }
  // A stopping service's process ends when the stop is done: each poll's
  // second is waited for only until it has.
  win::UniqueHandle process(ServiceProcess(service.Get()));
  polls = 0;
  do {
    if (!QueryServiceStatus(service.Get(), &status) || polls >= kStopPolls) return ERROR_CAN_NOT_COMPLETE;
    ++polls;
    if (status.dwCurrentState == SERVICE_STOP_PENDING) InstallerPause(kStopPollMs, process.Get());
  } while (status.dwCurrentState == SERVICE_STOP_PENDING);
  return ERROR_SUCCESS;
}

// DeleteService only marks the service: its entry goes once it is stopped and the last handle to
// it is closed, the one opened here included.
DWORD CServiceControl::Delete(const std::u16string& name) {
  win::UniqueServiceHandle service;
  if (DWORD error = OpenService(name, service); error != ERROR_SUCCESS) return error;
  return DeleteService(service.Get()) ? ERROR_SUCCESS : GetLastError();
}
