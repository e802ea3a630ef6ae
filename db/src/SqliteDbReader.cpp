// The SQLite back end's reader: stepping through the rows of one query and
// reading the current row's columns. NULL reads as 0, 0.0 or "".
#include "SqliteDbReader.h"

#include <stdexcept>

#include "SqliteDbConnection.h"

namespace kvdb {

CSqliteDbReader::CSqliteDbReader(CSqliteDbConnection& connection, const std::u16string& sql)
    : connection_(connection), statement_(connection.Database(), connection.Policy()) {
  statement_.PrepareUtf16(sql);
}

CSqliteDbReader::~CSqliteDbReader() = default;

bool CSqliteDbReader::Next() {
  return GuardSqlite([&] {
    if (!statement_.IsPrepared()) throw sqlite3x::database_error("reader is closed", SQLITE_ERROR);
    // SQLite would start the query again after its last row; the rows stay
    // exhausted until Reset.
    if (exhausted_) return false;
    on_row_ = false;
    on_row_ = statement_.Step();
    exhausted_ = !on_row_;
    return on_row_;
  });
}

void CSqliteDbReader::Reset() {
  GuardSqlite([&] {
    statement_.Reset();
    on_row_ = false;
    exhausted_ = false;
  });
}

void CSqliteDbReader::Destroy() {
  statement_.Finalize();
  delete this;
}

int CSqliteDbReader::GetColumnCount() { return statement_.ColumnCount(); }

bool CSqliteDbReader::CheckColumn(int index) const {
  if (!statement_.IsPrepared()) throw sqlite3x::database_error("reader is closed", SQLITE_ERROR);
  if (index < 0 || index > statement_.ColumnCount() - 1) throw std::out_of_range("index out of range");
  return on_row_;
}

std::u16string CSqliteDbReader::GetColumnName(int index) {
  return GuardSqlite([&] {
    CheckColumn(index);
    const void* name = sqlite3_column_name16(statement_.Handle(), index);
    return name ? std::u16string(static_cast<const char16_t*>(name)) : std::u16string();
  });
}

std::int32_t CSqliteDbReader::GetInt(int index) {
  return GuardSqlite([&] { return CheckColumn(index) ? sqlite3_column_int(statement_.Handle(), index) : 0; });
}

std::int64_t CSqliteDbReader::GetInt64(int index) {
  return GuardSqlite([&]() -> std::int64_t {
    return CheckColumn(index) ? sqlite3_column_int64(statement_.Handle(), index) : 0;
  });
}

double CSqliteDbReader::GetDouble(int index) {
  return GuardSqlite([&] { return CheckColumn(index) ? sqlite3_column_double(statement_.Handle(), index) : 0.0; });
}

std::u16string CSqliteDbReader::GetString(int index) {
  return GuardSqlite([&] {
    if (!CheckColumn(index)) return std::u16string();
    const void* text = sqlite3_column_text16(statement_.Handle(), index);
    if (!text) return std::u16string();
    // The length the library reports, so embedded NULs stay in the text.
    const int bytes = sqlite3_column_bytes16(statement_.Handle(), index);
    return std::u16string(static_cast<const char16_t*>(text), static_cast<std::size_t>(bytes) / 2);
  });
}

CDateTime CSqliteDbReader::GetDate(int index) { return CDateTime(GetDouble(index)); }

}  // namespace kvdb
