// CRecordReadScope: while one lives on a thread, the file records that the
// Defrag metadata functions fetch from the platform's NTFS on that thread
// are kept and given again for the same volume handle and record. For a
// caller that asks several questions about one record in a row (the volume
// scan asks for its extents, its attributes, its names): the record is
// read from the file system once. Outside a scope nothing is kept, so moves
// and other writers are always seen.
#pragma once

#include <cstdint>
#include <vector>

#include "win/types.h"

namespace defragapi {

class CRecordReadScope {
 public:
  CRecordReadScope();
  ~CRecordReadScope();
  CRecordReadScope(const CRecordReadScope&) = delete;
  CRecordReadScope& operator=(const CRecordReadScope&) = delete;

  // The scope of the calling thread, none outside one.
  static CRecordReadScope* Current();
  // Copies a kept answer for `asked` on `volume`; false when none is kept.
  bool Find(HANDLE volume, std::uint64_t asked, void* reply, std::uint32_t size, std::uint32_t* returned) const;
  // Keeps the file system's answer for `asked`: the nearest record in use
  // at or below it, numbered `found`, which also answers every number
  // between the two.
  void Keep(HANDLE volume, std::uint64_t asked, std::uint64_t found, const void* reply, std::uint32_t size);

 private:
  struct Entry {
    HANDLE volume = nullptr;
    std::uint64_t low = 1, high = 0;  // empty
    std::vector<std::uint8_t> bytes;
  };
  static constexpr int kEntries = 2;
  Entry m_entries[kEntries];
  int m_next = 0;
  mutable std::uint64_t m_hits = 0;
  CRecordReadScope* m_outer;
};

}  // namespace defragapi
