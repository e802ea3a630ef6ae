// The SQLite back end's connection: one database file, its transaction
// guard and its cross-process writer lock. The object is the connection,
// its transaction face and its command face at once.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "db/src/SqliteStatement.h"
#include "db/src/WriterLock.h"
#include "kvdb/DbInterfaces.h"

namespace kvdb {

// Remembers whether "begin;" has run without its "commit;" or "rollback;",
// and rolls such a transaction back when it goes away.
class SqliteTransactionGuard {
 public:
  SqliteTransactionGuard(sqlite3* const& db, const SqliteWaitPolicy& policy);
  ~SqliteTransactionGuard();
  SqliteTransactionGuard(const SqliteTransactionGuard&) = delete;
  SqliteTransactionGuard& operator=(const SqliteTransactionGuard&) = delete;

  // Runs "begin;", "commit;" or "rollback;"; on success the guard becomes
  // active (begin) or inactive (the others).
  void Run(const char* statement, bool begins);
  bool IsActive() const { return m_active; }

 private:
  sqlite3* const& m_db;
  const SqliteWaitPolicy& m_policy;
  bool m_active = false;
};

class CSqliteDbConnection final : public IDbConnection, public IDbTransaction, public IDbCommand {
 public:
  // Opens (or creates) the database file; throws CDbError.
  explicit CSqliteDbConnection(const std::u16string& path, const SqliteWaitPolicy& policy = SqliteWaitPolicy());
  // Opens the existing database file at the host path through the VFS
  // `vfs`, never creating it; `lock_path` names its writer lock.
  CSqliteDbConnection(const std::string& host_path, const char* vfs, const std::u16string& lock_path,
                      const SqliteWaitPolicy& policy = SqliteWaitPolicy());

  // IDbConnection
  void Destroy() override;
  IDbTransaction* GetTransaction() override { return this; }
  IDbCommand* GetCommand() override { return this; }

  // IDbTransaction: the writer lock is held from Begin to Commit/Rollback.
  void Begin() override;
  void Commit() override;
  void Rollback() override;

  // IDbCommand: Execute takes the writer lock for the statement; queries
  // take no lock.
  void Execute(const std::u16string& sql) override;
  IDbReader* ExecuteQuery(const std::u16string& sql) override;

  sqlite3* const& Database() const { return m_db; }
  const SqliteWaitPolicy& Policy() const { return m_policy; }

 private:
  ~CSqliteDbConnection() override;
  void Open(const std::string& host_path, int flags, const char* vfs, const std::u16string& lock_path);
  void EndTransaction(const char* statement);
  void ReleaseTransactionLock();

  const SqliteWaitPolicy m_policy;
  sqlite3* m_db = nullptr;
  std::unique_ptr<SqliteTransactionGuard> m_guard;
  std::unique_ptr<CWriterLock> m_lock;
  bool m_transactionLockHeld = false;  // this connection's Begin holds the lock
};

}  // namespace kvdb
