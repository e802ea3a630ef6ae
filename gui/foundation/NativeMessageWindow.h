// CNativeMessageWindow: the program's hidden platform window, through
// which the machine's broadcasts (device changes, power, the session's
// end) reach Qt's native event filters as they would on Windows.
//
// The window lives on a thread of its own, which runs its message loop;
// each message the window receives is handed to the thread that made this
// object (the GUI thread), which passes the MSG to its event dispatcher's
// filterNativeEvent with the type "windows_generic_MSG". The window
// answers the broadcast itself, without waiting for the GUI thread, so a
// busy GUI never stalls the sender. The MSG's time is the receipt's, in
// GetTickCount's time base.
//
// The window carries a title when given one, so that another process can
// find it among the machine's top-level windows. WM_ENDSESSION saying the
// session ends (wParam TRUE) is also signalled as SessionEnding, on the
// GUI thread, after the filters saw it.
#pragma once

#include <QObject>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "common/window/HiddenWindow.h"
#include "win/winuser.h"

class CNativeMessageWindow : public QObject, private CHiddenWindow {
  Q_OBJECT

 public:
  explicit CNativeMessageWindow(QObject* parent = nullptr, std::u16string title = {});
  ~CNativeMessageWindow() override;
  CNativeMessageWindow(const CNativeMessageWindow&) = delete;
  CNativeMessageWindow& operator=(const CNativeMessageWindow&) = delete;

  // Whether the window was made and its loop runs.
  bool IsListening() const { return m_listening.load(); }

 signals:
  void SessionEnding();

 private:
  // Hands every message on and leaves its answer to the default.
  bool ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
  void Run(std::promise<void>& ready);

  std::u16string m_title;
  std::thread m_thread;
  std::atomic<bool> m_listening{false};
  std::atomic<DWORD> m_thread_id{0};
};
