// CHiddenWindow (see HiddenWindow.h).
#include "common/window/HiddenWindow.h"

#include <map>
#include <mutex>

#include "win/errors.h"
#include "win/handles.h"

namespace {

// The live windows and their objects. Recursive: a handler may create or
// destroy a window, which sends messages on the same thread.
std::recursive_mutex g_lock;
// Callers hold g_lock while they use the map. It is built on first use.
std::map<HWND, CHiddenWindow*>& Windows() {
  static std::map<HWND, CHiddenWindow*> windows;
  return windows;
}

}  // namespace

HWND CHiddenWindow::Create(const char16_t* title) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  // A class already registered under this name is used as it is, so m_look only matters for the
  // first registration.
  if (!GetClassInfoExW(nullptr, m_className.c_str(), &info)) {
    info = WNDCLASSEXW{};
    info.cbSize = sizeof info;
    info.style = m_look.style;
    info.lpfnWndProc = &CHiddenWindow::Procedure;
    if (m_look.arrowCursor) info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    info.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(m_look.background));
    info.lpszClassName = m_className.c_str();
    // Another thread may have registered it in the meantime.
    if (!RegisterClassExW(&info) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  }
  // Messages sent during creation find no map entry yet and get the default processing. Without
  // WS_VISIBLE the window stays hidden.
  HWND window =
      CreateWindowExW(0, m_className.c_str(), title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!window) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  Windows()[window] = this;
  m_window = window;
  return window;
}

void CHiddenWindow::Destroy() {
  HWND window = m_window;
  // Comes before DestroyWindow so that the messages it sends no longer reach this object. Forget
  // clears m_window, hence the copy above.
  Forget();
  if (window) DestroyWindow(window);
}

void CHiddenWindow::Forget() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  if (m_window) Windows().erase(m_window);
  m_window = nullptr;
}

bool CHiddenWindow::ProcessWindowMessage(HWND, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  // Stays empty for other messages and when a handler gives no answer; Procedure then falls back
  // to DefWindowProcW.
  std::optional<LRESULT> answer;
  switch (message) {
    case WM_POWERBROADCAST:
      answer = PowerBroadcast(wparam, lparam);
      break;
    case WM_QUERYENDSESSION:
      answer = QueryEndSession(lparam);
      break;
    case WM_ENDSESSION:
      answer = EndSession(wparam, lparam);
      break;
    default:
      break;
  }
  if (answer) result = *answer;
  return answer.has_value();
}

LRESULT CHiddenWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    // Held while the handler runs, so Forget on another thread waits until the object is no longer
    // in use. The default processing runs after its release.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    const auto found = Windows().find(window);
    LRESULT result = 0;
    if (found != Windows().end() && found->second->ProcessWindowMessage(window, message, wparam, lparam, result))
      return result;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
