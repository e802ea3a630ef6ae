// CServiceModule: the service's main routine and control handler, the run
// with its message loop, the console server's start and stop, the
// re-arming of boot-time passes and the service's own event-log texts (see
// ServiceModule.h).
#include <cstdarg>
#include <cstdio>

#include "AgentOp.h"
#include "ConsoleGate.h"
#include "HiddenWnd.h"
#include "Nq2Agent.h"
#include "Nq2Engine.h"
#include "win/uniquehandle.h"
#include "ServiceModule.h"
#include "StringSplit.h"
#include "win/atl.h"
#include "win/eventlog.h"
#include "win/strings.h"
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

}  // namespace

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
  if (!m_statusHandle) {
    LogEvent(u"Handler not installed");
    return;
  }
  // The service ends on the service manager's stop and on its shut-down
  // notice; the session's messages do not end it.
  m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  m_status.dwWin32ExitCode = 0;
  m_status.dwCheckPoint = 0;
  m_status.dwWaitHint = 0;
  SetServiceStatus(SERVICE_START_PENDING);
  Run();
  // Written before the report: once the service manager hears "stopped",
  // the process may end at any moment.
  LogEvent(u"Service stopped");
  m_status.dwWin32ExitCode = 0;
  m_status.dwCheckPoint = 0;
  m_status.dwWaitHint = 0;
  SetServiceStatus(SERVICE_STOPPED);
}

void CServiceModule::Handler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      SetServiceStatus(SERVICE_STOP_PENDING);
      PostThreadMessageW(m_mainThreadId, WM_QUIT, 0, 0);
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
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

void CServiceModule::PostQuitToServiceThread() { PostThreadMessageW(m_mainThreadId, WM_QUIT, 0, 0); }

void CServiceModule::RegisterClassObjects() {
  IClassFactory* factory = MakeAgentOpFactory();
  DWORD cookie = 0;
  if (SUCCEEDED(CoRegisterClassObject(CLSID_NQ2Agent, factory, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                      REGCLS_MULTIPLEUSE, &cookie)))
    m_classCookies.push_back(cookie);
  factory->Release();
}

void CServiceModule::RevokeClassObjects() {
  for (DWORD cookie : m_classCookies) CoRevokeClassObject(cookie);
  m_classCookies.clear();
}

void CServiceModule::StartConsoleFromSetting() {
  DWORD port = 0;
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, kManageOnPortValue, &port) != ERROR_SUCCESS)
    return;
  if (port > 0xFFFF) return;  // not a port: the console stays off
  StartConsoleServer(port);
}

HRESULT CServiceModule::StartConsoleServer(DWORD port) {
  std::lock_guard<std::mutex> guard(m_consoleMutex);
  if (port == m_consolePort) return S_OK;
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE) == ERROR_SUCCESS) {
    LSTATUS status = RegSetValueExW(key.Get(), kManageOnPortValue, 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&port), sizeof port);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  m_consolePort = port;
  m_consoleServer.Stop();
  if (port < 10 || port > 65535) return E_INVALIDARG;
  m_consoleServer.SetGate(ReadConsoleGate());
  // A port that cannot be bound (one in use) is reported to the caller.
  DWORD error = m_consoleServer.Start(win::FromUtf8(std::to_string(port)), &m_consoleLogic);
  return error == 0 ? S_OK : HRESULT_FROM_WIN32(error);
}

void CServiceModule::StopConsoleServer() {
  std::lock_guard<std::mutex> guard(m_consoleMutex);
  m_consoleServer.Stop();
}

HRESULT CServiceModule::RearmBootTimePasses() {
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  win::atl::CComBSTR guids;
  hr = manager->get_VolumeGuids(&guids);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> list;
  StringSplit(guids.str(), list, u"|");
  for (const std::u16string& guid : list) {
    win::atl::CComPtr<IDrive> drive;
    win::atl::CComBSTR name(guid);
    if (FAILED(manager->GetDrive(name, &drive))) continue;
    ULONG flags = 0;
    if (FAILED(drive->get_OfflineDefragFlags(&flags))) continue;
    if (flags & OfflineDefragOnEveryBoot) manager->ScheduleDriveForBootTimeDefrag(drive, flags);
  }
  return S_OK;
}

void CServiceModule::StopSchedulerAndConsole() {
  m_scheduler.Stop();
  StopConsoleServer();
}

void CServiceModule::RunMessageLoop() {
  MSG msg;
  bool stopped_by_message = false;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    // Only the agent's own threads post to this thread; a message of that
    // number sent to the window is not the agent's.
    if (msg.message == ConsoleServerStopMessage && msg.hwnd == nullptr) {
      StopSchedulerAndConsole();
      stopped_by_message = true;
    }
  }
  m_consoleStoppedByMessage = stopped_by_message;
}

void CServiceModule::Run() {
  g_running = this;
  m_mainThreadId = GetCurrentThreadId();
  // The queue exists before anything can post the quit message to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Callers are identified by the platform from their connection; each
  // call decides from that identity what the caller may do.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_NONE, nullptr);
  RegisterClassObjects();
  LogEvent(u"Service started");
  if (m_serviceMode) SetServiceStatus(SERVICE_RUNNING);
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  RearmBootTimePasses();
  m_scheduler.Start();
  StartConsoleFromSetting();

  // No message filter is opened for the session's messages: the window
  // takes the machine's broadcasts only from the prefix's own accounts.
  CHiddenWnd window(*this);
  window.CreateHiddenWindow();

  RunMessageLoop();

  window.DestroyWindow();
  if (!m_consoleStoppedByMessage) StopSchedulerAndConsole();
  RevokeClassObjects();
  WSACleanup();
  CoUninitialize();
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
