// Per-folder sizes of a scanned tree keyed like GNU find's "./a/b", shared by
// the scanner's test and the probe it runs as another account.
#pragma once

#include <map>
#include <string>

#include "gui/pages/space/DirInfo.h"
#include "win/text.h"

inline void TreeSums(const CDirInfo* node, const std::string& key, std::map<std::string, double>* sums) {
  (*sums)[key] = node->Size();
  for (const CDirInfo* child : node->Children()) TreeSums(child, key + "/" + win::ToUtf8(child->Name()), sums);
}
