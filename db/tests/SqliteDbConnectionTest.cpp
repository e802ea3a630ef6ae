// The SQLite back end: connection strings, statements, readers,
// transactions, the writer lock within one process, and damaged files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "db/src/SqliteDbConnection.h"
#include "db/src/WriterLock.h"
#include "db/tests/DbTestSupport.h"
#include "kvdb/FolderDatabase.h"
#include "win/fs.h"
#include "win/text.h"

using kvdb_test::Connection;
using kvdb_test::DbTest;
using kvdb_test::Reader;

namespace {

using kvdb_test::ErrorOf;

// A connection with short waits, for tests that wait on purpose.
Connection OpenWithShortWaits(const std::u16string& path) {
  // Waits of milliseconds keep the tests quick: BusyWaitsEnd runs into the busy limits on purpose,
  // and WriterLockIsFree runs into the lock limit whenever the lock is held.
  kvdb::SqliteWaitPolicy policy;
  policy.busy_timeout_ms = 20;
  policy.retry_sleep_ms = 5;
  policy.max_busy_retries = 2;
  policy.lock_timeout_ms = 300;
  return Connection(new kvdb::CSqliteDbConnection(path, policy));
}

// True when another thread gets the writer lock of the path within the
// short wait (i.e. nobody holds it); what the statement does after that
// does not matter.
bool WriterLockIsFree(const std::u16string& path) {
  // The probe needs a thread of its own, because the lock lets in the thread that already holds
  // it. Asked from the calling thread, it would report a free lock even inside an open
  // transaction.
  bool free = false;
  std::thread([&] {
    Connection other = OpenWithShortWaits(path);
    try {
      // IF NOT EXISTS lets several probes run against one file. A probe that gets through leaves
      // the LockProbe table behind, so tests must not count tables afterwards.
      other->GetCommand()->Execute(u"CREATE TABLE IF NOT EXISTS LockProbe (x);");
      free = true;
    } catch (const kvdb::CDbError& error) {
      // Error 1460 is the one answer read as "held". Another code, such as SQLITE_NOTADB from a
      // damaged file, means that the statement got past the lock and failed later.
      free = error.Error() != 1460;
    }
  }).join();
  // The join comes before this read, so the probe thread has finished writing the flag and has
  // closed its connection.
  return free;
}

// Fixture for tests that start from an open connection and an empty table T. Reader objects local
// to a test body are gone before TearDown runs, which matters because a connection refuses to be
// destroyed while a reader lives.
class SqliteConnection : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    m_db = Open();
    // A fatal failure here makes gtest skip the test body, so the tests can use m_db without
    // checking it again.
    ASSERT_TRUE(m_db);
    Exec(u"CREATE TABLE T (Id INTEGER, Name TEXT, Value REAL);");
  }
  void TearDown() override {
    // The connection is closed before the base fixture cleans up, the reverse of the order in
    // SetUp.
    m_db.reset();
    DbTest::TearDown();
  }
  void Exec(const std::u16string& sql) { m_db->GetCommand()->Execute(sql); }
  std::int64_t Count() { return QueryInt(*m_db, u"SELECT COUNT(*) FROM T;"); }

  Connection m_db;
};

}  // namespace

TEST_F(SqliteConnection, ChoosesTheBackEndByPrefix) {
  // The three spellings show that the case of the prefix does not matter. The manager hands out a
  // raw pointer, which the caller gives back with Destroy.
  for (const char16_t* prefix : {u"sqlite:", u"SQLITE:", u"Sqlite:"}) {
    kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(prefix + DbPath());
    ASSERT_NE(connection, nullptr);
    connection->Destroy();
  }
  // An unknown or missing prefix gives a null pointer, not an exception. "SQLITEX:x" shows that
  // the whole text before the colon must match, and "C:\\x.db" that a drive letter is not taken
  // for a back end.
  for (const char16_t* text : {u"ODBC:x", u"C:\\x.db", u"", u"SQLITEX:x", u"ADO:Provider=x"})
    EXPECT_EQ(kvdb::GetDbManager()->OpenConnection(text), nullptr) << win::ToUtf8(text);
  EXPECT_EQ(kvdb::GetDbManager(), kvdb::GetDbManager());

  // Everything after the first ':' is the path.
  const std::u16string colon_path = PathIn("a:b.db");
  kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + colon_path);
  ASSERT_NE(connection, nullptr);
  // Creating a table makes SQLite write the file, so that the check on the disk below has
  // something to find.
  connection->GetCommand()->Execute(u"CREATE TABLE X (x);");
  connection->Destroy();
  EXPECT_TRUE(std::filesystem::exists(m_folder / "a:b.db"));
}

