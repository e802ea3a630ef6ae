// Owners of the database library's connections and readers, which are
// freed through their own Destroy operation, and the opening of an SQLite
// file (a browser's places.sqlite or cookies.sqlite).
#pragma once

#include <memory>
#include <string>

#include "kvdb/KvDb.h"
#include "win/core.h"

struct DbConnectionDeleter {
  void operator()(kvdb::IDbConnection* connection) const { connection->Destroy(); }
};
struct DbReaderDeleter {
  void operator()(kvdb::IDbReader* reader) const { reader->Destroy(); }
};
using DbConnectionPtr = std::unique_ptr<kvdb::IDbConnection, DbConnectionDeleter>;
using DbReaderPtr = std::unique_ptr<kvdb::IDbReader, DbReaderDeleter>;

// "SQLITE:" + path; throws kvdb::CDbError when it cannot be opened.
inline DbConnectionPtr OpenDbConnection(const std::u16string& connection_string) {
  DbConnectionPtr connection(kvdb::GetDbManager()->OpenConnection(connection_string));
  if (!connection) throw kvdb::CDbError(static_cast<std::uint32_t>(E_FAIL), u"no such database back end");
  return connection;
}
inline DbConnectionPtr OpenSqliteFile(const std::u16string& path) { return OpenDbConnection(u"SQLITE:" + path); }
