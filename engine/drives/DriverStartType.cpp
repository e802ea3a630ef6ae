// The support driver's start type (see DriverStartType.h).
#include "engine/drives/DriverStartType.h"

#include "engine/server/EngineServiceModule.h"
#include "engine/volume/BootState.h"
#include "win/uniquehandle.h"

namespace {

// Keeps the service module locked for the length of a scope, so that every return path unlocks it.
// Copying is barred because a copy would unlock a second time.
class CModuleLockHold {
 public:
  CModuleLockHold() : m_module(_Module) { m_module.Lock(); }
  ~CModuleLockHold() { m_module.Unlock(); }
  CModuleLockHold(const CModuleLockHold&) = delete;
  CModuleLockHold& operator=(const CModuleLockHold&) = delete;

 private:
  CEngineServiceModule& m_module;
};

}  // namespace

// Changes the start type and nothing else: SERVICE_NO_CHANGE and the null arguments leave the
// service's other settings as they are.
DWORD ChangeServiceStartType(SC_HANDLE manager, const char16_t* service_name, DWORD start_type) {
  SC_HANDLE service = OpenServiceW(manager, service_name, SERVICE_ALL_ACCESS);
  if (!service) return GetLastError();
  DWORD result = ERROR_SUCCESS;
  if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr))
    result = GetLastError();
  CloseServiceHandle(service);
  return result;
}

// Opens the service manager for this one change and returns the first Win32 error met, or
// ERROR_SUCCESS.
DWORD SetTrevFSStartType(DWORD start_type) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return GetLastError();
  DWORD result = ChangeServiceStartType(manager, kSupportDriverService, start_type);
  CloseServiceHandle(manager);
  return result;
}

CTrevFSManager& TrevFSManager() {
  // Created on the first call; the language makes that safe when several threads call at once.
  static CTrevFSManager manager;
  return manager;
}

DWORD CTrevFSManager::SetDriverBootStart() {
  CModuleLockHold hold;
  // Only ERROR_INVALID_PARAMETER leads to the registry write below.
  if (SetTrevFSStartType(SERVICE_BOOT_START) != ERROR_INVALID_PARAMETER) return ERROR_SUCCESS;
  // The service manager refuses boot start for this service type: the
  // start type goes straight into the service's key.
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kSupportDriverKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
  if (status != ERROR_SUCCESS) return status;
  DWORD boot_start = SERVICE_BOOT_START;
  return RegSetValueExW(key.Get(), u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&boot_start),
                        sizeof boot_start);
}

DWORD CTrevFSManager::SetDriverAutoStart() {
  CModuleLockHold hold;
  return SetTrevFSStartType(SERVICE_AUTO_START);
}

void CTrevFSManager::ApplyDriverStartType() {
  // One listed volume is enough for boot start; a count of 0 selects automatic start.
  if (GetBootStateEntryCount(GetProcessHeap()) > 0)
    SetDriverBootStart();
  else
    SetDriverAutoStart();
}
