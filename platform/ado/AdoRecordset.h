// The "ADODB.Recordset" object: a static, read-only recordset holding
// every row of its query, with a current record, and its Fields
// collection and Field objects, which read the current record.
#pragma once

#include <vector>

#include "platform/ado/AdoErrors.h"
#include "platform/ado/OdbcConnection.h"

namespace ado {

class CAdoRecordset : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CAdoRecordset, IAdoRecordset>,
                                                      win::atl::ISupportErrorInfoImpl<IAdoRecordset>> {
 public:
  ~CAdoRecordset() override = default;

  HRESULT STDMETHODCALLTYPE Open(VARIANT source, VARIANT active_connection, LONG cursor_type, LONG lock_type,
                                 LONG options) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_EOF(VARIANT_BOOL* at_end) override;
  HRESULT STDMETHODCALLTYPE MoveFirst() override;
  HRESULT STDMETHODCALLTYPE MoveNext() override;
  HRESULT STDMETHODCALLTYPE get_RecordCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_Fields(IAdoFields** fields) override;

  // Opens the recordset on rows already fetched (Connection.Execute).
  void Load(odbc::SResult&& result);

  // For the Fields collection and its Field objects; each fails with the
  // error information set.
  HRESULT ColumnCount(LONG* count);
  HRESULT ColumnName(LONG column, BSTR* name);
  HRESULT Value(LONG column, VARIANT* value);
  // The column an Item index names: an ordinal or a name (without case).
  HRESULT FindColumn(const VARIANT& index, LONG* column);

 private:
  HRESULT Error(HRESULT hr, const std::u16string& description);
  HRESULT CheckOpen();

  bool open_ = false;
  std::vector<std::u16string> names_;
  std::vector<std::vector<win::atl::CComVariant>> rows_;
  size_t position_ = 0;  // == rows_.size() at the end
};

}  // namespace ado
