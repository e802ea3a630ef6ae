// A SQLite database file of a folder that another account can change (a
// user's browser profile, worked on by an administrator's run): opened,
// with its journal, write-ahead log and shared-memory file, only by names
// below the folder the caller holds open without following links, never
// by a path looked up again.
#pragma once

#include <string>

#include "kvdb/DbOwners.h"
#include "kvdb/Export.h"
#include "win/fs.h"

namespace kvdb {

// A connection to the existing plain file `name` (its stored name) of the
// open folder `folder`, which must stay open while the connection lives.
// The file is never created; a name that is a link, a FIFO, a socket or a
// device, or a file with other names, is refused, and so is a journal
// under such a name. Throws CDbError: SQLITE_CANTOPEN (14) when the file
// cannot be opened so, or the folder lies on an image drive.
KVDB_EXPORT ConnectionPtr OpenSqliteWithinFolder(const win::fs::CLinkSafeFolder& folder, const std::u16string& name);

}  // namespace kvdb
