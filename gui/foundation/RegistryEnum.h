// Listing a registry key's sub keys, as the support report's dumps and the
// file-type scan need it.
#pragma once

#include <string>
#include <vector>

#include "win/registry.h"

// Empties `names`, then appends the names of `key`'s sub keys in the
// registry's order, stopping at the first enumeration that does not
// succeed. A null key gives an empty list.
void EnumRegistrySubKeys(HKEY key, std::vector<std::u16string>& names);
