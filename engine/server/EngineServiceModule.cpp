// CEngineServiceModule: construction and the registration of the engine's
// classes (see EngineServiceModule.h; the service's registration is the shared
// frame's).
#include "engine/server/EngineServiceModule.h"

#include "Nq2Engine.h"
#include "common/translation/TranslationTable.h"
#include "engine/server/EngineObjectMap.h"
#include "engine/server/ProgressRelay.h"
#include "win/atl.h"
#include "win/module.h"
#include "win/sysinfo.h"

namespace {

// Builds the engine's module object, prepares its service status and idle timer, and registers or
// removes the classes of the object map. EngineWinMain calls Init before it starts the service
// run. RegisterClasses applies one script per map entry, then the type library's if asked.
bool IsWindowsXpOrLater() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return false;
  return (version.dwMajorVersion == 5 && version.dwMinorVersion > 0) || version.dwMajorVersion > 5;
}

}  // namespace

CEngineServiceModule::CEngineServiceModule()
    : CServiceFrame(kEngineAppId, kEngineServiceName), CTranslatable("Nq2Engine") {
  // A failed load leaves the engine untranslated.
  LoadProgramTranslation();
}

CEngineServiceModule::~CEngineServiceModule() = default;

void CEngineServiceModule::Init() {
  // Session-change notices exist from Windows XP (5.1) on. Windows 2000 (5.0), or a failed version
  // query, leaves the stop control alone.
  InitStatus(SERVICE_ACCEPT_STOP | (IsWindowsXpOrLater() ? SERVICE_ACCEPT_SESSIONCHANGE : 0), 30000);
  m_idleShutdown.Init();
  // The operations' progress relays report to this module.
  SetEngineVolumeOpMonitor(this);
}

HRESULT CEngineServiceModule::RegisterClasses(bool register_type_library, bool do_register) {
  auto substitutions = win::atl::ModuleSubstitutions(ServerProgramPath());
  HRESULT result = S_OK;
  for (const EngineClassEntry& entry : EngineObjectMap()) {
    HRESULT hr = win::atl::UpdateRegistryFromScript(EngineClassScript(entry), substitutions, do_register);
    // The first failure is kept and the loop goes on, so one failing class does not keep the
    // others from being registered or removed.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (register_type_library) {
    HRESULT hr = win::atl::UpdateRegistryFromScript(
        win::atl::TypeLibraryRegistrationScript(LIBID_KVENGINELib, u"KVENGINELib"), substitutions, do_register);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}
