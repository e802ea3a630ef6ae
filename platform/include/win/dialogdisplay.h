// What the dialog manager shows on a display: with a display named in the
// environment (DISPLAY, WAYLAND_DISPLAY), each dialog and its controls are
// handed, whole, to a display library (libplatform_dialog_display.so beside
// the platform, drawn with Qt widgets) every time the window tree changes:
// made, shown or hidden, moved, a text, an enable state, a progress
// position. The library answers with messages posted to the dialog's
// windows, as a user's input would arrive: BM_CLICK to a clicked button,
// WM_KEYDOWN (VK_RETURN, VK_ESCAPE) and WM_SYSCOMMAND (SC_CLOSE) to the
// dialog. The dialog's thread handles them in its own message loop.
//
// Without a display nothing is loaded and the tree is all there is.
//
// The same library draws the HTML Help control's help window (HtmlHelpW,
// win/htmlhelp.h): it reads the compiled help file with chmlib and shows
// its contents and pages in a window of its own.
#pragma once

#include <string>
#include <vector>

#include "win/winuser.h"

namespace win::ui {

// A control as the display shows it. Places are in pixels, a control's
// relative to its dialog's client area.
struct DisplayedControl {
  HWND window = nullptr;
  int id = 0;
  std::u16string class_name;  // "Button", "Static", "msctls_progress32"
  std::u16string text;
  DWORD style = 0;
  RECT rect{0, 0, 0, 0};
  bool visible = false;
  bool enabled = true;
  int range_low = 0, range_high = 100, position = 0;  // a progress bar's
  std::u16string face;                                // the control's font: its face and size in points
  int points = 0;
};

// A dialog as the display shows it; its rect is its place on the screen.
struct DisplayedDialog {
  HWND window = nullptr;
  std::u16string title;
  DWORD style = 0;
  RECT rect{0, 0, 0, 0};
  bool visible = false;
  bool enabled = true;
  std::vector<DisplayedControl> controls;
};

// The display library's side. Called on the thread that changed the tree;
// the library draws on a thread of its own choosing.
class IDialogDisplay {
 public:
  virtual ~IDialogDisplay() = default;
  // The dialog as it is now (made or changed).
  virtual void Show(const DisplayedDialog& dialog) = 0;
  // The dialog is gone.
  virtual void Remove(HWND dialog) = 0;
  // The help window of the compiled help file at `file` (a host path):
  // shown at its default topic, or brought forward when it is already
  // open. False when the file cannot be read as a compiled help file.
  virtual bool ShowHelp(const std::string& file) = 0;
};

// How the library reaches the dialogs: PostMessageW of the platform that
// loaded it (the library links no platform of its own, so that a program
// with the platform's parts linked in keeps one window table).
using PostToWindowFunction = BOOL (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The library's one export, by this name: its display, which lives as
// long as the process.
using MakeDialogDisplayFunction = IDialogDisplay* (*)(PostToWindowFunction post);
inline constexpr char kMakeDialogDisplay[] = "MakeDialogDisplay";
inline constexpr char kDialogDisplayLibrary[] = "libplatform_dialog_display.so";

}  // namespace win::ui
