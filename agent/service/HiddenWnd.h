// CHiddenWnd: the agent's invisible control window "Kv91AgentControlWnd" on
// the thread of its message loop. It receives the machine's broadcasts
// that a service thread without a window would not see: a change of the
// power source, on which the agent stops every optimisation run of the
// engine when the computer went over to battery and the settings ask for
// that, and the end of the session.
#pragma once

#include "common/window/HiddenWindow.h"
#include "win/winuser.h"

class CServiceModule;

inline constexpr char16_t kAgentControlWindowClass[] = u"Kv91AgentControlWnd";

class CHiddenWnd : public CHiddenWindow {
 public:
  explicit CHiddenWnd(CServiceModule& module)
      : CHiddenWindow(kAgentControlWindowClass, {CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, true, COLOR_WINDOW + 1}),
        m_module(module) {}
  // The window is destroyed by the run before the object goes.
  ~CHiddenWnd() override = default;

  // Registers the class when needed and creates the window; null on failure.
  HWND CreateHiddenWindow() { return Create(); }
  void DestroyWindow() { Destroy(); }

  LRESULT OnPowerBroadcast(WPARAM wparam);
  LRESULT OnQueryEndSession();
  LRESULT OnEndSession(WPARAM wparam);

 private:
  std::optional<LRESULT> PowerBroadcast(WPARAM wparam, LPARAM) override { return OnPowerBroadcast(wparam); }
  std::optional<LRESULT> QueryEndSession(LPARAM) override { return OnQueryEndSession(); }
  std::optional<LRESULT> EndSession(WPARAM wparam, LPARAM) override { return OnEndSession(wparam); }

  CServiceModule& m_module;
};

// Stops every run of the engine (manual ones too) and logs that it did;
// the engine's error when it cannot be reached, S_OK otherwise.
HRESULT StopAllOnPowerLoss(const CServiceModule& module);
