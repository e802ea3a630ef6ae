// The back ends a connection string can name. Each back end is one row of
// the table in DbBackEnds.cpp: its prefix and the function that opens a
// connection on a target.
#pragma once

#include <string>
#include <string_view>

#include "kvdb/DbInterfaces.h"

namespace kvdb {

// Opens a connection on the target (the text after the first ':'); throws
// CDbError when it cannot.
using OpenDbConnectionFn = IDbConnection* (*)(const std::u16string& target);

struct DbBackEnd {
  std::u16string_view prefix;  // upper case; matched without regard to case
  OpenDbConnectionFn open;
};

// The back end whose prefix equals the text, without regard to ASCII case;
// null for any other text (the empty one included).
const DbBackEnd* FindDbBackEnd(std::u16string_view prefix);

// The back ends' open functions.
IDbConnection* OpenSqliteDbConnection(const std::u16string& path);

}  // namespace kvdb