TEST_F(SqliteConnection, DrivePathsLieOnThePrefixDrives) {
  // The drives have to be set up before the first path with a drive letter is opened; 0 stands for
  // success.
  ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  // Drive C: of the path ends up as the folder prefix/drive_c below the test folder.
  kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:C:\\Kv_Local.db");
  ASSERT_NE(connection, nullptr);
  connection->GetCommand()->Execute(u"CREATE TABLE X (x);");
  connection->Destroy();
  EXPECT_TRUE(std::filesystem::exists(m_folder / "prefix" / "drive_c" / "Kv_Local.db"));

  // The prefix is known here but the drive is not, so opening throws. A null pointer is the answer
  // to an unknown prefix alone.
  const kvdb::CDbError no_drive = ErrorOf([&] { kvdb::GetDbManager()->OpenConnection(u"SQLITE:Q:\\x.db"); });
  EXPECT_EQ(no_drive.Description(), u"unable to open database");
  EXPECT_NE(no_drive.Error(), 0u);
}

TEST(WriterLockName, FollowsThePathAsWritten) {
  // Each backslash turns into ':' and the rest stays as written, so "C:\a\b.db" becomes
  // "C::a:b.db" behind the fixed GUID.
  EXPECT_EQ(kvdb::CWriterLock::NameFor(u"C:\\a\\b.db"), u"B048BB1E-6BC7-4fef-B2C0-288E2B8F7DA7:C::a:b.db");
  // The path's case is kept in the name. Connections meet at the same lock only if they spell the
  // path alike.
  EXPECT_NE(kvdb::CWriterLock::NameFor(u"c:\\A\\B.DB"), kvdb::CWriterLock::NameFor(u"C:\\a\\b.db"));
}

TEST_F(SqliteConnection, ReadsRowsAndValues) {
  // Parameters count from 1, as in the %1% marks. The name tries the quoting with an apostrophe,
  // and the encoding with a character that needs a surrogate pair in UTF-16.
  kvdb::CSqlBuilder insert(u"INSERT INTO T (Id, Name, Value) VALUES(%1%, %2%, %3%);");
  insert.SetParam(1, 1);
  insert.SetParam(2, std::u16string(u"O'Brien Zoë 日本 \U0001F600"));
  // The fraction .515625 is 33/64, which a double holds exactly, so the comparison below needs no
  // tolerance. As a time of day it is 0.515625 * 86400 = 44550 seconds, or 12:22:30. Day 39447
  // counted from 30 December 1899 is 31 December 2007.
  insert.SetParam(3, 39447.515625);
  Exec(insert.CreateSql());
  // This number is 2^53 + 1, which a double cannot represent. Reading it back unchanged shows that
  // integers do not pass through floating point.
  Exec(u"INSERT INTO T (Id, Name, Value) VALUES (9007199254740993, NULL, NULL);");

  // SQLite sorts NULL below every number, so the descending order puts the row of NULLs second.
  // The alias checks that the column name comes from the query and not from the table.
  Reader reader(m_db->GetCommand()->ExecuteQuery(u"SELECT Id AS Key, Name, Value FROM T ORDER BY Value DESC;"));
  ASSERT_EQ(reader->GetColumnCount(), 3);
  EXPECT_EQ(reader->GetColumnName(0), u"Key");
  EXPECT_EQ(reader->GetColumnName(2), u"Value");
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetInt(0), 1);
  EXPECT_EQ(reader->GetString(1), u"O'Brien Zoë 日本 \U0001F600");
  EXPECT_EQ(reader->GetDouble(2), 39447.515625);
  const SYSTEMTIME date = reader->GetDate(2).AsSystemtime();
  EXPECT_EQ(date.wYear, 2007);
  EXPECT_EQ(date.wHour, 12);
  EXPECT_EQ(date.wMinute, 22);
  EXPECT_EQ(date.wSecond, 30);

  // NULL reads as 0, "" and 30 December 1899.
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetInt64(0), 9007199254740993LL);
  EXPECT_EQ(reader->GetString(1), u"");
  EXPECT_EQ(reader->GetInt(1), 0);
  EXPECT_EQ(reader->GetInt64(2), 0);
  EXPECT_EQ(reader->GetDouble(2), 0.0);
  const SYSTEMTIME none = reader->GetDate(2).AsSystemtime();
  EXPECT_EQ(none.wYear, 1899);
  EXPECT_EQ(none.wMonth, 12);
  EXPECT_EQ(none.wDay, 30);
  EXPECT_EQ(none.wHour, 0);

  EXPECT_FALSE(reader->Next());
  EXPECT_FALSE(reader->Next());  // stays at the end until Reset
  // Reset takes the reader back to before the first row, so a call of Next is needed again before
  // values are read.
  reader->Reset();
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetInt(0), 1);
}

