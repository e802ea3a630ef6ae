// CExeModule (see ExeModule.h).
#include "autoupdate/server/ExeModule.h"

#include "Nq2AutoUpd.h"
#include "autoupdate/server/AutoUpdHiddenWnd.h"
#include "autoupdate/server/PrevUpdaterIniInterface.h"
#include "autoupdate/server/PrevUpdaterInterface.h"
#include "win/atl.h"
#include "win/sync.h"
#include "win/winuser.h"

namespace {

// Either writes the program's COM registration or runs it as a local server, as the command line's
// switches decide. A run registers two class factories, pumps messages until a quit message
// arrives, then takes everything down in reverse. The idle rule is fed by a static callback
// without a context argument, so the running module is shared through this pointer. It is set
// before the callback is hooked up and cleared after it is unhooked.
CExeModule* g_running = nullptr;  // the module whose run is under way

// Both classes share this script and differ only in identifiers and description. %MODULE% stays a
// placeholder here, for the substitutions RegisterServer passes along; the quotes around it keep a
// path with spaces in one piece.
std::u16string ClassScript(const GUID& clsid, const std::u16string& prog_id, const std::u16string& description) {
  return win::atl::ClassRegistrationScript(clsid, prog_id, description,
                                           u"      LocalServer32 = s '%MODULE%'\n"
                                           u"      Programmable\n"
                                           u"      val AppID = s '" +
                                               std::u16string(kAutoUpdAppId) +
                                               u"'\n"
                                               u"      TypeLib = s '" +
                                               win::atl::GuidText(LIBID_NQ2AutoUpdLib) + u"'\n");
}

}  // namespace

HRESULT CExeModule::RegisterServer(bool do_register) {
  CComApartment com;
  if (FAILED(com.result())) return com.result();
  const auto substitutions = win::atl::ModuleSubstitutions(ServerProgramPath());
  win::atl::UpdateRegistryFromScript(AppIdRegistrationScript(kAutoUpdAppId, kAutoUpdProgram), substitutions,
                                     do_register);
  HRESULT result = win::atl::UpdateRegistryFromScript(
      ClassScript(CLSID_NQ2AutoUpdInterface, u"NQ2AutoUpd.NQ2AutoUpdInterface", u"NQ2AutoUpdInterface Class"),
      substitutions, do_register);
  const HRESULT settings = win::atl::UpdateRegistryFromScript(
      ClassScript(CLSID_NQ2AutoUpdIniInterface, u"NQ2AutoUpd.NQ2AutoUpdIniInterface", u"NQ2AutoUpdIniInterface Class"),
      substitutions, do_register);
  // Each step runs even after an earlier one failed, so a removal gets as far as it can; these
  // tests only pick which result is returned.
  if (SUCCEEDED(result)) result = settings;
  const HRESULT library = win::atl::UpdateRegistryFromScript(
      win::atl::TypeLibraryRegistrationScript(LIBID_NQ2AutoUpdLib, u"NQ2AutoUpdLib"), substitutions, do_register);
  return FAILED(result) ? result : library;
}

LONG CExeModule::LockCount() { return win::atl::Module().GetLockCount(); }

void CExeModule::OnLastUnlock() {
  // Outside a run the pointer is null and the unlock is ignored.
  if (g_running) g_running->m_idleShutdown.Signal();
}

int CExeModule::Run() {
  // The queue exists before the idle rule can post the quit message to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  CComApartment com;
  if (FAILED(com.result())) return static_cast<int>(com.result());
  // Callers are identified by the platform from their connection; each
  // call decides from that identity what the caller may do.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  g_running = this;
  win::atl::Module().SetOnLastUnlock(&OnLastUnlock);
  if (!m_idleShutdown.Start(GetCurrentThreadId(), &LockCount)) return static_cast<int>(E_OUTOFMEMORY);

  IClassFactory* updater = MakePrevUpdaterInterfaceFactory();
  IClassFactory* settings = MakePrevUpdaterIniInterfaceFactory();
  DWORD updater_cookie = 0, settings_cookie = 0;
  // Suspended registration holds back activation until CoResumeClassObjects, so no client reaches
  // one class before the other is registered. REGCLS_MULTIPLEUSE lets one registration serve many
  // clients.
  HRESULT hr = CoRegisterClassObject(CLSID_NQ2AutoUpdInterface, updater, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &updater_cookie);
  if (SUCCEEDED(hr))
    hr = CoRegisterClassObject(CLSID_NQ2AutoUpdIniInterface, settings, CLSCTX_LOCAL_SERVER,
                               REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &settings_cookie);
  // COM keeps its own reference to a registered factory, so the ones from creation are dropped
  // here whatever the registrations returned.
  updater->Release();
  settings->Release();
  if (SUCCEEDED(hr)) hr = CoResumeClassObjects();
  if (SUCCEEDED(hr)) {
    // An installer's restart manager closes the server through its window.
    CAutoUpdHiddenWnd window(GetCurrentThreadId(), &UpdateRunUnderWay);
    window.CreateHiddenWindow();
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // A cookie still 0 means its class was never registered: if the second registration fails, only
  // the updater's is revoked.
  if (settings_cookie) CoRevokeClassObject(settings_cookie);
  if (updater_cookie) CoRevokeClassObject(updater_cookie);
  win::atl::Module().SetOnLastUnlock(nullptr);
  g_running = nullptr;
  // Calls still leaving the server's threads finish before COM goes.
  Sleep(1000);
  // A normal quit gives 0; a failed registration or resume gives its HRESULT as the exit code.
  return FAILED(hr) ? static_cast<int>(hr) : 0;
}

int AutoUpdWinMain(LPCWSTR command_line) {
  CExeModule module;
  switch (ScanServerSwitches(command_line)) {
    case EServerSwitch::kUnregServer:
      return static_cast<int>(module.RegisterServer(false));
    case EServerSwitch::kRegServer:
      return static_cast<int>(module.RegisterServer(true));
    case EServerSwitch::kService:  // not a service: runs as the server
    case EServerSwitch::kNone:
      break;
  }
  return module.Run();
}
