// CServiceModule: the engine process's module object. The engine is at once
// a Windows service and a COM local server: this object registers and
// removes both, runs the service's main routine and control handler, sets
// up COM and serves the class objects of the object map, ends the process
// when it has been idle for a while, writes event-log messages, switches
// the support driver's start type, and carries the notification fan-out.
#pragma once

#include <atomic>
#include <string>

#include "KvEngineGP.h"
#include "NotificationFanOut.h"
#include "Translatable.h"
#include "ServiceModuleInterfaces.h"
#include "win/com.h"
#include "win/svc.h"
#include "win/sync.h"

inline constexpr char16_t kEngineAppId[] = u"{A267D664-5C8A-4368-BC39-B448A82DA9CB}";
inline constexpr char16_t kEngineServiceName[] = u"Nq2Engine";

class CServiceModule : public CNotificationFanOut, public CTranslatable {
 public:
  // How long the engine waits, once nothing uses it, before it ends.
  static constexpr DWORD kIdleShutdownMs = 20000;

  CServiceModule();
  ~CServiceModule() override;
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
  void StopAllOperations();
  void Run();
  void MonitorShutdown();
  LONG Lock();
  LONG Unlock();
  LONG GetLockCount() const;
  // The lock count fell to 0: the idle countdown starts (again).
  void OnModuleIdle();
  void LogEvent(const char16_t* format, ...);

  // Called once the service runs, before policy is applied: the program
  // sets the support driver's start type there.
  void SetRunningHook(void (*hook)()) { m_runningHook = hook; }

  bool ServiceMode() const { return m_serviceMode; }
  void SetServiceMode(bool on) { m_serviceMode = on; }
  DWORD ExitCode() const { return m_status.dwWin32ExitCode; }
  // Test programs of the engine shorten the idle time; the product keeps
  // kIdleShutdownMs.
  void SetIdleShutdownMs(DWORD milliseconds) { m_idleShutdownMs = milliseconds; }

 protected:
  void LockModule() override { Lock(); }
  void UnlockModule() override { Unlock(); }

 private:
  HRESULT ApplyModuleScript(bool do_register);
  HRESULT WriteServiceAppIdValues(bool as_service);
  HRESULT RegisterClasses(bool register_type_library, bool do_register);
  // Registers and publishes every class of the object map; the first
  // failure, after trying them all.
  HRESULT RegisterClassObjects();
  void RevokeClassObjects();
  void RunMessageLoop();

  void (*m_runningHook)() = nullptr;
  char16_t m_serviceName[256] = {};
  SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
  SERVICE_STATUS m_status{};
  DWORD m_mainThreadId = 0;
  bool m_serviceMode = false;
  HANDLE m_shutdownEvent = nullptr;
  std::vector<DWORD> m_classCookies;
  DWORD m_idleShutdownMs = kIdleShutdownMs;
  // The machine policy and the config.ini import, for the life of the run.
  CKvEngineGP m_policy;
};

// The module of this process (defined by the engine's entry point).
extern CServiceModule _Module;

// The entry point of the engine program: the switch scan, registration or
// the service run. Returns the process exit code.
int EngineWinMain();

// The position just after the first character of `text` that is one of
// `separators`, or nullptr (also for an empty or missing text).
LPCWSTR FindOneOf(LPCWSTR text, LPCWSTR separators);

// The local statistics database's path and connection text are the
// utilities library's (LocalDatabase.h): GetLocalDbPath and
// GetLocalDbConnectionString.


