// A key's subkey and value names, listed in the registry's enumeration
// order. Both walks stop quietly at the first failure.
#pragma once

#include <string>
#include <vector>

#include "win/registry.h"
#include "win/types.h"

// The key's subkey names in enumeration order, up to the first error. A
// null key gives an empty list.
void EnumSubKeyNames(HKEY* key, std::vector<std::u16string>& names);
// The key's value names (the default value as the empty name); the code
// that ended the walk, ERROR_NO_MORE_ITEMS after a complete one.
LSTATUS EnumValueNames(HKEY* key, std::vector<std::u16string>& names);
