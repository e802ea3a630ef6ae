// The SQLite back end's reader: one prepared query and its cursor.
#pragma once

#include "db/src/SqliteStatement.h"
#include "kvdb/DbInterfaces.h"

namespace kvdb {

class CSqliteDbConnection;

class CSqliteDbReader final : public IDbReader {
 public:
  // Prepares the first statement of the text; throws sqlite3x::database_error.
  CSqliteDbReader(CSqliteDbConnection& connection, const std::u16string& sql);

  bool Next() override;
  void Reset() override;
  void Destroy() override;
  int GetColumnCount() override;
  std::u16string GetColumnName(int index) override;
  std::int32_t GetInt(int index) override;
  std::int64_t GetInt64(int index) override;
  double GetDouble(int index) override;
  std::u16string GetString(int index) override;
  CDateTime GetDate(int index) override;

 private:
  ~CSqliteDbReader() override;
  // Throws "reader is closed" without a statement, std::out_of_range past
  // the last column; false when the cursor is on no row (values read as
  // NULL then).
  bool CheckColumn(int index) const;

  CSqliteDbConnection& m_connection;
  SqliteStatement m_statement;
  bool m_onRow = false;
  bool m_exhausted = false;  // the rows are done until Reset
};

}  // namespace kvdb
