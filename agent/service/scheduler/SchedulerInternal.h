// Private pieces of the scheduler library: the little-endian field coding
// of the schedule values on memory streams and the cap on each item's run
// history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/core.h"
#include "win/unknwn.h"

#define SCHEDULER_RETURN_IF_FAILED(expression) \
  do {                                         \
    const HRESULT hr_ = (expression);          \
    if (FAILED(hr_)) return hr_;               \
  } while (0)

namespace scheduler_internal {

inline constexpr const WCHAR* kRunsValue = u"Runs";

// Each run appends one time to its item's history, which every load and
// save parses and rewrites; only the newest runs are kept. Console delivery
// offers the runs a console has not been given yet and ItemLastRun the
// newest, so the oldest are the ones to go.
inline constexpr std::size_t kMaxRunsPerItem = 256;

// Writes fail with E_FAIL when the stream takes fewer bytes than given.
HRESULT WriteU32(IStream* stream, std::uint32_t value);
HRESULT WriteDouble(IStream* stream, double value);
// A 32-bit byte count with the 2-byte terminator, then the UTF-16LE text
// and a zero unit.
HRESULT WriteString(IStream* stream, const std::u16string& text);

// Short reads fail with E_FAIL.
HRESULT ReadU32(IStream* stream, std::uint32_t& value);
HRESULT ReadDouble(IStream* stream, double& value);
// A count of 0 reads as an empty text; the text ends at its first zero
// unit. A count beyond the stream's end fails before anything is allocated.
HRESULT ReadString(IStream* stream, std::u16string& text);

// A fresh growable memory stream.
HRESULT CreateMemoryStream(IStream** stream);
// Every byte written to a memory stream.
HRESULT StreamBytes(IStream* stream, std::vector<BYTE>& bytes);

}  // namespace scheduler_internal
