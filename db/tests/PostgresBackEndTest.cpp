// The ADO back end against a real PostgreSQL server that this program
// starts for itself, reached through Debian's PostgreSQL ODBC driver named
// in the connection text: the suite's schema made and filled through the
// back end and read back exactly, transactions seen from a second
// connection, two writers at once, the server going away under an open
// connection, and connection texts that lead nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "db/tests/AdoTestSupport.h"
#include "db/tests/PostgresServer.h"
#include "kvdb/DbOwners.h"
#include "kvdb/KvDb.h"
#include "win/text.h"

namespace {

using adotest::ErrorOf;
using kvdb::ConnectionPtr;
using kvdb::ReaderPtr;

// Filled by the environment's SetUp and emptied by its TearDown, so the server is gone before
// static objects are destroyed. It stays empty when the driver is missing, so nothing may
// dereference it unless g_not_here is empty.
std::optional<CPostgresServer> g_server;
std::string g_not_here;  // why the server cannot run here, when it cannot

// Registered after the data objects' environment, so set up after it.
class CPostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // CMake gives a failed search a value with NOTFOUND in it, so such a path means there is no
    // driver to load.
    if (std::string(CALVORIX_POSTGRES_ODBC_DRIVER).find("NOTFOUND") != std::string::npos) {
      g_not_here = "Debian's PostgreSQL ODBC driver (odbc-postgresql) is not installed";
      return;
    }
    // The object is kept even when Create fails, so that its destructor still removes a folder
    // made before the failure. Create's empty text for success is the same empty text that lets
    // the tests run.
    g_server.emplace();
    g_not_here = g_server->Create();
  }
  void TearDown() override { g_server.reset(); }
};

// The comma expression registers both environments while statics are initialised, before main runs
// the tests. GoogleTest sets environments up in the order they were added and tears them down in
// reverse, so the server stops while the data objects are still there. It also owns and deletes
// the environment passed to it.
[[maybe_unused]] const bool g_environments =
    (adotest::AddAdoEnvironment("postgres"), ::testing::AddGlobalTestEnvironment(new CPostgresEnvironment()), true);

// The "ADO:" prefix stands before the ODBC text, as "SQLITE:" does before a file path for the
// local database. The result is valid only while g_server holds a server.
std::u16string ConnectionText(const std::string& database) {
  return u"ADO:" + win::FromUtf8(g_server->ConnectionText(CALVORIX_POSTGRES_ODBC_DRIVER, database));
}

ConnectionPtr Open(const std::string& database) { return kvdb::OpenOwnedConnection(ConnectionText(database)); }

ReaderPtr Query(kvdb::IDbConnection& connection, const std::u16string& sql) {
  return ReaderPtr(connection.GetCommand()->ExecuteQuery(sql));
}

// The query must return a row: EXPECT_TRUE only records a failure and goes on, because ASSERT_TRUE
// cannot be used in a function that returns a value. The 64-bit read suits count(*), which is a
// bigint on this server.
std::int64_t Count(kvdb::IDbConnection& connection, const std::u16string& sql) {
  ReaderPtr reader = Query(connection, sql);
  EXPECT_TRUE(reader->Next());
  return reader->GetInt64(0);
}

class PostgresBackEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies may use g_server without
    // checking it.
    if (!g_not_here.empty()) GTEST_SKIP() << "no PostgreSQL server here: " << g_not_here;
  }

  // A new, empty database of this test's name.
  ConnectionPtr FreshDatabase() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // PostgreSQL folds unquoted names to lower case in "create database", but the name in a
    // connection text is taken as written. Without this step Open would ask for a mixed-case
    // database that does not exist. Names are also cut at 63 bytes; the longest test name here has
    // 57.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    {
      // A database cannot be dropped over a connection to itself, so this goes through "postgres".
      // Both statements run outside a transaction, because PostgreSQL refuses to create or drop a
      // database inside one.
      ConnectionPtr server = Open("postgres");
      server->GetCommand()->Execute(win::FromUtf8("drop database if exists " + name));
      server->GetCommand()->Execute(win::FromUtf8("create database " + name));
    }
    // Remembered so that a test can open further connections to the same database.
    m_database = name;
    return Open(name);
  }

  std::string m_database;
};

