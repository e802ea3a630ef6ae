// The names of the files found on the fixed drives (the last path component
// only), each kept once and ordered as _wcsicmp compares: the index that the
// file reference test answers names without a drive letter from.
#pragma once

#include <set>
#include <string>

#include "win/strings.h"

struct FileNameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};
using FileNameSet = std::set<std::u16string, FileNameLess>;
