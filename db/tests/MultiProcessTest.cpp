// Several processes writing one database file: the writer lock across
// processes, and a writer that dies while holding it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/src/SqliteDbConnection.h"
#include "db/tests/DbTestSupport.h"
#include "win/text.h"

using kvdb_test::DbTest;
using kvdb_test::HelperProcess;
using kvdb_test::Reader;

namespace {

constexpr int kExitTimeoutMs = 120000;

class MultiProcess : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    kvdb::EnsureLocalSchema(DbPath());
    m_dbPathUtf8 = win::ToUtf8(DbPath());
  }

  std::string m_dbPathUtf8;
};

}  // namespace

TEST_F(MultiProcess, FourWritersLoseNoRow) {
  // Two write row by row, two in transactions of 50 rows.
  std::vector<HelperProcess> writers;
  for (int writer = 0; writer < 4; ++writer)
    writers.push_back(
        kvdb_test::StartHelper({"insert", m_dbPathUtf8, std::to_string(writer), "1000", writer < 2 ? "1" : "50"}));
  for (HelperProcess& writer : writers) EXPECT_EQ(kvdb_test::WaitForExit(writer, kExitTimeoutMs), 0);

  auto connection = Open();
  EXPECT_EQ(QueryInt(*connection, u"SELECT COUNT(*) FROM Logs;"), 4000);
  EXPECT_EQ(QueryInt(*connection, u"SELECT COUNT(DISTINCT Source || ':' || EventId) FROM Logs;"), 4000);
  for (int writer = 0; writer < 4; ++writer) {
    kvdb::CSqlBuilder count(u"SELECT COUNT(*), MIN(EventId), MAX(EventId) FROM Logs WHERE Source = %1%;");
    count.SetParam(1, u"writer " + win::FromUtf8(std::to_string(writer)));
    Reader reader(connection->GetCommand()->ExecuteQuery(count.CreateSql()));
    ASSERT_TRUE(reader->Next());
    EXPECT_EQ(reader->GetInt(0), 1000);
    EXPECT_EQ(reader->GetInt(1), 0);
    EXPECT_EQ(reader->GetInt(2), 999);
  }
  EXPECT_EQ(QueryString(*connection, u"PRAGMA integrity_check;"), u"ok");
}

TEST_F(MultiProcess, AKilledHolderDoesNotBlockTheOthers) {
  HelperProcess holder = kvdb_test::StartHelper({"hold", m_dbPathUtf8});
  ASSERT_TRUE(kvdb_test::WaitForLine(holder, "holding", 30000));

  // While it lives, writers wait for it (here: briefly, then give up) ...
  kvdb::SqliteWaitPolicy short_waits;
  short_waits.lock_timeout_ms = 200;
  {
    kvdb_test::Connection waiting(new kvdb::CSqliteDbConnection(DbPath(), short_waits));
    try {
      waiting->GetCommand()->Execute(u"DELETE FROM Logs;");
      ADD_FAILURE() << "wrote while another process held the lock";
    } catch (const kvdb::CDbError& error) {
      EXPECT_EQ(error.Error(), 1460u);
      EXPECT_EQ(error.Description(), u"Write lock timeout expired");
    }
    // ... and readers do not wait at all.
    EXPECT_EQ(QueryInt(*waiting, u"SELECT COUNT(*) FROM Logs;"), 0);
  }

  // Once it is killed, the next writer takes the abandoned lock over.
  kvdb_test::Kill(holder);
  HelperProcess writer = kvdb_test::StartHelper({"insert", m_dbPathUtf8, "after", "3", "1"});
  EXPECT_EQ(kvdb_test::WaitForExit(writer, 60000), 0) << "a dead holder blocked the writer";

  auto connection = Open();
  EXPECT_EQ(QueryInt(*connection, u"SELECT COUNT(*) FROM Logs WHERE Source = 'holder';"), 0);
  EXPECT_EQ(QueryInt(*connection, u"SELECT COUNT(*) FROM Logs WHERE Source = 'writer after';"), 3);
  EXPECT_EQ(QueryString(*connection, u"PRAGMA integrity_check;"), u"ok");
}

TEST_F(MultiProcess, ThreadsOfOneProcessTakeTurnsToo) {
  // Each thread with a connection of its own, as the engine's operations
  // and the agent's tools write from their worker threads.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int writer = 0; writer < 4; ++writer) {
    threads.emplace_back([&, writer] {
      try {
        kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + DbPath());
        for (int row = 0; row < 100; ++row) {
          if (row % 10 == 0) connection->GetTransaction()->Begin();
          kvdb::CSqlBuilder insert(u"INSERT INTO Logs (LogId, Source, EventId) VALUES(%1%, %2%, %3%);");
          insert.SetParam(1, kvdb::CreateNewIdentity());
          insert.SetParam(2, u"thread " + win::FromUtf8(std::to_string(writer)));
          insert.SetParam(3, row);
          connection->GetCommand()->Execute(insert.CreateSql());
          if (row % 10 == 9) connection->GetTransaction()->Commit();
        }
        connection->Destroy();
      } catch (const kvdb::CDbError&) {
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  auto connection = Open();
  EXPECT_EQ(QueryInt(*connection, u"SELECT COUNT(*) FROM Logs;"), 400);
}
