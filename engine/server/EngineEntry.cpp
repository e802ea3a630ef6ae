// The entry of the engine program: the module object and the shared
// entry of a service program (see ServiceModule.h).
#include "ServiceModule.h"
#include "win/process.h"

CServiceModule _Module;

int EngineWinMain() {
  _Module.Init();
  // The administrator, under whom the engine runs, reads every file
  // already: there is no backup privilege to enable here.
  return ServiceWinMain(_Module, GetCommandLineW());
}
