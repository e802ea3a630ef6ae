// The lists that RegEnumKeyExW and RegEnumValueW walk by index.
//
// Callers enumerate with index 0, 1, 2 ... one call each; reading the whole
// list for every call would make enumerating n entries cost n^2. The last
// few lists read are kept, each with the change stamps of its key(s): while
// the stamps are unchanged the list is still exact, and a change anywhere
// (any process) moves a stamp, so the next call reads the list afresh.
#pragma once

#include <memory>
#include <vector>

#include "platform/registry/Hive.h"

namespace win::registry {

class CRegKey;

// The subkeys (with their class; last-write times as of the read) or the
// values of a key, in enumeration order. HKCR keys give the merged lists.
// The lists are shared with the cache and never change once made.
using CKeyList = std::shared_ptr<const std::vector<CKeyInfo>>;
using CValueList = std::shared_ptr<const std::vector<CValue>>;
LSTATUS CachedSubKeys(const CRegKey& key, CKeyList* keys);
LSTATUS CachedValues(const CRegKey& key, CValueList* values);

// Drops the lists of a hive's keys (a hive about to be unloaded).
void ForgetHive(const CHive* hive);

// The lists themselves, read without the cache.
LSTATUS ReadSubKeys(const CRegKey& key, std::vector<CKeyInfo>* keys);
LSTATUS ReadValues(const CRegKey& key, std::vector<CValue>* values);

}  // namespace win::registry
