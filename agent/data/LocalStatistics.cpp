/*
 * Opens a connection for one query, passes its rows to the caller's function and turns database,
 * tree and out-of-range exceptions, the caller's included, into HRESULTs.
 */
#include "agent/data/LocalStatistics.h"

#include <stdexcept>

#include "agent/data/AbstractDataValue.h"
#include "common/localdb/LocalDatabase.h"
#include "kvdb/DbOwners.h"

HRESULT ForEachLocalRow(const std::u16string& sql, const std::function<bool(kvdb::IDbReader&)>& row) {
  try {
    kvdb::ConnectionPtr connection = kvdb::OpenOwnedConnection(nq2utils::GetLocalDbConnectionString());
    // Declared after the connection, the reader is destroyed before it on every way out.
    kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(sql));
    if (!reader) return E_FAIL;
    while (reader->Next())
      if (!row(*reader)) break;
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  } catch (const CAbstractDataError& failure) {
    return failure.hr;
  } catch (const std::out_of_range&) {
    return E_FAIL;
  }
}
