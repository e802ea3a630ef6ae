// CFragmentedFileEntry: one entry of the engine's list of the most
// fragmented files and directories of a volume, as its serialised
// statistics carry it: a u32 count n of UTF-16 units, the n units of the
// name, the allocated clusters as a double, the fragments and a second
// count the engine orders by, each i32; little-endian, packed, 20 + 2n
// bytes. The list is a u32 entry count and the entries back to back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/notify/NotificationPayload.h"
#include "win/core.h"

class CFragmentedFileEntry {
 public:
  std::u16string FileName;
  double SizeInClusters = 0.0;
  std::int32_t Fragments = 0;
  std::int32_t ExtentsPastSpan = 0;

  bool operator==(const CFragmentedFileEntry&) const = default;
};

// The bytes of an entry without its name.
inline constexpr std::size_t kFragmentedFileEntryFixedSize = 20;

// Reads the entry at `position`, which must lie before `end`: S_OK with the
// entry filled (its name replaced) and `position` just past it; E_FAIL,
// both left as they were, when the name's count or the fields reach past
// `end`.
HRESULT ReadFragmentedFileEntryAt(CFragmentedFileEntry& entry, const BYTE*& position, const BYTE* end);
// The whole list: S_OK with the entries in the order read; E_FAIL, the list
// as it was, when the count announces more entries than the bytes can hold
// or an entry does not fit.
HRESULT ReadFragmentedFileListAt(std::vector<CFragmentedFileEntry>& list, const BYTE*& position, const BYTE* end);

// The same reads on a cursor the caller moves on: false when the bytes end.
bool ReadFragmentedFileEntry(CFragmentedFileEntry& entry, ReadCursor& at);
bool ReadFragmentedFileList(std::vector<CFragmentedFileEntry>& list, ReadCursor& at);
