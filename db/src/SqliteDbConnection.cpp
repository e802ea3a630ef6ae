// The SQLite back end's connection: opening, the writer lock around every
// write, transactions and closing.
#include "db/src/SqliteDbConnection.h"

#include "db/src/DatabasePath.h"
#include "db/src/DbBackEnds.h"
#include "db/src/SqliteDbReader.h"
#include "db/src/SqliteFolderVfs.h"
#include "kvdb/FolderDatabase.h"

namespace kvdb {

IDbConnection* OpenSqliteDbConnection(const std::u16string& path) { return new CSqliteDbConnection(path); }

ConnectionPtr OpenSqliteWithinFolder(const win::fs::CLinkSafeFolder& folder, const std::u16string& name) {
  std::string host_path;
  if (folder.HostNameOf(name, &host_path) != ERROR_SUCCESS)
    throw ToDbError(sqlite3x::database_error("unable to open database", SQLITE_CANTOPEN));
  win::fs::FolderEntry entry;
  entry.name = name;
  return ConnectionPtr(new CSqliteDbConnection(host_path, FolderVfsName(), folder.PathOf(entry)));
}

// ---- transaction guard ----

SqliteTransactionGuard::SqliteTransactionGuard(sqlite3* const& db, const SqliteWaitPolicy& policy)
    : m_db(db), m_policy(policy) {}

SqliteTransactionGuard::~SqliteTransactionGuard() {
  if (!m_active || !m_db) return;  // a closed database has rolled back already
  try {
    Run("rollback;", false);
  } catch (const sqlite3x::database_error&) {
  }
}

void SqliteTransactionGuard::Run(const char* statement, bool begins) {
  SqliteStatement command(m_db, m_policy);
  command.PrepareUtf8(statement);
  command.Step();
  command.Reset();
  command.Finalize();
  m_active = begins;
}

// ---- connection ----

CSqliteDbConnection::CSqliteDbConnection(const std::u16string& path, const SqliteWaitPolicy& policy)
    : m_policy(policy) {
  std::string host_path;
  if (!HostPathOfDatabase(path, &host_path))
    throw ToDbError(sqlite3x::database_error("unable to open database", SQLITE_CANTOPEN));
  Open(host_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr, path);
}

CSqliteDbConnection::CSqliteDbConnection(const std::string& host_path, const char* vfs, const std::u16string& lock_path,
                                         const SqliteWaitPolicy& policy)
    : m_policy(policy) {
  Open(host_path, SQLITE_OPEN_READWRITE, vfs, lock_path);
}

void CSqliteDbConnection::Open(const std::string& host_path, int flags, const char* vfs,
                               const std::u16string& lock_path) {
  try {
    const int opened = sqlite3_open_v2(host_path.c_str(), &m_db, flags, vfs);
    if (opened != SQLITE_OK) throw sqlite3x::database_error("unable to open database", opened & 0xFF);
    m_lock = std::make_unique<CWriterLock>(lock_path);
    m_guard = std::make_unique<SqliteTransactionGuard>(m_db, m_policy);
    if (sqlite3_busy_timeout(m_db, m_policy.busy_timeout_ms) != SQLITE_OK) throw sqlite3x::database_error(m_db);
  } catch (const sqlite3x::database_error& error) {
    m_lock.reset();
    if (m_db) sqlite3_close(m_db);  // a failed open still hands out a handle
    m_db = nullptr;
    throw ToDbError(error);
  }
}

CSqliteDbConnection::~CSqliteDbConnection() = default;

void CSqliteDbConnection::Destroy() {
  // The database closes first: closing rolls back an open transaction, which
  // must be gone before another writer is let in. A refused close (a reader
  // still alive) leaves the connection as it was.
  if (m_db) {
    if (sqlite3_close(m_db) != SQLITE_OK) throw ToDbError(sqlite3x::database_error(m_db));
    m_db = nullptr;
  }
  ReleaseTransactionLock();
  delete this;
}

void CSqliteDbConnection::ReleaseTransactionLock() {
  if (m_transactionLockHeld) {
    m_transactionLockHeld = false;
    m_lock->Release();
  }
}

void CSqliteDbConnection::Begin() {
  m_lock->Acquire(m_policy.lock_timeout_ms);
  try {
    GuardSqlite([&] { m_guard->Run("begin;", true); });
  } catch (...) {
    m_lock->Release();
    throw;
  }
  if (m_transactionLockHeld) m_lock->Release();  // not reached: SQLite refuses a nested "begin;"
  m_transactionLockHeld = true;
}

void CSqliteDbConnection::EndTransaction(const char* statement) {
  try {
    GuardSqlite([&] { m_guard->Run(statement, false); });
  } catch (...) {
    ReleaseTransactionLock();
    throw;
  }
  ReleaseTransactionLock();
}

void CSqliteDbConnection::Commit() { EndTransaction("commit;"); }
void CSqliteDbConnection::Rollback() { EndTransaction("rollback;"); }

void CSqliteDbConnection::Execute(const std::u16string& sql) {
  m_lock->Acquire(m_policy.lock_timeout_ms);
  try {
    GuardSqlite([&] {
      SqliteStatement statement(m_db, m_policy);
      statement.PrepareUtf16(sql);
      // Text of blanks or comments only leaves no statement, and the step
      // then fails with "reader is closed": a caller that sent no SQL learns so.
      statement.Step();
      statement.Reset();
      statement.Finalize();
    });
  } catch (...) {
    m_lock->Release();
    throw;
  }
  m_lock->Release();
}

IDbReader* CSqliteDbConnection::ExecuteQuery(const std::u16string& sql) {
  return GuardSqlite([&]() -> IDbReader* { return new CSqliteDbReader(*this, sql); });
}

}  // namespace kvdb
