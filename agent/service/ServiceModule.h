// CServiceModule: the agent process's module object. The agent is at once
// the Windows service "Nq2Agent" and the COM local server of the agent
// object NQ2Agent: this object registers and removes both, runs the
// service's main routine and control handler, serves the class object,
// holds the message loop with the hidden control window, runs the remote
// console's TCP server on the port the setting "ManageOnPort" names,
// re-arms the boot-time passes that run at every boot, and writes the
// service's own event-log texts.
//
// Unlike the engine, the agent never ends because its last client went:
// it runs until the service manager stops it or the session ends.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ConsoleLogic.h"
#include "ProductKey.h"
#include "Scheduler.h"
#include "TcpIpServer.h"
#include "Translatable.h"
#include "win/svc.h"

inline constexpr char16_t kAgentAppId[] = u"{B43B0B70-ABA9-4715-9969-44464FE3B273}";
inline constexpr char16_t kAgentServiceName[] = u"Nq2Agent";
inline constexpr char16_t kManageOnPortValue[] = u"ManageOnPort";

// The agent's own message: posted to the thread of its message loop, it
// stops the scheduler and the console server while the service goes on.
inline constexpr UINT ConsoleServerStopMessage = 0x1400;

class CServiceModule : public CTranslatable {
 public:
  CServiceModule();
  ~CServiceModule();
  CServiceModule(const CServiceModule&) = delete;
  CServiceModule& operator=(const CServiceModule&) = delete;

  void Init();
  HRESULT RegisterServer(bool register_type_library, bool as_service);
  HRESULT UnregisterServer();
  bool IsInstalled();
  bool Install();
  bool Uninstall();
  void Start();
  void ServiceMain(DWORD argc, LPWSTR* argv);
  void Handler(DWORD control);
  void SetServiceStatus(DWORD state);
  DWORD GetServiceState() const { return m_status.dwCurrentState; }
  void Run();
  void LogEvent(const char16_t* format, ...);

  // Posts WM_QUIT to the thread of the message loop.
  void PostQuitToServiceThread();

  // The setter of "ManageOnPort": writes the port and moves the console
  // server to it; a port outside 10..65535 stops the server and gives
  // E_INVALIDARG. A port equal to the last one given changes nothing.
  HRESULT StartConsoleServer(DWORD port);
  void StopConsoleServer();
  // Schedules again the boot-time pass of every drive that asks for one at
  // every boot.
  HRESULT RearmBootTimePasses();

  bool ServiceMode() const { return m_serviceMode; }
  void SetServiceMode(bool on) { m_serviceMode = on; }
  DWORD ExitCode() const { return m_status.dwWin32ExitCode; }
  DWORD MainThreadId() const { return m_mainThreadId; }
  CCControlLogic& ConsoleLogic() { return m_consoleLogic; }
  // The port the console server listens on, 0 while it is stopped.
  u_short ConsolePort() const { return m_consoleServer.Port(); }

 private:
  HRESULT ApplyModuleScript(bool do_register);
  HRESULT WriteServiceAppIdValues(bool as_service);
  HRESULT RegisterClasses(bool register_type_library, bool do_register);
  void RegisterClassObjects();
  void RevokeClassObjects();
  void StartConsoleFromSetting();
  void StopSchedulerAndConsole();
  void RunMessageLoop();

  char16_t m_serviceName[256] = {};
  SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
  SERVICE_STATUS m_status{};
  DWORD m_mainThreadId = 0;
  bool m_serviceMode = false;
  std::vector<DWORD> m_classCookies;
  CScheduler m_scheduler;
  CCControlLogic m_consoleLogic;
  CTCPIPServer m_consoleServer;
  std::mutex m_consoleMutex;  // StartConsoleServer is reached from COM threads too
  DWORD m_consolePort = 0;
  bool m_consoleStoppedByMessage = false;
};

// The module of this process (defined by the agent's entry point).
extern CServiceModule _Module;

// The entry point of the agent program: the switch scan, registration or
// the run. Returns the process exit code.
int AgentWinMain();
