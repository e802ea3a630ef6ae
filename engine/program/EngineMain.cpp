// Nq2Engine.exe: the engine's service and COM local server.
#include "DriverStartType.h"
#include "EngineDriveClasses.h"
#include "EngineOperationClasses.h"
#include "EngineServiceModule.h"

int main() {
  _Module.SetRunningHook([] { TrevFSManager().ApplyDriverStartType(); });
  RegisterDriveClasses();
  RegisterOperationClasses();
  return EngineWinMain();
}
