// libFuzzer entry for the tree view's saved-state reader (built with clang
// only; scripts/fuzz runs it).
#include <cstddef>
#include <cstdint>

#include "gui/foundation/tests/TreeStateFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzTreeState(data, size); }
