// Small file, path and text routines that the privacy tools and the
// disk-space tools share.
#pragma once

#include <string>
#include <utility>

#include "win/types.h"

// File-system kinds of GetFileSystemKind.
enum EFileSystemKind : int {
  kFileSystemFat = 0,    // "FAT", "FAT32", "exFAT"
  kFileSystemNtfs = 1,   // "NTFS"
  kFileSystemOther = 2,  // any other name, or a volume that cannot be asked
};

// The kind of the volume whose root is given.
int GetFileSystemKind(const std::u16string& volume_root);

// Head: the text up to and including the last `separator`; tail: the rest.
// Without the separator the head is empty and the tail the whole text.
std::pair<std::u16string, std::u16string> SplitPathAtLast(const std::u16string& text, char16_t separator);

// A value of an initialisation file (at most 4095 units), or the default
// when the key is absent.
std::u16string ReadIniString(const std::u16string& file, const std::u16string& section, const std::u16string& key,
                             const std::u16string& default_value = {});

std::u16string IntToWString(long long value);

// Appends "\" unless the text ends in one (an empty text stays empty when
// `keep_empty`).
std::u16string WithTrailingBackslash(std::u16string text, bool keep_empty = false);
