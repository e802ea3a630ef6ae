// CExeModule: the update server program Nq2AutoUpd.exe as a COM local
// server. It registers and removes itself ("RegServer", "UnregServer": its
// AppID, the settings class NQ2AutoUpdIniInterface with its ProgIDs and its
// type library), and otherwise serves the settings class until it has been
// idle for kIdleShutdownMs after its last object or lock went away.
#pragma once

#include "common/com/LocalServer.h"
#include "win/com.h"

inline constexpr char16_t kAutoUpdAppId[] = u"{8EB37737-48CE-4F10-BC8D-40A9A46BA2C3}";
inline constexpr char16_t kAutoUpdProgram[] = u"Nq2AutoUpd";

class CExeModule {
 public:
  // How long the server waits, once nothing uses it, before it ends.
  static constexpr DWORD kIdleShutdownMs = 5000;

  // Registers or removes the program; the first failure of the classes'
  // and the type library's step (the AppID's result does not count).
  HRESULT RegisterServer(bool do_register);
  // Serves the classes on the calling thread until the idle rule ends the
  // run; the process exit code.
  int Run();

 private:
  static LONG LockCount();
  static void OnLastUnlock();

  CIdleShutdown m_idleShutdown{kIdleShutdownMs};
};

// The program's entry: registration or the server's run; the exit code.
int AutoUpdWinMain(LPCWSTR command_line);
