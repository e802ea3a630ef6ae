// The ADO back end's connection: each operation is one call on the
// Connection object, its failure turned into CDbError.
#include "db/src/AdoDbConnection.h"

#include "db/src/AdoDbReader.h"
#include "db/src/DbBackEnds.h"

namespace kvdb {

namespace {

std::uint32_t CodeOf(HRESULT hr) {
  // The low 16 bits identify the failure; a failure whose low bits are 0
  // keeps the whole HRESULT, since callers read the code 0 as success.
  const std::uint32_t low = static_cast<std::uint32_t>(hr) & 0xFFFFu;
  return low ? low : static_cast<std::uint32_t>(hr);
}

}  // namespace

void ThrowAdoError(HRESULT hr) { throw CDbError(CodeOf(hr), std::u16string()); }

void ThrowAdoError(HRESULT hr, IUnknown* object, REFIID iid) {
  std::u16string description;
  win::atl::CComPtr<ISupportErrorInfo> support;
  if (object && SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) &&
      support->InterfaceSupportsErrorInfo(iid) == S_OK) {
    win::atl::CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) == S_OK && info) {
      win::atl::CComBSTR text;
      if (SUCCEEDED(info->GetDescription(&text))) description = text.str();
    }
  }
  throw CDbError(CodeOf(hr), description);
}

CAdoDbConnection::CAdoDbConnection(const std::u16string& connection_string)
    : m_connection(CreateAdoObject<IAdoConnection>(u"ADODB.Connection")) {
  win::atl::CComBSTR text(connection_string), user, password;
  CheckAdo(Connection()->Open(text, user, password, -1), m_connection, IID_IAdoConnection);
}

CAdoDbConnection::~CAdoDbConnection() = default;

IAdoConnection* CAdoDbConnection::Connection() const {
  if (!m_connection) ThrowAdoError(E_POINTER);
  return m_connection;
}

void CAdoDbConnection::Destroy() {
  if (m_connection) CheckAdo(m_connection->Close(), m_connection, IID_IAdoConnection);
  delete this;
}

void CAdoDbConnection::Begin() {
  LONG level = 0;  // the nesting level is of no use here
  CheckAdo(Connection()->BeginTrans(&level), m_connection, IID_IAdoConnection);
}

void CAdoDbConnection::Commit() { CheckAdo(Connection()->CommitTrans(), m_connection, IID_IAdoConnection); }

void CAdoDbConnection::Rollback() { CheckAdo(Connection()->RollbackTrans(), m_connection, IID_IAdoConnection); }

void CAdoDbConnection::Execute(const std::u16string& sql) {
  constexpr LONG kExecuteNoRecords = 128;
  IAdoConnection* connection = Connection();
  win::atl::CComBSTR text(sql);
  win::atl::CComVariant records_affected(LONG{0});  // not wanted
  win::atl::CComPtr<IAdoRecordset> rows;            // released at once
  CheckAdo(connection->Execute(text, &records_affected, kExecuteNoRecords, &rows), m_connection, IID_IAdoConnection);
}

IDbReader* CAdoDbConnection::ExecuteQuery(const std::u16string& sql) {
  constexpr LONG kOpenStatic = 3, kLockReadOnly = 1, kCommandText = 1;
  IAdoConnection* connection = Connection();
  win::atl::CComPtr<IAdoRecordset> recordset = CreateAdoObject<IAdoRecordset>(u"ADODB.Recordset");
  if (!recordset) ThrowAdoError(E_POINTER);
  // The command text goes whole, as the caller wrote it.
  win::atl::CComVariant source;
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(sql.data(), static_cast<UINT>(sql.size()));
  win::atl::CComVariant active_connection;
  active_connection.vt = VT_DISPATCH;
  active_connection.pdispVal = connection;
  connection->AddRef();
  CheckAdo(recordset->Open(source, active_connection, kOpenStatic, kLockReadOnly, kCommandText), recordset,
           IID_IAdoRecordset);
  return new CAdoDbReader(*this, recordset);
}

IDbConnection* OpenAdoDbConnection(const std::u16string& connection_string) {
  // Without the data objects on this machine the back end is absent.
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(u"ADODB.Connection", &clsid))) return nullptr;
  return new CAdoDbConnection(connection_string);
}

}  // namespace kvdb
