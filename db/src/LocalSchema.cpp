// EnsureLocalSchema: the tables of kv_local.db from the suite's schema file
// (schema/kv_local.sql, built into the library), made in one transaction so
// that several processes setting up one database at once are safe.
#include "kvdb/LocalSchema.h"

#include <memory>
#include <string_view>

#include "kvdb/DbError.h"
#include "kvdb/DbInterfaces.h"
#include "kvdb/DbOwners.h"
#include "win/core.h"
#include "win/shell.h"
#include "win/text.h"

namespace kvdb {

namespace {

constexpr std::string_view kSchemaText =
#include "LocalSchemaText.inc"
    ;

// A connection freed at the end of the scope, whatever happens.
struct ConnectionCloser {
  void operator()(IDbConnection* connection) const {
    try {
      connection->Destroy();
    } catch (const CDbError&) {
    }
  }
};

}  // namespace

void EnsureLocalSchema(const std::u16string& database_path) {
  std::unique_ptr<IDbConnection, ConnectionCloser> connection(
      GetDbManager()->OpenConnection(u"SQLITE:" + database_path));
  RunInTransaction(*connection, [&] {
    // A command runs one statement; the schema file ends each with ';'.
    std::size_t begin = 0;
    while (begin < kSchemaText.size()) {
      std::size_t end = kSchemaText.find(';', begin);
      end = (end == std::string_view::npos) ? kSchemaText.size() : end + 1;
      const std::string_view piece = kSchemaText.substr(begin, end - begin);
      begin = end;
      // The blanks after the last statement are no statement to run.
      if (piece.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
      connection->GetCommand()->Execute(win::FromUtf8(piece));
    }
  });
}

}  // namespace kvdb

// A C entry for set-up programs that load the library by name (the
// installer): 0 on success, else the error's code (never 0).
extern "C" KVDB_EXPORT unsigned long KvdbEnsureLocalSchema(const char16_t* database_path) {
  try {
    kvdb::EnsureLocalSchema(database_path ? std::u16string(database_path) : std::u16string());
    return 0;
  } catch (const kvdb::CDbError& error) {
    return error.Error() != 0 ? error.Error() : 1;
  } catch (...) {
    return 1;
  }
}

// The machine set-up step the library registers with the prefix tool
// (Nq2Db.step beside the programs): `command_line` is the database file's
// path; its folder is made first. Uninstalling keeps the database.
extern "C" KVDB_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR command_line) {
  if (!install) return S_OK;
  if (!command_line || !*command_line) return E_INVALIDARG;
  const std::u16string database(command_line);
  const std::size_t slash = database.find_last_of(u'\\');
  if (slash == std::u16string::npos) return E_INVALIDARG;
  const int folder = SHCreateDirectoryExW(nullptr, database.substr(0, slash).c_str(), nullptr);
  if (folder != ERROR_SUCCESS && folder != ERROR_ALREADY_EXISTS) return HRESULT_FROM_WIN32(folder);
  const unsigned long error = KvdbEnsureLocalSchema(command_line);
  return error == 0 ? S_OK : HRESULT_FROM_WIN32(error);
}
