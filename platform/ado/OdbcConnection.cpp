// The data objects' connection to unixODBC: connect, run, fetch. Every row
// of a query is read into memory at once, which is what a static read-only
// cursor offers its user (counting, moving back to the first row).
#include "platform/ado/OdbcConnection.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace ado::odbc {

namespace {

// The diagnostic records of a handle, joined by newlines; the fallback
// when the driver gave none.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  std::string text;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, message, sizeof(message), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (!text.empty()) text += '\n';
    text += reinterpret_cast<const char*>(message);
  }
  return text.empty() ? std::string(fallback) : text;
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (!SQL_SUCCEEDED(rc)) throw COdbcError(handle ? Diagnostics(type, handle, what) : std::string(what));
}

// Frees a statement handle however the statement ends.
class CStatement {
 public:
  explicit CStatement(SQLHDBC connection) {
    odbc::Check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_), SQL_HANDLE_DBC, connection,
                "cannot allocate a statement");
  }
  ~CStatement() {
    if (handle_) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;
  SQLHSTMT get() const { return handle_; }
  void Check(SQLRETURN rc, const char* what) const { odbc::Check(rc, SQL_HANDLE_STMT, handle_, what); }

 private:
  SQLHSTMT handle_ = nullptr;
};

bool IsInteger(SQLSMALLINT type) {
  return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIT;
}
bool IsReal(SQLSMALLINT type) {
  return type == SQL_REAL || type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_NUMERIC || type == SQL_DECIMAL;
}
bool IsBinary(SQLSMALLINT type) { return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY; }
bool IsTimestamp(SQLSMALLINT type) {
  return type == SQL_TYPE_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TIMESTAMP || type == SQL_DATE;
}

// Text or bytes of any length, read in pieces.
bool ReadLong(const CStatement& statement, SQLUSMALLINT column, SQLSMALLINT c_type, std::string* out) {
  out->clear();
  char buffer[4096];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement.get(), column, c_type, buffer, sizeof(buffer), &indicator);
    if (rc == SQL_NO_DATA) return true;
    statement.Check(rc, "cannot read a field");
    if (indicator == SQL_NULL_DATA) return false;
    // A piece fills the buffer but for the text's terminating NUL.
    const std::size_t room = c_type == SQL_C_CHAR ? sizeof(buffer) - 1 : sizeof(buffer);
    std::size_t got = (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room)
                          ? room
                          : static_cast<std::size_t>(indicator);
    out->append(buffer, got);
    if (rc == SQL_SUCCESS) return true;  // SQL_SUCCESS_WITH_INFO: more to come
  }
}

SValue ReadValue(const CStatement& statement, SQLUSMALLINT column, SQLSMALLINT type) {
  SValue value;
  SQLLEN indicator = 0;
  if (IsInteger(type) || type == SQL_BIGINT) {
    SQLBIGINT number = 0;
    statement.Check(SQLGetData(statement.get(), column, SQL_C_SBIGINT, &number, 0, &indicator), "cannot read a field");
    if (indicator == SQL_NULL_DATA) return value;
    // An INTEGER column of SQLite holds 64-bit values: only those that fit
    // are given as 32-bit integers.
    const bool fits = number >= INT32_MIN && number <= INT32_MAX;
    value.kind = (IsInteger(type) && fits) ? SValue::EKind::Int32 : SValue::EKind::Int64;
    value.integer = number;
  } else if (IsReal(type)) {
    SQLDOUBLE number = 0;
    statement.Check(SQLGetData(statement.get(), column, SQL_C_DOUBLE, &number, 0, &indicator), "cannot read a field");
    if (indicator == SQL_NULL_DATA) return value;
    value.kind = SValue::EKind::Double;
    value.real = number;
  } else if (IsTimestamp(type)) {
    SQL_TIMESTAMP_STRUCT when{};
    statement.Check(SQLGetData(statement.get(), column, SQL_C_TYPE_TIMESTAMP, &when, sizeof(when), &indicator),
                    "cannot read a field");
    if (indicator == SQL_NULL_DATA) return value;
    value.kind = SValue::EKind::Timestamp;
    const int parts[7] = {when.year,
                          when.month,
                          when.day,
                          when.hour,
                          when.minute,
                          when.second,
                          static_cast<int>(when.fraction / 1000000)};
    std::memcpy(value.when, parts, sizeof(parts));
  } else if (IsBinary(type)) {
    if (ReadLong(statement, column, SQL_C_BINARY, &value.bytes)) value.kind = SValue::EKind::Binary;
  } else {
    if (ReadLong(statement, column, SQL_C_CHAR, &value.bytes)) value.kind = SValue::EKind::Text;
  }
  return value;
}

}  // namespace