TEST_F(SqliteConnection, KeepsEmbeddedNulsAndEmptyResults) {
  Reader text(m_db->GetCommand()->ExecuteQuery(u"SELECT 'a' || char(0) || 'b';"));
  ASSERT_TRUE(text->Next());
  // The explicit length of 3 is needed, since a string built from the bare literal would end at
  // the embedded NUL.
  EXPECT_EQ(text->GetString(0), std::u16string(u"a\0b", 3));

  Reader empty(m_db->GetCommand()->ExecuteQuery(u"SELECT Id FROM T;"));
  EXPECT_FALSE(empty->Next());
  empty->Reset();
  EXPECT_FALSE(empty->Next());
  // The row is added while the reader is still open at its end, on the same connection. The
  // exhausted query does not keep this write out.
  Exec(u"INSERT INTO T (Id) VALUES (7);");
  empty->Reset();  // the query runs again and now finds the row
  ASSERT_TRUE(empty->Next());
  EXPECT_EQ(empty->GetInt(0), 7);
}

TEST_F(SqliteConnection, ColumnIndexPastTheLastIsOutOfRange) {
  Reader reader(m_db->GetCommand()->ExecuteQuery(u"SELECT 1, 2;"));
  ASSERT_TRUE(reader->Next());
  // Two columns have the indexes 0 and 1, so 2 is the first one past the end. A negative index is
  // refused in the same way.
  for (int index : {2, 100, -1}) {
    try {
      reader->GetInt(index);
      // A non-fatal failure lets the loop go on to the remaining indexes.
      ADD_FAILURE() << "no error for index " << index;
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "index out of range");
    }
  }
  EXPECT_THROW(reader->GetString(2), std::out_of_range);
}

TEST_F(SqliteConnection, ExecuteRunsOnlyTheFirstStatement) {
  // If the second statement ran too, the count below would be 0 and not 1.
  Exec(u"INSERT INTO T (Id) VALUES (1); DELETE FROM T;");
  EXPECT_EQ(Count(), 1);
  // Text without a statement runs nothing and says so.
  EXPECT_EQ(ErrorOf([&] { Exec(u"   -- nothing to run\n"); }).Description(), u"reader is closed");
  EXPECT_EQ(Count(), 1);
}

TEST_F(SqliteConnection, TransactionsCommitAndRollBack) {
  kvdb::IDbTransaction* transaction = m_db->GetTransaction();
  transaction->Begin();
  Exec(u"INSERT INTO T (Id) VALUES (1);");  // same thread: the lock lets it in
  // The lock is held from Begin to the end of the transaction, not just for the length of one
  // statement.
  EXPECT_FALSE(WriterLockIsFree(DbPath()));
  transaction->Commit();
  EXPECT_TRUE(WriterLockIsFree(DbPath()));
  EXPECT_EQ(Count(), 1);

  // The same transaction object can begin again after a commit.
  transaction->Begin();
  Exec(u"INSERT INTO T (Id) VALUES (2);");
  transaction->Rollback();
  EXPECT_TRUE(WriterLockIsFree(DbPath()));
  EXPECT_EQ(Count(), 1);

  // No transaction is open here. Commit has to report that, and the probe below checks that the
  // failed call leaves no lock behind.
  const kvdb::CDbError error = ErrorOf([&] { transaction->Commit(); });
  EXPECT_NE(error.Error(), 0u);
  EXPECT_NE(error.Description(), u"");
  EXPECT_TRUE(WriterLockIsFree(DbPath()));
}

