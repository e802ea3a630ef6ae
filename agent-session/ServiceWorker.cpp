// CGuiServiceWorker and CGuiWorkerManager (see ServiceWorker.h).
#include "ServiceWorker.h"

#include <new>

#include "AgentS1Protocol.h"

namespace {

// Made before the program's entry runs and destroyed at its exit.
CGuiWorkerManager g_manager;

}  // namespace

IWorkerManager& GetWorkerManager() { return g_manager; }

DWORD CGuiServiceWorker::Start() { return m_server.Start(kAgentS1PipeName, &m_logic); }

void CGuiServiceWorker::Stop() { m_server.Stop(); }

IServiceWorker* CGuiWorkerManager::CreateWorker() {
  m_worker.reset(new (std::nothrow) CGuiServiceWorker());
  return m_worker.get();
}

void CGuiWorkerManager::ReleaseWorker(IServiceWorker*) { m_worker.reset(); }
