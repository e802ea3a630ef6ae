// CServiceModule: construction, registration and removal of the COM server
// and of the Windows service (see ServiceModule.h).
#include "ServiceModule.h"

#include "ServiceInstall.h"

#include "AgentOp.h"
#include "Nq2Agent.h"
#include "win/uniquehandle.h"
#include "TranslationTable.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/winuser.h"

namespace {

// Registration script 100: the agent's AppID and the program's name under it.
std::u16string ModuleScript() {
  const std::u16string app_id = kAgentAppId;
  return u"HKCR\n{\n  NoRemove AppID\n  {\n"
         u"    " + app_id + u" = s 'Nq2Agent'\n"
         u"    Nq2Agent.EXE\n    {\n      val AppID = s '" + app_id + u"'\n    }\n"
         u"  }\n}\n";
}

// The agent's type library, registered and removed with its class.
std::u16string TypeLibraryScript() {
  return u"HKCR\n{\n  NoRemove TypeLib\n  {\n"
         u"    ForceRemove " + win::atl::GuidText(LIBID_NQ2AgentLib) + u"\n    {\n"
         u"      1.0 = s 'NQ2AgentLib'\n      {\n"
         u"        0\n        {\n          win64 = s '%MODULE_RAW%'\n        }\n"
         u"        FLAGS = s '0'\n      }\n    }\n  }\n}\n";
}

std::u16string ModulePath() {
  WCHAR path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::u16string(path, length);
}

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

CServiceModule::CServiceModule() : CTranslatable("Nq2Agent") {
  // A failed load leaves the agent untranslated.
  LoadProgramTranslation();
}

CServiceModule::~CServiceModule() { m_consoleServer.Stop(); }

void CServiceModule::Init() {
  const std::u16string name = kAgentServiceName;
  std::copy(name.begin(), name.end(), m_serviceName);
  m_serviceMode = true;
  m_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
}

HRESULT CServiceModule::ApplyModuleScript(bool do_register) {
  return win::atl::UpdateRegistryFromScript(ModuleScript(), win::atl::ModuleSubstitutions(ModulePath()),
                                            do_register);
}

HRESULT CServiceModule::RegisterClasses(bool register_type_library, bool do_register) {
  auto substitutions = win::atl::ModuleSubstitutions(ModulePath());
  HRESULT result = win::atl::UpdateRegistryFromScript(AgentOpRegistrationScript(), substitutions, do_register);
  if (register_type_library) {
    HRESULT hr = win::atl::UpdateRegistryFromScript(TypeLibraryScript(), substitutions, do_register);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CServiceModule::WriteServiceAppIdValues(bool as_service) {
  const HRESULT hr = servicesetup::WriteServiceAppIdValues(kAgentAppId, kAgentServiceName, as_service);
  if (SUCCEEDED(hr) && as_service) Install();
  return hr;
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

bool CServiceModule::IsInstalled() { return servicesetup::IsServiceInstalled(m_serviceName); }

bool CServiceModule::Install() { return servicesetup::InstallService(m_serviceName, ModulePath()); }

bool CServiceModule::Uninstall() { return servicesetup::UninstallService(m_serviceName); }
