// CAutoUpdHiddenWnd (see AutoUpdHiddenWnd.h).
#include "AutoUpdHiddenWnd.h"

#include "win/handles.h"

namespace {

// The one window of the process and the object behind it.
std::atomic<CAutoUpdHiddenWnd*> g_window_object{nullptr};

}  // namespace

HWND CAutoUpdHiddenWnd::CreateHiddenWindow() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  if (!GetClassInfoExW(nullptr, kAutoUpdHiddenWindowClass, &info)) {
    info = WNDCLASSEXW{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = &CAutoUpdHiddenWnd::WindowProcedure;
    info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    info.lpszClassName = kAutoUpdHiddenWindowClass;
    if (!RegisterClassExW(&info) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  }
  g_window_object = this;
  m_window = CreateWindowExW(0, kAutoUpdHiddenWindowClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
  if (!m_window) g_window_object = nullptr;
  return m_window;
}

void CAutoUpdHiddenWnd::DestroyWindow() {
  if (m_window) ::DestroyWindow(m_window);
  m_window = nullptr;
  CAutoUpdHiddenWnd* self = this;
  g_window_object.compare_exchange_strong(self, nullptr);
}

LRESULT CAutoUpdHiddenWnd::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CAutoUpdHiddenWnd* self = g_window_object;
  if (self && window == self->m_window) {
    switch (message) {
      case WM_QUERYENDSESSION:
        return self->OnQueryEndSession(lparam);
      case WM_ENDSESSION:
        return self->OnEndSession(wparam, lparam);
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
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