TEST_F(SqliteConnection, FailuresCarryACodeAndReleaseTheLock) {
  const kvdb::CDbError missing = ErrorOf([&] { Exec(u"INSERT INTO Missing VALUES (1);"); });
  EXPECT_EQ(missing.Error(), static_cast<std::uint32_t>(SQLITE_ERROR));
  EXPECT_EQ(missing.Description(), u"no such table: Missing");
  EXPECT_TRUE(WriterLockIsFree(DbPath()));

  // An unknown column is reported by ExecuteQuery itself, before a reader exists.
  const kvdb::CDbError query = ErrorOf([&] { m_db->GetCommand()->ExecuteQuery(u"SELECT nonsense FROM T;"); });
  EXPECT_NE(query.Error(), 0u);
  EXPECT_EQ(query.Description(), u"no such column: nonsense");

  Exec(u"CREATE TABLE U (Id INTEGER PRIMARY KEY);");
  Exec(u"INSERT INTO U VALUES (1);");
  const kvdb::CDbError duplicate = ErrorOf([&] { Exec(u"INSERT INTO U VALUES (1);"); });
  // The code is the plain SQLITE_CONSTRAINT and not one of SQLite's extended codes, which would
  // tell a primary key from other constraints.
  EXPECT_EQ(duplicate.Error(), static_cast<std::uint32_t>(SQLITE_CONSTRAINT));

  // A query without a statement: the reader is closed.
  Reader closed(m_db->GetCommand()->ExecuteQuery(u""));
  // ExecuteQuery accepts the empty text and the error comes with the first use of the reader.
  // Execute, tried below, has no later moment and throws at once.
  const kvdb::CDbError next = ErrorOf([&] { closed->Next(); });
  EXPECT_EQ(next.Error(), 1u);
  EXPECT_EQ(next.Description(), u"reader is closed");
  EXPECT_EQ(ErrorOf([&] { closed->GetInt(0); }).Description(), u"reader is closed");
  // A command of blanks or a comment only runs nothing and says so.
  for (const char16_t* nothing : {u"", u"  \n", u"-- only a comment"}) {
    const kvdb::CDbError none = ErrorOf([&] { Exec(nothing); });
    EXPECT_EQ(none.Error(), 1u);
    EXPECT_EQ(none.Description(), u"reader is closed");
  }
  EXPECT_TRUE(WriterLockIsFree(DbPath()));

  Exec(u"INSERT INTO T (Id) VALUES (3);");  // the connection is still usable
  EXPECT_EQ(Count(), 1);
}

TEST_F(SqliteConnection, DestroyRefusesWhileAReaderLives) {
  // Raw pointers are used because the test has to call Destroy itself and see it fail.
  kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + DbPath());
  kvdb::IDbReader* reader = connection->GetCommand()->ExecuteQuery(u"SELECT 1;");
  const kvdb::CDbError error = ErrorOf([&] { connection->Destroy(); });
  EXPECT_EQ(error.Error(), static_cast<std::uint32_t>(SQLITE_BUSY));
  EXPECT_NE(error.Description(), u"");
  ASSERT_TRUE(reader->Next());  // both objects are intact
  EXPECT_EQ(reader->GetInt(0), 1);
  // After the refused Destroy the connection still belongs to the caller. The reader goes first,
  // then the second Destroy succeeds.
  reader->Destroy();
  connection->Destroy();
}

