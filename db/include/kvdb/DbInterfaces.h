// The database access interfaces: a manager that opens connections by
// connection string, and the connection's transaction and command faces and
// the reader a query returns. Every operation throws kvdb::CDbError on
// failure. Callers own the connections and readers they obtain and free them
// with Destroy (never delete).
#pragma once

#include <cstdint>
#include <string>

#include "kvdb/DateTime.h"
#include "kvdb/DbError.h"
#include "kvdb/Export.h"

namespace kvdb {

class IDbConnection;
class IDbReader;

class KVDB_EXPORT IDbManager {
 public:
  IDbManager();
  IDbManager(const IDbManager& other);
  IDbManager& operator=(const IDbManager& other);

  // "<back end>:<target>"; the back end is "SQLITE" (target: the database
  // file's path) or "ADO" (target: an ADO connection string), compared
  // without regard to case. An unknown back end gives null; a failure while
  // opening throws.
  virtual IDbConnection* OpenConnection(const std::u16string& connection_string) = 0;

 protected:
  virtual ~IDbManager();
};

class IDbTransaction;
class IDbCommand;

class KVDB_EXPORT IDbConnection {
 public:
  IDbConnection();
  IDbConnection(const IDbConnection& other);
  IDbConnection& operator=(const IDbConnection& other);

  // Closes the connection and frees the object.
  virtual void Destroy() = 0;
  // The same object's transaction and command faces.
  virtual IDbTransaction* GetTransaction() = 0;
  virtual IDbCommand* GetCommand() = 0;

 protected:
  virtual ~IDbConnection();
};

class KVDB_EXPORT IDbTransaction {
 public:
  IDbTransaction();
  IDbTransaction(const IDbTransaction& other);
  IDbTransaction& operator=(const IDbTransaction& other);

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

 protected:
  virtual ~IDbTransaction();
};

class KVDB_EXPORT IDbCommand {
 public:
  IDbCommand();
  IDbCommand(const IDbCommand& other);
  IDbCommand& operator=(const IDbCommand& other);

  // Runs the first statement of the text.
  virtual void Execute(const std::u16string& sql) = 0;
  // Runs the first statement of the text as a query; the caller owns the
  // reader, positioned before the first row.
  virtual IDbReader* ExecuteQuery(const std::u16string& sql) = 0;

 protected:
  virtual ~IDbCommand();
};

class KVDB_EXPORT IDbReader {
 public:
  IDbReader();
  IDbReader(const IDbReader& other);
  IDbReader& operator=(const IDbReader& other);

  // True when positioned on a row.
  virtual bool Next() = 0;
  // Back before the first row: the next Next runs the query again.
  virtual void Reset() = 0;
  // Frees the reader (before its connection is destroyed).
  virtual void Destroy() = 0;
  virtual int GetColumnCount() = 0;
  // Column indices count from 0; an index past the last column throws
  // std::out_of_range ("index out of range").
  virtual std::u16string GetColumnName(int index) = 0;
  virtual std::int32_t GetInt(int index) = 0;
  virtual std::int64_t GetInt64(int index) = 0;
  virtual double GetDouble(int index) = 0;
  virtual std::u16string GetString(int index) = 0;
  // The column read as an OLE date (through GetDouble).
  virtual CDateTime GetDate(int index) = 0;

 protected:
  virtual ~IDbReader();
};

// The process-wide manager; valid until the process ends, never freed by
// callers.
KVDB_EXPORT IDbManager* GetDbManager();

}  // namespace kvdb
