// CKvAbstractData: the abstract-data object (coclass NQ2AbstractData,
// interface INQ2AbstractData) in which components hand structured results
// to each other: a tree of named values (AbstractDataTree.h), filled with
// SetKeyValue, read back through the enumeration properties, and carried
// flat in a byte-length BSTR.
#pragma once

#include "Nq2Utils.h"
#include "common/com/ObjectSafety.h"
#include "utils/AbstractDataTree.h"
#include "win/atl.h"

namespace nq2utils {

class CKvAbstractData : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvAbstractData, INQ2AbstractData>,
                                                        win::atl::ISupportErrorInfoImpl<INQ2AbstractData>,
                                                        CObjectSafetyImpl<CKvAbstractData>> {
 public:
  static const CLSID& Clsid() { return CLSID_NQ2AbstractData; }

  HRESULT STDMETHODCALLTYPE SetKeyValue(BSTR node_path, BSTR value_name, VARIANT value) override;
  HRESULT STDMETHODCALLTYPE Clear() override;
  HRESULT STDMETHODCALLTYPE GetSerializedData(BSTR* serialized_data) override;
  HRESULT STDMETHODCALLTYPE LoadFromSerializedData(BSTR serialized_data) override;
  HRESULT STDMETHODCALLTYPE get_DataModel(LONG* model) override;
  HRESULT STDMETHODCALLTYPE put_DataModel(LONG model) override;
  HRESULT STDMETHODCALLTYPE get_IsEmpty(VARIANT_BOOL* is_empty) override;
  HRESULT STDMETHODCALLTYPE get_SubnodesCount(BSTR node_path, LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_Subnode(BSTR node_path, LONG index, BSTR* subnode) override;
  HRESULT STDMETHODCALLTYPE get_ValuesCount(BSTR node_path, LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_ValueName(BSTR node_path, LONG index, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_value(BSTR node_path, BSTR value_name, VARIANT* value) override;

 private:
  CAbstractDataTree m_tree;
};

}  // namespace nq2utils
