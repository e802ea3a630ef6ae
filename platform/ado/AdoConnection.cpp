// The connection: ODBC connection strings go to the driver manager as they
// are; a transaction is the connection with automatic commits turned off.
#include "platform/ado/AdoConnection.h"

#include "platform/ado/AdoRecordset.h"
#include "win/text.h"

namespace ado {

namespace {

using win::TextOf;

// An ODBC connection-string value in braces ('}' doubled inside).
std::u16string Braced(const std::u16string& value) {
  // For example, a}b;c becomes {a}}b;c}, where the doubled brace does not end the value.
  std::u16string out = u"{";
  for (char16_t c : value) {
    out += c;
    if (c == u'}') out += u'}';
  }
  return out + u"}";
}

constexpr LONG kExecuteNoRecords = 128;
constexpr DISPID kExecuteId = 6;

}  // namespace

// Moves the thread's error object into the exception record that IDispatch callers read.
// GetErrorInfo hands the object over and clears it from the thread, so it is released here, while
// the strings then belong to the caller. A success, a missing record or a missing error object
// returns hr unchanged; otherwise the original code survives in scode.
HRESULT ToDispatchException(HRESULT hr, EXCEPINFO* exception) {
  if (SUCCEEDED(hr) || !exception) return hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return hr;
  *exception = EXCEPINFO{};
  info->GetSource(&exception->bstrSource);
  info->GetDescription(&exception->bstrDescription);
  info->GetHelpFile(&exception->bstrHelpFile);
  info->GetHelpContext(&exception->dwHelpContext);
  exception->scode = hr;
  info->Release();
  return DISP_E_EXCEPTION;
}

HRESULT CAdoConnection::Error(HRESULT hr, const std::u16string& description) {
  return Fail(CLSID_AdoConnection, IID_IAdoConnection, hr, description);
}

// Driver failures share the one code E_FAIL, so a caller can tell them apart only by the
// description.
HRESULT CAdoConnection::OdbcFailure(const odbc::COdbcError& error) {
  return Error(E_FAIL, win::FromUtf8(error.what()));
}

HRESULT CAdoConnection::Open(BSTR connection_string, BSTR user_id, BSTR password, LONG /*options*/) {
  if (odbc_.IsOpen()) return Error(kErrObjectOpen, u"The operation is not allowed when the connection is open.");
  // A user and password given apart join the connection string as the
  // ODBC keywords for them, braced so that no ';' in them adds keywords.
  std::u16string text = TextOf(connection_string);
  // An empty user or password adds nothing, so one already in the connection string stays in
  // force. With DSN=a and the user u the text becomes DSN=a;UID={u}.
  if (!TextOf(user_id).empty()) text += u";UID=" + Braced(TextOf(user_id));
  if (!TextOf(password).empty()) text += u";PWD=" + Braced(TextOf(password));
  try {
    odbc_.Open(win::ToUtf8(text));
  } catch (const odbc::COdbcError& error) {
    return OdbcFailure(error);
  }
  level_ = 0;
  return S_OK;
}

HRESULT CAdoConnection::Close() {
  if (!odbc_.IsOpen()) return Error(kErrObjectClosed, u"The operation is not allowed when the connection is closed.");
  odbc_.Close();  // an open transaction is rolled back
  level_ = 0;
  return S_OK;
}

HRESULT CAdoConnection::BeginTrans(LONG* level) {
  if (!odbc_.IsOpen()) return Error(kErrObjectClosed, u"The operation is not allowed when the connection is closed.");
  // ODBC has no nested transactions.
  if (level_ > 0) return Error(kErrIllegalOperation, u"A transaction is already open on this connection.");
  try {
    odbc_.SetAutoCommit(false);
  } catch (const odbc::COdbcError& error) {
    return OdbcFailure(error);
  }
  // Set only after automatic commits are off, so a failed start leaves no transaction counted as
  // open.
  level_ = 1;
  if (level) *level = level_;
  return S_OK;
}

HRESULT CAdoConnection::CommitTrans() {
  if (!odbc_.IsOpen()) return Error(kErrObjectClosed, u"The operation is not allowed when the connection is closed.");
  if (level_ == 0) return Error(kErrIllegalOperation, u"No transaction is open on this connection.");
  try {
    odbc_.EndTransaction(true);
    // Reached only when the commit went through. After a failed one the level stays 1, so
    // RollbackTrans is still accepted.
    level_ = 0;
    odbc_.SetAutoCommit(true);
  } catch (const odbc::COdbcError& error) {
    return OdbcFailure(error);
  }
  return S_OK;
}

HRESULT CAdoConnection::RollbackTrans() {
  if (!odbc_.IsOpen()) return Error(kErrObjectClosed, u"The operation is not allowed when the connection is closed.");
  if (level_ == 0) return Error(kErrIllegalOperation, u"No transaction is open on this connection.");
  try {
    // The rollback must come before automatic commits return, because in ODBC turning them on
    // commits a transaction that is still open.
    odbc_.EndTransaction(false);
    level_ = 0;
    odbc_.SetAutoCommit(true);
  } catch (const odbc::COdbcError& error) {
    return OdbcFailure(error);
  }
  return S_OK;
}

HRESULT CAdoConnection::Execute(BSTR command_text, VARIANT* records_affected, LONG options, IAdoRecordset** recordset) {
  // Cleared first, so that the early failures below leave the caller a null pointer and not a
  // stale one.
  if (recordset) *recordset = nullptr;
  if (!odbc_.IsOpen()) return Error(kErrObjectClosed, u"The operation is not allowed when the connection is closed.");
  // The value -1 stands for options not given and needs its own test, as it has every bit set: -1
  // & 128 is 128 and would read as a wish for no rows. With options 1 rows are fetched, with 129
  // they are not.
  const bool want_rows = (options == -1 || (options & kExecuteNoRecords) == 0) && recordset;
  odbc::SResult result;
  try {
    result = odbc_.Execute(win::ToUtf8(TextOf(command_text)), want_rows);
  } catch (const odbc::COdbcError& error) {
    return OdbcFailure(error);
  }
  if (records_affected) {
    // Frees what the variant held before, so the caller must pass an initialized one.
    VariantClear(records_affected);
    records_affected->vt = VT_I4;
    records_affected->lVal = result.rows_affected;
  }
  if (!want_rows) return S_OK;
  win::atl::CComObject<CAdoRecordset>* object = nullptr;
  HRESULT hr = win::atl::CComObject<CAdoRecordset>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  // The result is given away here, which is why rows_affected is read before this point.
  object->Load(std::move(result));
  hr = object->QueryInterface(IID_IAdoRecordset, reinterpret_cast<void**>(recordset));
  object->Release();
  return hr;
}

// Unlike Execute it has its own code for a closed connection, since the caller is a recordset. On
// failure the result keeps its earlier content.
HRESULT CAdoConnection::Query(const std::u16string& sql, odbc::SResult* result) {
  if (!odbc_.IsOpen()) return Error(kErrInvalidConnection, u"The connection of the recordset is closed.");
  try {
    *result = odbc_.Execute(win::ToUtf8(sql), true);
  } catch (const odbc::COdbcError& error) {
    return OdbcFailure(error);
  }
  return S_OK;
}

HRESULT CAdoConnection::Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, UINT* arg_error) {
  if (member != kExecuteId || !(flags & DISPATCH_METHOD))
    return IDispatchImpl::Invoke(member, iid, locale, flags, params, result, exception, arg_error);
  if (arg_error) *arg_error = 0;
  if (!params || params->cNamedArgs != 0 || params->cArgs < 1 || params->cArgs > 3) return DISP_E_BADPARAMCOUNT;
  // Arguments arrive last first; a left-out optional one is VT_ERROR with
  // DISP_E_PARAMNOTFOUND.
  auto argument = [&](UINT position) -> VARIANT* {
    // With three arguments, position 0 (the command) is rgvarg[2] and position 2 (the options) is
    // rgvarg[0]. Null means left out, whether the call was shorter or the place was skipped.
    if (position >= params->cArgs) return nullptr;
    VARIANT* v = &params->rgvarg[params->cArgs - 1 - position];
    return (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) ? nullptr : v;
  };
  win::atl::CComVariant text;
  if (!argument(0) || FAILED(VariantChangeType(&text, argument(0), 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
  VARIANT* affected = nullptr;
  if (VARIANT* v = argument(1)) {
    // The count can go back only through a reference to a VARIANT. A reference of another type is
    // refused, while a plain value is accepted and the count is dropped.
    if (v->vt == (VT_BYREF | VT_VARIANT))
      affected = v->pvarVal;
    else if (v->vt & VT_BYREF)
      return DISP_E_TYPEMISMATCH;
  }
  LONG options = -1;
  if (VARIANT* v = argument(2)) {
    win::atl::CComVariant number;
    if (FAILED(VariantChangeType(&number, v, 0, VT_I4))) return DISP_E_TYPEMISMATCH;
    options = number.lVal;
  }
  // Drops an error left by an earlier call, which ToDispatchException could otherwise report as
  // the reason for this failure.
  SetErrorInfo(0, nullptr);
  IAdoRecordset* recordset = nullptr;
  HRESULT hr = Execute(text.bstrVal, affected, options, &recordset);
  if (FAILED(hr)) return ToDispatchException(hr, exception);
  if (result) {
    // When the options ask for no records, recordset is null and the caller receives an empty
    // object reference.
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = recordset;  // the reference passes to the caller
  } else if (recordset) {
    // The caller wants no result, so the reference that Execute returned has to be given up here
    // or the recordset would leak.
    recordset->Release();
  }
  return hr;
}

}  // namespace ado
