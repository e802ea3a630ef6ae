// The local database's schema: made once, kept on later calls, and taking
// the statements the suite's writers and readers send.
#include <gtest/gtest.h>

#include "db/tests/DbTestSupport.h"

using kvdb_test::DbTest;
using kvdb_test::Reader;

namespace {

// Adds nothing to DbTest and makes no schema in a SetUp: each test calls EnsureLocalSchema itself,
// which lets the first test decide when it runs and run it twice.
class LocalSchema : public DbTest {};

}  // namespace

TEST_F(LocalSchema, IsMadeOnceAndKeepsRows) {
  // Must come before the INSERT, which needs the Computers table to be there.
  kvdb::EnsureLocalSchema(DbPath());
  {
    // The block ends before the second EnsureLocalSchema, so the row is written through one
    // connection and read back through another.
    auto connection = Open();
    connection->GetCommand()->Execute(u"INSERT INTO Computers (ComputerId, ComputerName) VALUES ('localhost', 'PC');");
  }
  // A second call that dropped and remade the tables would lose the 'localhost' row, and the query
  // below would no longer find "PC".
  kvdb::EnsureLocalSchema(DbPath());
  auto connection = Open();
  EXPECT_EQ(QueryString(*connection, u"SELECT ComputerName FROM Computers WHERE ComputerId = 'localhost';"), u"PC");
  const char16_t* tables[] = {u"Computers",
                              u"Configs",
                              u"Volumes",
                              u"StatsAnalyze",
                              u"StatsDefragOnline",
                              u"StatsDefragOffline",
                              u"StatsRegCleanerAnalyze",
                              u"StatsRegCleanerClean",
                              u"StatsEraseTracesAnalyze",
                              u"StatsEraseTracesClean",
                              u"StatsFreeSpaceAnalyze",
                              u"StatsFreeSpaceClean",
                              u"Logs",
                              u"DeliveredRows",
                              u"DeliveredScheduleRuns"};
  // sqlite_master holds one row per table, so a count of 1 means the table exists and 0 that it is
  // missing.
  for (const char16_t* table : tables) {
    kvdb::CSqlBuilder exists(u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = %1%;");
    exists.SetParam(1, std::u16string(table));
    // The range constructor narrows each char16_t to a char, which is enough because the table
    // names are plain ASCII.
    EXPECT_EQ(QueryInt(*connection, exists.CreateSql()), 1)
        << std::string(table, table + std::char_traits<char16_t>::length(table));
  }
}

TEST_F(LocalSchema, TakesTheStatisticsAndLogStatements) {
  kvdb::EnsureLocalSchema(DbPath());
  auto connection = Open();
  kvdb::IDbCommand* command = connection->GetCommand();

  // Tags are matched to columns by position alone: %9% is LastDefragged and %10% is NextRun. A
  // column added in the middle moves every later SetParam number.
  kvdb::CSqlBuilder computer(
      u"INSERT INTO Computers (ComputerId, ComputerName, Domain, IpAddress, Type, Processor, TotalSize, FreeSpace, "
      u"LastDefragged, NextRun) VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%, %10%)");
  computer.SetParam(1, std::u16string(u"localhost"));
  computer.SetParam(2, std::u16string(u"WORKSTATION"));
  computer.SetParam(3, std::u16string(u""));
  computer.SetParam(4, std::u16string(u""));
  computer.SetParam(5, 1);
  computer.SetParam(6, 9);
  // Too large for a 32-bit int, so the size goes in as a double. It agrees with the volume below:
  // 125026902 clusters of 4096 bytes are 512110190592 bytes.
  computer.SetParam(7, 512110190592.0);
  computer.SetParam(8, 100000000000.0);
  computer.SetParam(9, 0.0);
  computer.SetParam(10, 0.0);
  command->Execute(computer.CreateSql());

  // Kept in a variable because three places need the same value: the Volumes key, the statistics
  // row that refers to it and the lookup at the end.
  const std::u16string volume_id = kvdb::CreateNewIdentity();
  kvdb::CSqlBuilder volume(
      u"INSERT INTO Volumes (VolumeId, ComputerId, VolumeName, FileSystem, ClusterSize, ClusterCount, FreeClusters, "
      u"LastDefragged, NextRun) VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%)");
  volume.SetParam(1, volume_id);
  volume.SetParam(2, std::u16string(u"localhost"));
  // The apostrophe tests the quoting inside a real statement: the builder writes 'Bob''s Disk
  // (C:)', since a single one would end the literal after Bob.
  volume.SetParam(3, std::u16string(u"Bob's Disk (C:)"));
  volume.SetParam(4, std::u16string(u"NTFS"));
  volume.SetParam(5, 4096);
  volume.SetParam(6, 125026902.0);
  volume.SetParam(7, 24414062.0);
  // A day number with the time as its fraction: .25 is a quarter of a day, 06:00.
  volume.SetParam(8, 46000.25);
  volume.SetParam(9, 0.0);
  command->Execute(volume.CreateSql());

  kvdb::CSqlBuilder online(
      u"INSERT INTO StatsDefragOnline (StatsDefragOnlineId, ComputerId, VolumeId, StatsDate, FreeSpace, TotalFiles, "
      u"FragmentedFilesBefore, FragmentedFilesAfter, LargestFreeSpaceBefore, LargestFreeSpaceAfter, "
      u"FreeSpaceFragmentationBefore, FreeSpaceFragmentationAfter, FileFragmentationBefore, FileFragmentationAfter, "
      u"MftExcessFragments, MetadataExcessFragments, DirectoryFragmentation, DrivePerformanceBefore, "
      u"DrivePerformanceAfter) VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%, %10%, %11%, %12%, %13%, %14%, "
      u"%15%, %16%, %17%, %18%, %19%)");
  online.SetParam(1, kvdb::CreateNewIdentity());
  online.SetParam(2, std::u16string(u"localhost"));
  online.SetParam(3, volume_id);
  // Fills the sixteen number columns from StatsDate on. Tag 4 gives 6, tag 5 gives 7.5 and tag 19
  // gives 28.5, so whole numbers and fractions are both sent. A tag left out would make CreateSql
  // throw.
  for (int tag = 4; tag <= 19; ++tag) online.SetParam(tag, tag * 1.5);
  command->Execute(online.CreateSql());

  kvdb::CSqlBuilder log(
      u"INSERT INTO Logs (LogId, ComputerId, LogTime, Source, EventType, EventId, Message) "
      u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%)");
  log.SetParam(1, kvdb::CreateNewIdentity());
  log.SetParam(2, std::u16string(u"localhost"));
  // Noon of day 46000, inside the range 46000 to 46001 that the page query asks for.
  log.SetParam(3, 46000.5);
  log.SetParam(4, std::u16string(u"Nq2Engine"));
  log.SetParam(5, 4);
  log.SetParam(6, 100);
  // The line break goes into the literal unchanged and only the quotes are doubled; the last check
  // wants the exact text back.
  log.SetParam(7, std::u16string(u"line one\r\nline 'two'"));
  command->Execute(log.CreateSql());

  // The volume is found again whatever the letter case of its name.
  kvdb::CSqlBuilder find(
      u"SELECT VolumeId FROM Volumes                \nWHERE (UPPER(VolumeName) = UPPER(%1%) AND \n"
      u"       UPPER(ComputerId) = UPPER(%2%) );  \n");
  // Differs from the stored name in letter case only. SQLite's own UPPER folds just ASCII letters,
  // which covers this name.
  find.SetParam(1, std::u16string(u"BOB'S DISK (c:)"));
  find.SetParam(2, std::u16string(u"localhost"));
  EXPECT_EQ(QueryString(*connection, find.CreateSql()), volume_id);

  // The log page query of the log view.
  kvdb::CSqlBuilder page(
      u"SELECT Computers.ComputerName,\n       Logs.LogTime,\n       Logs.Source,\n       Logs.EventType,\n"
      u"       Logs.EventId,\n       Logs.Message\nFROM Computers\nINNER JOIN Logs\n"
      u"ON Computers.ComputerId = Logs.ComputerId\nWHERE Logs.LogTime <= %1%   \nAND Logs.LogTime   >= %2%   \n"
      u"LIMIT %3%,%4%;              \n");
  // The later bound comes first: %1% is the upper limit of LogTime and %2% the lower.
  page.SetParam(1, 46001.0);
  page.SetParam(2, 46000.0);
  // In SQLite's LIMIT a,b the first number is the rows to skip and the second the most to return,
  // so this is the first page of 600.
  page.SetParam(3, 0);
  page.SetParam(4, 600);
  Reader reader(command->ExecuteQuery(page.CreateSql()));
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->GetString(0), u"WORKSTATION");
  EXPECT_EQ(reader->GetDouble(1), 46000.5);
  EXPECT_EQ(reader->GetInt(4), 100);
  EXPECT_EQ(reader->GetString(5), u"line one\r\nline 'two'");
  // One log row joined to its one computer gives one result row; a second would mean the join
  // matched more than the ComputerId.
  EXPECT_FALSE(reader->Next());
}
