// The local database and log writer of the tool servers (see ToolServices.h).
#include "common/toolframe/ToolServices.h"

#include <exception>
#include <memory>

#include "Nq2Utils.h"
#include "common/localdb/LocalDatabase.h"
#include "common/localdb/SharedRows.h"
#include "common/toolframe/ToolServer.h"
#include "kvdb/DbOwners.h"
#include "kvdb/KvDb.h"
#include "win/atl.h"
#include "win/sysinfo.h"
#include "win/time.h"

// Gives the tools their local database and log record. The two database calls each open a
// connection of their own from this string and turn exceptions into HRESULTs, so callers need no
// handler. The log writer has no result and gives up quietly at the first step that fails.
std::u16string LocalDbConnectionString() { return nq2utils::GetLocalDbConnectionString(); }

HRESULT ExecuteLocalSql(const std::u16string& statement) {
  try {
    kvdb::ConnectionPtr connection(kvdb::GetDbManager()->OpenConnection(LocalDbConnectionString()));
    if (!connection) return E_INVALIDARG;
    connection->GetCommand()->Execute(statement);
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    // A database error keeps its own code; other standard exceptions become E_FAIL below.
    return kvdb::HResultOfDbError(error);
  } catch (const std::exception&) {
    return E_FAIL;  // a worker thread must not end the process over a statistics row
  }
}

HRESULT LookupVolumeId(const std::u16string& volume, std::u16string& id) {
  id.clear();
  try {
    const kvdb::CSqlBuilder sql = nq2utils::SelectVolumeIdSql(volume);
    kvdb::ConnectionPtr connection = kvdb::OpenOwnedConnection(LocalDbConnectionString());
    kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(sql.CreateSql()));
    // No reader and no row are answered alike, with id still empty from the clear above.
    if (!reader || !reader->Next()) return E_INVALIDARG;
    id = reader->GetString(0);
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    // Cleared again so that a failure at any point of the try block leaves no text behind.
    id.clear();
    return kvdb::HResultOfDbError(error);
  } catch (const std::exception&) {
    id.clear();
    return E_FAIL;
  }
}

void LogCleanerEvent(LONG event_type, LONG event_id, const std::u16string& text) {
  win::atl::CComPtr<INQ2Log> log;
  if (FAILED(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER))) return;
  if (FAILED(log->LoadSettings())) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  DATE date = 0;
  if (!SystemTimeToVariantTime(&now, &date)) return;
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the buffer's capacity with the terminator and comes back as the length without it,
  // so the name is built from exactly that many characters. On failure 0 gives an empty name and
  // the record is still written.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) size = 0;
  const win::atl::CComBSTR computer(std::u16string(name, size));
  const win::atl::CComBSTR source(ToolServer().event_source);
  const win::atl::CComBSTR message(text);
  log->LogData(date, computer, source, event_type, event_id, message);
}
