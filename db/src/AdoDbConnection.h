// The ADO back end's connection: the platform's "ADODB.Connection" object
// opened on an ADO connection string. The object is the connection, its
// transaction face and its command face at once. There is no writer lock:
// the data source serialises its writers itself.
#pragma once

#include <string>

#include "Ado.h"
#include "kvdb/DbInterfaces.h"
#include "win/atl.h"

namespace kvdb {

// The low 16 bits of a failed HRESULT and the error information's
// description (when the object offers error information on `iid`) as the
// CDbError every operation of the back end throws.
[[noreturn]] void ThrowAdoError(HRESULT hr, IUnknown* object, REFIID iid);
// The same for a call that sets no error information (variant
// conversions, a missing object): the description is empty.
[[noreturn]] void ThrowAdoError(HRESULT hr);
inline void CheckAdo(HRESULT hr, IUnknown* object, REFIID iid) {
  if (FAILED(hr)) ThrowAdoError(hr, object, iid);
}

// Creates a data object by its ProgID. A class that exists but lacks the
// interface leaves the pointer null; any other failure throws.
template <typename T>
win::atl::CComPtr<T> CreateAdoObject(const char16_t* prog_id) {
  win::atl::CComPtr<T> object;
  HRESULT hr =
      object.CoCreateInstance(prog_id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER);
  if (hr == E_NOINTERFACE) return {};
  if (FAILED(hr)) ThrowAdoError(hr);
  return object;
}

class CAdoDbConnection final : public IDbConnection, public IDbTransaction, public IDbCommand {
 public:
  // Creates the Connection object and opens it on the ADO connection
  // string; throws CDbError.
  explicit CAdoDbConnection(const std::u16string& connection_string);

  // IDbConnection
  void Destroy() override;
  IDbTransaction* GetTransaction() override { return this; }
  IDbCommand* GetCommand() override { return this; }

  // IDbTransaction: an ADO transaction of the connection.
  void Begin() override;
  void Commit() override;
  void Rollback() override;

  // IDbCommand
  void Execute(const std::u16string& sql) override;
  IDbReader* ExecuteQuery(const std::u16string& sql) override;

 private:
  ~CAdoDbConnection() override;
  // The Connection object; throws 0x4003 (invalid pointer) when its
  // creation found no such interface.
  IAdoConnection* Connection() const;

  win::atl::CComPtr<IAdoConnection> m_connection;
};

// The back end's open function (see DbBackEnds.h): null when the data
// objects are not registered on this machine.
IDbConnection* OpenAdoDbConnection(const std::u16string& connection_string);

}  // namespace kvdb
