// The libFuzzer entry point of one suite target, picked when built
// (CALVORIX_FUZZ_TARGET names one of SuiteFuzzTargets.h).
#include "tests/fuzz/SuiteFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return CALVORIX_FUZZ_TARGET(data, size);
}
