// Nq2Engine.exe: the engine's service and COM local server.
#include "EngineDriveClasses.h"
#include "EngineOperationClasses.h"
#include "ServiceModule.h"

int main() {
  RegisterDriveClasses();
  RegisterOperationClasses();
  return EngineWinMain();
}
