// The entry of the engine program: the module object and the shared
// entry of a service program (see EngineServiceModule.h).
#include <cstdlib>

#include "engine/server/EngineServiceModule.h"
#include "win/core.h"
#include "win/process.h"

CEngineServiceModule _Module;

namespace {

// HeapCompatibilityInformation's value for the low-fragmentation heap.
constexpr ULONG kLowFragmentationHeap = 2;

// Test machines end an idle engine sooner (CALVORIX_TEST_ENGINE_IDLE_MS),
// so that a test waiting for the engine to let go of its volumes does not
// wait out the product's idle time. The setting can only shorten it: an
// engine nobody uses never stays longer than kIdleShutdownMs.
void ApplyIdleSetting() {
  const char* idle = std::getenv("CALVORIX_TEST_ENGINE_IDLE_MS");
  if (idle == nullptr || *idle == '\0') return;
  char* end = nullptr;
  const unsigned long milliseconds = std::strtoul(idle, &end, 10);
  if (*end != '\0' || milliseconds == 0 || milliseconds >= CEngineServiceModule::kIdleShutdownMs) return;
  _Module.SetIdleShutdownMs(static_cast<DWORD>(milliseconds));
}

}  // namespace

int EngineWinMain() {
  // The service runs for months with threads that come and go: a heap
  // that fragments least keeps it at the size of the work it does.
  ULONG lowFragmentation = kLowFragmentationHeap;
  HeapSetInformation(GetProcessHeap(), HeapCompatibilityInformation, &lowFragmentation, sizeof lowFragmentation);
  _Module.Init();
  ApplyIdleSetting();
  // The administrator, under whom the engine runs, reads every file
  // already: there is no backup privilege to enable here.
  return ServiceWinMain(_Module, GetCommandLineW());
}
