// The writer of the suite's little-endian byte records (notification
// records, the engine's statistics form, the console's records, the tools'
// reports and files): u8, u16, u32, u64 and f64 fields, and texts as a u32
// count of UTF-16 code units followed by the units without terminator.
//
// Two forms: a record sized first and then written in one pass into a
// buffer of exactly that size (the Serialize functions, each returning the
// position behind what it wrote), and a record appended to a growing buffer
// (CByteWriter). Both write the same bytes for the same fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "win/types.h"

inline constexpr size_t kStreamU8Size = 1;
inline constexpr size_t kStreamU32Size = 4;
inline constexpr size_t kStreamF64Size = 8;
inline size_t StreamTextSize(std::u16string_view text) { return kStreamU32Size + 2 * text.size(); }

BYTE* SerializeByte(BYTE* at, BYTE value);
BYTE* SerializeInt32(BYTE* at, uint32_t value);
// A double or an OLE date, its eight bytes.
BYTE* SerializeDouble(BYTE* at, double value);
BYTE* SerializeString(BYTE* at, std::u16string_view text);

class CByteWriter {
 public:
  explicit CByteWriter(std::vector<BYTE>& out) : m_out(out) {}

  void U8(BYTE value) { m_out.push_back(value); }
  void U16(uint16_t value) { Put(value, 2); }
  void U32(uint32_t value) { Put(value, 4); }
  void I32(int32_t value) { Put(static_cast<uint32_t>(value), 4); }
  void U64(uint64_t value) { Put(value, 8); }
  void F64(double value);
  // A u32 count of UTF-16 units, then the units.
  void Text(std::u16string_view text);
  // The units alone, without a count.
  void Units(std::u16string_view text);
  // The registry records' text form: a u32 count of bytes including the
  // terminating NUL, the units, then the NUL (an empty text is 2, NUL).
  void NulText(std::u16string_view text);
  void Bytes(const void* data, size_t size);

 private:
  void Put(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) m_out.push_back(static_cast<BYTE>(value >> (8 * i)));
  }

  std::vector<BYTE>& m_out;
};
