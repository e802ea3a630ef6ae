// The files the boot-time pass never moves: the REG_SZ values of the
// KvUnmovableFiles key (full paths with a drive letter; a directory stands
// for itself and everything below it), and on newer systems the
// shadow-copy store files. The entries of the prepared volume are held in
// a table sorted by key: on NTFS the file record number, on FAT a hash of
// the path below the volume root, upper-cased, so that a drive-letter
// entry and a path under the volume GUID name meet, and every entry that
// shares a hash is compared by its path.
#pragma once

#include <cstdint>

#include "engine/bootpass/OfflineTypes.h"
#include "engine/bootpass/PassBitmap.h"

inline constexpr std::size_t kUnmovablePathUnits = 514;
inline constexpr DWORD kUnresolvedKey = 0xFFFFFFFF;

struct UnmovableEntry {
  WCHAR Path[kUnmovablePathUnits];
  DWORD Key;
};

// The lookup2 hash (golden-ratio start, 12-byte blocks) with initial value 1
// over the UTF-16 bytes of a text, little-endian as stored.
DWORD HashUnmovablePath(const WCHAR* text, std::size_t units);

// Builds the volume's table. True when built (or when the key is missing:
// an empty table); false when the table cannot be allocated.
bool LoadUnmovableFiles(HANDLE heap, OfflineVolume* volume);
void FreeUnmovableFiles(HANDLE heap, OfflineVolume* volume);
// A path under the volume GUID name or with a drive letter.
bool IsUnmovablePath(const OfflineVolume* volume, const WCHAR* path);
bool IsUnmovableRecord(const OfflineVolume* volume, std::int64_t record);

// The key of an unmovable-files entry: where the values live.
inline constexpr const WCHAR* kUnmovableFilesKey =
    u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles";
