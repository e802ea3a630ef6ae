// The version tests over GetVersionExW with the extended version record.
#include "engine/base/SystemEdition.h"

#include "win/sysinfo.h"

namespace {
// Reads the Windows version afresh for each query, telling Windows 2000 and workstation editions
// from the rest.
bool ReadVersion(OSVERSIONINFOEXW& version) {
  version = OSVERSIONINFOEXW{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) != FALSE;
}
}  // namespace

bool IsWindows2000() {
  OSVERSIONINFOEXW version;
  return ReadVersion(version) && version.dwMajorVersion == 5 && version.dwMinorVersion == 0;
}

bool IsWorkstationEdition() {
  OSVERSIONINFOEXW version;
  return ReadVersion(version) && version.wProductType == VER_NT_WORKSTATION;
}

// A failed version read makes IsWorkstationEdition() false, so such a system counts as restricted.
bool IsRestrictedSystem() { return !IsWorkstationEdition() || IsWindows2000(); }
