// Small file, path and text routines that the privacy tools and the
// disk-space tools share.
#pragma once

#include <string>
#include <utility>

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
