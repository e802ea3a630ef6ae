// The recordset: opens a query on a connection of this library, keeps its
// rows as variants and moves a current record over them.
#include "platform/ado/AdoRecordset.h"

#include <cstring>

#include "platform/ado/AdoConnection.h"
#include "platform/ado/AdoFields.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/time.h"

namespace ado {

namespace {

// A fetched field as the variant a Field's Value gives.
void ToVariant(const odbc::SValue& value, VARIANT* out) {
  VariantInit(out);
  switch (value.kind) {
    case odbc::SValue::EKind::Null:
      out->vt = VT_NULL;
      break;
    case odbc::SValue::EKind::Int32:
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(value.integer);
      break;
    case odbc::SValue::EKind::Int64:
      out->vt = VT_I8;
      out->llVal = value.integer;
      break;
    case odbc::SValue::EKind::Double:
      out->vt = VT_R8;
      out->dblVal = value.real;
      break;
    case odbc::SValue::EKind::Text: {
      const std::u16string text = win::FromUtf8(value.bytes);
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      break;
    }
    case odbc::SValue::EKind::Binary: {
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(value.bytes.size()));
      void* data = nullptr;
      if (array && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        if (!value.bytes.empty()) std::memcpy(data, value.bytes.data(), value.bytes.size());
        SafeArrayUnaccessData(array);
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = array;
      }
      break;
    }
    case odbc::SValue::EKind::Timestamp: {
      SYSTEMTIME when{};
      when.wYear = static_cast<WORD>(value.when[0]);
      when.wMonth = static_cast<WORD>(value.when[1]);
      when.wDay = static_cast<WORD>(value.when[2]);
      when.wHour = static_cast<WORD>(value.when[3]);
      when.wMinute = static_cast<WORD>(value.when[4]);
      when.wSecond = static_cast<WORD>(value.when[5]);
      when.wMilliseconds = static_cast<WORD>(value.when[6]);
      double date = 0;
      if (SystemTimeToVariantTime(&when, &date)) {
        out->vt = VT_DATE;
        out->date = date;
      } else {
        out->vt = VT_NULL;  // a date the system cannot represent
      }
      break;
    }
  }
}

bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

HRESULT CAdoRecordset::Error(HRESULT hr, const std::u16string& description) {
  return Fail(CLSID_AdoRecordset, IID_IAdoRecordset, hr, description);
}

HRESULT CAdoRecordset::CheckOpen() {
  return open_ ? S_OK : Error(kErrObjectClosed, u"The operation is not allowed when the recordset is closed.");
}

void CAdoRecordset::Load(odbc::SResult&& result) {
  names_.clear();
  for (const std::string& name : result.names) names_.push_back(win::FromUtf8(name));
  rows_.clear();
  rows_.reserve(result.rows.size());
  for (const std::vector<odbc::SValue>& row : result.rows) {
    std::vector<win::atl::CComVariant> values(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      VARIANT v;
      ToVariant(row[i], &v);
      values[i].Attach(&v);
    }
    rows_.push_back(std::move(values));
  }
  position_ = 0;
  open_ = true;
}

HRESULT CAdoRecordset::Open(VARIANT source, VARIANT active_connection, LONG /*cursor_type*/, LONG /*lock_type*/,
                            LONG /*options*/) {
  // Whatever cursor and lock are asked for, the recordset is static and
  // read-only: every row is fetched here.
  if (open_) return Error(kErrObjectOpen, u"The operation is not allowed when the recordset is open.");
  win::atl::CComVariant text;
  if (FAILED(VariantChangeType(&text, &source, 0, VT_BSTR)))
    return Error(kErrInvalidArgument, u"The source of the recordset must be command text.");
  const VARIANT* connection_value = &active_connection;
  if (connection_value->vt == (VT_BYREF | VT_VARIANT) && connection_value->pvarVal)
    connection_value = connection_value->pvarVal;
  IUnknown* unknown = nullptr;
  if (connection_value->vt == VT_DISPATCH)
    unknown = connection_value->pdispVal;
  else if (connection_value->vt == VT_UNKNOWN)
    unknown = connection_value->punkVal;
  win::atl::CComPtr<IAdoConnection> connection;
  if (unknown) unknown->QueryInterface(IID_IAdoConnection, reinterpret_cast<void**>(&connection));
  // Only a connection object of this library (not a proxy) can lend its
  // ODBC connection.
  auto* own = connection ? dynamic_cast<CAdoConnection*>(connection.get()) : nullptr;
  if (!own) return Error(kErrInvalidConnection, u"The recordset needs an open connection object as its connection.");
  odbc::SResult result;
  HRESULT hr = own->Query(std::u16string(text.bstrVal, SysStringLen(text.bstrVal)), &result);
  if (FAILED(hr)) return hr;
  Load(std::move(result));
  return S_OK;
}

HRESULT CAdoRecordset::Close() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  open_ = false;
  names_.clear();
  rows_.clear();
  position_ = 0;
  return S_OK;
}