// The suite's schema file, split as the database library splits it: a
// semicolon ends each statement.
void MakeSuiteSchema(kvdb::IDbConnection& connection) {
  // Without the variable the path is taken from the current folder, which must then be the source
  // root.
  const char* source = std::getenv("CALVORIX_SOURCE_DIR");
  const std::string path = std::string(source ? source : ".") + "/db/schema/kv_local.sql";
  std::ifstream file(path);
  std::stringstream whole;
  whole << file.rdbuf();
  const std::string text = whole.str();
  // A file that cannot be opened reads as empty text, so this also catches a wrong path.
  ASSERT_FALSE(text.empty()) << path;
  // PostgreSQL can roll back CREATE TABLE, so a statement that fails halfway leaves no partial
  // schema behind.
  kvdb::RunInTransaction(connection, [&] {
    std::size_t begin = 0;
    while (begin < text.size()) {
      std::size_t end = text.find(';', begin);
      // Moves past the semicolon so that it stays with its piece: "a;b" gives "a;" and then "b".
      // The npos case is handled apart because npos + 1 wraps to 0 and the loop would never end. A
      // semicolon inside a literal or a comment splits too, so the schema must not contain one
      // there.
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string piece = text.substr(begin, end - begin);
      begin = end;
      // The line breaks after the last semicolon would otherwise be sent as a statement of their
      // own.
      if (piece.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      connection.GetCommand()->Execute(win::FromUtf8(piece));
    }
  });
}

TEST_F(PostgresBackEndTest, TheSuitesSchemaIsMadeAndFilledAndReadsBackExactly) {
  ConnectionPtr connection = FreshDatabase();
  MakeSuiteSchema(*connection);
  // The schema runs again on a database that has it, changing nothing.
  MakeSuiteSchema(*connection);

  kvdb::IDbCommand& command = *connection->GetCommand();
  // The values are picked to show damage on the way: a doubled quote, the euro sign, which lies
  // outside Latin-1, and numbers beyond 32 bits with fractions that a double holds exactly.
  command.Execute(
      u"insert into Computers (ComputerId, ComputerName, Domain, IpAddress, Type, Processor, TotalSize, FreeSpace, "
      u"LastDefragged) values ('{C1}', 'O''Brien''s PC \u00fc\u20ac', 'WORKGROUP', '127.0.0.1', 1, 2, "
      u"1500000000000.5, 123456789.25, 46003.5)");
  // The SQL text is 'C:\', where PostgreSQL's standard strings treat the backslash as an ordinary
  // character and not as an escape of the closing quote. The cluster count is 2^32 + 1, which
  // would come back as 1 if it were cut to 32 bits.
  command.Execute(
      u"insert into Volumes (VolumeId, ComputerId, VolumeName, FileSystem, ClusterSize, ClusterCount, FreeClusters) "
      u"values ('{V1}', '{C1}', 'C:\\', 'NTFS', 4096, 4294967297, 12345)");
  command.Execute(
      u"insert into StatsAnalyze (StatsAnalyzeId, ComputerId, VolumeId, StatsDate, FreeSpace, TotalFiles, "
      u"FragmentedFiles, FileFragmentation) values ('{S1}', '{C1}', '{V1}', 46003.123456789012, "
      u"1099511627776, 1234567, 89, 0.1)");

  ReaderPtr computer =
      Query(*connection, u"select ComputerName, TotalSize, FreeSpace, LastDefragged, Type from Computers");
  ASSERT_TRUE(computer->Next());
  EXPECT_EQ(computer->GetString(0), u"O'Brien's PC \u00fc\u20ac");
  EXPECT_EQ(computer->GetDouble(1), 1500000000000.5);
  EXPECT_EQ(computer->GetDouble(2), 123456789.25);
  // The suite's dates are OLE dates in number columns: 12 December 2025, noon.
  const SYSTEMTIME noon = computer->GetDate(3).AsSystemtime();
  EXPECT_EQ(noon.wYear, 2025);
  EXPECT_EQ(noon.wMonth, 12);
  EXPECT_EQ(noon.wDay, 12);
  EXPECT_EQ(noon.wHour, 12);
  EXPECT_EQ(computer->GetInt(4), 1);
  EXPECT_FALSE(computer->Next());

  ReaderPtr volume = Query(*connection, u"select VolumeName, ClusterCount, ClusterSize from Volumes");
  ASSERT_TRUE(volume->Next());
  EXPECT_EQ(volume->GetString(0), u"C:\\");
  EXPECT_EQ(volume->GetDouble(1), 4294967297.0);
  EXPECT_EQ(volume->GetInt(2), 4096);

  // Every digit of a date with its time of day, and of a fraction.
  ReaderPtr stats = Query(*connection,
                          u"select s.StatsDate, s.FreeSpace, s.TotalFiles, s.FileFragmentation, v.VolumeName "
                          u"from StatsAnalyze s join Volumes v on v.VolumeId = s.VolumeId");
  ASSERT_TRUE(stats->Next());
  // Compared with == on purpose: the decimal text and the C++ literal round to the same double, so
  // a difference means digits were lost on the way. This value needs all of its 17 digits.
  EXPECT_EQ(stats->GetDouble(0), 46003.123456789012);
  EXPECT_EQ(stats->GetDouble(1), 1099511627776.0);
  EXPECT_EQ(stats->GetDouble(2), 1234567.0);
  EXPECT_EQ(stats->GetDouble(3), 0.1);
  EXPECT_EQ(stats->GetString(4), u"C:\\");
}

TEST_F(PostgresBackEndTest, ServerTypesReadBackThroughTheReader) {
  ConnectionPtr connection = FreshDatabase();
  kvdb::IDbCommand& command = *connection->GetCommand();
  command.Execute(
      u"create table sample (id bigint primary key, small integer, ratio double precision, "
      u"stamp timestamp, note text, flag boolean, amount numeric(12, 3))");
  command.Execute(
      u"insert into sample values (5000000000, -7, -0.25, '2025-03-04 05:06:07', "
      u"'a ''quoted'' text \u2013 \u00fc', true, 1234.5)");
  // Leaves every column but the key NULL. With id 1 it sorts before 5000000000, so it is the first
  // row read below.
  command.Execute(u"insert into sample (id) values (1)");

  ReaderPtr reader = Query(*connection, u"select id, small, ratio, stamp, note, flag, amount from sample order by id");
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetInt64(0), 1);
  // The column is a bigint, yet GetInt works because the value fits; the next row shows the same
  // column failing when it does not.
  EXPECT_EQ(reader->GetInt(0), 1);
  // NULLs of every type convert to nothing, as with any data source.
  for (int column = 1; column < 7; ++column)
    EXPECT_EQ(ErrorOf([&] { reader->GetString(column); }).Error(), 5u) << column;

  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetInt64(0), 5000000000LL);
  // 5000000000 is above 2147483647, so the narrowing is refused instead of returning the low bits.
  // The expected number is the low 16 bits of the HRESULT 0x8002000A.
  EXPECT_EQ(ErrorOf([&] { reader->GetInt(0); }).Error(), 0x000Au);  // DISP_E_OVERFLOW
  EXPECT_EQ(reader->GetInt(1), -7);
  EXPECT_EQ(reader->GetDouble(2), -0.25);
  const SYSTEMTIME stamp = reader->GetDate(3).AsSystemtime();
  EXPECT_EQ(stamp.wYear, 2025);
  EXPECT_EQ(stamp.wMonth, 3);
  EXPECT_EQ(stamp.wDay, 4);
  EXPECT_EQ(stamp.wHour, 5);
  EXPECT_EQ(stamp.wMinute, 6);
  EXPECT_EQ(stamp.wSecond, 7);
  EXPECT_EQ(reader->GetString(4), u"a 'quoted' text \u2013 \u00fc");
  // True reads as 1, not as the -1 of an Automation VARIANT_TRUE.
  EXPECT_EQ(reader->GetInt(5), 1);
  // The column keeps three decimals, 1234.500, and that value is exact in binary, so the
  // comparison can be exact.
  EXPECT_EQ(reader->GetDouble(6), 1234.5);
  EXPECT_FALSE(reader->Next());

  // A count is a 64-bit number on this server; small ones read as any int.
  EXPECT_EQ(Count(*connection, u"select count(*) from sample"), 2);
  ReaderPtr count = Query(*connection, u"select count(*) from sample");
  ASSERT_TRUE(count->Next());
  EXPECT_EQ(count->GetInt(0), 2);
}

