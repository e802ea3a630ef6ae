// The registry and list helpers the disk-space tools share with the privacy
// tools of the same library: strings and multi-strings read with the suite's
// rules, subkey names, a list written as one multi-string, the process
// token's privileges, and lists joined and split at "|".
#pragma once

#include <string>
#include <vector>

#include "win/registry.h"
#include "win/types.h"

// A REG_SZ or REG_EXPAND_SZ (never expanded) whose data is empty or an even
// number of bytes ending in a zero unit: 0 and the text. ERROR_INVALID_DATA
// for another type or malformed data, else the registry's error; `result`
// changes only on success.
DWORD ReadRegistryString(HKEY key, const char16_t* value_name, std::u16string& result);

// A REG_MULTI_SZ of at most 32768 bytes into `list` (emptied first):
// ERROR_INVALID_DATA for another type, an odd byte count or a count below 2.
// The value is read as WriteRegistryMultiString writes it, each string
// followed by a NUL and one NUL closing the list, so that every list comes
// back as it was written: a lone NUL is the empty list and an empty string
// inside the list is an element. A missing closing NUL is tolerated.
DWORD ReadRegistryMultiString(HKEY key, const char16_t* value_name, std::vector<std::u16string>& list);

// The list as REG_MULTI_SZ (each string and a NUL, then one more NUL; an
// empty list is a lone NUL), then the key flushed: 0 or the registry's error.
DWORD WriteRegistryMultiString(HKEY key, const char16_t* value_name, const std::vector<std::u16string>& list);

// The subkey names of `key` in enumeration order, up to the first failure;
// a null key gives none.
void ListSubkeyNames(HKEY key, std::vector<std::u16string>& names);

// Enables or disables one privilege of `token`; `changed` says whether the
// token changed (false when the privilege already was in that state). 0 or
// the Win32 error of the look-up, the read or the adjustment.
DWORD SetTokenPrivilege(HANDLE token, const char16_t* privilege, bool enable, bool& changed);

// The non-empty pieces of `text` between any of `separators`, in order.
void SplitToList(const std::u16string& text, const std::u16string& separators, std::vector<std::u16string>& list);
// The entries with one "|" between each two.
std::u16string JoinStringList(const std::vector<std::u16string>& list);
