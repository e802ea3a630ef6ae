// CSessionHiddenWnd (see SessionHiddenWnd.h).
#include "agent-session/SessionHiddenWnd.h"

#include <cstring>

#include "agent-session/AgentS1Module.h"
#include "win/core.h"
#include "win/module.h"

namespace {

// Feeds the session's power and shutdown events into the module. CreateHiddenWindow makes the
// window and subscribes it to the monitor's power setting; OnPowerBroadcast then updates the
// module's monitor flag, which the pipe's threads read to answer requests. OnEndSession ends the
// main thread's message loop. The subscription is held in m_notification until the destructor
// returns it.
constexpr char16_t kWindowClass[] = u"Nq2AgentS1HiddenWnd";
// The monitor's power setting, as the program writes it.
constexpr char16_t kMonitorPowerOnText[] = u"02731015-4510-4526-99e6-e5a17ebd1aea";

GUID MonitorPowerOn() {
  GUID guid{};
  UuidFromStringW(const_cast<LPWSTR>(kMonitorPowerOnText), &guid);
  return guid;
}

// The function pointer is valid only while the library is loaded, so on success the caller
// receives the module handle and must free it after the call. On failure nothing stays loaded.
template <typename Function>
Function LookUpUser32(const char* name, HMODULE* library) {
  *library = LoadLibraryW(u"user32.dll");
  if (!*library) return nullptr;
  auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(*library, name)));
  if (!function) {
    FreeLibrary(*library);
    *library = nullptr;
  }
  return function;
}

}  // namespace

HPOWERNOTIFY CallRegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags) {
  using Register = HPOWERNOTIFY (*)(HANDLE, const GUID*, DWORD);
  HMODULE library = nullptr;
  auto function = LookUpUser32<Register>("RegisterPowerSettingNotification", &library);
  if (!function) return nullptr;
  HPOWERNOTIFY notification = function(recipient, setting, flags);
  FreeLibrary(library);
  return notification;
}

BOOL CallUnregisterPowerSettingNotification(HPOWERNOTIFY notification) {
  using Unregister = BOOL (*)(HPOWERNOTIFY);
  HMODULE library = nullptr;
  auto function = LookUpUser32<Unregister>("UnregisterPowerSettingNotification", &library);
  if (!function) return 0;
  BOOL result = function(notification);
  FreeLibrary(library);
  return result;
}

CSessionHiddenWnd::CSessionHiddenWnd() : CHiddenWindow(kWindowClass) {}

CSessionHiddenWnd::~CSessionHiddenWnd() {
  // Null when the window was not made or the registration failed; there is nothing to give back
  // then.
  if (m_notification) {
    CallUnregisterPowerSettingNotification(m_notification);
    m_notification = nullptr;
  }
}

HWND CSessionHiddenWnd::CreateHiddenWindow() {
  HWND window = Create();
  if (!window) return nullptr;
  const GUID monitor = MonitorPowerOn();
  // The flag says the recipient is a window, so changes arrive as power broadcast messages. A
  // failed registration does not fail the window, which still handles the session's end.
  m_notification = CallRegisterPowerSettingNotification(window, &monitor, DEVICE_NOTIFY_WINDOW_HANDLE);
  return window;
}

LRESULT CSessionHiddenWnd::OnPowerBroadcast(WPARAM wparam, LPARAM lparam) {
  // Only for this event does lparam point to a POWERBROADCAST_SETTING; reading it for another
  // event would follow a meaningless pointer.
  if (wparam != PBT_POWERSETTINGCHANGE || lparam == 0) return 0;
  const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lparam);
  const GUID monitor = MonitorPowerOn();
  // Other power settings are ignored. For the monitor, a first data byte of 1 sets the flag and
  // any other value clears it.
  if (std::memcmp(&setting->PowerSetting, &monitor, sizeof monitor) == 0)
    GetAgentS1Module().SetMonitorOn(setting->Data[0] == 1);
  return 0;
}

// TRUE agrees to the session's end; FALSE would hold up the user's logoff.
LRESULT CSessionHiddenWnd::OnQueryEndSession() { return TRUE; }

LRESULT CSessionHiddenWnd::OnEndSession(WPARAM wparam) {
  // FALSE: the end of the session was called off, and the user's session
  // goes on; only a real end stops the program.
  if (wparam) PostThreadMessageW(GetAgentS1Module().GetMainThreadId(), WM_QUIT, 0, 0);
  return 0;
}