TEST_F(PostgresBackEndTest, TransactionsAreSeenFromASecondConnectionOnlyWhenCommitted) {
  ConnectionPtr writer = FreshDatabase();
  writer->GetCommand()->Execute(u"create table item (id integer primary key, name text)");
  ConnectionPtr reader = Open(m_database);

  writer->GetTransaction()->Begin();
  writer->GetCommand()->Execute(u"insert into item values (1, 'pending')");
  // A connection sees its own uncommitted row, while the second one still counts 0.
  EXPECT_EQ(Count(*writer, u"select count(*) from item"), 1);
  EXPECT_EQ(Count(*reader, u"select count(*) from item"), 0);
  writer->GetTransaction()->Rollback();
  EXPECT_EQ(Count(*writer, u"select count(*) from item"), 0);

  writer->GetTransaction()->Begin();
  writer->GetCommand()->Execute(u"insert into item values (2, 'kept')");
  EXPECT_EQ(Count(*reader, u"select count(*) from item"), 0);
  writer->GetTransaction()->Commit();
  // The reader holds no transaction open, so each of its counts takes a new snapshot and sees the
  // commit at once.
  EXPECT_EQ(Count(*reader, u"select count(*) from item where name = 'kept'"), 1);

  // Outside a transaction each statement is seen at once.
  writer->GetCommand()->Execute(u"delete from item");
  EXPECT_EQ(Count(*reader, u"select count(*) from item"), 0);

  // A failed statement inside a transaction costs only itself (the driver
  // rolls back to before it); the rest of the transaction still rolls back
  // whole, and the connection goes on working.
  writer->GetTransaction()->Begin();
  writer->GetCommand()->Execute(u"insert into item values (3, 'inside')");
  // By itself PostgreSQL refuses further statements in a transaction after an error. The rollback
  // below must still remove row 3, which was inserted before the failure.
  EXPECT_EQ(ErrorOf([&] { writer->GetCommand()->Execute(u"insert into nowhere values (1)"); }).Error(), 0x4005u);
  writer->GetTransaction()->Rollback();
  EXPECT_EQ(Count(*reader, u"select count(*) from item"), 0);
  writer->GetCommand()->Execute(u"insert into item values (4, 'after')");
  EXPECT_EQ(Count(*reader, u"select count(*) from item"), 1);
}

