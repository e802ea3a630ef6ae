// ReportOperationError: the COM error information that an engine operation
// sets when its Prepare refuses a drive (interface IOperation, source the
// ProgID of the operation's class, the given description, no help file).
// The caller then returns E_FAIL.
#pragma once

#include <string>

#include "win/com.h"

void ReportOperationError(REFCLSID operation_class, const std::u16string& message);
