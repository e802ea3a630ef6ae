// The trace eraser's statistics in the local database: one row of trace
// counts per completed analysis (StatsEraseTracesAnalyze) and one row of
// counts before and after per completed clean (StatsEraseTracesClean), and
// the time series of totals GetStatistics returns (TraceStatisticsPoint
// blob, StateToolRecords.h).
#pragma once

#include <list>
#include <string>

#include "common/records/StateToolRecords.h"
#include "state/privacy/CookieWhitelist.h"
#include "state/privacy/TraceRecords.h"
#include "win/types.h"

// The five sums of one row, in column order.
struct TraceSums {
  int32_t computer_history = 0;
  int32_t computer_mru = 0;  // the Run history
  int32_t browser_cache = 0;
  int32_t browser_cookies = 0;
  int32_t browser_history = 0;
  bool operator==(const TraceSums&) const = default;
};

// Over the records whose result is 0: the counts per kind; cookies add 1 per
// Opera list, else the list's cookies not on the white list.
TraceSums AnalysisSums(const CAllUsersBrowserAdvice& plan, const CookieWhitelist& whitelist);
// Over the records whose result is 0: the counts before and after per kind.
void CleanSums(const std::list<TraceResult>& results, TraceSums* before, TraceSums* after);

// The INSERT statements (identity and "localhost" quoted, the date with 18
// digits, the counts in decimal).
std::u16string AnalyzeStatsStatement(const std::u16string& identity, double date, const TraceSums& sums);
std::u16string CleanStatsStatement(const std::u16string& identity, double date, const TraceSums& before,
                                   const TraceSums& after);

// The rows, one statement each: S_OK or the database error as an HRESULT.
HRESULT InsertAnalyzeStats(const std::u16string& identity, double date, const TraceSums& sums);
HRESULT InsertCleanStats(const std::u16string& identity, double date, const TraceSums& before, const TraceSums& after);

// Every analysis row and every clean row's before-counts, equal rows once,
// in the database's order: S_OK or the database error as an HRESULT.
HRESULT QueryTraceStatistics(std::list<TraceStatisticsPoint>* points);