COdbcConnection::~COdbcConnection() { Close(); }

void COdbcConnection::Open(const std::string& connection_string) {
  Close();
  SQLHENV environment = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
    throw COdbcError("cannot allocate an ODBC environment");
  environment_ = environment;
  try {
    Check(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, environment, "cannot select ODBC version 3");
    SQLHDBC connection = nullptr;
    Check(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection), SQL_HANDLE_ENV, environment,
          "cannot allocate an ODBC connection");
    std::string text = connection_string;
    SQLCHAR completed[1024];
    SQLSMALLINT completed_length = 0;
    SQLRETURN rc = SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                    static_cast<SQLSMALLINT>(text.size()), completed, sizeof(completed),
                                    &completed_length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      std::string message = Diagnostics(SQL_HANDLE_DBC, connection, "cannot connect to the data source");
      SQLFreeHandle(SQL_HANDLE_DBC, connection);
      throw COdbcError(message);
    }
    connection_ = connection;
  } catch (...) {
    Close();
    throw;
  }
}

void COdbcConnection::Close() {
  if (connection_) {
    // An open transaction ends with the connection, rolled back.
    SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK);
    SQLDisconnect(connection_);
    SQLFreeHandle(SQL_HANDLE_DBC, connection_);
    connection_ = nullptr;
  }
  if (environment_) {
    SQLFreeHandle(SQL_HANDLE_ENV, environment_);
    environment_ = nullptr;
  }
}

void COdbcConnection::SetAutoCommit(bool on) {
  if (!connection_) throw COdbcError("the connection is closed");
  SQLPOINTER value = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF));
  Check(SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT, value, 0), SQL_HANDLE_DBC, connection_,
        "cannot change the commit mode");
}

void COdbcConnection::EndTransaction(bool commit) {
  if (!connection_) throw COdbcError("the connection is closed");
  Check(SQLEndTran(SQL_HANDLE_DBC, connection_, commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_HANDLE_DBC, connection_,
        commit ? "cannot commit the transaction" : "cannot roll back the transaction");
}

SResult COdbcConnection::Execute(const std::string& sql, bool fetch_rows) {
  if (!connection_) throw COdbcError("the connection is closed");
  CStatement statement(connection_);
  std::string text = sql;
  SQLRETURN rc =
      SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  SResult result;
  if (rc == SQL_NO_DATA) return result;  // a searched update or delete that matched nothing
  statement.Check(rc, "cannot run the statement");
  SQLLEN affected = -1;
  if (SQL_SUCCEEDED(SQLRowCount(statement.get(), &affected))) result.rows_affected = static_cast<long>(affected);
  if (!fetch_rows) return result;

  SQLSMALLINT columns = 0;
  statement.Check(SQLNumResultCols(statement.get(), &columns), "cannot count the columns");
  std::vector<SQLSMALLINT> types(columns);
  for (SQLSMALLINT c = 0; c < columns; ++c) {
    SQLCHAR name[512] = {};
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    statement.Check(SQLDescribeCol(statement.get(), static_cast<SQLUSMALLINT>(c + 1), name, sizeof(name), &name_length,
                                   &type, &size, &digits, &nullable),
                    "cannot describe a column");
    result.names.emplace_back(reinterpret_cast<const char*>(name));
    types[c] = type;
  }
  if (columns == 0) return result;
  for (;;) {
    rc = SQLFetch(statement.get());
    if (rc == SQL_NO_DATA) break;
    statement.Check(rc, "cannot fetch a row");
    std::vector<SValue> row;
    row.reserve(columns);
    for (SQLSMALLINT c = 0; c < columns; ++c)
      row.push_back(ReadValue(statement, static_cast<SQLUSMALLINT>(c + 1), types[c]));
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace ado::odbc
