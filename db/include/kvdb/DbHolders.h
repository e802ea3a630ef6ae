// DbConnectionPtr and DbReaderPtr: owners of a connection or a reader that
// free it through its Destroy when they go, so that a function with many
// exits (and exceptions) frees each once. Readers go before their
// connection: declare the connection's holder first.
#pragma once

#include <memory>

#include "kvdb/DbInterfaces.h"

namespace kvdb {

struct DbConnectionDestroyer {
  void operator()(IDbConnection* connection) const { connection->Destroy(); }
};
struct DbReaderDestroyer {
  void operator()(IDbReader* reader) const { reader->Destroy(); }
};
using DbConnectionPtr = std::unique_ptr<IDbConnection, DbConnectionDestroyer>;
using DbReaderPtr = std::unique_ptr<IDbReader, DbReaderDestroyer>;

}  // namespace kvdb
