// CEngineServiceModule: the run routine that serves the class objects and holds
// the message loop, and the idle shutdown (see EngineServiceModule.h).
#include "Nq2Engine.h"
#include "engine/base/EngineClient.h"
#include "engine/server/EngineObjectMap.h"
#include "engine/server/EngineServiceModule.h"
#include "win/atl.h"
#include "win/eventlog.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/winsock.h"
#include "win/winuser.h"

namespace {

CEngineServiceModule* g_running = nullptr;  // the module whose run is under way

LONG ModuleLockCount() { return win::atl::Module().GetLockCount(); }

// The objects of the server lock the framework's module; its fall to 0 is
// the module's signal to start the idle countdown.
void OnLastUnlock() {
  if (g_running) g_running->OnModuleIdle();
}

}  // namespace

// The framework's COM objects hold win::atl::Module(); the module's own
// holds (subscribers, calls into the internal interfaces) go to the same
// count, so there is one lock count for the whole process.
LONG CEngineServiceModule::Lock() { return win::atl::Module().Lock(); }

LONG CEngineServiceModule::Unlock() {
  LONG left = win::atl::Module().Unlock();
  if (left == 0) OnModuleIdle();
  return left;
}

void CEngineServiceModule::OnModuleIdle() { m_idleShutdown.Signal(); }

void CEngineServiceModule::StopAllOperations() {
  // The control handler's thread has joined no apartment of its own.
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    win::atl::CComPtr<IDriveManager> manager;
    if (SUCCEEDED(CreateLocalDriveManager(manager))) manager->StopAll(ePriorityManual);
  }
  if (SUCCEEDED(init)) CoUninitialize();
}

HRESULT CEngineServiceModule::RegisterClassObjects() {
  HRESULT result = S_OK;
  for (const EngineClassEntry& entry : EngineObjectMap()) {
    IClassFactory* factory = entry.make_factory();
    const HRESULT hr = RegisterClassObject(*entry.clsid, factory, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    factory->Release();
  }
  const HRESULT published = CoResumeClassObjects();
  return FAILED(result) ? result : published;
}

void CEngineServiceModule::RunMessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void CEngineServiceModule::Run() {
  g_running = this;
  ResetProgressThrottle();
  // Callers' rights: CallerAccess.h.
  BeginRun();
  win::atl::Module().SetOnLastUnlock(&OnLastUnlock);
  if (const HRESULT published = RegisterClassObjects(); FAILED(published)) {
    // Clients could not reach a class the engine failed to publish: the
    // run ends with the reason rather than serving some classes silently.
    LogEvent(u"The engine's classes could not be published (0x%08x)", static_cast<unsigned>(published));
    RevokeClassObjects();
    win::atl::Module().SetOnLastUnlock(nullptr);
    CoUninitialize();
    m_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    m_status.dwServiceSpecificExitCode = static_cast<DWORD>(published);
    return;
  }
  if (ServiceMode()) {
    m_status.dwWin32ExitCode = 0;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
    SetServiceStatus(SERVICE_RUNNING);
    LogEvent(u"Service started");
  }
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  m_idleShutdown.Start(m_mainThreadId, &ModuleLockCount);
  if (m_runningHook) m_runningHook();
  // The administrator's policy, then (on a first start) the settings file
  // delivered with the installation; their results change nothing here.
  m_policy.Start(false);
  m_policy.ImportConfigIniOnce();

  RunMessageLoop();

  m_policy.Stop();

  RevokeClassObjects();
  win::atl::Module().SetOnLastUnlock(nullptr);
  CoUninitialize();
}

LONG CEngineServiceModule::GetLockCount() const { return win::atl::Module().GetLockCount(); }
