// The bounded payload reader (see RecordReader.h).
#include "RecordReader.h"

#include <cstring>

// Decodes little-endian values while moving one position forward through a byte range. Fixed-size
// reads go through Take, which compares the size with the bytes left before it copies or moves.
bool CRecordReader::Take(void* out, size_t size) {
  if (Left() < size) return false;
  if (size) std::memcpy(out, m_at, size);
  m_at += size;
  return true;
}

bool CRecordReader::U8(BYTE* value) { return Take(value, 1); }

bool CRecordReader::U32(uint32_t* value) {
  BYTE bytes[4];
  if (!Take(bytes, sizeof bytes)) return false;
  *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

bool CRecordReader::I32(int32_t* value) {
  uint32_t bits = 0;
  if (!U32(&bits)) return false;
  *value = static_cast<int32_t>(bits);
  return true;
}

bool CRecordReader::F64(double* value) {
  BYTE bytes[8];
  if (!Take(bytes, sizeof bytes)) return false;
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
  std::memcpy(value, &bits, sizeof bits);
  return true;
}

bool CRecordReader::Text(std::u16string* text) {
  uint32_t units = 0;
  // Count has shown that two bytes per unit are left, so the loop needs no check of its own.
  if (!Count(&units, 2)) return false;
  text->resize(units);
  for (char16_t& unit : *text) {
    unit = static_cast<char16_t>(m_at[0] | m_at[1] << 8);
    m_at += 2;
  }
  return true;
}

bool CRecordReader::Count(uint32_t* count, size_t item_size) {
  const BYTE* start = m_at;
  if (!U32(count)) return false;
  // Dividing cannot overflow as count × item_size could: with 7 bytes left and 2-byte items, 3
  // passes and 4 is refused.
  if (item_size != 0 && *count > Left() / item_size) {
    // Steps back over the count, so a refusal does not move the position.
    m_at = start;
    return false;
  }
  return true;
}
