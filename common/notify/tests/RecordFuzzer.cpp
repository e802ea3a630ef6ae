// libFuzzer entry for the notification record reader (built with clang
// only; see CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include "common/notify/tests/RecordFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadRecordForFuzzing(data, size);
  return 0;
}
