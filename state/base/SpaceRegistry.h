// The registry and list helpers the disk-space tools share with the privacy
// tools of the same library: strings and multi-strings read with the suite's
// rules, a list written as one multi-string, and lists joined at "|".
// Subkey names, privileges and splitting come from the common helpers the
// tools share with the registry cleaner.
#pragma once

#include <string>
#include <vector>

#include "RegistryNames.h"
#include "StringSplit.h"
#include "TokenPrivileges.h"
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

// The entries with one "|" between each two.
std::u16string JoinStringList(const std::vector<std::u16string>& list);