HRESULT CAdoRecordset::get_EOF(VARIANT_BOOL* at_end) {
  if (!at_end) return E_POINTER;
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  *at_end = position_ >= rows_.size() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CAdoRecordset::MoveFirst() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (rows_.empty()) return Error(kErrNoCurrentRecord, u"The recordset holds no records.");
  position_ = 0;
  return S_OK;
}

HRESULT CAdoRecordset::MoveNext() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (position_ >= rows_.size()) return Error(kErrNoCurrentRecord, u"The recordset is past its last record.");
  ++position_;
  return S_OK;
}

HRESULT CAdoRecordset::get_RecordCount(LONG* count) {
  if (!count) return E_POINTER;
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  *count = static_cast<LONG>(rows_.size());
  return S_OK;
}

HRESULT CAdoRecordset::get_Fields(IAdoFields** fields) {
  if (!fields) return E_POINTER;
  *fields = nullptr;
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  return win::atl::CComObject<CAdoFields>::CreateInstance(IID_IAdoFields, reinterpret_cast<void**>(fields), this);
}

HRESULT CAdoRecordset::ColumnCount(LONG* count) {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  *count = static_cast<LONG>(names_.size());
  return S_OK;
}

HRESULT CAdoRecordset::FindColumn(const VARIANT& index, LONG* column) {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  const VARIANT* value = &index;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  if (value->vt == VT_BSTR) {
    const std::u16string name(value->bstrVal, SysStringLen(value->bstrVal));
    for (size_t i = 0; i < names_.size(); ++i)
      if (SameNameIgnoringCase(names_[i], name)) {
        *column = static_cast<LONG>(i);
        return S_OK;
      }
  } else {
    win::atl::CComVariant number;
    if (SUCCEEDED(VariantChangeType(&number, value, 0, VT_I4)) && number.lVal >= 0 &&
        static_cast<size_t>(number.lVal) < names_.size()) {
      *column = number.lVal;
      return S_OK;
    }
  }
  return Error(kErrItemNotFound, u"No field of the recordset has that name or ordinal.");
}

HRESULT CAdoRecordset::ColumnName(LONG column, BSTR* name) {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (column < 0 || static_cast<size_t>(column) >= names_.size())
    return Error(kErrItemNotFound, u"The field is no longer part of the recordset.");
  const std::u16string& text = names_[column];
  *name = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

HRESULT CAdoRecordset::Value(LONG column, VARIANT* value) {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (column < 0 || static_cast<size_t>(column) >= names_.size())
    return Error(kErrItemNotFound, u"The field is no longer part of the recordset.");
  if (position_ >= rows_.size()) return Error(kErrNoCurrentRecord, u"The recordset has no current record.");
  return VariantCopy(value, &rows_[position_][column]);
}

}  // namespace ado
