// Field writers of the engine's byte streams (see EngineByteStream.h).
#include "EngineByteStream.h"

#include <cstring>

BYTE* PutStreamU8(BYTE* at, BYTE value) {
  *at = value;
  return at + kStreamU8Size;
}

BYTE* PutStreamU32(BYTE* at, uint32_t value) {
  // Shifting puts the lowest byte first whatever the machine's own order: 6000 (0x1770) becomes 70
  // 17 00 00.
  for (size_t i = 0; i < kStreamU32Size; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
  return at + kStreamU32Size;
}

BYTE* PutStreamF64(BYTE* at, double value) {
  uint64_t bits = 0;
  // Copies the bit pattern, not the number: 1.0 is 0x3FF0000000000000, written as six zero bytes,
  // then F0 3F.
  std::memcpy(&bits, &value, sizeof bits);
  for (size_t i = 0; i < kStreamF64Size; ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
  return at + kStreamF64Size;
}

BYTE* PutStreamText(BYTE* at, std::u16string_view text) {
  // The count is in code units, so "C:" writes 2 and then four bytes.
  at = PutStreamU32(at, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) {
    *at++ = static_cast<BYTE>(unit & 0xFF);
    *at++ = static_cast<BYTE>(unit >> 8);
  }
  return at;
}
