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

#include <atomic>

#include "win/winuser.h"

class CAutoUpdHiddenWnd {
 public:
  // Whether an update run is under way (asked at every shut-down query).
  using RunUnderWay = bool (*)();

  CAutoUpdHiddenWnd(DWORD main_thread, RunUnderWay run_under_way)
      : m_mainThread(main_thread), m_runUnderWay(run_under_way) {}
  ~CAutoUpdHiddenWnd() { DestroyWindow(); }
  CAutoUpdHiddenWnd(const CAutoUpdHiddenWnd&) = delete;
  CAutoUpdHiddenWnd& operator=(const CAutoUpdHiddenWnd&) = delete;

  // Registers the class when needed and creates the window; null on failure.
  HWND CreateHiddenWindow();
  void DestroyWindow();
  HWND Window() const { return m_window; }

  LRESULT OnQueryEndSession(LPARAM lparam);
  LRESULT OnEndSession(WPARAM wparam, LPARAM lparam);

 private:
  static LRESULT WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  DWORD m_mainThread;
  RunUnderWay m_runUnderWay;
  HWND m_window = nullptr;
};

inline constexpr char16_t kAutoUpdHiddenWindowClass[] = u"Nq2AutoUpdHiddenWnd";
