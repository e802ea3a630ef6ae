// The payload of one received notification record and its readers and
// writers. A NotificationBuffer owns the bytes of a record from its message
// type on; a ReadCursor walks them and never reads past their end: each
// reader returns false, leaving its destination as it was, when fewer bytes
// are left than its value needs, so a short or damaged record is refused
// rather than read beyond. Writers of the main program's own records (a
// second start's message, the registry cleaner's advice) size a record
// first and then write it in one pass (ByteWriter.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "win/types.h"

class NotificationBuffer {
 public:
  NotificationBuffer() = default;
  // `size` zero bytes (none for 0).
  explicit NotificationBuffer(size_t size) : m_size(size) {
    if (size) m_data = std::make_unique<BYTE[]>(size);
  }
  // A copy of `size` bytes at `data`.
  NotificationBuffer(const BYTE* data, size_t size) : NotificationBuffer(size) {
    if (size) std::memcpy(m_data.get(), data, size);
  }
  // Takes over a block made with new BYTE[size].
  NotificationBuffer(std::unique_ptr<BYTE[]> data, size_t size) : m_data(std::move(data)) {
    m_size = m_data ? size : 0;
  }

  const BYTE* Data() const { return m_data.get(); }
  BYTE* Data() { return m_data.get(); }
  size_t Size() const { return m_size; }

 private:
  std::unique_ptr<BYTE[]> m_data;
  size_t m_size = 0;
};

// A read position in a payload (or any byte block); bounded by its end.
class ReadCursor : public CByteReader {
 public:
  explicit ReadCursor(const NotificationBuffer& buffer) : CByteReader(buffer.Data(), buffer.Size()) {}
  ReadCursor(const BYTE* data, size_t size) : CByteReader(data, size) {}

  bool ReadInt32(int32_t* value) { return I32(value); }
  bool ReadInt32(uint32_t* value) { return U32(value); }
};

// The payload primitives of the record (little-endian, no padding).
inline bool ReadInt32At(int32_t* value, ReadCursor& at) { return at.I32(value); }
inline bool ReadInt32At(uint32_t* value, ReadCursor& at) { return at.U32(value); }
inline bool ReadDoubleAt(double* value, ReadCursor& at) { return at.F64(value); }
// A u32 count of UTF-16 units, then the units; count 0 is the empty text.
inline bool ReadStringAt(std::u16string* value, ReadCursor& at) { return at.Text(value); }

// A u32 item count, then the items, each read by `read_item(item*, cursor)`
// (which must consume at least `min_item_size` bytes). The list is cleared
// first and filled in order; a count larger than the bytes left can hold is
// refused before anything is allocated.
template <typename Item, typename ReadItem>
bool ReadListAt(std::vector<Item>* list, ReadCursor& at, size_t min_item_size, ReadItem read_item) {
  list->clear();
  uint32_t count = 0;
  if (!at.Count(&count, min_item_size)) return false;
  list->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Item item{};
    if (!read_item(&item, at)) return false;
    list->push_back(std::move(item));
  }
  return true;
}

inline constexpr size_t SerializedInt32Size() { return kStreamU32Size; }
inline size_t SerializedStringSize(std::u16string_view text) { return StreamTextSize(text); }
inline BYTE* WriteInt32(BYTE* at, uint32_t value) { return SerializeInt32(at, value); }
