// Number values of the program's preferences in the registry.
#pragma once

#include "win/registry.h"

// Whether the value exists as a REG_DWORD (a number written as text does
// not count); its number in `value`.
bool ReadDwordValue(HKEY key, const WCHAR* name, DWORD& value);
LSTATUS WriteDwordValue(HKEY key, const WCHAR* name, DWORD value);