TEST_F(SqliteConnection, DestroyWithAnOpenTransactionRollsBackAndFreesTheLock) {
  kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + DbPath());
  connection->GetTransaction()->Begin();
  connection->GetCommand()->Execute(u"INSERT INTO T (Id) VALUES (1);");
  // Neither Commit nor Rollback was called. The count of 0, read through m_db, shows that the
  // insert was undone.
  connection->Destroy();
  EXPECT_TRUE(WriterLockIsFree(DbPath()));
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqliteConnection, BusyWaitsEnd) {
  // This thread's own open reader keeps a writer of another connection busy
  // for good: the write must fail after its bounded wait, not retry for ever.
  Exec(u"INSERT INTO T (Id) VALUES (1);");
  // The second row keeps the query unfinished after one Next, so the reader goes on holding its
  // read lock on the file.
  Exec(u"INSERT INTO T (Id) VALUES (2);");
  Reader reader(m_db->GetCommand()->ExecuteQuery(u"SELECT Id FROM T;"));
  ASSERT_TRUE(reader->Next());
  Connection writer = OpenWithShortWaits(DbPath());
  const kvdb::CDbError busy = ErrorOf([&] { writer->GetCommand()->Execute(u"INSERT INTO T (Id) VALUES (3);"); });
  EXPECT_EQ(busy.Error(), static_cast<std::uint32_t>(SQLITE_BUSY));
  EXPECT_EQ(busy.Description(), u"database is locked");
  // Destroying the reader ends its read lock. The same writer then succeeds, which shows that the
  // earlier failure did not spoil the connection.
  reader.reset();
  writer->GetCommand()->Execute(u"INSERT INTO T (Id) VALUES (3);");
  EXPECT_EQ(Count(), 3);
}

// ---- files that cannot serve as a database ----

class DamagedDatabase : public DbTest {};

TEST_F(DamagedDatabase, UnopenablePathsGiveAClearError) {
  std::filesystem::create_directories(m_folder / "a-folder");
  // The missing parent folder fails while opening. For the path that is itself a folder, either
  // the opening or the first statement may fail, so the try block covers both.
  for (const std::u16string& path : {PathIn("missing-folder/kv_local.db"), PathIn("a-folder")}) {
    try {
      kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + path);
      // The folder opens on some systems; its first statement then fails.
      connection->GetCommand()->Execute(u"CREATE TABLE X (x);");
      connection->Destroy();
      ADD_FAILURE() << "no error for " << win::ToUtf8(path);
    } catch (const kvdb::CDbError& error) {
      EXPECT_NE(error.Error(), 0u);
      EXPECT_NE(error.Description(), u"");
    }
  }
  // The missing folder is tried again on its own, because its exact code and text are known, while
  // the loop accepts whichever error comes.
  const kvdb::CDbError missing =
      ErrorOf([&] { kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + PathIn("missing-folder/kv_local.db")); });
  EXPECT_EQ(missing.Description(), u"unable to open database");
  EXPECT_EQ(missing.Error(), static_cast<std::uint32_t>(SQLITE_CANTOPEN));
}

TEST_F(DamagedDatabase, AFileThatIsNoDatabaseGivesAClearError) {
  {
    // The text is 23 bytes long, so the file holds 512 * 23 = 11776 bytes without a valid header.
    // The inner block closes the stream, so everything is on disk before SQLite looks.
    std::ofstream garbage(m_folder / "kv_local.db", std::ios::binary);
    for (int i = 0; i < 512; ++i) garbage << "this is not a database ";
  }
  // Opening succeeds because SQLite does not read the header until the first statement.
  Connection connection = Open();
  ASSERT_TRUE(connection);
  const kvdb::CDbError write = ErrorOf([&] { connection->GetCommand()->Execute(u"CREATE TABLE X (x);"); });
  EXPECT_EQ(write.Error(), static_cast<std::uint32_t>(SQLITE_NOTADB));
  EXPECT_EQ(write.Description(), u"file is not a database");
  EXPECT_EQ(ErrorOf([&] { connection->GetCommand()->ExecuteQuery(u"SELECT * FROM Logs;"); }).Error(),
            static_cast<std::uint32_t>(SQLITE_NOTADB));
  // The probe's own statement fails on this file as well, but with a code other than 1460, which
  // counts as a free lock.
  EXPECT_TRUE(WriterLockIsFree(DbPath()));
  EXPECT_EQ(ErrorOf([&] { kvdb::EnsureLocalSchema(DbPath()); }).Description(), u"file is not a database");
}

