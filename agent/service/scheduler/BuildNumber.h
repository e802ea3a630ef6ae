// The product's build number, the REG_DWORD "Build" under HKLM
// "Software\Ostrel\Calvorix\2.0".
#pragma once

#include "win/core.h"

// 0 with the number; otherwise the Win32 error as an HRESULT (a missing
// key or value 0x80070002, another type 0x8007000D, more than 4 bytes
// 0x800700EA) and `build` 0.
HRESULT GetBuildNumber(DWORD* build);
