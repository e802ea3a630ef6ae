// CRecordReader: the bounded reader of a notification record's payload and
// of the other byte streams written with EngineByteStream.h's writers
// (little-endian u8, u32, i32 and f64; texts and lists as a u32 count, then
// the units or items). Every read checks what is left first: a short or
// damaged record fails the read and nothing is read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win/types.h"

class CRecordReader {
 public:
  CRecordReader(const BYTE* data, size_t size) : m_at(data), m_end(data + size) {}

  bool U8(BYTE* value);
  bool U32(uint32_t* value);
  bool I32(int32_t* value);
  bool F64(double* value);
  // A u32 count of UTF-16 units, then the units.
  bool Text(std::u16string* text);
  // A list's u32 item count, refused when fewer than count × item_size
  // bytes are left: a count read from the record bounds nothing by itself.
  bool Count(uint32_t* count, size_t item_size);

  size_t Left() const { return static_cast<size_t>(m_end - m_at); }

 private:
  bool Take(void* out, size_t size);

  const BYTE* m_at;
  const BYTE* m_end;
};
