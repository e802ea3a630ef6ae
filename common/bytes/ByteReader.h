// CByteReader: the bounded reader of the suite's little-endian byte records
// (ByteWriter.h's fields: u8, u16, u32, i32, u64, f64; texts and lists as a
// u32 count, then the units or items). Every read checks what is left
// first: a short or damaged record fails the read and nothing is read past
// its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win/types.h"

class CByteReader {
 public:
  // No data reads as an empty record.
  CByteReader(const BYTE* data, size_t size) : m_at(data), m_end(data ? data + size : data) {}

  bool U8(BYTE* value);
  bool U16(uint16_t* value);
  bool U32(uint32_t* value);
  bool I32(int32_t* value);
  bool U64(uint64_t* value);
  bool F64(double* value);
  // A u32 count of UTF-16 units, then the units.
  bool Text(std::u16string* text);
  // `units` UTF-16 units without a count.
  bool Units(size_t units, std::u16string* text);
  // CByteWriter::NulText's form as its readers take it: a u32 count of
  // bytes, then the bytes; the text ends at its first NUL, and an odd last
  // byte is passed over.
  bool NulText(std::u16string* text);
  // A list's u32 item count, refused when fewer than count × item_size
  // bytes are left: a count read from the record bounds nothing by itself.
  bool Count(uint32_t* count, size_t item_size);
  bool Bytes(void* out, size_t size) { return Take(out, size); }
  bool Skip(size_t size);

  size_t Left() const { return static_cast<size_t>(m_end - m_at); }
  // The next unread byte.
  const BYTE* At() const { return m_at; }

 private:
  bool Take(void* out, size_t size);
  uint64_t Little(const BYTE* bytes, int size) const;

  const BYTE* m_at;
  const BYTE* m_end;
};
