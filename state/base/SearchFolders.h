// The folders a duplicate search is given, made safe to walk once each: a
// folder named twice (in another letter case, or by its 8.3 form) or lying
// inside another listed folder would have its files compared with
// themselves.
#pragma once

#include <list>
#include <string>

// Each folder in its long form, which also spells it as the disk does (as
// given when it does not exist), trailing separators dropped except a
// drive root's ("C:" becomes "C:\"); then, comparing without regard to
// case, a folder at or below one listed before it is dropped, and a folder
// above ones listed before it takes the place of the first of them.
std::list<std::u16string> NormalizeSearchFolders(const std::list<std::u16string>& folders);
