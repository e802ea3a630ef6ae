#include "NativeMessageWindow.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>
#include <future>
#include <mutex>

#include "win/handles.h"
#include "win/time.h"

namespace {

constexpr char16_t kWindowClass[] = u"CalvorixNativeMessageWnd";

// The window procedure reaches its object through this one pointer: a
// program makes one such window.
std::mutex g_lock;
CNativeMessageWindow* g_owner = nullptr;

}  // namespace

CNativeMessageWindow::CNativeMessageWindow(QObject* parent, std::u16string title)
    : QObject(parent), m_title(std::move(title)) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_owner = this;
  }
  std::promise<void> ready;
  std::future<void> made = ready.get_future();
  m_thread = std::thread([this, &ready] { Run(ready); });
  // The window exists (or could not be made) before the constructor
  // returns, so no broadcast after it is missed.
  made.wait();
}

CNativeMessageWindow::~CNativeMessageWindow() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_owner == this) g_owner = nullptr;
  }
  if (const DWORD id = m_thread_id.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
  if (m_thread.joinable()) m_thread.join();
}

void CNativeMessageWindow::Run(std::promise<void>& ready) {
  static const ATOM atom = [] {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = &CNativeMessageWindow::Procedure;
    info.lpszClassName = kWindowClass;
    return RegisterClassExW(&info);
  }();
  HWND window = atom ? CreateWindowExW(0, kWindowClass, m_title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr)
                     : nullptr;
  // The queue exists from the first look at it; the quit message needs it.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  m_thread_id = GetCurrentThreadId();
  m_window = window;
  ready.set_value();
  if (!window) return;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  m_window = nullptr;
  DestroyWindow(window);
}

void CNativeMessageWindow::Deliver(const MSG& msg) {
  // Queued to this object's thread; dropped with the object.
  QMetaObject::invokeMethod(
      this,
      [this, msg] {
        MSG copy = msg;
        qintptr result = 0;
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
          dispatcher->filterNativeEvent("windows_generic_MSG", &copy, &result);
        if (msg.message == WM_ENDSESSION && msg.wParam) emit SessionEnding();
      },
      Qt::QueuedConnection);
}

LRESULT CNativeMessageWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_owner) g_owner->Deliver(MSG{window, message, wparam, lparam, GetTickCount(), {0, 0}});
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
