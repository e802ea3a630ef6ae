// CServiceFrame (see ServiceFrame.h).
#include "common/service/ServiceFrame.h"

#include <cstdarg>
#include <cstdio>

#include "common/service/ServiceInstall.h"
#include "win/atl.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

namespace {

// Runs a program either as a Windows service or as a plain COM local server, and adds or removes
// its registration. ServiceWinMain handles the command-line switches, or else reads the mode from
// the registry and calls Start, which reaches Run directly or through the service dispatcher. The
// service callbacks are plain functions, so they find their module through this pointer, which
// must be set before the dispatcher starts. A stop request arrives on another thread and ends the
// run by posting WM_QUIT to the thread that BeginRun recorded.
CServiceFrame* g_running = nullptr;  // the module whose service or run is under way

void WINAPI ServiceMainThunk(DWORD argc, LPWSTR* argv) { g_running->ServiceMain(argc, argv); }

DWORD WINAPI HandlerThunk(DWORD control, DWORD, LPVOID, LPVOID) {
  g_running->Handler(control);
  return NO_ERROR;
}

// Registered as a service exactly when the AppID names a LocalService;
// the AppID's registry error when the program is not registered at all.
LSTATUS ReadServiceRegistration(const char16_t* app_id, bool* service_mode) {
  win::UniqueKey app_ids;
  LSTATUS status = app_ids.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_READ);
  if (status != ERROR_SUCCESS) return status;
  win::UniqueKey key;
  status = key.Open(app_ids.Get(), app_id, KEY_READ);
  if (status != ERROR_SUCCESS) return status;
  WCHAR value[MAX_PATH] = {};
  // The registry counts in bytes, 520 for the 260 units here. Only the success of the query
  // matters; the text of the value is not looked at.
  DWORD size = sizeof value;
  *service_mode = RegQueryValueExW(key.Get(), u"LocalService", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                   &size) == ERROR_SUCCESS;
  return ERROR_SUCCESS;
}

}  // namespace

// Only the pointer to the AppID is kept, so that string must outlive the module. The service name
// is copied, at most 255 units, which leaves the last zero of the array as its end.
CServiceFrame::CServiceFrame(const char16_t* app_id, const char16_t* service_name) : m_appId(app_id) {
  const std::u16string name = service_name;
  std::copy(name.begin(), name.begin() + std::min<size_t>(name.size(), 255), m_serviceName);
}

CServiceFrame::~CServiceFrame() {
  // Another module that has become the running one since then keeps its place.
  if (g_running == this) g_running = nullptr;
}

void CServiceFrame::InitStatus(DWORD running_controls, DWORD wait_hint) {
  m_serviceMode = true;
  // Held back until ServiceMain puts them into the status record; up to then the record names the
  // stop control only.
  m_runningControls = running_controls;
  m_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, wait_hint};
}

// Registration script 100: the program's AppID and the program's name
// under it.
HRESULT CServiceFrame::ApplyModuleScript(bool do_register) {
  return win::atl::UpdateRegistryFromScript(AppIdRegistrationScript(m_appId, m_serviceName),
                                            win::atl::ModuleSubstitutions(ServerProgramPath()), do_register);
}

HRESULT CServiceFrame::RegisterServer(bool register_type_library, bool as_service) {
  CComApartment com;
  if (FAILED(com.result())) return com.result();
  Uninstall();  // an existing service entry goes first
  ApplyModuleScript(true);
  const HRESULT hr = servicesetup::WriteServiceAppIdValues(m_appId, m_serviceName, as_service);
  if (FAILED(hr)) return hr;
  // Without as_service no entry is created in place of the one removed above, so the program is
  // registered as a plain local server.
  if (as_service) Install();
  return RegisterClasses(register_type_library, true);
}

HRESULT CServiceFrame::UnregisterServer() {
  CComApartment com;
  if (FAILED(com.result())) return com.result();
  // The steps run on whatever each returns, so one that fails does not keep the later ones from
  // being tried; the result reports only a failure to start COM.
  ApplyModuleScript(false);
  Uninstall();
  RegisterClasses(true, false);
  return S_OK;
}

bool CServiceFrame::IsInstalled() { return servicesetup::IsServiceInstalled(m_serviceName); }

bool CServiceFrame::Install() { return servicesetup::InstallService(m_serviceName, ServerProgramPath()); }

bool CServiceFrame::Uninstall() { return servicesetup::UninstallService(m_serviceName); }

void CServiceFrame::Start() {
  g_running = this;
  if (m_serviceMode) {
    // The dispatcher needs the empty entry as the end of the table. The call blocks until the
    // service has stopped, and fails at once when the service manager did not start the process.
    SERVICE_TABLE_ENTRYW table[] = {{m_serviceName, &ServiceMainThunk}, {nullptr, nullptr}};
    // Started by hand while registered as a service: run without the
    // service manager.
    if (!StartServiceCtrlDispatcherW(table)) m_serviceMode = false;
  }
  // The flag is tested again because a failed dispatcher call has just cleared it; from then on
  // LogEvent writes to the standard output.
  if (!m_serviceMode) Run();
}

