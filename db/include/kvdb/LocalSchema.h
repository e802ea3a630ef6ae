// The tables of the suite's local database kv_local.db, made where the
// database is set up (the prefix set-up, the installer).
#pragma once

#include <string>

#include "kvdb/Export.h"

namespace kvdb {

// Creates the database file at the path if it is missing and every table of
// the local database that is missing (existing tables and rows are kept), in
// one transaction. Throws CDbError on failure.
KVDB_EXPORT void EnsureLocalSchema(const std::u16string& database_path);

}  // namespace kvdb
