// Number values of the program's preferences in the registry.
#pragma once

#include <string>
#include <string_view>

#include "win/registry.h"

// Whether the value exists as a REG_DWORD (a number written as text does
// not count); its number in `value`.
bool ReadDwordValue(HKEY key, const WCHAR* name, DWORD& value);
LSTATUS WriteDwordValue(HKEY key, const WCHAR* name, DWORD value);

// The text of a REG_SZ or REG_EXPAND_SZ value, without its terminating
// NUL: ERROR_SUCCESS, the registry's error, ERROR_OUTOFMEMORY when the
// buffer cannot be had, or ERROR_INVALID_DATA for another type or a text
// that is not terminated. `text` is changed only on success.
LSTATUS QueryRegistryWString(HKEY key, const WCHAR* name, std::u16string& text);

// `text` without the characters of `set` at its start, or at its end (used
// on registry paths: quotation marks and blanks).
std::u16string TrimLeftChars(const std::u16string& text, std::u16string_view set);
std::u16string TrimRightChars(const std::u16string& text, std::u16string_view set);