void CServiceFrame::ServiceMain(DWORD, LPWSTR*) {
  m_status.dwCurrentState = SERVICE_START_PENDING;
  // The handle obtained here is needed for every status report, so registration comes before the
  // first one.
  m_statusHandle = RegisterServiceCtrlHandlerExW(m_serviceName, &HandlerThunk, nullptr);
  m_status.dwControlsAccepted = m_runningControls;
  if (!m_statusHandle) {
    LogEvent(u"Handler not installed");
    return;
  }
  m_status.dwWin32ExitCode = 0;
  m_status.dwCheckPoint = 0;
  SetServiceStatus(SERVICE_START_PENDING);
  // Only the pending state has been reported so far; reporting SERVICE_RUNNING is left to Run.
  Run();
  // Written before the report: once the service manager hears "stopped",
  // the process may end at any moment.
  LogEvent(u"Service stopped");
  m_status.dwCheckPoint = 0;
  m_status.dwWaitHint = 0;
  SetServiceStatus(SERVICE_STOPPED);
}

void CServiceFrame::Handler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_SHUTDOWN:
      // Only a service that asked for the shut-down notice ends on it.
      if (!(m_runningControls & SERVICE_ACCEPT_SHUTDOWN)) break;
      [[fallthrough]];
    case SERVICE_CONTROL_STOP:
      // The pending state is reported before OnStopRequested, so the service manager already knows
      // of the stop while that work goes on.
      SetServiceStatus(SERVICE_STOP_PENDING);
      OnStopRequested();
      // PostQuitMessage would reach only the calling thread, and this handler does not run on the
      // thread of the message loop.
      PostThreadMessageW(m_mainThreadId, WM_QUIT, 0, 0);
      break;
    // Listed so that these known controls do not fall into the default case and get logged as bad
    // requests.
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SESSIONCHANGE:
      break;
    default:
      LogEvent(u"Bad service request");
      break;
  }
}

void CServiceFrame::SetServiceStatus(DWORD state) {
  // Recorded even in a plain run, where there is no status handle and the report itself fails, so
  // GetServiceState still answers.
  m_status.dwCurrentState = state;
  ::SetServiceStatus(m_statusHandle, &m_status);
}

void CServiceFrame::BeginRun() {
  g_running = this;
  // Stop requests post to this thread, so BeginRun must be called on the thread that will run the
  // message loop.
  m_mainThreadId = GetCurrentThreadId();
  // The queue exists before anything can post the quit message to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  // In the multithreaded apartment COM delivers calls on its own threads, so the objects can be
  // called concurrently and not through this thread's queue. The security call must follow this
  // one and precede the publishing of classes, or COM would set its own defaults.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Callers are identified by the platform from their connection; each
  // call decides from that identity what the caller may do.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
}

HRESULT CServiceFrame::RegisterClassObject(REFCLSID clsid, IClassFactory* factory, DWORD flags) {
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, flags, &cookie);
  // Only a successful registration yields a cookie that may be revoked later.
  if (SUCCEEDED(hr)) m_classCookies.push_back(cookie);
  return hr;
}

void CServiceFrame::RevokeClassObjects() {
  for (DWORD cookie : m_classCookies) CoRevokeClassObject(cookie);
  // Emptied so that a second call does not revoke the same cookies again.
  m_classCookies.clear();
}

void CServiceFrame::LogEvent(const char16_t* format, ...) {
  WCHAR text[256] = {};
  va_list args;
  va_start(args, format);
  vswprintf(text, 256, format, args);
  va_end(args);
  if (m_serviceMode) {
    HANDLE source = RegisterEventSourceW(nullptr, m_serviceName);
    if (!source) return;
    // The finished text travels as the entry's single insertion string, under event number 0.
    LPCWSTR strings[1] = {text};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  } else {
    std::string line = win::ToUtf8(win::WideView(text)) + "\n";
    std::fputs(line.c_str(), stdout);
    // Flushed at once so that the line also shows when the output is a pipe or a file, which is
    // normally buffered.
    std::fflush(stdout);
  }
}

int ServiceWinMain(CServiceFrame& module, LPCWSTR command_line) {
  // Service mode holds during the switch handling, so texts logged there go to the event log.
  module.SetServiceMode(true);
  switch (ScanServerSwitches(command_line)) {
    case EServerSwitch::kUnregServer:
      return module.UnregisterServer();
    case EServerSwitch::kRegServer:
      return module.RegisterServer(true, false);
    case EServerSwitch::kService:
      return module.RegisterServer(true, true);
    case EServerSwitch::kNone:
      break;
  }
  bool service_mode = false;
  const LSTATUS status = ReadServiceRegistration(module.AppId(), &service_mode);
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  // Must precede Start, which chooses between the dispatcher and a direct run by this flag.
  module.SetServiceMode(service_mode);
  module.Start();
  return static_cast<int>(module.ExitCode());
}
