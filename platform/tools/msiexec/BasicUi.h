// The installer's basic interface, as Windows Installer shows it for a
// package without dialogs of its own when the run is not quiet: one small
// window titled with the product's name, "Please wait while Windows
// configures <product>", the running action's text and a progress bar.
// It is a dialog of the platform's dialog manager, so a display draws it
// (win/dialogdisplay.h); without a display, or at the quiet level, there is
// no window at all. The final message on failure stays msiexec's own.
#pragma once

#include <string>

#include "win/winuser.h"

class CBasicUi {
 public:
  // The window for `ui_level` (the UILevel property: 2 none, 3 basic, 4
  // reduced, 5 full) when a display is named; otherwise nothing is made.
  CBasicUi(const std::string& ui_level, const std::string& product_name);
  ~CBasicUi();
  CBasicUi(const CBasicUi&) = delete;
  CBasicUi& operator=(const CBasicUi&) = delete;

  // The action `action` begins, the `done`-th of `total` to run.
  void ActionStarted(const std::string& action, unsigned done, unsigned total);

  HWND Window() const { return m_dialog; }

  // What the window says while an action runs: its text in Windows
  // Installer's own words for the standard actions, else its name.
  static std::u16string ActionText(const std::string& action);

  enum EItem : int { kPrompt = 101, kAction = 102, kProgress = 103 };

 private:
  // Lets the display's messages reach the window's procedure.
  void Pump();

  HWND m_dialog = nullptr;
};
