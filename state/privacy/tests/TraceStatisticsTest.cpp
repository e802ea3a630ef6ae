// The trace eraser's statistics rows in a real local database: the sums an
// analysis and a clean give, the inserted rows read back with SQLite, and
// the series GetStatistics reads with equal rows united.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "common/localdb/LocalDatabase.h"
#include "common/toolframe/ToolServices.h"
#include "state/privacy/TraceStatistics.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/text.h"

namespace {

// Every row of a query as text, fields separated by "|".
std::vector<std::string> Rows(const std::string& query) {
  // Failed EXPECTs don't stop the function, so the loop below checks the statement for null before
  // stepping it.
  std::vector<std::string> rows;
  std::filesystem::path file;
  // SQLite opens a host file here, so the database path is first mapped to its host path.
  EXPECT_EQ(win::fs::HostPathOf(nq2utils::GetLocalDbPath(), &file), 0u);
  sqlite3* db = nullptr;
  // Read-only access also means a missing database is reported as an error instead of being
  // created empty.
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i) row += "|";
      // The pointer lasts only until the next step, so the text is copied into the row at once;
      // SQL NULL comes back as a null pointer.
      const unsigned char* text = sqlite3_column_text(statement, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  // The statement goes first: sqlite3_close refuses a connection that still has one open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// The database is set up once per program and shared by the tests, so rows left by one would show
// up in another. ASSERT_EQ requires a void function.
void EmptyTables() {
  ASSERT_EQ(ExecuteLocalSql(u"DELETE FROM StatsEraseTracesAnalyze"), S_OK);
  ASSERT_EQ(ExecuteLocalSql(u"DELETE FROM StatsEraseTracesClean"), S_OK);
}

TEST(TraceStatisticsSums, OnlyRecordsWithoutErrorCountAndOperaCookiesCountOnce) {
  CAllUsersBrowserAdvice plan;
  UserBrowserAdvice a{u"S-1-5-21-1", {}, {}};
  // Any nonzero last field excludes a record, even a positive 2. The third sum is 10 + 5 from this
  // user plus 1 from the next.
  a.itemCounts = {{8, 0, 4, 0}, {16, 0, 3, 2}, {1, 1, 10, 0},
                  {1, 2, 5, 0}, {4, 8, 6, 0},  {4, 1, 9, static_cast<int32_t>(0x80070003)}};
  a.cookieLists = {{1, 0, {{u"s", u"", u"C:\\a.txt"}, {u"t", u"", u"C:\\b.txt"}}},
                   {4, 0, {{u"x", u"", u"h"}, {u"y", u"", u"h"}}},  // Opera: 1, whatever it holds
                   {2, static_cast<int32_t>(0x80070003), {{u"z", u"", u"h"}}}};
  UserBrowserAdvice b{u"S-1-5-21-2", {{16, 0, 2, 0}, {1, 1, 1, 0}}, {}};
  plan.users = {a, b};
  // The fourth sum, 2, comes from the cookie lists: one of s and t, given the record passed for s,
  // plus one for the second list; the failed list adds nothing.
  const TraceSums sums = AnalysisSums(plan, {{u"s", u"C:\\a.txt", 1}});
  EXPECT_EQ(sums, (TraceSums{4, 2, 16, 2, 6}));

  const std::list<TraceResult> results = {
      {8, 0, 4, 0, 0, u"a"}, {16, 0, 3, 3, 2, u"a"}, {1, 2, 5, 5, static_cast<int32_t>(0x80070005), u"a"},
      {2, 4, 1, 0, 0, u"a"}, {2, 1, 7, 1, 0, u"a"},  {4, 1, 9, 0, 0, u"b"}};
  TraceSums before, after;
  CleanSums(results, &before, &after);
  // The fourth pair of sums adds two records: 1 + 7 before, 0 + 1 after.
  EXPECT_EQ(before, (TraceSums{4, 0, 0, 8, 9}));
  EXPECT_EQ(after, (TraceSums{0, 0, 0, 1, 0}));
}

TEST(TraceStatisticsRows, InsertedAsTheStatementsSay) {
  EmptyTables();
  // The quote in the id must reach the row unchanged. The dates here are exact in binary, so their
  // text is predictable.
  ASSERT_EQ(InsertAnalyzeStats(u"id-'1", 46000.25, TraceSums{1, 2, 3, 4, 5}), S_OK);
  ASSERT_EQ(InsertCleanStats(u"id-2", 46001.5, TraceSums{6, 7, 8, 9, 10}, TraceSums{0, 1, 0, 2, 0}), S_OK);
  EXPECT_EQ(Rows("SELECT * FROM StatsEraseTracesAnalyze"),
            std::vector<std::string>{"id-'1|localhost|46000.25|1|2|3|4|5"});
  EXPECT_EQ(Rows("SELECT * FROM StatsEraseTracesClean"),
            std::vector<std::string>{"id-2|localhost|46001.5|6|7|8|9|10|0|1|0|2|0"});
}

TEST(TraceStatisticsSeries, EmptyTablesAndEqualRowsUnited) {
  EmptyTables();
  // The starting point must be gone after the query, which shows that old contents are dropped.
  std::list<TraceStatisticsPoint> points = {{1, 1}};
  ASSERT_EQ(QueryTraceStatistics(&points), S_OK);
  EXPECT_TRUE(points.empty());

  // An analysis and a clean with the same date and the same five counts
  // (the clean's before-counts) are one point; their after-counts differ.
  ASSERT_EQ(InsertAnalyzeStats(u"a1", 46000.5, TraceSums{1, 2, 3, 4, 5}), S_OK);
  ASSERT_EQ(InsertCleanStats(u"c1", 46000.5, TraceSums{1, 2, 3, 4, 5}, TraceSums{0, 0, 0, 0, 0}), S_OK);
  ASSERT_EQ(InsertAnalyzeStats(u"a2", 46002.0, TraceSums{0, 0, 0, 0, 1}), S_OK);
  ASSERT_EQ(QueryTraceStatistics(&points), S_OK);
  ASSERT_EQ(points.size(), 2u);
  // Sorting by date keeps the check independent of the order the query returns.
  points.sort([](auto& x, auto& y) { return x.date < y.date; });
  // Each point holds the date and the total of the five counts: 1 + 2 + 3 + 4 + 5 = 15, not 30,
  // for the united pair.
  EXPECT_EQ(points, (std::list<TraceStatisticsPoint>{{46000.5, 15}, {46002.0, 1}}));
}

}  // namespace
