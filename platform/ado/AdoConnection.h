// The "ADODB.Connection" object: one ODBC connection opened with an ODBC
// connection string, its transaction, and statements run on it.
#pragma once

#include "platform/ado/AdoErrors.h"
#include "platform/ado/OdbcConnection.h"

namespace ado {

class CAdoConnection : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CAdoConnection, IAdoConnection>,
                                                       win::atl::ISupportErrorInfoImpl<IAdoConnection>> {
 public:
  ~CAdoConnection() override = default;

  HRESULT STDMETHODCALLTYPE Open(BSTR connection_string, BSTR user_id, BSTR password, LONG options) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE BeginTrans(LONG* level) override;
  HRESULT STDMETHODCALLTYPE CommitTrans() override;
  HRESULT STDMETHODCALLTYPE RollbackTrans() override;
  HRESULT STDMETHODCALLTYPE Execute(BSTR command_text, VARIANT* records_affected, LONG options,
                                    IAdoRecordset** recordset) override;

  // Execute by IDispatch takes its count of affected records by reference
  // and may leave out the last two arguments, which the generated
  // dispatch table does not offer; every other member goes through it.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* arg_error) override;

  // For a recordset opened on this connection: runs the query and returns
  // its rows, or fails with the error information set.
  HRESULT Query(const std::u16string& sql, odbc::SResult* result);

 private:
  HRESULT Error(HRESULT hr, const std::u16string& description);
  HRESULT OdbcFailure(const odbc::COdbcError& error);

  odbc::COdbcConnection odbc_;
  LONG level_ = 0;  // 1 inside a transaction
};

}  // namespace ado
