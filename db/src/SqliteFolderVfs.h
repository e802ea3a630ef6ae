// The SQLite OS layer of databases opened within a held folder (see
// kvdb/FolderDatabase.h).
#pragma once

namespace kvdb {

// The name of the registered VFS ("kvdb-folder"), registered on first use.
const char* FolderVfsName();

}  // namespace kvdb
