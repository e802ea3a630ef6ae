// CSessionHiddenWnd: the per-session agent's hidden window. It is never shown; it
// receives the monitor's power notifications (kept in the module's
// monitor-on flag) and the session's end.
#pragma once

#include "common/window/HiddenWindow.h"
#include "win/winuser.h"

// The power-setting functions, looked up by name in user32.dll (absent
// before Windows Vista): null, or 0, when they are missing.
HPOWERNOTIFY CallRegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags);
BOOL CallUnregisterPowerSettingNotification(HPOWERNOTIFY notification);

class CSessionHiddenWnd : public CHiddenWindow {
 public:
  CSessionHiddenWnd();
  ~CSessionHiddenWnd() override;

  // Creates the window and registers it for the monitor's power setting;
  // null when the window could not be made.
  HWND CreateHiddenWindow();
  void DestroyWindow() { Destroy(); }

  LRESULT OnPowerBroadcast(WPARAM wparam, LPARAM lparam);
  LRESULT OnQueryEndSession();
  LRESULT OnEndSession(WPARAM wparam);

 private:
  std::optional<LRESULT> PowerBroadcast(WPARAM wparam, LPARAM lparam) override {
    return OnPowerBroadcast(wparam, lparam);
  }
  std::optional<LRESULT> QueryEndSession(LPARAM) override { return OnQueryEndSession(); }
  std::optional<LRESULT> EndSession(WPARAM wparam, LPARAM) override { return OnEndSession(wparam); }

  HPOWERNOTIFY m_notification = nullptr;
};
