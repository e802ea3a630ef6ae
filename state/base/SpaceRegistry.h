// The registry and list helpers the disk-space tools share with the privacy
// tools of the same library: multi-strings read and written as the tools
// store their lists, and lists joined at "|". Strings and numbers are read
// with the platform's readers (win::registry).
// Subkey names, privileges and splitting come from the common helpers the
// tools share with the registry cleaner.
#pragma once

#include <string>
#include <vector>

#include "common/registry/RegistryNames.h"
#include "common/registry/TokenPrivileges.h"
#include "common/text/StringSplit.h"
#include "win/registry.h"
#include "win/types.h"

// A REG_MULTI_SZ of at most 32768 bytes into `list` (emptied first):
// ERROR_INVALID_DATA for another type, an odd byte count or a count below 2.
// The value is read as WriteRegistryMultiString writes it, each string
// followed by a NUL and one NUL closing the list, so that every list comes
// back as it was written: a lone NUL is the empty list and an empty string
// inside the list is an element. A missing closing NUL is tolerated.
//
// Kept beside win::registry::ReadMultiString on purpose: that reader takes a
// value of no bytes as an empty list and a lone NUL as one empty string,
// where the lists stored here (the finder's extension lists among them)
// rely on ERROR_INVALID_DATA for no bytes and on an empty list written
// (a lone NUL) coming back empty.
DWORD ReadRegistryMultiString(HKEY key, const char16_t* value_name, std::vector<std::u16string>& list);

// The list as REG_MULTI_SZ (each string and a NUL, then one more NUL; an
// empty list is a lone NUL), then the key flushed: 0 or the registry's error.
DWORD WriteRegistryMultiString(HKEY key, const char16_t* value_name, const std::vector<std::u16string>& list);

// The entries with one "|" between each two.
std::u16string JoinStringList(const std::vector<std::u16string>& list);
