// The interfaces' own members: they carry no data, so copying and
// assignment copy nothing.
#include "kvdb/DbInterfaces.h"

namespace kvdb {

#define KVDB_INTERFACE_MEMBERS(I)             \
  I::I() = default;                           \
  I::I(const I&) {}                           \
  I& I::operator=(const I&) { return *this; } \
  I::~I() = default;

KVDB_INTERFACE_MEMBERS(IDbManager)
KVDB_INTERFACE_MEMBERS(IDbConnection)
KVDB_INTERFACE_MEMBERS(IDbTransaction)
KVDB_INTERFACE_MEMBERS(IDbCommand)
KVDB_INTERFACE_MEMBERS(IDbReader)

#undef KVDB_INTERFACE_MEMBERS

}  // namespace kvdb
