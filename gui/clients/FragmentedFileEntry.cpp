// The engine's most-fragmented-files list (see FragmentedFileEntry.h).
// The counts come from another process: each is checked against the bytes
// left before anything is allocated or read.
#include "gui/clients/FragmentedFileEntry.h"

// Decodes the engine's serialised entries through a bounds-checked cursor, one at a time or as a
// counted list. The cursor functions do the decoding; the pointer forms wrap them, building a
// cursor over the caller's range and moving the caller's pointer only on success. Both levels read
// into a local and move it out at the end, so a failed read leaves the caller's object untouched.
bool ReadFragmentedFileEntry(CFragmentedFileEntry& entry, ReadCursor& at) {
  CFragmentedFileEntry read;
  if (!at.Text(&read.FileName) || !at.F64(&read.SizeInClusters) || !at.I32(&read.Fragments) ||
      !at.I32(&read.ExtentsPastSpan))
    return false;
  entry = std::move(read);
  return true;
}

bool ReadFragmentedFileList(std::vector<CFragmentedFileEntry>& list, ReadCursor& at) {
  std::vector<CFragmentedFileEntry> read;
  // The fixed size is what an entry with an empty name takes, 4 + 8 + 4 + 4 bytes, so 100 bytes
  // left can hold five entries at most.
  if (!ReadListAt(&read, at, kFragmentedFileEntryFixedSize,
                  [](CFragmentedFileEntry* entry, ReadCursor& in) { return ReadFragmentedFileEntry(*entry, in); }))
    return false;
  list = std::move(read);
  return true;
}

namespace {

template <class Read>
HRESULT ReadBetween(const BYTE*& position, const BYTE* end, Read read) {
  // An empty range passes here and fails in the read, which finds no count.
  if (!position || !end || end < position) return E_FAIL;
  ReadCursor at(position, static_cast<std::size_t>(end - position));
  if (!read(at)) return E_FAIL;
  position = at.At();
  return S_OK;
}

}  // namespace

HRESULT ReadFragmentedFileEntryAt(CFragmentedFileEntry& entry, const BYTE*& position, const BYTE* end) {
  return ReadBetween(position, end, [&](ReadCursor& at) { return ReadFragmentedFileEntry(entry, at); });
}

HRESULT ReadFragmentedFileListAt(std::vector<CFragmentedFileEntry>& list, const BYTE*& position, const BYTE* end) {
  return ReadBetween(position, end, [&](ReadCursor& at) { return ReadFragmentedFileList(list, at); });
}
