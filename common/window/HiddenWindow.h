// CHiddenWindow: the frame of a program's invisible window, which exists to
// receive the broadcasts a thread without a window would not see (power,
// device changes, the session's end). The window is a top-level WS_POPUP
// window with an empty rectangle, never shown, on the thread that creates
// it; its class is registered on first creation.
//
// The class's window procedure hands each message of a window to the object
// that made it, through ProcessWindowMessage (the message map, as an ATL
// window class has one): what the object handles is answered with its
// result, everything else goes to DefWindowProcW. The map a subclass does
// not replace hands the broadcasts these windows exist for (power, the
// session's end) to the three handlers below. Messages that arrive
// while the window is being made, or after its object forgot it, get the
// default answer. Several such windows, of one class or of several, may
// live in one process and on several threads.
#pragma once

#include <optional>
#include <string>

#include "win/winuser.h"

// How a hidden window's class is registered, beyond its name and procedure.
struct HiddenWindowClassLook {
  UINT style = 0;
  bool arrowCursor = false;
  // A system colour index plus one, as a class background names it; 0: none.
  UINT background = 0;
};

class CHiddenWindow {
 public:
  CHiddenWindow(const CHiddenWindow&) = delete;
  CHiddenWindow& operator=(const CHiddenWindow&) = delete;

  HWND Window() const { return m_window; }

 protected:
  explicit CHiddenWindow(std::u16string class_name, HiddenWindowClassLook look = {})
      : m_className(std::move(class_name)), m_look(look) {}
  // Forgets the window; it does not destroy it (whoever made it does).
  virtual ~CHiddenWindow() { Forget(); }

  // Registers the class when needed and creates the window with `title`;
  // null on failure (the last error says why).
  HWND Create(const char16_t* title = u"");
  // Destroys the window, if there is one, and forgets it.
  void Destroy();
  // From now on the window's messages get the default answer. Waits for a
  // message the object is handling on another thread; a subclass whose
  // window lives on another thread calls it first in its destructor.
  void Forget();

  // The message map: true when the message was handled, its answer in
  // `result`. Called on the window's thread.
  virtual bool ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

  // WM_POWERBROADCAST, WM_QUERYENDSESSION and WM_ENDSESSION in the map
  // above: the answer, or nothing to leave the message to the default.
  virtual std::optional<LRESULT> PowerBroadcast(WPARAM, LPARAM) { return std::nullopt; }
  virtual std::optional<LRESULT> QueryEndSession(LPARAM) { return std::nullopt; }
  virtual std::optional<LRESULT> EndSession(WPARAM, LPARAM) { return std::nullopt; }

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  std::u16string m_className;
  HiddenWindowClassLook m_look;
  HWND m_window = nullptr;
};
