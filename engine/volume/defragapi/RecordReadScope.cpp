/*
 * Remembers recent record replies per thread: the innermost living scope is found through Current,
 * Keep files a reply in a fixed ring of entries, and Find answers later requests from it.
 */
#include "engine/volume/defragapi/include/RecordReadScope.h"

#include <cstring>

namespace defragapi {

namespace {
thread_local CRecordReadScope* t_current = nullptr;
}

CRecordReadScope::CRecordReadScope() : m_outer(t_current) { t_current = this; }

// Restores the enclosing scope, so scopes must end in reverse order on the thread that created
// them.
CRecordReadScope::~CRecordReadScope() { t_current = m_outer; }

CRecordReadScope* CRecordReadScope::Current() { return t_current; }

bool CRecordReadScope::Find(HANDLE volume, std::uint64_t asked, void* reply, std::uint32_t size,
                            std::uint32_t* returned) const {
  for (const Entry& entry : m_entries) {
    // A reply found at 47 when 50 was asked serves requests 47 to 50, provided it fits the
    // caller's buffer.
    if (entry.volume == volume && asked >= entry.low && asked <= entry.high && entry.bytes.size() <= size) {
      std::memcpy(reply, entry.bytes.data(), entry.bytes.size());
      *returned = static_cast<std::uint32_t>(entry.bytes.size());
      ++m_hits;
      return true;
    }
  }
  return false;
}

void CRecordReadScope::Keep(HANDLE volume, std::uint64_t asked, std::uint64_t found, const void* reply,
                            std::uint32_t size) {
  if (found > asked) return;
  Entry& entry = m_entries[m_next];
  // Once the ring is full, the oldest entry is overwritten.
  m_next = (m_next + 1) % kEntries;
  entry.volume = volume;
  entry.low = found;
  entry.high = asked;
  const auto* bytes = static_cast<const std::uint8_t*>(reply);
  entry.bytes.assign(bytes, bytes + size);
}

}  // namespace defragapi
