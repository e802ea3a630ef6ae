// The ODBC side of the data objects: one connection to a data source
// through the unixODBC driver manager, statements run on it and their rows
// fetched whole. This header names no ODBC or Windows type, because the
// two sets of headers define the same names (WCHAR, DWORD, BOOL ...)
// differently; text crosses it as UTF-8.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ado::odbc {

// A failed ODBC call: the driver manager's or the driver's diagnostic text.
class COdbcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One field of a fetched row.
struct SValue {
  enum class EKind { Null, Int32, Int64, Double, Text, Binary, Timestamp };
  EKind kind = EKind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text (UTF-8) or Binary
  // Timestamp: year, month, day, hour, minute, second, milliseconds.
  int when[7] = {};
};

struct SResult {
  std::vector<std::string> names;  // one per column (UTF-8)
  std::vector<std::vector<SValue>> rows;
  long rows_affected = -1;  // -1 when the driver does not say
};

class COdbcConnection {
 public:
  COdbcConnection() = default;
  ~COdbcConnection();
  COdbcConnection(const COdbcConnection&) = delete;
  COdbcConnection& operator=(const COdbcConnection&) = delete;

  // SQLDriverConnect with the connection string, without prompting.
  void Open(const std::string& connection_string);
  void Close();
  bool IsOpen() const { return connection_ != nullptr; }

  // Turns automatic commits off (a transaction starts) or on again.
  void SetAutoCommit(bool on);
  // Commits or rolls back the open transaction.
  void EndTransaction(bool commit);

  // Runs one statement; with `fetch_rows` every row it returns is read into
  // the result, else the rows are discarded.
  SResult Execute(const std::string& sql, bool fetch_rows);

 private:
  void* environment_ = nullptr;
  void* connection_ = nullptr;
};

}  // namespace ado::odbc
