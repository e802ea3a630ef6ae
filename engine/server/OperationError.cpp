// The operations' refusal information (see OperationError.h).
#include "engine/server/OperationError.h"

#include "win/atl.h"

namespace {
// IOperation, the interface every engine operation implements.
constexpr IID kOperationInterface = {0xC5D33E49, 0xDC89, 0x4075, {0x8E, 0xED, 0x17, 0xB2, 0x53, 0x5E, 0x9C, 0x6E}};
}  // namespace

void ReportOperationError(REFCLSID operation_class, const std::u16string& message) {
  win::atl::ReportError(operation_class, kOperationInterface, message, E_FAIL);
}
