// Reading the named values of the agent's answer trees (INQ2AbstractData):
// one value at a node, converted to the type the reader wants. A missing
// value, or one that does not convert, is thrown as CAgentTreeError so that
// an unpacker reads as a list of values and decides at its end what a
// short tree means.
#pragma once

#include <string>

#include "Nq2Utils.h"

struct CAgentTreeError {
  HRESULT hr;
};

int ReadIntValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name);
double ReadDoubleValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name);
std::u16string ReadStringValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name);

// The node path of the i-th point under a parent ("/Item/" and 3 give
// "/Item/3").
std::u16string PointNode(const std::u16string& parent, int index);
