// Building INQ2AbstractData trees: one value set at a node, a failure of
// the tree raised as CAbstractDataError so that a builder reads as a list of
// values and its operation returns the HRESULT at its end.
#pragma once

#include <string>

#include "Nq2Utils.h"
#include "win/atl.h"

struct CAbstractDataError {
  HRESULT hr;
};

// A new empty tree from the utilities library, in this process.
HRESULT CreateAbstractData(INQ2AbstractData** tree);

void AbstractDataSetValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name,
                          const VARIANT& value);
void AbstractDataSetI4(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name, LONG value);
void AbstractDataSetR8(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name, double value);
void AbstractDataSetUI8(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name,
                        ULONGLONG value);
void AbstractDataSetText(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name,
                         const std::u16string& value);
