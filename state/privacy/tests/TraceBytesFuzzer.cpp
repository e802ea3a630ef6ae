// libFuzzer entry for the trace eraser's byte readers (built with clang
// only; see CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include "state/privacy/tests/TraceBytesFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzTraceBytes(data, size); }
