// The SQLite statement layer: the error it throws, how long it waits while
// another connection holds the file, and one prepared statement.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "kvdb/DbError.h"
#include "win/types.h"

namespace sqlite3x {

// A failure of the SQLite library. It never leaves the library: every
// interface operation turns it into kvdb::CDbError (ToDbError).
class database_error : public std::runtime_error {
 public:
  // A fixed text ("database is not open", "reader is closed" ...).
  database_error(const char* message, int result_code);
  // The library's current error message and code of the database.
  explicit database_error(sqlite3* db);

  // The SQLite result code; 1 (SQLITE_ERROR) when nothing better exists,
  // never 0.
  int result_code() const { return m_resultCode; }

 private:
  int m_resultCode;
};

}  // namespace sqlite3x

namespace kvdb {

// How long statements wait for another connection's file lock. The SQLite
// library waits up to busy_timeout_ms inside each step; a step still busy
// after that is retried max_busy_retries times, retry_sleep_ms apart, and
// then fails with SQLite's "database is locked". Writers wait up to
// lock_timeout_ms for the writer lock.
struct SqliteWaitPolicy {
  int busy_timeout_ms = 1800000;
  DWORD retry_sleep_ms = 10000;
  int max_busy_retries = 3;
  DWORD lock_timeout_ms = 1800000;
};

CDbError ToDbError(const sqlite3x::database_error& error);

// One prepared statement of a connection. It refers to the connection's
// database handle, which is null once the connection has been closed.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* const& db, const SqliteWaitPolicy& policy);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Prepares the first statement of the text; the rest is ignored. A text
  // without a statement leaves the statement empty.
  void PrepareUtf16(const std::u16string& sql);
  void PrepareUtf8(const char* sql);

  // One step, waiting while the file is busy (see SqliteWaitPolicy): true on
  // a row, false when done.
  bool Step();
  void Reset();
  void Finalize();

  bool IsPrepared() const { return m_statement != nullptr; }
  sqlite3_stmt* Handle() const { return m_statement; }
  // Taken once, right after preparation.
  int ColumnCount() const { return m_columnCount; }

 private:
  sqlite3* CheckedDb() const;

  sqlite3* const& m_db;
  const SqliteWaitPolicy& m_policy;
  sqlite3_stmt* m_statement = nullptr;
  int m_columnCount = 0;
};

}  // namespace kvdb

namespace kvdb {

// Runs an operation of the SQLite back end, turning a SQLite failure into
// CDbError; CDbError and std::out_of_range pass unchanged.
template <typename Operation>
auto GuardSqlite(Operation&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const sqlite3x::database_error& error) {
    throw ToDbError(error);
  }
}

}  // namespace kvdb
