// The support driver's start type: boot start while a volume waits for the
// boot-time pass, automatic start otherwise. CTrevFSManager is the
// engine's ITrevFSManager; each request holds the service module while it
// runs.
#pragma once

#include "engine/server/ServiceModuleInterfaces.h"
#include "win/svc.h"

inline constexpr char16_t kSupportDriverService[] = u"TrevFS";
inline constexpr char16_t kSupportDriverKey[] = u"System\\CurrentControlSet\\Services\\TrevFS";

class CTrevFSManager : public ITrevFSManager {
 public:
  DWORD SetDriverBootStart() override;
  DWORD SetDriverAutoStart() override;
  // Boot start when the boot state file lists a volume, else automatic.
  void ApplyDriverStartType();
};

// The engine process's one.
CTrevFSManager& TrevFSManager();

// Sets the start type of the support driver's service; a Win32 error code.
DWORD SetTrevFSStartType(DWORD start_type);
DWORD ChangeServiceStartType(SC_HANDLE manager, const char16_t* service_name, DWORD start_type);
