// Private pieces of the scheduler library: the little-endian field coding
// of the schedule values on memory streams and the cap on each item's run
// history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes/StreamFields.h"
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

// The values' fields are StreamFields.h's: short reads and writes fail
// with E_FAIL; a count of 0 reads as an empty text.

// A fresh growable memory stream.
HRESULT CreateMemoryStream(IStream** stream);
// Every byte written to a memory stream.
HRESULT StreamBytes(IStream* stream, std::vector<BYTE>& bytes);

}  // namespace scheduler_internal
