// Small file, path and text routines that the privacy tools and the
// disk-space tools share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win/types.h"

// GetFileSystemKind and SplitPathAtLast are the disk-space tools' (shared base).
#include "PathUtilities.h"

// A value of an initialisation file (at most 4095 units), or the default
// when the key is absent.
std::u16string ReadIniString(const std::u16string& file, const std::u16string& section, const std::u16string& key,
                             const std::u16string& default_value = {});

std::u16string IntToWString(long long value);

// Appends "\" unless the text ends in one (an empty text stays empty when
// `keep_empty`).
std::u16string WithTrailingBackslash(std::u16string text, bool keep_empty = false);

// Whether the file name ends in `extension` (".txt"), in any letter case.
bool HasExtension(const std::u16string& name, std::u16string_view extension);

// The recycle bins of the drive roots measured one after the other: both
// totals start at 0 and get each root's number of recycled items and their
// size. The first failing root ends the sum with its error; S_OK after the
// last root.
HRESULT SumPathSizes(ULONGLONG& files, ULONGLONG& bytes, const std::vector<std::u16string>& roots);
