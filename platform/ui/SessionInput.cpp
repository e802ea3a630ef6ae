// What a program learns of its session's user: whether the screen saver
// runs, when the user last gave input, and the monitor's power through the
// power-setting notification. The console session's state is the one the
// prefix tool set (win/wtsapi.h); a service's session has neither screen
// saver nor input.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ui/UiInternal.h"
#include "win/svc.h"
#include "win/wtsapi.h"

namespace {

std::mutex g_lock;
std::vector<HWND> g_monitor_windows;  // registered for GUID_MONITOR_POWER_ON

// The session state when the caller is in the console session.
bool ConsoleStateOfCaller(win::session::ConsoleState* state) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session != win::session::kConsoleSession) return false;
  *state = win::session::ReadConsoleState();
  return true;
}

}  // namespace

namespace win::ui::internal {

bool RegisteredForMonitorPower(HWND window) {
  std::lock_guard<std::mutex> guard(g_lock);
  return std::find(g_monitor_windows.begin(), g_monitor_windows.end(), window) != g_monitor_windows.end();
}

}  // namespace win::ui::internal

namespace win::ui {

unsigned SetMonitorPower(bool on) {
  session::ConsoleState state = session::ReadConsoleState();
  state.monitor_on = on;
  session::WriteConsoleState(state);
  return BroadcastSystemMessage(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, on ? 1 : 0,
                                BroadcastTarget::kInteractiveSession, 5000)
      .processes;
}

}  // namespace win::ui

extern "C" {

BOOL SystemParametersInfoW(UINT action, UINT, LPVOID value, UINT) {
  if (action == SPI_GETWORKAREA && value != nullptr) {
    const RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYMAXIMIZED)};
    std::memcpy(value, &area, sizeof area);
    return TRUE;
  }
  if (action != SPI_GETSCREENSAVERRUNNING || value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win::session::ConsoleState state;
  const BOOL running = ConsoleStateOfCaller(&state) && state.screen_saver ? TRUE : FALSE;
  std::memcpy(value, &running, sizeof running);
  return TRUE;
}

BOOL GetLastInputInfo(PLASTINPUTINFO info) {
  if (info == nullptr || info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win::session::ConsoleState state;
  info->dwTime = ConsoleStateOfCaller(&state) ? state.last_input : 0;
  return TRUE;
}

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags) {
  auto* window = static_cast<HWND>(recipient);
  if (setting == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (std::memcmp(setting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) != 0) {
    // No other setting ever changes here; the registration is kept all the same.
    static int other;
    return &other;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_monitor_windows.push_back(window);
  return window;
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY notification) {
  if (notification == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = std::find(g_monitor_windows.begin(), g_monitor_windows.end(), static_cast<HWND>(notification));
  if (it != g_monitor_windows.end()) g_monitor_windows.erase(it);
  return TRUE;
}

}  // extern "C"
