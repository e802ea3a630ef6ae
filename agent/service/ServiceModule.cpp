// CServiceModule: construction and the registration of the agent's class
// and type library (see ServiceModule.h; the service's registration is the
// shared frame's).
#include "agent/service/ServiceModule.h"

#include "Nq2Agent.h"
#include "agent/service/AgentOp.h"
#include "common/policy/ConfigIniOnce.h"
#include "common/translation/TranslationTable.h"
#include "win/atl.h"

CServiceModule::CServiceModule()
    : CServiceFrame(kAgentAppId, kAgentServiceName),
      CTranslatable("Nq2Agent"),
      m_policy(m_importSink, ProgramConfigIniPath()) {
  // A failed load leaves the agent untranslated.
  LoadProgramTranslation();
  // A subscription holds the module as long as it lasts.
  m_subscribers.SetCountListener([](bool added) {
    if (added)
      win::atl::Module().Lock();
    else
      win::atl::Module().Unlock();
  });
}

CServiceModule::~CServiceModule() { m_consoleServer.Stop(); }

void CServiceModule::Init() {
  // The service ends on the service manager's stop only: it asks for no
  // shut-down notice (the system's end ends the process), and the
  // session's messages do not end it.
  InitStatus(SERVICE_ACCEPT_STOP, 0);
}

HRESULT CServiceModule::RegisterClasses(bool register_type_library, bool do_register) {
  auto substitutions = win::atl::ModuleSubstitutions(ServerProgramPath());
  HRESULT result = win::atl::UpdateRegistryFromScript(AgentOpRegistrationScript(), substitutions, do_register);
  if (register_type_library) {
    HRESULT hr = win::atl::UpdateRegistryFromScript(
        win::atl::TypeLibraryRegistrationScript(LIBID_NQ2AgentLib, u"NQ2AgentLib"), substitutions, do_register);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}
