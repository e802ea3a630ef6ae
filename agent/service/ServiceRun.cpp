// CServiceModule: the run with its message loop, the console server's
// start and stop, and the re-arming of boot-time passes (see
// ServiceModule.h).
#include "Nq2Agent.h"
#include "Nq2Engine.h"
#include "agent/service/AgentOp.h"
#include "agent/service/ConsoleGate.h"
#include "agent/service/HiddenWnd.h"
#include "agent/service/ServiceModule.h"
#include "agent/service/scheduler/AgentEventLog.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/text/StringSplit.h"
#include "common/translation/FormatArg.h"
#include "engine/base/EngineClient.h"
#include "win/atl.h"
#include "win/eventlog.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/uniquehandle.h"
#include "win/winsock.h"
#include "win/winuser.h"

namespace {

constexpr int kConsoleListenEventId = 0x40000071;
constexpr int kConsoleRefusedEventId = 0x40000072;

}  // namespace

void CServiceModule::PostQuitToServiceThread() { PostThreadMessageW(m_mainThreadId, WM_QUIT, 0, 0); }

void CServiceModule::RegisterClassObjects() {
  IClassFactory* factory = MakeAgentOpFactory();
  RegisterClassObject(CLSID_NQ2Agent, factory, REGCLS_MULTIPLEUSE);
  factory->Release();
}

void CServiceModule::StartConsoleFromSetting() {
  DWORD port = 0;
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, kManageOnPortValue, &port) != ERROR_SUCCESS) return;
  if (port > 0xFFFF) return;  // not a port: the console stays off
  StartConsoleServer(port);
}

HRESULT CServiceModule::StartConsoleServer(DWORD port) {
  std::lock_guard<std::mutex> guard(m_consoleMutex);
  if (port == m_consolePort) return S_OK;
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE) == ERROR_SUCCESS) {
    LSTATUS status =
        RegSetValueExW(key.Get(), kManageOnPortValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  m_consolePort = port;
  m_consoleServer.Stop();
  if (port < 10 || port > 65535) return E_INVALIDARG;
  m_consoleServer.SetGate(ReadConsoleGate());
  m_consoleServer.SetListenReport([this](u_short bound_port, DWORD error) {
    const std::u16string number = win::FromUtf8(std::to_string(bound_port));
    if (error == 0) {
      LogAgentEvent(kEngineEventInformation, kConsoleListenEventId,
                    FormatArg(Translate("The remote console listens on port %1 again."), number).Text());
      return;
    }
    CFormatText text = Translate("The remote console cannot listen on port %1 (%2); it will try again.");
    text = FormatArg(text, number);
    LogAgentEvent(kEngineEventError, kConsoleListenEventId, FormatArgNumber(text, static_cast<int>(error)).Text());
  });
  m_consoleServer.SetRefusalReport([this](const std::string& peer, DWORD limit, bool share) {
    CFormatText text = share ? Translate("A remote console of %1 was turned away: it already holds its %2 connections.")
                             : Translate("A remote console of %1 was turned away: all %2 connections are in use.");
    text = FormatArg(text, win::FromUtf8(peer));
    LogAgentEvent(kEngineEventError, kConsoleRefusedEventId, FormatArgNumber(text, static_cast<int>(limit)).Text());
  });
  // A port that cannot be bound (one in use) is reported to the caller, and
  // the server tries it again until it listens.
  DWORD error = m_consoleServer.Start(win::FromUtf8(std::to_string(port)), &m_consoleLogic);
  return error == 0 ? S_OK : HRESULT_FROM_WIN32(error);
}

void CServiceModule::StopConsoleServer() {
  std::lock_guard<std::mutex> guard(m_consoleMutex);
  m_consoleServer.Stop();
}

HRESULT CServiceModule::RearmBootTimePasses() {
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = CreateLocalDriveManager(manager);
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

// Its result is not looked at: the service runs on without schedules.
void CServiceModule::StartScheduler() {
  // The scheduler's runs mark their schedules in this module's set.
  m_scheduler.SetRunMarks([this](const std::u16string& schedule) { return BeginScheduleRun(schedule); },
                          [this](const std::u16string& schedule) { EndScheduleRun(schedule); });
  // The screen saver and the user's last input are the console session's,
  // which only the per-session agent can tell.
  m_scheduler.SetSessionQueries([this](bool& running) { return m_sessionAgent.IsScreenSaverRunning(&running) == 0; },
                                [this](DWORD& tick) { return m_sessionAgent.GetLastInputTick(&tick) == 0; });
  // The update program starts in the user's session where one can be reached.
  m_scheduler.SetSessionCommand([this](const std::u16string& command_line, DWORD& reply) {
    return m_sessionAgent.RunCommandLine(command_line, &reply);
  });
  m_scheduler.Start();
}

void CServiceModule::StopSchedulerAndConsole() {
  m_scheduler.Stop();
  StopConsoleServer();
}

// The configuration file beside the program is imported once, before the
// policy thread starts, so that policy wins where both set a value. Their
// results are not looked at: the service runs on with what it has.
void CServiceModule::ImportConfigurationFileOnce() { m_policy.ImportConfigIniOnce(); }

// Imports the machine policy now, then at every change.
void CServiceModule::StartPolicyWatcher() { m_policy.Start(false); }

void CServiceModule::StopPolicyWatcher() { m_policy.Stop(); }

// The per-session agent ends with the service (when one runs).
void CServiceModule::QuitSessionAgent() {
  bool answer = false;
  m_sessionAgent.QuitAgentS1(&answer);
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
  BeginRun();
  RegisterClassObjects();
  LogEvent(u"Service started");
  if (ServiceMode()) SetServiceStatus(SERVICE_RUNNING);
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  RearmBootTimePasses();
  StartScheduler();
  StartConsoleFromSetting();
  ImportConfigurationFileOnce();
  StartPolicyWatcher();

  // No message filter is opened for the session's messages: the window
  // takes the machine's broadcasts only from the prefix's own accounts.
  CHiddenWnd window(*this);
  window.CreateHiddenWindow();

  RunMessageLoop();

  StopPolicyWatcher();
  QuitSessionAgent();
  window.DestroyWindow();
  if (!m_consoleStoppedByMessage) StopSchedulerAndConsole();
  // The scheduler's last entries are written before the run ends.
  FlushAgentEventLog();
  RevokeClassObjects();
  WSACleanup();
  CoUninitialize();
}
