// A test's own view of a registry tree: every key with its security and
// its values, read for backup so that keys shutting the administrators out
// are read too. What a roll back must give back byte for byte.
#pragma once

#include <string>

#include "win/registry.h"

// Every key below `path` (subkeys in name order) with its security text
// and its values (name, type, data in hex, in name order: the content, not
// the order values were written in).
std::u16string TreeText(HKEY root, const std::u16string& path);
