// The entry of the engine program: the module object and the shared
// entry of a service program (see EngineServiceModule.h).
#include "EngineServiceModule.h"
#include "win/process.h"

CEngineServiceModule _Module;

int EngineWinMain() {
  _Module.Init();
  // The administrator, under whom the engine runs, reads every file
  // already: there is no backup privilege to enable here.
  return ServiceWinMain(_Module, GetCommandLineW());
}
