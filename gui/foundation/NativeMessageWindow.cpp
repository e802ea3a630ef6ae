#include "gui/foundation/NativeMessageWindow.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>
#include <future>

#include "win/handles.h"
#include "win/time.h"

namespace {

constexpr char16_t kWindowClass[] = u"CalvorixNativeMessageWnd";

}  // namespace

CNativeMessageWindow::CNativeMessageWindow(QObject* parent, std::u16string title)
    : QObject(parent), CHiddenWindow(kWindowClass), m_title(std::move(title)) {
  std::promise<void> ready;
  std::future<void> made = ready.get_future();
  m_thread = std::thread([this, &ready] { Run(ready); });
  // The window exists (or could not be made) before the constructor
  // returns, so no broadcast after it is missed.
  made.wait();
}

CNativeMessageWindow::~CNativeMessageWindow() {
  // No message reaches this object once it is going.
  Forget();
  if (const DWORD id = m_thread_id.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
  if (m_thread.joinable()) m_thread.join();
}

void CNativeMessageWindow::Run(std::promise<void>& ready) {
  HWND window = Create(m_title.c_str());
  // The queue exists from the first look at it; the quit message needs it.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  m_thread_id = GetCurrentThreadId();
  m_listening = window != nullptr;
  ready.set_value();
  if (!window) return;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  m_listening = false;
  Forget();
  DestroyWindow(window);
}

bool CNativeMessageWindow::ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT&) {
  const MSG msg{window, message, wparam, lparam, GetTickCount(), {0, 0}};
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
  return false;
}
