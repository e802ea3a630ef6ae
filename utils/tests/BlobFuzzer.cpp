// libFuzzer entry for the abstract-data blob reader (built with clang only;
// see CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include "utils/AbstractDataTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nq2utils::CAbstractDataTree tree;
  if (SUCCEEDED(tree.Deserialize(data, size))) {
    nq2utils::CAbstractDataTree again;
    const auto blob = tree.Serialize();
    if (FAILED(again.Deserialize(blob.data(), blob.size()))) __builtin_trap();
  }
  return 0;
}
