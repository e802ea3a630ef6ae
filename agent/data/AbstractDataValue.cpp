/*
 * Turns each value into a VARIANT of its own type and stores it in a COM tree through one shared
 * setter, which throws CAbstractDataError on failure. The tree must exist first, and the caller
 * keeps its reference.
 */
#include "agent/data/AbstractDataValue.h"

#include "win/oleauto.h"

using win::atl::CComBSTR;
using win::atl::CComVariant;

// Failure comes back as the HRESULT here, not as an exception; COM must already be initialized on
// the calling thread.
HRESULT CreateAbstractData(INQ2AbstractData** tree) {
  return CoCreateInstance(CLSID_NQ2AbstractData, nullptr, CLSCTX_INPROC_SERVER, IID_INQ2AbstractData,
                          reinterpret_cast<void**>(tree));
}

void AbstractDataSetValue(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name,
                          const VARIANT& value) {
  if (!tree) throw CAbstractDataError{E_POINTER};
  CComBSTR node_text(node), name_text(name);
  if (!node_text || !name_text) throw CAbstractDataError{E_OUTOFMEMORY};
  HRESULT hr = tree->SetKeyValue(node_text, name_text, value);
  // A success code such as S_FALSE passes; after a throw, values set earlier are not rolled back.
  if (FAILED(hr)) throw CAbstractDataError{hr};
}

void AbstractDataSetI4(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name, LONG value) {
  AbstractDataSetValue(tree, node, name, CComVariant(value));
}

void AbstractDataSetR8(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name, double value) {
  AbstractDataSetValue(tree, node, name, CComVariant(value));
}

void AbstractDataSetUI8(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name,
                        ULONGLONG value) {
  // A VT_UI8 variant owns no memory, so no VariantClear is needed.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI8;
  v.ullVal = value;
  AbstractDataSetValue(tree, node, name, v);
}

void AbstractDataSetText(INQ2AbstractData* tree, const std::u16string& node, const std::u16string& name,
                         const std::u16string& value) {
  // Only a pointer is passed, so the text ends at its first zero unit.
  CComVariant v(value.c_str());
  if (v.bstrVal == nullptr) throw CAbstractDataError{E_OUTOFMEMORY};
  AbstractDataSetValue(tree, node, name, v);
}
