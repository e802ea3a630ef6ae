// The system's message for a Win32 error code, as the program shows it:
// one line, at most 256 characters.
#pragma once

#include <string>

#include "win/types.h"

// The message and true; "Unknown error: <id>" (the id in signed decimal)
// and false when the system has no message for the id.
bool FormatWin32Error(DWORD id, std::u16string* text);
