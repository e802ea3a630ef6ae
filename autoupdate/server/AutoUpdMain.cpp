// Nq2AutoUpd.exe: the update server, a COM local server of the update
// settings object.
#include "autoupdate/server/ExeModule.h"
#include "win/process.h"

int main() { return AutoUpdWinMain(GetCommandLineW()); }
