// The SQLite back end's reader: stepping through the rows of one query and
// reading the current row's columns. NULL reads as 0, 0.0 or "".
#include "db/src/SqliteDbReader.h"

#include <stdexcept>

#include "db/src/SqliteDbConnection.h"

namespace kvdb {

CSqliteDbReader::CSqliteDbReader(CSqliteDbConnection& connection, const std::u16string& sql)
    : m_connection(connection), m_statement(connection.Database(), connection.Policy()) {
  m_statement.PrepareUtf16(sql);
}

CSqliteDbReader::~CSqliteDbReader() = default;

bool CSqliteDbReader::Next() {
  return GuardSqlite([&] {
    if (!m_statement.IsPrepared()) throw sqlite3x::database_error("reader is closed", SQLITE_ERROR);
    // SQLite would start the query again after its last row; the rows stay
    // exhausted until Reset.
    if (m_exhausted) return false;
    m_onRow = false;
    m_onRow = m_statement.Step();
    m_exhausted = !m_onRow;
    return m_onRow;
  });
}

void CSqliteDbReader::Reset() {
  GuardSqlite([&] {
    m_statement.Reset();
    m_onRow = false;
    m_exhausted = false;
  });
}

void CSqliteDbReader::Destroy() {
  m_statement.Finalize();
  delete this;
}

int CSqliteDbReader::GetColumnCount() { return m_statement.ColumnCount(); }

bool CSqliteDbReader::CheckColumn(int index) const {
  if (!m_statement.IsPrepared()) throw sqlite3x::database_error("reader is closed", SQLITE_ERROR);
  if (index < 0 || index > m_statement.ColumnCount() - 1) throw std::out_of_range("index out of range");
  return m_onRow;
}

std::u16string CSqliteDbReader::GetColumnName(int index) {
  return GuardSqlite([&] {
    CheckColumn(index);
    const void* name = sqlite3_column_name16(m_statement.Handle(), index);
    return name ? std::u16string(static_cast<const char16_t*>(name)) : std::u16string();
  });
}

std::int32_t CSqliteDbReader::GetInt(int index) {
  return GuardSqlite([&] { return CheckColumn(index) ? sqlite3_column_int(m_statement.Handle(), index) : 0; });
}

std::int64_t CSqliteDbReader::GetInt64(int index) {
  return GuardSqlite(
      [&]() -> std::int64_t { return CheckColumn(index) ? sqlite3_column_int64(m_statement.Handle(), index) : 0; });
}

double CSqliteDbReader::GetDouble(int index) {
  return GuardSqlite([&] { return CheckColumn(index) ? sqlite3_column_double(m_statement.Handle(), index) : 0.0; });
}

std::u16string CSqliteDbReader::GetString(int index) {
  return GuardSqlite([&] {
    if (!CheckColumn(index)) return std::u16string();
    const void* text = sqlite3_column_text16(m_statement.Handle(), index);
    if (!text) return std::u16string();
    // The length the library reports, so embedded NULs stay in the text.
    const int bytes = sqlite3_column_bytes16(m_statement.Handle(), index);
    return std::u16string(static_cast<const char16_t*>(text), static_cast<std::size_t>(bytes) / 2);
  });
}

CDateTime CSqliteDbReader::GetDate(int index) { return CDateTime(GetDouble(index)); }

}  // namespace kvdb
