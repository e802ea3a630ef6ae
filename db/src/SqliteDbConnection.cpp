// The SQLite back end's connection: opening, the writer lock around every
// write, transactions and closing.
#include "SqliteDbConnection.h"

#include "DatabasePath.h"
#include "DbBackEnds.h"
#include "SqliteDbReader.h"

namespace kvdb {

IDbConnection* OpenSqliteDbConnection(const std::u16string& path) { return new CSqliteDbConnection(path); }

// ---- transaction guard ----

SqliteTransactionGuard::SqliteTransactionGuard(sqlite3* const& db, const SqliteWaitPolicy& policy)
    : db_(db), policy_(policy) {}

SqliteTransactionGuard::~SqliteTransactionGuard() {
  if (!active_ || !db_) return;  // a closed database has rolled back already
  try {
    Run("rollback;", false);
  } catch (const sqlite3x::database_error&) {
  }
}

void SqliteTransactionGuard::Run(const char* statement, bool begins) {
  SqliteStatement command(db_, policy_);
  command.PrepareUtf8(statement);
  command.Step();
  command.Reset();
  command.Finalize();
  active_ = begins;
}

// ---- connection ----

CSqliteDbConnection::CSqliteDbConnection(const std::u16string& path, const SqliteWaitPolicy& policy)
    : policy_(policy) {
  try {
    std::string host_path;
    if (!HostPathOfDatabase(path, &host_path)) throw sqlite3x::database_error("unable to open database", SQLITE_CANTOPEN);
    const int opened = sqlite3_open_v2(host_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) throw sqlite3x::database_error("unable to open database", opened & 0xFF);
    lock_ = std::make_unique<CWriterLock>(path);
    guard_ = std::make_unique<SqliteTransactionGuard>(db_, policy_);
    if (sqlite3_busy_timeout(db_, policy_.busy_timeout_ms) != SQLITE_OK) throw sqlite3x::database_error(db_);
  } catch (const sqlite3x::database_error& error) {
    lock_.reset();
    if (db_) sqlite3_close(db_);  // a failed open still hands out a handle
    db_ = nullptr;
    throw ToDbError(error);
  }
}

CSqliteDbConnection::~CSqliteDbConnection() = default;

void CSqliteDbConnection::Destroy() {
  // The database closes first: closing rolls back an open transaction, which
  // must be gone before another writer is let in. A refused close (a reader
  // still alive) leaves the connection as it was.
  if (db_) {
    if (sqlite3_close(db_) != SQLITE_OK) throw ToDbError(sqlite3x::database_error(db_));
    db_ = nullptr;
  }
  ReleaseTransactionLock();
  delete this;
}

void CSqliteDbConnection::ReleaseTransactionLock() {
  if (transaction_lock_held_) {
    transaction_lock_held_ = false;
    lock_->Release();
  }
}

void CSqliteDbConnection::Begin() {
  lock_->Acquire(policy_.lock_timeout_ms);
  try {
    GuardSqlite([&] { guard_->Run("begin;", true); });
  } catch (...) {
    lock_->Release();
    throw;
  }
  if (transaction_lock_held_)
    lock_->Release();  // not reached: SQLite refuses a nested "begin;"
  transaction_lock_held_ = true;
}

void CSqliteDbConnection::EndTransaction(const char* statement) {
  try {
    GuardSqlite([&] { guard_->Run(statement, false); });
  } catch (...) {
    ReleaseTransactionLock();
    throw;
  }
  ReleaseTransactionLock();
}

void CSqliteDbConnection::Commit() { EndTransaction("commit;"); }
void CSqliteDbConnection::Rollback() { EndTransaction("rollback;"); }

void CSqliteDbConnection::Execute(const std::u16string& sql) {
  lock_->Acquire(policy_.lock_timeout_ms);
  try {
    GuardSqlite([&] {
      SqliteStatement statement(db_, policy_);
      statement.PrepareUtf16(sql);
      // Text of blanks or comments only leaves no statement, and the step
      // then fails with "reader is closed": a caller that sent no SQL learns so.
      statement.Step();
      statement.Reset();
      statement.Finalize();
    });
  } catch (...) {
    lock_->Release();
    throw;
  }
  lock_->Release();
}

IDbReader* CSqliteDbConnection::ExecuteQuery(const std::u16string& sql) {
  return GuardSqlite([&]() -> IDbReader* { return new CSqliteDbReader(*this, sql); });
}

}  // namespace kvdb
