// CServiceModule: construction, registration and removal of the COM server
// and of the Windows service (see ServiceModule.h).
#include "ServiceModule.h"

#include "ServiceInstall.h"

#include "EngineObjectMap.h"
#include "ProgressRelay.h"
#include "Nq2Engine.h"
#include "win/uniquehandle.h"
#include "TranslationTable.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/text.h"
#include "win/winuser.h"

namespace {

// Registration script 100: the engine's AppID and the program's name under it.
std::u16string ModuleScript() {
  const std::u16string app_id = kEngineAppId;
  // NoRemove keeps the AppID key, which other programs share, when the script is run for removal;
  // the two keys below it are the engine's own and go. The second one leads from the program's
  // file name to its id.
  return u"HKCR\n{\n  NoRemove AppID\n  {\n"
         u"    " + app_id + u" = s 'Nq2Engine'\n"
         u"    Nq2Engine.EXE\n    {\n      val AppID = s '" + app_id + u"'\n    }\n"
         u"  }\n}\n";
}

std::u16string ModulePath() {
  WCHAR path[MAX_PATH] = {};
  // The length leaves out the terminator. It is 0 on failure, which gives an empty path, and
  // MAX_PATH when the path was too long and has been cut.
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::u16string(path, length);
}

// COM for the length of a registration run.
class CComInitialization {
 public:
  CComInitialization() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~CComInitialization() {
    // S_FALSE, given when the thread had already joined COM, counts as success and needs its own
    // CoUninitialize; a failed call must not be balanced.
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
  // The zero-filled member supplies the terminator. Until this copy is made the name is empty, so
  // Init has to come before IsInstalled, Install and Uninstall.
  std::copy(name.begin(), name.end(), m_serviceName);
  m_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 30000};
  // An auto-reset event, not signalled at first. A second Init keeps the existing handle, which
  // the destructor closes.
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
    // The loop goes on after a failure and keeps the first code: if the second and fourth entries
    // fail, the others are still written and the second's code is returned.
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
  const HRESULT hr = servicesetup::WriteServiceAppIdValues(kEngineAppId, kEngineServiceName, as_service);
  // The service is installed only once the AppID values are written; the returned code speaks for
  // those values alone.
  if (SUCCEEDED(hr) && as_service) Install();
  return hr;
}

HRESULT CServiceModule::RegisterServer(bool register_type_library, bool as_service) {
  CComInitialization com;
  if (FAILED(com.result())) return com.result();
  // An earlier service is removed first, so registering with as_service false does not leave one
  // behind.
  Uninstall();
  ApplyModuleScript(true);
  HRESULT hr = WriteServiceAppIdValues(as_service);
  if (FAILED(hr)) return hr;
  return RegisterClasses(register_type_library, true);
}

HRESULT CServiceModule::UnregisterServer() {
  CComInitialization com;
  if (FAILED(com.result())) return com.result();
  // No step depends on the result of the one before, so a partial registration can be taken down
  // too; S_OK says only that COM was available.
  ApplyModuleScript(false);
  Uninstall();
  RegisterClasses(true, false);
  return S_OK;
}

bool CServiceModule::IsInstalled() { return servicesetup::IsServiceInstalled(m_serviceName); }

bool CServiceModule::Install() { return servicesetup::InstallService(m_serviceName, ModulePath()); }

bool CServiceModule::Uninstall() { return servicesetup::UninstallService(m_serviceName); }
