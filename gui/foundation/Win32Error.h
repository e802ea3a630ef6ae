// The system's text for a Win32 error code, one line, as the program shows
// it in its error boxes; "Unknown error: <code>" when the system has none.
#pragma once

#include <QString>
#include <string>

#include "win/types.h"

// True when the system had a text for `code`; `text` gets it, else the
// "Unknown error" form with the code in decimal.
bool FormatWin32Error(DWORD code, std::u16string& text);
// The same text for Qt.
QString Win32ErrorText(DWORD code);
// The same through a pointer, for the callers that hand one.
inline bool FormatWin32Error(DWORD code, std::u16string* text) { return FormatWin32Error(code, *text); }
