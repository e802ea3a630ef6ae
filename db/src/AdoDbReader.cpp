// The ADO back end's reader: moves the recordset's current record and
// reads its fields through the system's variant conversions, so a NULL
// field, or text that is no number, fails rather than reading as 0.
#include "db/src/AdoDbReader.h"

namespace kvdb {

CAdoDbReader::CAdoDbReader(CAdoDbConnection& connection, win::atl::CComPtr<IAdoRecordset> recordset)
    : m_connection(connection), m_recordset(std::move(recordset)) {}

CAdoDbReader::~CAdoDbReader() = default;

IAdoRecordset* CAdoDbReader::Recordset() const {
  if (!m_recordset) ThrowAdoError(E_POINTER);
  return m_recordset;
}

bool CAdoDbReader::AtEnd() const {
  VARIANT_BOOL at_end = VARIANT_FALSE;
  CheckAdo(Recordset()->get_EOF(&at_end), m_recordset, IID_IAdoRecordset);
  return at_end != VARIANT_FALSE;
}

bool CAdoDbReader::Next() {
  if (AtEnd()) return false;
  if (m_firstRow) {
    CheckAdo(m_recordset->MoveFirst(), m_recordset, IID_IAdoRecordset);
    m_firstRow = false;
  } else {
    CheckAdo(m_recordset->MoveNext(), m_recordset, IID_IAdoRecordset);
  }
  return !AtEnd();
}

void CAdoDbReader::Reset() {
  LONG count = 0;
  CheckAdo(Recordset()->get_RecordCount(&count), m_recordset, IID_IAdoRecordset);
  if (count > 0) CheckAdo(m_recordset->MoveFirst(), m_recordset, IID_IAdoRecordset);
  m_firstRow = true;
}

void CAdoDbReader::Destroy() {
  if (m_recordset) CheckAdo(m_recordset->Close(), m_recordset, IID_IAdoRecordset);
  delete this;
}

int CAdoDbReader::GetColumnCount() {
  win::atl::CComPtr<IAdoFields> fields;
  CheckAdo(Recordset()->get_Fields(&fields), m_recordset, IID_IAdoRecordset);
  LONG count = 0;
  CheckAdo(fields->get_Count(&count), fields, IID_IAdoFields);
  return static_cast<int>(count);
}

win::atl::CComPtr<IAdoField> CAdoDbReader::Field(int index) const {
  win::atl::CComPtr<IAdoFields> fields;
  CheckAdo(Recordset()->get_Fields(&fields), m_recordset, IID_IAdoRecordset);
  win::atl::CComVariant item(LONG{index});
  win::atl::CComPtr<IAdoField> field;
  CheckAdo(fields->get_Item(item, &field), fields, IID_IAdoFields);
  return field;
}

std::u16string CAdoDbReader::GetColumnName(int index) {
  win::atl::CComPtr<IAdoField> field = Field(index);
  win::atl::CComBSTR name;
  CheckAdo(field->get_Name(&name), field, IID_IAdoField);
  return name.str();
}

win::atl::CComVariant CAdoDbReader::Value(int index, VARTYPE type) const {
  win::atl::CComPtr<IAdoField> field = Field(index);
  win::atl::CComVariant value;
  CheckAdo(field->get_Value(&value), field, IID_IAdoField);
  if (value.vt != type) {
    HRESULT hr = value.ChangeType(type);
    if (FAILED(hr)) ThrowAdoError(hr);
  }
  return value;
}

std::int32_t CAdoDbReader::GetInt(int index) { return Value(index, VT_I4).lVal; }

std::int64_t CAdoDbReader::GetInt64(int index) { return Value(index, VT_I8).llVal; }

double CAdoDbReader::GetDouble(int index) { return Value(index, VT_R8).dblVal; }

std::u16string CAdoDbReader::GetString(int index) {
  win::atl::CComVariant value = Value(index, VT_BSTR);
  // The text up to its first NUL character.
  const BSTR text = value.bstrVal;
  if (!text) return std::u16string();
  const UINT length = SysStringLen(text);
  UINT end = 0;
  while (end < length && text[end] != u'\0') ++end;
  return std::u16string(text, end);
}

CDateTime CAdoDbReader::GetDate(int index) {
  // Through the interface, as every back end reads dates.
  IDbReader* self = this;
  return CDateTime(self->GetDouble(index));
}

}  // namespace kvdb
