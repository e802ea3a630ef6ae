// CGuiServiceWorker and CGuiWorkerManager (see ServiceWorker.h).
#include "agent-session/ServiceWorker.h"

#include <new>

#include "common/rpc/AgentS1Protocol.h"
#include "win/process.h"
#include "win/svc.h"

namespace {

// Made before the program's entry runs and destroyed at its exit.
CGuiWorkerManager g_manager;

}  // namespace

IWorkerManager& GetWorkerManager() { return g_manager; }

// The pipe of this process's own session.
DWORD CGuiServiceWorker::Start() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return GetLastError();
  return m_server.Start(AgentS1PipeName(session), &m_logic);
}

void CGuiServiceWorker::Stop() { m_server.Stop(); }

IServiceWorker* CGuiWorkerManager::CreateWorker() {
  m_worker.reset(new (std::nothrow) CGuiServiceWorker());
  return m_worker.get();
}

void CGuiWorkerManager::ReleaseWorker(IServiceWorker*) { m_worker.reset(); }
