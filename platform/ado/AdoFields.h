// The Fields collection of a recordset and its Field objects. Both keep
// their recordset alive and read it when asked, so a Field's Value is that
// of the recordset's current record at the time of the call.
#pragma once

#include "platform/ado/AdoRecordset.h"

namespace ado {

class CAdoFields : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CAdoFields, IAdoFields>,
                                                   win::atl::ISupportErrorInfoImpl<IAdoFields>> {
 public:
  explicit CAdoFields(CAdoRecordset* recordset) : recordset_(recordset), keep_(recordset) {}
  ~CAdoFields() override = default;

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IAdoField** field) override;

 private:
  CAdoRecordset* recordset_;
  win::atl::CComPtr<IAdoRecordset> keep_;
};

class CAdoField : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CAdoField, IAdoField>,
                                                  win::atl::ISupportErrorInfoImpl<IAdoField>> {
 public:
  CAdoField(CAdoRecordset* recordset, LONG column) : recordset_(recordset), keep_(recordset), column_(column) {}
  ~CAdoField() override = default;

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override;

 private:
  CAdoRecordset* recordset_;
  win::atl::CComPtr<IAdoRecordset> keep_;
  LONG column_;
};

}  // namespace ado
