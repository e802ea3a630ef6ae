// Registering a program as a service of the machine (see ServiceInstall.h).
#include "common/service/ServiceInstall.h"

#include "win/core.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

namespace servicesetup {

HRESULT WriteServiceAppIdValues(const char16_t* app_id, const char16_t* service_name, bool as_service) {
  win::UniqueKey app_ids;
  LSTATUS status = app_ids.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_WRITE);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  win::UniqueKey key;
  status = key.Open(app_ids.Get(), app_id, KEY_WRITE);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  RegDeleteValueW(key.Get(), u"LocalService");
  if (!as_service) return S_OK;
  auto set = [&](const char16_t* name, const std::u16string& value) {
    RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  };
  set(u"LocalService", service_name);
  set(u"ServiceParameters", u"-Service");
  return S_OK;
}

bool IsServiceInstalled(const char16_t* service_name) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), service_name, SERVICE_QUERY_CONFIG));
  return static_cast<bool>(service);
}

bool InstallService(const char16_t* service_name, const std::u16string& path) {
  if (IsServiceInstalled(service_name)) return true;
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    MessageBoxW(nullptr, u"Couldn't open service manager", service_name, MB_OK);
    return false;
  }
  static const char16_t kDependencies[] = u"RPCSS\0";  // a list of one name, two NULs at its end
  // A program path with blanks ("C:\Program Files\...") is quoted: unquoted,
  // the manager would take its first word for the program, and a program
  // planted there would run as the service.
  const std::u16string command = path.find(u' ') == std::u16string::npos ? path : u"\"" + path + u"\"";
  // An own process without the interactive flag: the services show nothing
  // and take no messages from the users' desktops.
  win::UniqueServiceHandle service(CreateServiceW(manager.Get(), service_name, service_name, SERVICE_ALL_ACCESS,
                                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                  command.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr));
  if (!service) {
    MessageBoxW(nullptr, u"Couldn't create service", service_name, MB_OK);
    return false;
  }
  return true;
}

bool UninstallService(const char16_t* service_name) {
  if (!IsServiceInstalled(service_name)) return true;
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    MessageBoxW(nullptr, u"Couldn't open service manager", service_name, MB_OK);
    return false;
  }
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), service_name, SC_DELETE | SERVICE_STOP));
  if (!service) {
    MessageBoxW(nullptr, u"Couldn't open service", service_name, MB_OK);
    return false;
  }
  SERVICE_STATUS status{};
  ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);  // not waited for
  if (!DeleteService(service.Get())) {
    MessageBoxW(nullptr, u"Service could not be deleted", service_name, MB_OK);
    return false;
  }
  return true;
}

}  // namespace servicesetup
