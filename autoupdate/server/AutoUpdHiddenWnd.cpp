// CAutoUpdHiddenWnd (see AutoUpdHiddenWnd.h).
#include "autoupdate/server/AutoUpdHiddenWnd.h"

#include "win/handles.h"

// Decides the answers to session-end queries, where a null run callback counts as no run, and
// turns the restart manager's confirmed end into a quit message.
LRESULT CAutoUpdHiddenWnd::OnQueryEndSession(LPARAM lparam) {
  if (lparam == ENDSESSION_CLOSEAPP) return TRUE;
  if (lparam & ENDSESSION_LOGOFF) return TRUE;
  return m_runUnderWay && m_runUnderWay() ? FALSE : TRUE;
}

LRESULT CAutoUpdHiddenWnd::OnEndSession(WPARAM wparam, LPARAM lparam) {
  if (wparam && lparam == ENDSESSION_CLOSEAPP) PostThreadMessageW(m_mainThread, WM_QUIT, 0, 0);
  return 0;
}
