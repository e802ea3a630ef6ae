// Named values of the agent's answer trees (see AgentTreeValues.h).
#include "gui/clients/AgentTreeValues.h"

#include <string>

#include "win/atl.h"
#include "win/oleauto.h"

using win::atl::CComBSTR;
using win::atl::CComVariant;

namespace {

// Yields a variant that is certain to hold the requested type, since every failure throws. The
// readers below can therefore take the matching union member without testing the type again.
CComVariant ReadValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name, VARTYPE type) {
  if (!tree) throw CAgentTreeError{E_POINTER};
  CComBSTR node_text(node), name_text(name);
  if (!node_text || !name_text) throw CAgentTreeError{E_OUTOFMEMORY};
  CComVariant value;
  HRESULT hr = tree->get_value(node_text, name_text, &value);
  // Converts in place, which VariantChangeType allows. A failed read skips the conversion and
  // keeps its own HRESULT for the shared throw below.
  if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, type);
  if (FAILED(hr)) throw CAgentTreeError{hr};
  return value;
}

}  // namespace

int ReadIntValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name) {
  return ReadValue(tree, node, name, VT_I4).lVal;
}

double ReadDoubleValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name) {
  return ReadValue(tree, node, name, VT_R8).dblVal;
}

std::u16string ReadStringValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name) {
  CComVariant value = ReadValue(tree, node, name, VT_BSTR);
  // A null BSTR counts as an empty string. The length comes from the BSTR itself, so embedded
  // nulls do not cut the text short.
  return value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string();
}

std::u16string PointNode(const std::u16string& parent, int index) {
  // The digits are plain ASCII, so widening each char gives the right UTF-16 unit.
  const std::string digits = std::to_string(index);
  return parent + std::u16string(digits.begin(), digits.end());
}