TEST_F(DamagedDatabase, DamagedPagesGiveAnErrorNotACrash) {
  kvdb::EnsureLocalSchema(DbPath());
  {
    Connection connection = Open();
    // 200 messages of 200 characters come to at least 40000 bytes, so the table reaches far beyond
    // the first 4096 bytes that stay intact.
    for (int i = 0; i < 200; ++i) {
      kvdb::CSqlBuilder insert(u"INSERT INTO Logs (LogId, Message) VALUES(%1%, %2%);");
      insert.SetParam(1, kvdb::CreateNewIdentity());
      insert.SetParam(2, std::u16string(200, u'x'));
      connection->GetCommand()->Execute(insert.CreateSql());
    }
  }
  // Overwrite everything after the first page (the header stays valid).
  const auto size = std::filesystem::file_size(m_folder / "kv_local.db");
  {
    // Opening for both input and output keeps the existing content, while output alone would empty
    // the file.
    std::fstream file(m_folder / "kv_local.db", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4096);
    for (std::uintmax_t i = 4096; i < size; ++i) file.put(static_cast<char>(0xA5 ^ (i * 7)));
  }
  Connection connection = Open();
  try {
    // The damage may show when the query is prepared or while rows are read, so both steps lie
    // inside the try block.
    Reader reader(connection->GetCommand()->ExecuteQuery(u"SELECT LogId, Message FROM Logs;"));
    while (reader->Next()) reader->GetString(1);
    ADD_FAILURE() << "damaged pages read without an error";
  } catch (const kvdb::CDbError& error) {
    EXPECT_NE(error.Error(), 0u);
    EXPECT_NE(error.Description(), u"");
  }
}

namespace {

// The database file of a folder that another account can change: the
// folder is opened once, then swapped for a link to another folder with a
// database of the same name. The connection works in the folder opened,
// journal included, and the other folder's files stay as they were; a link,
// a FIFO or a missing name is refused and nothing is made under it.
TEST_F(DbTest, ADatabaseWithinAHeldFolderStaysThereWhateverIsSwappedIn) {
  namespace stdfs = std::filesystem;
  const stdfs::path held = m_folder / "held", other = m_folder / "other";
  for (const stdfs::path& folder : {held, other}) {
    stdfs::create_directories(folder);
    Connection connection = Open(win::FromUtf8((folder / "a.db").string()));
    connection->GetCommand()->Execute(u"CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);");
  }
  auto bytes_of = [](const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The bytes are taken before the swap, as the reference for both later comparisons.
  const std::string other_bytes = bytes_of(other / "a.db");

  win::fs::CLinkSafeFolder folder;
  // The folder must be opened before the rename and the link. From then on the path "held" leads
  // to the other folder, while the opened folder is the one now called "held.moved".
  ASSERT_EQ(folder.Open(win::fs::MachinePathOf(held)), 0u);
  stdfs::rename(held, m_folder / "held.moved");
  stdfs::create_directory_symlink(other, held);
  {
    kvdb::ConnectionPtr connection = kvdb::OpenSqliteWithinFolder(folder, u"a.db");
    connection->GetTransaction()->Begin();
    connection->GetCommand()->Execute(u"DELETE FROM t;");
    // The check has to come before the commit, since SQLite removes its rollback journal when the
    // transaction ends.
    EXPECT_TRUE(stdfs::exists(m_folder / "held.moved" / "a.db-journal")) << "the journal beside its database";
    connection->GetTransaction()->Commit();
  }
  EXPECT_EQ(bytes_of(other / "a.db"), other_bytes);
  // One entry means that the other folder holds its a.db and nothing else, so no journal was made
  // there.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(other), stdfs::directory_iterator()), 1);
  {
    Connection moved = Open(win::FromUtf8((m_folder / "held.moved" / "a.db").string()));
    EXPECT_EQ(QueryInt(*moved, u"SELECT COUNT(*) FROM t;"), 0);
  }

  // The link points to the other folder's database, so following it would change the bytes
  // compared at the end.
  stdfs::create_symlink(other / "a.db", m_folder / "held.moved" / "link.db");
  ASSERT_EQ(::mkfifo((m_folder / "held.moved" / "fifo.db").c_str(), 0600), 0);
  for (const char16_t* name : {u"link.db", u"fifo.db", u"missing.db"})
    EXPECT_EQ(ErrorOf([&] {
                // Opening and the first statement share one lambda, so the refusal may come from
                // either of them.
                kvdb::OpenSqliteWithinFolder(folder, name)->GetCommand()->Execute(u"CREATE TABLE u (x);");
              }).Error(),
              static_cast<std::uint32_t>(SQLITE_CANTOPEN))
        << win::ToUtf8(name);
  EXPECT_FALSE(stdfs::exists(m_folder / "held.moved" / "missing.db"));
  EXPECT_EQ(bytes_of(other / "a.db"), other_bytes);
}

}  // namespace
