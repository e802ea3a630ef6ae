// The "|"-joined text lists of the tool interfaces (folders, drives, file
// paths, extensions): joined with no separator before the first item or
// after the last, split at every "|" with empty items dropped.
#pragma once

#include <list>
#include <string>

#include "win/errors.h"

// E_INVALIDARG, with `joined` untouched, when an item holds "|": the tool
// would read it as two items, one of which the caller never named.
HRESULT JoinToolList(const std::list<std::u16string>& items, std::u16string* joined);
std::list<std::u16string> SplitToolList(const std::u16string& joined);
