// CAutoUpdHiddenWnd: the update server's invisible top-level window (style
// WS_POPUP, no title, never shown) on the thread of its message loop. It
// lets an installer's restart manager close the server: the restart
// manager's query (lParam ENDSESSION_CLOSEAPP) is answered TRUE and its end
// (wParam TRUE) posts WM_QUIT to the main thread.
//
// Other ends of the session, told apart by their lParam:
// - a log-off (ENDSESSION_LOGOFF) is answered TRUE: the server the agent
//   starts runs for the service, which a log-off never reaches, and a
//   user's own server has nothing to keep; refusing would hold up the
//   user's log-off for a program that shows nothing;
// - a shut-down or restart (neither flag) is answered FALSE while an update
//   run is under way, so that a package being fetched or started is not cut
//   off, and TRUE otherwise.
// Only the restart manager's end quits the server; otherwise it ends by
// the idle rule, as before.
#pragma once

#include "common/window/HiddenWindow.h"
#include "win/winuser.h"

inline constexpr char16_t kAutoUpdHiddenWindowClass[] = u"Nq2AutoUpdHiddenWnd";

class CAutoUpdHiddenWnd : public CHiddenWindow {
 public:
  // Whether an update run is under way (asked at every shut-down query).
  using RunUnderWay = bool (*)();

  CAutoUpdHiddenWnd(DWORD main_thread, RunUnderWay run_under_way)
      : CHiddenWindow(kAutoUpdHiddenWindowClass, {0, true, 0}),
        m_mainThread(main_thread),
        m_runUnderWay(run_under_way) {}
  ~CAutoUpdHiddenWnd() override { DestroyWindow(); }

  // Registers the class when needed and creates the window; null on failure.
  HWND CreateHiddenWindow() { return Create(); }
  void DestroyWindow() { Destroy(); }

  LRESULT OnQueryEndSession(LPARAM lparam);
  LRESULT OnEndSession(WPARAM wparam, LPARAM lparam);

 private:
  std::optional<LRESULT> QueryEndSession(LPARAM lparam) override { return OnQueryEndSession(lparam); }
  std::optional<LRESULT> EndSession(WPARAM wparam, LPARAM lparam) override { return OnEndSession(wparam, lparam); }

  DWORD m_mainThread;
  RunUnderWay m_runUnderWay;
};
