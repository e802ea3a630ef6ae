// The per-session agent's worker and the manager that makes it: the worker
// carries the pipe server and its request handler for the run.
#pragma once

#include <memory>

#include "agent-session/PipeServer.h"
#include "agent-session/ServerLogic.h"

struct IServiceWorker {
  virtual DWORD Start() = 0;  // 0 or a Win32 error code
  virtual void Stop() = 0;

 protected:
  ~IServiceWorker() = default;
};

struct IWorkerManager {
  virtual IServiceWorker* CreateWorker() = 0;  // null when none can be made
  virtual void ReleaseWorker(IServiceWorker* worker) = 0;

 protected:
  ~IWorkerManager() = default;
};

class CGuiServiceWorker : public IServiceWorker {
 public:
  DWORD Start() override;
  void Stop() override;

 private:
  CPipeServer m_server;
  CServerLogic m_logic;
};

class CGuiWorkerManager : public IWorkerManager {
 public:
  IServiceWorker* CreateWorker() override;
  void ReleaseWorker(IServiceWorker* worker) override;

 private:
  std::unique_ptr<CGuiServiceWorker> m_worker;
};

IWorkerManager& GetWorkerManager();
