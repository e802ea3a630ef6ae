// CServiceModule: the service's main routine and control handler, the run
// routine that serves the class objects and holds the message loop, the
// idle shutdown and the event-log messages (see ServiceModule.h).
#include <cstdarg>
#include <cstdio>

#include "EngineObjectMap.h"
#include "Nq2Engine.h"
#include "ServiceModule.h"
#include "win/atl.h"
#include "win/eventlog.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/winsock.h"
#include "win/winuser.h"

namespace {

CServiceModule* g_running = nullptr;  // the module whose service or run is under way

void WINAPI ServiceMainThunk(DWORD argc, LPWSTR* argv) { g_running->ServiceMain(argc, argv); }

DWORD WINAPI HandlerThunk(DWORD control, DWORD, LPVOID, LPVOID) {
  g_running->Handler(control);
  return NO_ERROR;
}

DWORD WINAPI MonitorThunk(LPVOID module) {
  static_cast<CServiceModule*>(module)->MonitorShutdown();
  return 0;
}

// The objects of the server lock the framework's module; its fall to 0 is
// the module's signal to start the idle countdown.
void OnLastUnlock() {
  if (g_running) g_running->OnModuleIdle();
}

bool IsWindowsXpOrLater() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return false;
  return (version.dwMajorVersion == 5 && version.dwMinorVersion > 0) || version.dwMajorVersion > 5;
}

}  // namespace

// The framework's COM objects hold win::atl::Module(); the module's own
// holds (subscribers, calls into the internal interfaces) go to the same
// count, so there is one lock count for the whole process.
LONG CServiceModule::Lock() { return win::atl::Module().Lock(); }

LONG CServiceModule::Unlock() {
  LONG left = win::atl::Module().Unlock();
  if (left == 0) OnModuleIdle();
  return left;
}

void CServiceModule::OnModuleIdle() {
  if (m_shutdownEvent) SetEvent(m_shutdownEvent);
}

void CServiceModule::Start() {
  g_running = this;
  if (m_serviceMode) {
    SERVICE_TABLE_ENTRYW table[] = {{m_serviceName, &ServiceMainThunk}, {nullptr, nullptr}};
    // Started by hand while registered as a service: run without the
    // service manager.
    if (!StartServiceCtrlDispatcherW(table)) m_serviceMode = false;
  }
  if (!m_serviceMode) Run();
}

void CServiceModule::ServiceMain(DWORD, LPWSTR*) {
  m_status.dwCurrentState = SERVICE_START_PENDING;
  m_statusHandle = RegisterServiceCtrlHandlerExW(m_serviceName, &HandlerThunk, nullptr);
  if (IsWindowsXpOrLater()) m_status.dwControlsAccepted |= SERVICE_ACCEPT_SESSIONCHANGE;
  if (!m_statusHandle) {
    LogEvent(u"Handler not installed");
    return;
  }
  m_status.dwWin32ExitCode = 0;
  m_status.dwCheckPoint = 0;
  m_status.dwWaitHint = 30000;
  SetServiceStatus(SERVICE_START_PENDING);
  Run();
  m_status.dwCheckPoint = 0;
  m_status.dwWaitHint = 0;
  SetServiceStatus(SERVICE_STOPPED);
  LogEvent(u"Service stopped");
}

void CServiceModule::Handler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      SetServiceStatus(SERVICE_STOP_PENDING);
      StopAllOperations();
      PostThreadMessageW(m_mainThreadId, WM_QUIT, 0, 0);
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_SESSIONCHANGE:
      break;
    default:
      LogEvent(u"Bad service request");
      break;
  }
}

void CServiceModule::SetServiceStatus(DWORD state) {
  m_status.dwCurrentState = state;
  ::SetServiceStatus(m_statusHandle, &m_status);
}

void CServiceModule::StopAllOperations() {
  // The control handler's thread has joined no apartment of its own.
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IDriveManager* manager = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER, IID_IDriveManager,
                                 reinterpret_cast<void**>(&manager)))) {
    manager->StopAll(ePriorityManual);
    manager->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
}

HRESULT CServiceModule::RegisterClassObjects() {
  HRESULT result = S_OK;
  for (const EngineClassEntry& entry : EngineObjectMap()) {
    IClassFactory* factory = entry.make_factory();
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(*entry.clsid, factory, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                             REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
    if (SUCCEEDED(hr))
      m_classCookies.push_back(cookie);
    else if (SUCCEEDED(result))
      result = hr;
    factory->Release();
  }
  const HRESULT published = CoResumeClassObjects();
  return FAILED(result) ? result : published;
}

void CServiceModule::RevokeClassObjects() {
  for (DWORD cookie : m_classCookies) CoRevokeClassObject(cookie);
  m_classCookies.clear();
}

void CServiceModule::RunMessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void CServiceModule::Run() {
  g_running = this;
  ResetProgressThrottle();
  m_mainThreadId = GetCurrentThreadId();
  // The queue exists before anything can post the quit message to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Callers are identified by the platform from their connection; each
  // call decides from that identity what the caller may do (CallerAccess.h).
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_NONE, nullptr);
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
  if (m_serviceMode) {
    m_status.dwWin32ExitCode = 0;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
    SetServiceStatus(SERVICE_RUNNING);
    LogEvent(u"Service started");
  }
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  HANDLE monitor = CreateThread(nullptr, 0, &MonitorThunk, this, 0, nullptr);
  if (monitor) CloseHandle(monitor);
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

void CServiceModule::MonitorShutdown() {
  for (;;) {
    WaitForSingleObject(m_shutdownEvent, INFINITE);
    // Wait until a whole idle period passes without a further fall to 0.
    while (WaitForSingleObject(m_shutdownEvent, m_idleShutdownMs) == WAIT_OBJECT_0) {
    }
    if (GetLockCount() == 0) break;
  }
  CoSuspendClassObjects();
  // The event stays open until the module goes: a late Unlock may still
  // signal it.
  PostThreadMessageW(m_mainThreadId, WM_QUIT, 0, 0);
}

void CServiceModule::LogEvent(const char16_t* format, ...) {
  WCHAR text[256] = {};
  va_list args;
  va_start(args, format);
  vswprintf(text, 256, format, args);
  va_end(args);
  if (m_serviceMode) {
    HANDLE source = RegisterEventSourceW(nullptr, m_serviceName);
    if (!source) return;
    LPCWSTR strings[1] = {text};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  } else {
    std::string line = win::ToUtf8(win::WideView(text)) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
}

LONG CServiceModule::GetLockCount() const { return win::atl::Module().GetLockCount(); }
