// The system's text for a Win32 error code, as the program's error boxes
// show it; "Unknown error: <code>" when the system has none.
#pragma once

#include <QString>

#include "win/types.h"

QString Win32ErrorText(DWORD code);
