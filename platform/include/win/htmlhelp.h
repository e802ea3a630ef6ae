// The HTML Help control (hhctrl.ocx): HtmlHelpW shows a compiled help file
// (.chm) in a help window of its own, its contents beside its pages. The
// control is a library of the platform; a program finds it as on Windows,
// through the control's registered class (HKCR\CLSID\{…}\InprocServer32
// names the library) and GetProcAddress(…, "HtmlHelpW").
#pragma once

#include "win/winuser.h"

// The one command the suite gives: show the file's default topic.
inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;

// The class the control is registered under.
inline constexpr char16_t kHtmlHelpControlClass[] = u"{ADB880A6-D8FF-11CF-9377-00AA003B7A11}";

extern "C" {

// Shows `file` (a machine path), HH_DISPLAY_TOPIC with data 0, and returns
// the help window; a second call for the same file brings that window
// forward. NULL when the file is missing (ERROR_FILE_NOT_FOUND), is not a
// compiled help file (ERROR_BAD_FORMAT), the command is another
// (ERROR_NOT_SUPPORTED) or nothing can be drawn (no display,
// ERROR_NOT_READY).
CALVORIX_EXPORT HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);

}  // extern "C"
