// The entry of the agent program: the module object and the shared entry
// of a service program (see ServiceModule.h).
#include "agent/service/ServiceModule.h"
#include "win/process.h"

CServiceModule _Module;

int AgentWinMain() {
  _Module.Init();
  return ServiceWinMain(_Module, GetCommandLineW());
}
