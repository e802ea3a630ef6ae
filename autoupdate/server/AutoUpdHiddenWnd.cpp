// CAutoUpdHiddenWnd (see AutoUpdHiddenWnd.h).
#include "AutoUpdHiddenWnd.h"

#include "win/handles.h"

bool CAutoUpdHiddenWnd::ProcessWindowMessage(HWND, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case WM_QUERYENDSESSION:
      result = OnQueryEndSession(lparam);
      return true;
    case WM_ENDSESSION:
      result = OnEndSession(wparam, lparam);
      return true;
    default:
      return false;
  }
}

LRESULT CAutoUpdHiddenWnd::OnQueryEndSession(LPARAM lparam) {
  if (lparam == ENDSESSION_CLOSEAPP) return TRUE;
  if (lparam & ENDSESSION_LOGOFF) return TRUE;
  return m_runUnderWay && m_runUnderWay() ? FALSE : TRUE;
}

LRESULT CAutoUpdHiddenWnd::OnEndSession(WPARAM wparam, LPARAM lparam) {
  if (wparam && lparam == ENDSESSION_CLOSEAPP) PostThreadMessageW(m_mainThread, WM_QUIT, 0, 0);
  return 0;
}
