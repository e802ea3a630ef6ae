// CServiceModule: construction, registration and removal of the COM server
// and of the Windows service (see ServiceModule.h).
#include "ServiceModule.h"

#include "EngineObjectMap.h"
#include "ProgressRelay.h"
#include "Nq2Engine.h"
#include "RegistryKey.h"
#include "TranslationTable.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/text.h"
#include "win/winuser.h"

namespace {

// Registration script 100: the engine's AppID and the program's name under it.
std::u16string ModuleScript() {
  const std::u16string app_id = kEngineAppId;
  return u"HKCR\n{\n  NoRemove AppID\n  {\n"
         u"    " + app_id + u" = s 'Nq2Engine'\n"
         u"    Nq2Engine.EXE\n    {\n      val AppID = s '" + app_id + u"'\n    }\n"
         u"  }\n}\n";
}

std::u16string ModulePath() {
  WCHAR path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::u16string(path, length);
}

// A service-manager handle that closes itself.
class CServiceHandle {
 public:
  explicit CServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
  ~CServiceHandle() {
    if (m_handle) CloseServiceHandle(m_handle);
  }
  CServiceHandle(const CServiceHandle&) = delete;
  CServiceHandle& operator=(const CServiceHandle&) = delete;
  SC_HANDLE get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  SC_HANDLE m_handle;
};

// COM for the length of a registration run.
class CComInitialization {
 public:
  CComInitialization() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~CComInitialization() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  HRESULT result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

}  // namespace

CServiceModule::CServiceModule() : CTranslatable("Nq2Engine") {
  // A failed load leaves the engine untranslated.
  LoadProgramTranslation();
}

CServiceModule::~CServiceModule() {
  if (m_shutdownEvent) CloseHandle(m_shutdownEvent);
}

void CServiceModule::Init() {
  const std::u16string name = kEngineServiceName;
  std::copy(name.begin(), name.end(), m_serviceName);
  m_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 30000};
  if (!m_shutdownEvent) m_shutdownEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The operations' progress relays report to this module.
  SetEngineVolumeOpMonitor(this);
}

HRESULT CServiceModule::ApplyModuleScript(bool do_register) {
  return win::atl::UpdateRegistryFromScript(ModuleScript(), win::atl::ModuleSubstitutions(ModulePath()),
                                            do_register);
}

HRESULT CServiceModule::RegisterClasses(bool register_type_library, bool do_register) {
  auto substitutions = win::atl::ModuleSubstitutions(ModulePath());
  HRESULT result = S_OK;
  for (const EngineClassEntry& entry : EngineObjectMap()) {
    HRESULT hr = win::atl::UpdateRegistryFromScript(EngineClassScript(entry), substitutions, do_register);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (register_type_library) {
    HRESULT hr = win::atl::UpdateRegistryFromScript(
        win::atl::TypeLibraryRegistrationScript(LIBID_KVENGINELib, u"KVENGINELib"), substitutions, do_register);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CServiceModule::WriteServiceAppIdValues(bool as_service) {
  CRegistryKey app_ids;
  LSTATUS status = app_ids.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_WRITE);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  CRegistryKey key;
  status = key.Open(app_ids.Get(), kEngineAppId, KEY_WRITE);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  RegDeleteValueW(key.Get(), u"LocalService");
  if (!as_service) return S_OK;
  auto set = [&](const char16_t* name, const std::u16string& value) {
    RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  };
  set(u"LocalService", kEngineServiceName);
  set(u"ServiceParameters", u"-Service");
  Install();
  return S_OK;
}

HRESULT CServiceModule::RegisterServer(bool register_type_library, bool as_service) {
  CComInitialization com;
  if (FAILED(com.result())) return com.result();
  Uninstall();
  ApplyModuleScript(true);
  HRESULT hr = WriteServiceAppIdValues(as_service);
  if (FAILED(hr)) return hr;
  return RegisterClasses(register_type_library, true);
}

HRESULT CServiceModule::UnregisterServer() {
  CComInitialization com;
  if (FAILED(com.result())) return com.result();
  ApplyModuleScript(false);
  Uninstall();
  RegisterClasses(true, false);
  return S_OK;
}

bool CServiceModule::IsInstalled() {
  CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  CServiceHandle service(OpenServiceW(manager.get(), m_serviceName, SERVICE_QUERY_CONFIG));
  return static_cast<bool>(service);
}

bool CServiceModule::Install() {
  if (IsInstalled()) return true;
  CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    MessageBoxW(nullptr, u"Couldn't open service manager", m_serviceName, MB_OK);
    return false;
  }
  const std::u16string path = ModulePath();
  static const char16_t kDependencies[] = u"RPCSS\0";  // a list of one name, two NULs at its end
  CServiceHandle service(CreateServiceW(manager.get(), m_serviceName, m_serviceName, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        path.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr));
  if (!service) {
    MessageBoxW(nullptr, u"Couldn't create service", m_serviceName, MB_OK);
    return false;
  }
  return true;
}

bool CServiceModule::Uninstall() {
  if (!IsInstalled()) return true;
  CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    MessageBoxW(nullptr, u"Couldn't open service manager", m_serviceName, MB_OK);
    return false;
  }
  CServiceHandle service(OpenServiceW(manager.get(), m_serviceName, SC_DELETE | SERVICE_STOP));
  if (!service) {
    MessageBoxW(nullptr, u"Couldn't open service", m_serviceName, MB_OK);
    return false;
  }
  SERVICE_STATUS status{};
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);  // not waited for
  if (!DeleteService(service.get())) {
    MessageBoxW(nullptr, u"Service could not be deleted", m_serviceName, MB_OK);
    return false;
  }
  return true;
}
