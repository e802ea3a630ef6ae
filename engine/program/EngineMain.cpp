// Nq2Engine.exe: the engine's service and COM local server.
#include "engine/drives/DriverStartType.h"
#include "engine/drives/EngineDriveClasses.h"
#include "engine/operations/EngineOperationClasses.h"
#include "engine/server/EngineServiceModule.h"

int main() {
  _Module.SetRunningHook([] { TrevFSManager().ApplyDriverStartType(); });
  RegisterDriveClasses();
  RegisterOperationClasses();
  return EngineWinMain();
}
