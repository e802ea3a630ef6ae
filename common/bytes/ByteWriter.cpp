// The little-endian record writer (see ByteWriter.h).
#include "common/bytes/ByteWriter.h"

#include <cstring>

// Writes record fields lowest byte first, in two ways. The Serialize functions fill memory that
// the caller has sized beforehand; they check no bounds and return the next position, so calls can
// be chained. The CByteWriter methods append to the caller's vector, which grows as needed.
BYTE* SerializeByte(BYTE* at, BYTE value) {
  *at = value;
  return at + kStreamU8Size;
}

BYTE* SerializeInt32(BYTE* at, uint32_t value) {
  // 0x12345678 is stored as 78 56 34 12, whatever the byte order of the machine.
  for (size_t i = 0; i < kStreamU32Size; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
  return at + kStreamU32Size;
}

BYTE* SerializeDouble(BYTE* at, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (size_t i = 0; i < kStreamF64Size; ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
  return at + kStreamF64Size;
}

BYTE* SerializeString(BYTE* at, std::u16string_view text) {
  at = SerializeInt32(at, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) {
    *at++ = static_cast<BYTE>(unit & 0xFF);
    *at++ = static_cast<BYTE>(unit >> 8);
  }
  return at;
}

void CByteWriter::F64(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  Put(bits, 8);
}

void CByteWriter::Text(std::u16string_view text) {
  U32(static_cast<uint32_t>(text.size()));
  Units(text);
}

void CByteWriter::Units(std::u16string_view text) {
  for (char16_t unit : text) U16(unit);
}

void CByteWriter::NulText(std::u16string_view text) {
  // "ab" has a count of 2 * 2 + 2 = 6; the four bytes of the count itself are not included.
  U32(static_cast<uint32_t>(2 * text.size() + 2));
  Units(text);
  U16(0);
}

void CByteWriter::Bytes(const void* data, size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  m_out.insert(m_out.end(), bytes, bytes + size);
}
