// The installer's basic interface, as Windows Installer shows it for a
// package without dialogs of its own when the run is not quiet: one small
// window titled with the product's name, "Please wait while Windows
// configures <product>", the running action's text, a progress bar and a
// Cancel button, which ends the run before its next action and rolls back
// what it did. It is a dialog of the platform's dialog manager, so a
// display draws it (win/dialogdisplay.h); without a display, or at the
// quiet level, there is no window at all. The final message on failure
// stays msiexec's own.
//
// The window lives on a thread of its own, which handles the user's input
// while the run's thread is inside an action: Cancel (its button, Escape,
// the close box) greys the button at once and is heard however long the
// action takes.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "win/winuser.h"

class CBasicUi {
 public:
  // The package's own descriptions of its actions (its ActionText table:
  // action name to description).
  using ActionTexts = std::map<std::string, std::u16string>;

  // The window for `ui_level` (the UILevel property: 2 none, 3 basic, 4
  // reduced, 5 full) when a display is named; otherwise nothing is made.
  CBasicUi(const std::string& ui_level, const std::string& product_name, ActionTexts texts = {});
  ~CBasicUi();
  CBasicUi(const CBasicUi&) = delete;
  CBasicUi& operator=(const CBasicUi&) = delete;

  // The action `action` begins, the `done`-th of `total` to run.
  void ActionStarted(const std::string& action, unsigned done, unsigned total);

  HWND Window() const { return m_dialog; }
  // Whether the user pressed Cancel (or Escape, or closed the window):
  // every input that reached the window before the call counts.
  bool Cancelled();
  // Signalled once the user cancelled (manual reset); null without a
  // window.
  HANDLE CancelEvent() const { return m_cancelEvent; }

  // What the window says while an action runs: the package's description
  // of it, else Windows Installer's own words for a standard action, else
  // its name.
  std::u16string ActionText(const std::string& action) const;

  enum EItem : int { kPrompt = 101, kAction = 102, kProgress = 103, kCancel = IDCANCEL };

 private:
  static INT_PTR Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  static DWORD WINAPI WindowThread(LPVOID self);
  // The window thread's loop, until the run ends the thread.
  void Serve();

  ActionTexts m_texts;
  const void* m_template = nullptr;  // the window thread's to read while it makes the window
  HWND m_dialog = nullptr;
  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
  HANDLE m_ready = nullptr;
  HANDLE m_cancelEvent = nullptr;
  std::atomic<bool> m_cancelled{false};
};
