// The SQLite statement layer: preparation, stepping with a bounded wait
// while another connection holds the file, and the conversion of its errors
// into CDbError.
#include "db/src/SqliteStatement.h"

#include "win/sync.h"
#include "win/text.h"

namespace sqlite3x {

database_error::database_error(const char* message, int result_code)
    : std::runtime_error(message), m_resultCode(result_code != SQLITE_OK ? result_code : SQLITE_ERROR) {}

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

SqliteStatement::SqliteStatement(sqlite3* const& db, const SqliteWaitPolicy& policy) : m_db(db), m_policy(policy) {}

SqliteStatement::~SqliteStatement() { Finalize(); }

sqlite3* SqliteStatement::CheckedDb() const {
  if (!m_db) throw sqlite3x::database_error("database is not open", SQLITE_ERROR);
  return m_db;
}

void SqliteStatement::PrepareUtf16(const std::u16string& sql) {
  sqlite3* db = CheckedDb();
  Finalize();
  const void* tail = nullptr;
  const int bytes = static_cast<int>(sql.size() * sizeof(char16_t));
  if (sqlite3_prepare16_v2(db, sql.data(), bytes, &m_statement, &tail) != SQLITE_OK) {
    m_statement = nullptr;
    throw sqlite3x::database_error(db);
  }
  m_columnCount = m_statement ? sqlite3_column_count(m_statement) : 0;
}

void SqliteStatement::PrepareUtf8(const char* sql) {
  sqlite3* db = CheckedDb();
  Finalize();
  if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
    m_statement = nullptr;
    throw sqlite3x::database_error(db);
  }
  m_columnCount = m_statement ? sqlite3_column_count(m_statement) : 0;
}

bool SqliteStatement::Step() {
  if (!m_statement) throw sqlite3x::database_error("reader is closed", SQLITE_ERROR);
  int result = sqlite3_step(m_statement);
  // SQLite has already waited busy_timeout_ms inside the step; a few further
  // tries cover a lock that changes hands just then, but the wait must end:
  // a writer blocked by its own thread's open reader would otherwise retry
  // for ever.
  for (int retry = 0; result == SQLITE_BUSY && retry < m_policy.max_busy_retries; ++retry) {
    Sleep(m_policy.retry_sleep_ms);
    result = sqlite3_step(m_statement);
  }
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  sqlite3x::database_error error(sqlite3_db_handle(m_statement));
  sqlite3_reset(m_statement);
  throw error;
}

void SqliteStatement::Reset() {
  if (!m_statement) throw sqlite3x::database_error("reader is closed", SQLITE_ERROR);
  // sqlite3_reset repeats the last step's error; that error was reported by
  // the step, so only the reset itself counts here.
  sqlite3_reset(m_statement);
}

void SqliteStatement::Finalize() {
  if (m_statement) {
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_columnCount = 0;
  }
}

}  // namespace kvdb
