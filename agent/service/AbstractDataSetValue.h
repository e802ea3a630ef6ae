// AbstractDataSetValue: sets one value of a data tree for the agent's tree
// producers (the local log, the computer information). A failure is thrown
// as a CAbstractDataError carrying its HRESULT, which the producing
// operation catches and returns.
#pragma once

#include <string>

#include "Nq2Utils.h"

struct CAbstractDataError {
  HRESULT hr;
};

// E_POINTER (thrown) for a null tree; SetKeyValue's failure (thrown).
void AbstractDataSetValue(INQ2AbstractData* tree, const std::u16string& node_path, const std::u16string& value_name,
                          const VARIANT& value);
