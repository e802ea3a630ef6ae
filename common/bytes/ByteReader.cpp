// The bounded record reader (see ByteReader.h).
#include "common/bytes/ByteReader.h"

#include <algorithm>
#include <cstring>

// Reads fields one after another from a byte range, checking what is left before the position
// moves. Numbers are copied out by Take and put together by Little; texts and lists begin with a
// count read through U32. A read that fails leaves the position where its field began, so the
// caller can still try another form there.
bool CByteReader::Take(void* out, size_t size) {
  if (Left() < size) return false;
  // An empty record may have a null position, which memcpy must not be given even for zero bytes.
  if (size) std::memcpy(out, m_at, size);
  m_at += size;
  return true;
}

bool CByteReader::Skip(size_t size) {
  if (Left() < size) return false;
  m_at += size;
  return true;
}

uint64_t CByteReader::Little(const BYTE* bytes, int size) const {
  uint64_t value = 0;
  // Starts at the highest byte: 34 12 gives 0x12, then 0x1234.
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

bool CByteReader::U8(BYTE* value) { return Take(value, 1); }

bool CByteReader::U16(uint16_t* value) {
  BYTE bytes[2];
  if (!Take(bytes, sizeof bytes)) return false;
  *value = static_cast<uint16_t>(Little(bytes, 2));
  return true;
}

bool CByteReader::U32(uint32_t* value) {
  BYTE bytes[4];
  if (!Take(bytes, sizeof bytes)) return false;
  *value = static_cast<uint32_t>(Little(bytes, 4));
  return true;
}

bool CByteReader::I32(int32_t* value) {
  uint32_t bits = 0;
  if (!U32(&bits)) return false;
  *value = static_cast<int32_t>(bits);
  return true;
}

bool CByteReader::U64(uint64_t* value) {
  BYTE bytes[8];
  if (!Take(bytes, sizeof bytes)) return false;
  *value = Little(bytes, 8);
  return true;
}

bool CByteReader::F64(double* value) {
  uint64_t bits = 0;
  if (!U64(&bits)) return false;
  std::memcpy(value, &bits, sizeof bits);
  return true;
}

bool CByteReader::Text(std::u16string* text) {
  const BYTE* start = m_at;
  uint32_t units = 0;
  if (!Count(&units, 2)) return false;
  if (!Units(units, text)) {
    m_at = start;
    return false;
  }
  return true;
}

bool CByteReader::Units(size_t units, std::u16string* text) {
  if (units > Left() / 2) return false;
  text->resize(units);
  for (char16_t& unit : *text) {
    unit = static_cast<char16_t>(m_at[0] | m_at[1] << 8);
    m_at += 2;
  }
  return true;
}

bool CByteReader::NulText(std::u16string* text) {
  const BYTE* start = m_at;
  uint32_t bytes = 0;
  if (!U32(&bytes)) return false;
  std::u16string value;
  // A count of 5 takes two units and skips one byte.
  if (bytes > Left() || !Units(bytes / 2, &value) || !Skip(bytes % 2)) {
    m_at = start;
    return false;
  }
  // Without a NUL, find returns npos and the minimum keeps the whole text.
  value.resize(std::min(value.size(), value.find(u'\0')));
  *text = std::move(value);
  return true;
}

bool CByteReader::Count(uint32_t* count, size_t item_size) {
  const BYTE* start = m_at;
  if (!U32(count)) return false;
  // Dividing avoids a product that could overflow. A refused count is still left in the caller's
  // variable.
  if (item_size != 0 && *count > Left() / item_size) {
    m_at = start;
    return false;
  }
  return true;
}
