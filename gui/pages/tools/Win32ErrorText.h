// The system's text for a Win32 error code, as the space explorer's error
// boxes show it.
#pragma once

#include <QString>

#include "win/types.h"

QString Win32ErrorText(DWORD code);
