// Window stations (see win/winuser.h): the interactive one where a display
// is named, a service's one elsewhere, and the move to the interactive one.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "win/core.h"
#include "win/errors.h"
#include "win/strings.h"
#include "win/winuser.h"

namespace {

constexpr char16_t kInteractive[] = u"WinSta0";
constexpr char16_t kService[] = u"Service-0x0-3e7$";

// The two stations; a handle is the address of one of them.
struct Station {
  // Points at one of the constants above, so the text outlives each use and needs no copy.
  const char16_t* name;
  bool visible;
};
Station g_interactive{kInteractive, true};
Station g_service{kService, false};

// A variable that is set but empty counts as no display, so DISPLAY="" alone still gives the
// service's station.
bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

// The environment is read once, on the first call; changing DISPLAY later does not move the
// process. After that only SetProcessWindowStation changes the value, which is atomic so that
// threads may read it meanwhile.
std::atomic<Station*>& ProcessStation() {
  static std::atomic<Station*> station{DisplayNamed() ? &g_interactive : &g_service};
  return station;
}

HWINSTA HandleOf(Station* station) { return reinterpret_cast<HWINSTA>(station); }

// Compares addresses and never follows the handle, so null or a foreign value simply gives null.
Station* StationOf(const void* handle) {
  if (handle == &g_interactive) return &g_interactive;
  if (handle == &g_service) return &g_service;
  return nullptr;
}

}  // namespace

extern "C" {

HWINSTA GetProcessWindowStation() { return HandleOf(ProcessStation().load()); }

// Opening allocates nothing: each call for one name gives the same handle. Names match without
// case.
HWINSTA OpenWindowStationW(LPCWSTR name, BOOL, DWORD) {
  if (name && _wcsicmp(name, kInteractive) == 0) return HandleOf(&g_interactive);
  if (name && _wcsicmp(name, kService) == 0) return HandleOf(&g_service);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// Storing only what StationOf recognised keeps the process's station one of the two and never
// null.
BOOL SetProcessWindowStation(HWINSTA handle) {
  Station* station = StationOf(handle);
  if (!station) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ProcessStation() = station;
  return TRUE;
}

// There is nothing to release, so a closed handle stays usable.
BOOL CloseWindowStation(HWINSTA handle) {
  if (StationOf(handle)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL GetUserObjectInformationW(HANDLE object, int index, PVOID information, DWORD size, LPDWORD needed) {
  const Station* station = StationOf(object);
  if (!station) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  USEROBJECTFLAGS flags{FALSE, FALSE, station->visible ? WSF_VISIBLE : 0};
  const void* answer = nullptr;
  DWORD bytes = 0;
  if (index == UOI_FLAGS) {
    answer = &flags;
    bytes = sizeof flags;
  } else if (index == UOI_NAME) {
    answer = station->name;
    // The size is in bytes with the terminator: "WinSta0" takes (7 + 1) * 2 = 16.
    bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(station->name) + 1) * sizeof(char16_t));
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Set before the size check, so a caller can ask with no buffer, learn the size and call again.
  if (needed) *needed = bytes;
  if (!information || size < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(information, answer, bytes);
  return TRUE;
}

}  // extern "C"
