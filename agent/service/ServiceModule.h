// CServiceModule: the agent process's module object. The agent is at once
// the Windows service "Nq2Agent" and the COM local server of the agent
// object NQ2Agent: on the shared service frame it serves the class object,
// holds the message loop with the hidden control window, starts and stops
// the scheduler, runs the remote console's TCP server on the port the
// setting "ManageOnPort" names, re-arms the boot-time passes that run at
// every boot, keeps the set of running schedules and tells its
// subscribers when a schedule run begins and ends.
//
// Unlike the engine, the agent never ends because its last client went:
// it runs until the service manager stops it or the session ends.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "agent/data/KvAgentGP.h"
#include "agent/service/AgentImport.h"
#include "agent/service/AgentS1Connection.h"
#include "agent/service/ConsoleLogic.h"
#include "agent/service/TcpIpServer.h"
#include "agent/service/scheduler/Scheduler.h"
#include "common/notify/AgentNotificationTypes.h"
#include "common/notify/NotificationSubscription.h"
#include "common/notify/SubscriberSet.h"
#include "common/service/ServiceFrame.h"
#include "common/settings/ProductKey.h"
#include "common/translation/Translatable.h"
#include "win/svc.h"

inline constexpr char16_t kAgentAppId[] = u"{B43B0B70-ABA9-4715-9969-44464FE3B273}";
inline constexpr char16_t kAgentServiceName[] = u"Nq2Agent";
inline constexpr char16_t kManageOnPortValue[] = u"ManageOnPort";

// The agent's own message: posted to the thread of its message loop, it
// stops the scheduler and the console server while the service goes on.
inline constexpr UINT ConsoleServerStopMessage = 0x1400;

class CServiceModule : public CServiceFrame, public CTranslatable, public INotificationSubscription {
 public:
  CServiceModule();
  ~CServiceModule() override;

  void Init();
  void Run() override;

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

  // A schedule runs once at a time: false when it runs already. Its
  // subscribers hear 6000 when a run begins and 6001 when it ends.
  bool BeginScheduleRun(const std::u16string& schedule);
  // False (and nothing sent) when the schedule was not running.
  bool EndScheduleRun(const std::u16string& schedule);
  void NotifySubscribers(const std::u16string& schedule, AgentNotificationType type);
  // A subscription belongs to the calling account (the COM caller's, or
  // this process's own), which alone removes it; see CSubscriberSet for
  // the addresses accepted.
  HRESULT Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) override;
  HRESULT UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) override;

  CCControlLogic& ConsoleLogic() { return m_consoleLogic; }
  CScheduler& Scheduler() { return m_scheduler; }
  // The port the console server listens on, 0 while it is stopped.
  u_short ConsolePort() const { return m_consoleServer.Port(); }

 protected:
  HRESULT RegisterClasses(bool register_type_library, bool do_register) override;

 private:
  void RegisterClassObjects();
  void StartConsoleFromSetting();
  void StartScheduler();
  void StopSchedulerAndConsole();
  void ImportConfigurationFileOnce();
  void StartPolicyWatcher();
  void StopPolicyWatcher();
  void QuitSessionAgent();
  void RunMessageLoop();

  // Guards the running schedules (the subscribers have their own lock).
  std::mutex m_moduleLock;
  std::set<std::u16string> m_runningSchedules;
  CSubscriberSet m_subscribers;
  CScheduler m_scheduler;
  // The imports of config.ini and policy, through the agent's own objects.
  CAgentImportTargets m_importTargets{*this};
  CAgentImportSinkOverCom m_importSink{m_importTargets};
  CKvAgentGP m_policy;
  // The per-session agent, asked to end when the service stops.
  CAgentS1Connection m_sessionAgent;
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
