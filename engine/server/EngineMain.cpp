// Nq2Engine.exe: the engine's service and COM local server.
#include "ServiceModule.h"

int main() { return EngineWinMain(); }
