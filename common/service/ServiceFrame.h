// CServiceFrame: what the engine's and the agent's module objects share as
// programs that are at once a Windows service and a COM local server: the
// entry's switch scan and its reading of the service registration, the
// registration and removal of the program (AppID script, service values,
// service entry, the classes of the program), the service dispatcher with
// its main routine and control handler, the status record and the
// service's own event-log texts.
//
// Each program derives its module from it and adds its run (Run), its
// classes (RegisterClasses) and what a stop request does besides ending the
// message loop (OnStopRequested).
#pragma once

#include <string>
#include <vector>

#include "common/com/LocalServer.h"
#include "win/com.h"
#include "win/svc.h"

class CServiceFrame {
 public:
  CServiceFrame(const char16_t* app_id, const char16_t* service_name);
  virtual ~CServiceFrame();
  CServiceFrame(const CServiceFrame&) = delete;
  CServiceFrame& operator=(const CServiceFrame&) = delete;

  HRESULT RegisterServer(bool register_type_library, bool as_service);
  HRESULT UnregisterServer();
  bool IsInstalled();
  bool Install();
  bool Uninstall();

  // Hands the service to the service manager's dispatcher; a program that
  // the service manager did not start runs as a plain local server on the
  // calling thread. Returns when the run has ended.
  void Start();
  void ServiceMain(DWORD argc, LPWSTR* argv);
  void Handler(DWORD control);
  void SetServiceStatus(DWORD state);
  DWORD GetServiceState() const { return m_status.dwCurrentState; }
  // Runs the server on the calling thread until its message loop ends.
  virtual void Run() = 0;
  // In service mode one event-log entry under the service's name, else a
  // line on the standard output.
  void LogEvent(const char16_t* format, ...);

  bool ServiceMode() const { return m_serviceMode; }
  void SetServiceMode(bool on) { m_serviceMode = on; }
  DWORD ExitCode() const { return m_status.dwWin32ExitCode; }
  DWORD MainThreadId() const { return m_mainThreadId; }
  const char16_t* AppId() const { return m_appId; }
  const char16_t* ServiceName() const { return m_serviceName; }

 protected:
  // The status record's first values; `running_controls` are the controls
  // the service accepts once its main routine runs.
  void InitStatus(DWORD running_controls, DWORD wait_hint);
  // Registers (or removes) the program's classes and, when asked, its type
  // library; the first failure.
  virtual HRESULT RegisterClasses(bool register_type_library, bool do_register) = 0;
  // Called on the service manager's thread when a stop is requested, after
  // SERVICE_STOP_PENDING is reported and before the message loop is told.
  virtual void OnStopRequested() {}

  // The first steps of a run: the message-loop thread, its queue, COM and
  // COM's security (each call decides from the caller's identity what it
  // may do).
  void BeginRun();
  // Publishes one class object; kept for RevokeClassObjects.
  HRESULT RegisterClassObject(REFCLSID clsid, IClassFactory* factory, DWORD flags);
  void RevokeClassObjects();

  SERVICE_STATUS m_status{};
  DWORD m_mainThreadId = 0;

 private:
  HRESULT ApplyModuleScript(bool do_register);

  const char16_t* m_appId;
  char16_t m_serviceName[256] = {};
  SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
  DWORD m_runningControls = SERVICE_ACCEPT_STOP;
  bool m_serviceMode = true;
  std::vector<DWORD> m_classCookies;
};

// The program's entry after the module's Init: "UnregServer",
// "RegServer" or "Service" as the last word of the command line (after '-'
// or '/', any letter case) registers or removes the program and returns
// the result; otherwise the program runs, as the service when its AppID
// names a LocalService, and returns the status record's exit code (or the
// registry's error when the program is not registered at all).
int ServiceWinMain(CServiceFrame& module, LPCWSTR command_line);
