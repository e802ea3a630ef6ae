// CEngineServiceModule: the engine process's module object. The engine is at once
// a Windows service and a COM local server: this object registers and
// removes both, runs the service's main routine and control handler, sets
// up COM and serves the class objects of the object map, ends the process
// when it has been idle for a while, writes event-log messages, switches
// the support driver's start type, and carries the notification fan-out.
#pragma once

#include <atomic>
#include <string>

#include "common/service/ServiceFrame.h"
#include "common/translation/Translatable.h"
#include "engine/server/KvEngineGP.h"
#include "engine/server/NotificationFanOut.h"
#include "engine/server/ServiceModuleInterfaces.h"
#include "win/com.h"
#include "win/svc.h"
#include "win/sync.h"

inline constexpr char16_t kEngineAppId[] = u"{A267D664-5C8A-4368-BC39-B448A82DA9CB}";
inline constexpr char16_t kEngineServiceName[] = u"Nq2Engine";

class CEngineServiceModule : public CServiceFrame, public CNotificationFanOut, public CTranslatable {
 public:
  // How long the engine waits, once nothing uses it, before it ends.
  static constexpr DWORD kIdleShutdownMs = 20000;

  CEngineServiceModule();
  ~CEngineServiceModule() override;
  CEngineServiceModule(const CEngineServiceModule&) = delete;
  CEngineServiceModule& operator=(const CEngineServiceModule&) = delete;

  void Init();
  void StopAllOperations();
  void Run() override;
  LONG Lock();
  LONG Unlock();
  LONG GetLockCount() const;
  // The lock count fell to 0: the idle countdown starts (again).
  void OnModuleIdle();

  // Called once the service runs, before policy is applied: the program
  // sets the support driver's start type there.
  void SetRunningHook(void (*hook)()) { m_runningHook = hook; }

  // Test programs of the engine shorten the idle time; the product keeps
  // kIdleShutdownMs.
  void SetIdleShutdownMs(DWORD milliseconds) { m_idleShutdown.SetIdleMs(milliseconds); }

 protected:
  void LockModule() override { Lock(); }
  void UnlockModule() override { Unlock(); }
  HRESULT RegisterClasses(bool register_type_library, bool do_register) override;
  // A stop of the service stops the engine's runs first.
  void OnStopRequested() override { StopAllOperations(); }

 private:
  // Registers and publishes every class of the object map; the first
  // failure, after trying them all.
  HRESULT RegisterClassObjects();
  void RunMessageLoop();

  void (*m_runningHook)() = nullptr;
  CIdleShutdown m_idleShutdown{kIdleShutdownMs};
  // The machine policy and the config.ini import, for the life of the run.
  CKvEngineGP m_policy;
};

// The module of this process (defined by the engine's entry point).
extern CEngineServiceModule _Module;

// The entry point of the engine program: the switch scan, registration or
// the service run. Returns the process exit code.
int EngineWinMain();

// The local statistics database's path and connection text are the
// utilities library's (LocalDatabase.h): GetLocalDbPath and
// GetLocalDbConnectionString.
