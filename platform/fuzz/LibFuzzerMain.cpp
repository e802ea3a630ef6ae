// The libFuzzer entry point of one target, picked when built
// (CALVORIX_FUZZ_TARGET names one of FuzzTargets.h).
#include "platform/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return CALVORIX_FUZZ_TARGET(data, size);
}
