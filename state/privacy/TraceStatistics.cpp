// The trace eraser's statistics rows and series (see TraceStatistics.h).
#include "state/privacy/TraceStatistics.h"

#include <functional>
#include <list>
#include <memory>

#include "common/localdb/SharedRows.h"
#include "common/toolframe/ToolServices.h"
#include "kvdb/KvDb.h"
#include "win/core.h"

namespace {

// Adds up trace counts from an advice or from clean results, stores them as rows of the local
// database and reads them back as one series. AnalysisSums and CleanSums fill TraceSums, the
// statement builders put those into the numbered tags of the templates, and the insert functions
// run the text through RunStatement. The order of the five counts is shared by the column lists,
// SetSums and the series query, so a new or moved column has to change in all of them together.
constexpr char16_t kAnalyzeTemplate[] =
    u"INSERT INTO StatsEraseTracesAnalyze (StatsEraseTracesAnalyzeId, ComputerId, StatsDate, ComputerHistory, "
    u"ComputerMRU, BrowserCache, BrowserCookies, BrowserHistory) VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%);";
// Tags 4 to 8 take the counts before and 9 to 13 those after, matching the two SetSums calls in
// CleanStatsStatement.
constexpr char16_t kCleanTemplate[] =
    u"INSERT INTO StatsEraseTracesClean (StatsEraseTracesCleanId, ComputerId, StatsDate, ComputerHistoryBefore, "
    u"ComputerMRUBefore, BrowserCacheBefore, BrowserCookiesBefore, BrowserHistoryBefore, ComputerHistoryAfter, "
    u"ComputerMRUAfter, BrowserCacheAfter, BrowserCookiesAfter, BrowserHistoryAfter) "
    u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%, %10%, %11%, %12%, %13%);";
// UNION matches columns by position, not name, so both halves must list date and counts in the
// same order. A clean contributes what it found, not what it left.
constexpr char16_t kSeriesQuery[] =
    u"SELECT StatsDate, ComputerHistory, ComputerMRU, BrowserCache, BrowserCookies, BrowserHistory "
    u"FROM StatsEraseTracesAnalyze UNION SELECT StatsDate, ComputerHistoryBefore, ComputerMRUBefore, "
    u"BrowserCacheBefore, BrowserCookiesBefore, BrowserHistoryBefore FROM StatsEraseTracesClean";
using nq2utils::kLocalComputer;

// The column of a kind; null for kinds no column counts.
int32_t* SumOf(TraceSums& sums, int32_t kind) {
  switch (kind) {
    case kTraceComputerHistory:
      return &sums.computer_history;
    case kTraceRunHistory:
      return &sums.computer_mru;
    case kTraceCache:
      return &sums.browser_cache;
    case kTraceCookies:
      return &sums.browser_cookies;
    case kTraceHistory:
      return &sums.browser_history;
    default:
      return nullptr;
  }
}

// Fills five consecutive tags, so first_tag 4 covers 4 to 8 and first_tag 9 covers 9 to 13.
void SetSums(kvdb::CSqlBuilder& sql, int first_tag, const TraceSums& sums) {
  sql.SetParam(first_tag, static_cast<int>(sums.computer_history));
  sql.SetParam(first_tag + 1, static_cast<int>(sums.computer_mru));
  sql.SetParam(first_tag + 2, static_cast<int>(sums.browser_cache));
  sql.SetParam(first_tag + 3, static_cast<int>(sums.browser_cookies));
  sql.SetParam(first_tag + 4, static_cast<int>(sums.browser_history));
}

// The statement is built inside the try block, so a CDbError thrown while filling in the
// parameters becomes an HRESULT just as one from running it does.
HRESULT RunStatement(const std::function<std::u16string()>& build) {
  try {
    return ExecuteLocalSql(build());
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}

}  // namespace

TraceSums AnalysisSums(const CAllUsersBrowserAdvice& plan, const CookieWhitelist& whitelist) {
  TraceSums sums;
  for (const UserBrowserAdvice& profile : plan.users) {
    // Cookie counts are skipped here because the lists below supply them; adding both would count
    // cookies twice and ignore the white list.
    for (const TraceCount& c : profile.itemCounts)
      if (c.result == 0 && c.kind != kTraceCookies)
        if (int32_t* sum = SumOf(sums, c.kind)) *sum += c.count;
    for (const BrowserCookieList& list : profile.cookieLists) {
      if (list.result != 0) continue;
      // A list of 5 cookies with 2 of them white-listed adds 3. An Opera list adds 1 whatever it
      // holds, in line with its cookie file being cleaned as a whole.
      sums.browser_cookies +=
          list.browser == kBrowserOpera ? 1 : CountCookiesNotWhitelisted(whitelist, list.cookies, list.browser);
    }
  }
  return sums;
}

void CleanSums(const std::list<TraceResult>& results, TraceSums* before, TraceSums* after) {
  *before = TraceSums{};
  *after = TraceSums{};
  for (const TraceResult& r : results) {
    // A failed step is left out of both sums, so the before and after counts of a row cover the
    // same steps.
    if (r.result != 0) continue;
    if (int32_t* sum = SumOf(*before, r.kind)) *sum += r.countBefore;
    if (int32_t* sum = SumOf(*after, r.kind)) *sum += r.countAfter;
  }
}

std::u16string AnalyzeStatsStatement(const std::u16string& identity, double date, const TraceSums& sums) {
  kvdb::CSqlBuilder sql(kAnalyzeTemplate);
  sql.SetParam(1, identity);
  sql.SetParam(2, std::u16string(kLocalComputer));
  sql.SetParam(3, date);
  SetSums(sql, 4, sums);
  return sql.CreateSql();
}

std::u16string CleanStatsStatement(const std::u16string& identity, double date, const TraceSums& before,
                                   const TraceSums& after) {
  kvdb::CSqlBuilder sql(kCleanTemplate);
  sql.SetParam(1, identity);
  sql.SetParam(2, std::u16string(kLocalComputer));
  sql.SetParam(3, date);
  SetSums(sql, 4, before);
  SetSums(sql, 9, after);
  return sql.CreateSql();
}

HRESULT InsertAnalyzeStats(const std::u16string& identity, double date, const TraceSums& sums) {
  return RunStatement([&] { return AnalyzeStatsStatement(identity, date, sums); });
}

HRESULT InsertCleanStats(const std::u16string& identity, double date, const TraceSums& before, const TraceSums& after) {
  return RunStatement([&] { return CleanStatsStatement(identity, date, before, after); });
}

HRESULT QueryTraceStatistics(std::list<TraceStatisticsPoint>* points) {
  try {
    kvdb::ConnectionPtr connection = kvdb::OpenOwnedConnection(LocalDbConnectionString());
    kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(kSeriesQuery));
    // Rows collect in a local list that is moved out after the last one, so a database error
    // midway leaves the caller's list unchanged.
    std::list<TraceStatisticsPoint> rows;
    while (reader->Next()) {
      TraceStatisticsPoint point;
      point.date = reader->GetDouble(0);
      // Column 0 is the date; 1 to 5 are the counts, merged into one total. Counts of 2, 1, 40, 7
      // and 10 add 60.
      for (int column = 1; column <= 5; ++column) point.traces += static_cast<uint32_t>(reader->GetInt(column));
      rows.push_back(point);
    }
    *points = std::move(rows);
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}
