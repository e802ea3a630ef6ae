// The system's page files as the memory manager's "PagingFiles" value lists
// them: one entry per file, the path first and, after a blank, its sizes
// ("C:\pagefile.sys 1024 2048"; "?:\pagefile.sys" names whichever volume
// holds one). Read in one place for every part of the engine.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr char16_t kMemoryManagementKey[] =
    u"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// The non-empty entries in order; none when the value is missing or is not
// a multi-string.
std::vector<std::u16string> ReadPagingFiles();

// The entries as a reader with room for `maxUnits` UTF-16 units sees them:
// none when the value is longer, is not a multi-string or does not end in
// two zero units; the walk ends at the first empty string.
std::vector<std::u16string> ReadPagingFilesWithin(std::size_t maxUnits);
