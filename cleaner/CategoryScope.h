// The keys a client's advice may touch: an advice names keys to delete as
// the host's administrator, so a selection handed back by a client is held
// to what an analysis could have found.
#pragma once

#include <cstddef>

#include "common/records/RegCleanerAdvice.h"

// Keeps only the issues under HKEY_LOCAL_MACHINE or a user's hive (root 3
// or 4), inside the keys their category reads in either registry view,
// with no empty path component in the key path or a subkey name; a whole
// key is never one the category reads from, only a key below it. Returns
// the number of issues dropped.
std::size_t KeepIssuesInCategoryScope(CRegCleanerAdvice& advice);
