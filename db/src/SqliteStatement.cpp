// The SQLite statement layer: preparation, stepping with a bounded wait
// while another connection holds the file, and the conversion of its errors
// into CDbError.
#include "SqliteStatement.h"

#include "win/sync.h"
#include "win/text.h"

namespace sqlite3x {

database_error::database_error(const char* message, int result_code)
    : std::runtime_error(message), result_code_(result_code != SQLITE_OK ? result_code : SQLITE_ERROR) {}

database_error::database_error(sqlite3* db)
    : database_error(db ? sqlite3_errmsg(db) : "database is not open",
                     db ? (sqlite3_errcode(db) & 0xFF) : SQLITE_ERROR) {}

}  // namespace sqlite3x

namespace kvdb {

CDbError ToDbError(const sqlite3x::database_error& error) {
  // The SQLite code, not the thread's last system error: SQLite does not set
  // it here, and a code of 0 would read as success to every caller.
  return CDbError(static_cast<std::uint32_t>(error.result_code()), win::FromUtf8(error.what()));
}

SqliteStatement::SqliteStatement(sqlite3* const& db, const SqliteWaitPolicy& policy) : db_(db), policy_(policy) {}

SqliteStatement::~SqliteStatement() { Finalize(); }

sqlite3* SqliteStatement::CheckedDb() const {
  if (!db_) throw sqlite3x::database_error("database is not open", SQLITE_ERROR);
  return db_;
}

void SqliteStatement::PrepareUtf16(const std::u16string& sql) {
  sqlite3* db = CheckedDb();
  Finalize();
  const void* tail = nullptr;
  const int bytes = static_cast<int>(sql.size() * sizeof(char16_t));
  if (sqlite3_prepare16_v2(db, sql.data(), bytes, &statement_, &tail) != SQLITE_OK) {
    statement_ = nullptr;
    throw sqlite3x::database_error(db);
  }
  column_count_ = statement_ ? sqlite3_column_count(statement_) : 0;
}

void SqliteStatement::PrepareUtf8(const char* sql) {
  sqlite3* db = CheckedDb();
  Finalize();
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
    statement_ = nullptr;
    throw sqlite3x::database_error(db);
  }
  column_count_ = statement_ ? sqlite3_column_count(statement_) : 0;
}

bool SqliteStatement::Step() {
  if (!statement_) throw sqlite3x::database_error("reader is closed", SQLITE_ERROR);
  int result = sqlite3_step(statement_);
  // SQLite has already waited busy_timeout_ms inside the step; a few further
  // tries cover a lock that changes hands just then, but the wait must end:
  // a writer blocked by its own thread's open reader would otherwise retry
  // for ever.
  for (int retry = 0; result == SQLITE_BUSY && retry < policy_.max_busy_retries; ++retry) {
    Sleep(policy_.retry_sleep_ms);
    result = sqlite3_step(statement_);
  }
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  sqlite3x::database_error error(sqlite3_db_handle(statement_));
  sqlite3_reset(statement_);
  throw error;
}

void SqliteStatement::Reset() {
  if (!statement_) throw sqlite3x::database_error("reader is closed", SQLITE_ERROR);
  // sqlite3_reset repeats the last step's error; that error was reported by
  // the step, so only the reset itself counts here.
  sqlite3_reset(statement_);
}

void SqliteStatement::Finalize() {
  if (statement_) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    column_count_ = 0;
  }
}

}  // namespace kvdb
