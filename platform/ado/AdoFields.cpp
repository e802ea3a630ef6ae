// The Fields collection and Field objects: thin faces of the recordset.
#include "platform/ado/AdoFields.h"

namespace ado {

HRESULT CAdoFields::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  return recordset_->ColumnCount(count);
}

HRESULT CAdoFields::get_Item(VARIANT index, IAdoField** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  LONG column = 0;
  HRESULT hr = recordset_->FindColumn(index, &column);
  if (FAILED(hr)) return hr;
  return win::atl::CComObject<CAdoField>::CreateInstance(IID_IAdoField, reinterpret_cast<void**>(field), recordset_,
                                                         column);
}

HRESULT CAdoField::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return recordset_->ColumnName(column_, name);
}

HRESULT CAdoField::get_Value(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  return recordset_->Value(column_, value);
}

}  // namespace ado
