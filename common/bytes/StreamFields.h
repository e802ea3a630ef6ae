// The fields of the records the suite keeps on IStreams (the scheduler's
// values, a drive's saved settings, the agent's settings record): exact
// reads and writes, little-endian numbers and the counted text (a u32 count
// of bytes including the terminating NUL unit, the units, the NUL). Each
// format keeps its own rules for what a damaged field means; a short read
// or write answers the error its caller names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win/com.h"

// Exactly `size` bytes: S_OK, the stream's failure, or `short_result` when
// fewer came.
HRESULT ReadStreamExact(IStream* stream, void* data, ULONG size, HRESULT short_result = E_FAIL);
HRESULT WriteStreamAll(IStream* stream, const void* data, ULONG size, HRESULT short_result = E_FAIL);

HRESULT ReadStreamU32(IStream* stream, std::uint32_t& value, HRESULT short_result = E_FAIL);
HRESULT WriteStreamU32(IStream* stream, std::uint32_t value, HRESULT short_result = E_FAIL);
HRESULT ReadStreamF64(IStream* stream, double& value, HRESULT short_result = E_FAIL);
HRESULT WriteStreamF64(IStream* stream, double value, HRESULT short_result = E_FAIL);

// The counted text with its terminator (an empty text is the count 2 and
// one NUL unit).
HRESULT WriteStreamText(IStream* stream, std::u16string_view text, HRESULT short_result = E_FAIL);
// The `count` bytes of a counted text whose count was read: the units up
// to the first NUL (an odd last byte is passed over). A count beyond the
// bytes the stream still holds is refused with `short_result` before
// anything is read or allocated.
HRESULT ReadStreamTextBytes(IStream* stream, std::uint32_t count, std::u16string& text, HRESULT short_result = E_FAIL);

// A counted text: its count, then ReadStreamTextBytes.
HRESULT ReadStreamText(IStream* stream, std::u16string& text, HRESULT short_result = E_FAIL);

// The bytes from the stream's position to its end.
HRESULT StreamBytesLeft(IStream* stream, std::uint64_t& left);
