// Owners of what the database library hands out (connections and readers
// are freed with Destroy, never deleted), one transaction's run, and a
// database failure as an HRESULT for the COM servers that report it.
#pragma once

#include <memory>
#include <string>

#include "kvdb/DbError.h"
#include "kvdb/DbInterfaces.h"
#include "win/core.h"

namespace kvdb {

struct ConnectionDestroyer {
  void operator()(IDbConnection* connection) const { connection->Destroy(); }
};
struct ReaderDestroyer {
  void operator()(IDbReader* reader) const { reader->Destroy(); }
};
using ConnectionPtr = std::unique_ptr<IDbConnection, ConnectionDestroyer>;
using ReaderPtr = std::unique_ptr<IDbReader, ReaderDestroyer>;

// A connection by connection text; an unknown back end (which the manager
// answers with no connection) throws like any other failure to open.
inline ConnectionPtr OpenOwnedConnection(const std::u16string& connection_string) {
  ConnectionPtr connection(GetDbManager()->OpenConnection(connection_string));
  if (!connection) throw CDbError(static_cast<std::uint32_t>(E_INVALIDARG), u"unknown connection kind");
  return connection;
}

// Runs `work` in one transaction of `connection`: committed when it returns,
// rolled back when it (or the commit) throws, and then the failure that
// ended it is the one thrown.
template <class Work>
void RunInTransaction(IDbConnection& connection, Work work) {
  IDbTransaction& transaction = *connection.GetTransaction();
  transaction.Begin();
  try {
    work();
    transaction.Commit();
  } catch (...) {
    try {
      transaction.Rollback();
    } catch (const CDbError&) {
    }
    throw;
  }
}

// HRESULT_FROM_WIN32 of the error's code. An error is a failure even when
// it carries the code 0, which would otherwise read as success.
inline HRESULT HResultOfDbError(const CDbError& error) {
  return error.Error() == 0 ? E_FAIL : HRESULT_FROM_WIN32(error.Error());
}

}  // namespace kvdb