TEST_F(PostgresBackEndTest, TwoWritersAtOnceLoseNothing) {
  ConnectionPtr setup = FreshDatabase();
  setup->GetCommand()->Execute(u"create table item (id integer primary key, writer integer)");
  setup->GetCommand()->Execute(u"create table counter (n integer)");
  setup->GetCommand()->Execute(u"insert into counter values (0)");

  constexpr int kRows = 100;
  // One slot for each thread, read only after both joins, so no lock is needed.
  std::string failures[2];
  auto write = [&](int writer) {
    // An exception that left the thread function would end the whole program, so a database error
    // is kept as text and checked after the join.
    try {
      ConnectionPtr connection = Open(m_database);
      // Ten transactions of ten rows for each writer, so the two have many chances to meet.
      for (int row = 0; row < kRows; row += 10) {
        kvdb::RunInTransaction(*connection, [&] {
          for (int i = row; i < row + 10; ++i) {
            // Writer 0 uses ids 0 to 99 and writer 1 uses 100 to 199, so the primary key never
            // clashes and every failure comes from the concurrency.
            const int id = writer * kRows + i;
            connection->GetCommand()->Execute(
                win::FromUtf8("insert into item values (" + std::to_string(id) + ", " + std::to_string(writer) + ")"));
            // Both writers update the same row. The first to do so holds its lock until commit;
            // the other waits and then adds to the committed value. With this one row as the only
            // shared lock, the two cannot deadlock.
            connection->GetCommand()->Execute(u"update counter set n = n + 1");
          }
        });
      }
    } catch (const kvdb::CDbError& error) {
      failures[writer] = win::ToUtf8(error.Description());
    }
  };
  std::thread first(write, 0), second(write, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_EQ(Count(*setup, u"select count(*) from item"), 2 * kRows);
  EXPECT_EQ(Count(*setup, u"select count(distinct writer) from item"), 2);
  // Each insert goes with one increment, so a lost update would leave less than 200 here even with
  // all the rows present.
  EXPECT_EQ(Count(*setup, u"select n from counter"), 2 * kRows);
}

TEST_F(PostgresBackEndTest, ConnectionTextsThatLeadNowhereGiveClearErrors) {
  // Each text fails at a different step: a database the running server does not have, a socket
  // folder that does not exist, and a driver file that cannot be loaded. The second member is what
  // the error's description must mention.
  const std::pair<std::u16string, const char*> cases[] = {
      {ConnectionText("no_such_database"), "no_such_database"},
      {u"ADO:DRIVER=" + win::FromUtf8(CALVORIX_POSTGRES_ODBC_DRIVER) +
           u";Servername=/nonexistent/socket/folder;Port=5432;Database=postgres;Username=calvorix",
       "/nonexistent/socket/folder"},
      {u"ADO:DRIVER=/nonexistent/psqlodbc.so;Servername=/tmp;Database=postgres", ""},
  };
  for (const auto& [text, named] : cases) {
    const kvdb::CDbError error = ErrorOf([&] { kvdb::OpenOwnedConnection(text); });
    EXPECT_EQ(error.Error(), 0x4005u) << win::ToUtf8(text);
    const std::string description = win::ToUtf8(error.Description());
    EXPECT_FALSE(description.empty()) << win::ToUtf8(text);
    EXPECT_NE(description.find(named), std::string::npos) << description;
  }
}

// Last: it stops the server and starts it again.
TEST_F(PostgresBackEndTest, TheServerGoingAwayUnderAConnectionGivesErrorsNotACrash) {
  ConnectionPtr connection = FreshDatabase();
  connection->GetCommand()->Execute(u"create table item (id integer)");
  // The immediate stop cuts the open session off without a goodbye, so the connection learns of it
  // only at its next statement.
  ASSERT_TRUE(g_server->Stop());

  const kvdb::CDbError write = ErrorOf([&] { connection->GetCommand()->Execute(u"insert into item values (1)"); });
  EXPECT_EQ(write.Error(), 0x4005u);
  EXPECT_FALSE(write.Description().empty());
  EXPECT_NE(ErrorOf([&] { Query(*connection, u"select id from item"); }).Error(), 0u);
  // Letting go of the dead connection is no failure.
  EXPECT_NO_THROW(connection.reset());

  // Starting on the same data folder makes PostgreSQL recover from its log as after a crash, so
  // the committed table is there again.
  ASSERT_TRUE(g_server->Start());
  ConnectionPtr again = Open(m_database);
  again->GetCommand()->Execute(u"insert into item values (2)");
  // Only the row with id 2 counts; the earlier insert never reached a server.
  EXPECT_EQ(Count(*again, u"select count(*) from item"), 1);
}

}  // namespace
