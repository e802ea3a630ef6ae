// Field writers shared by the engine's byte streams (notification records,
// the statistics form, the unmovable-file list): little-endian u8, u32 and
// f64, and texts as a u32 count of UTF-16 code units followed by the units
// without terminator. A stream is sized first and then written in one pass
// into a buffer of exactly that size; each writer returns the position
// behind what it wrote.
#pragma once

#include <cstdint>
#include <string_view>

#include "win/types.h"

inline constexpr size_t kStreamU8Size = 1;
inline constexpr size_t kStreamU32Size = 4;
inline constexpr size_t kStreamF64Size = 8;
inline size_t StreamTextSize(std::u16string_view text) { return kStreamU32Size + 2 * text.size(); }

BYTE* PutStreamU8(BYTE* at, BYTE value);
BYTE* PutStreamU32(BYTE* at, uint32_t value);
BYTE* PutStreamF64(BYTE* at, double value);
BYTE* PutStreamText(BYTE* at, std::u16string_view text);
