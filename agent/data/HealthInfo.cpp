// CKvComputerInfo's health trees and running totals (see ComputerInfo.h):
// the latest figures of each area, and what every recorded run improved.
// Raw figures only; the main program rates them.
#include <map>

#include "agent/data/AbstractDataValue.h"
#include "agent/data/ComputerInfo.h"
#include "agent/data/ImportedDefinitions.h"
#include "agent/data/LocalStatistics.h"

using win::atl::CComPtr;

namespace {

// UNION matches columns by position, so the figures after a cleaning arrive in the analysis's
// columns: 0 to 3 the sizes, 4 the date, 5 the volume. Each half takes the rows at its own table's
// newest date, so one volume can turn up in both; GetRecyclerHealthInfo keeps the later row.
constexpr char16_t kRecyclerSql[] =
    u"SELECT StatsFreeSpaceAnalyze.TotalSize , StatsFreeSpaceAnalyze.FreeSpace , StatsFreeSpaceAnalyze.RecycleBin , "
    u"StatsFreeSpaceAnalyze.TempFiles , StatsFreeSpaceAnalyze.StatsDate , StatsFreeSpaceAnalyze.VolumeId FROM "
    u"StatsFreeSpaceAnalyze WHERE (StatsFreeSpaceAnalyze.StatsDate = (SELECT MAX(StatsFreeSpaceAnalyze.StatsDate) "
    u"FROM StatsFreeSpaceAnalyze))UNION SELECT StatsFreeSpaceClean.TotalSize , StatsFreeSpaceClean.FreeSpaceAfter , "
    u"StatsFreeSpaceClean.RecycleBinAfter , StatsFreeSpaceClean.TempFilesAfter , StatsFreeSpaceClean.StatsDate , "
    u"StatsFreeSpaceClean.VolumeId FROM StatsFreeSpaceClean WHERE (StatsFreeSpaceClean.StatsDate = (SELECT "
    u"MAX(StatsFreeSpaceClean.StatsDate) FROM StatsFreeSpaceClean))";

// Columns 0 to 8 are the counts in the order of kRegistryAreas and column 9 is the date, the
// layout NewestCounts relies on. Both halves have to keep it.
constexpr char16_t kRegCleanerSql[] =
    u"SELECT StatsRegCleanerAnalyze.COMErrors , StatsRegCleanerAnalyze.StartupErrors , "
    u"StatsRegCleanerAnalyze.SharedDLLsErrors , StatsRegCleanerAnalyze.FontsErrors , "
    u"StatsRegCleanerAnalyze.AppInfoErrors , StatsRegCleanerAnalyze.FileExtensionsErrors , "
    u"StatsRegCleanerAnalyze.SharedFoldersErrors , StatsRegCleanerAnalyze.HelpErrors , "
    u"StatsRegCleanerAnalyze.MRUKeysErrors , StatsRegCleanerAnalyze.StatsDate FROM StatsRegCleanerAnalyze WHERE "
    u"(StatsRegCleanerAnalyze.StatsDate = (SELECT MAX(StatsRegCleanerAnalyze.StatsDate) FROM "
    u"StatsRegCleanerAnalyze))UNION SELECT StatsRegCleanerClean.COMErrorsAfter , "
    u"StatsRegCleanerClean.StartupErrorsAfter , StatsRegCleanerClean.SharedDLLsErrorsAfter , "
    u"StatsRegCleanerClean.FontsErrorsAfter , StatsRegCleanerClean.AppInfoErrorsAfter , "
    u"StatsRegCleanerClean.FileExtensionsErrorsAfter , StatsRegCleanerClean.SharedFoldersErrorsAfter , "
    u"StatsRegCleanerClean.HelpErrorsAfter , StatsRegCleanerClean.MRUKeysErrorsAfter , "
    u"StatsRegCleanerClean.StatsDate FROM StatsRegCleanerClean WHERE (StatsRegCleanerClean.StatsDate = (SELECT "
    u"MAX(StatsRegCleanerClean.StatsDate) FROM StatsRegCleanerClean))";

// Five counts in the order of kTraceKinds, then the date as column 5.
constexpr char16_t kEraseTracesSql[] =
    u"SELECT StatsEraseTracesAnalyze.ComputerHistory , StatsEraseTracesAnalyze.ComputerMRU , "
    u"StatsEraseTracesAnalyze.BrowserCache , StatsEraseTracesAnalyze.BrowserCookies , "
    u"StatsEraseTracesAnalyze.BrowserHistory , StatsEraseTracesAnalyze.StatsDate FROM StatsEraseTracesAnalyze "
    u"WHERE (StatsEraseTracesAnalyze.StatsDate = (SELECT MAX(StatsEraseTracesAnalyze.StatsDate) FROM "
    u"StatsEraseTracesAnalyze))UNION SELECT StatsEraseTracesClean.ComputerHistoryAfter , "
    u"StatsEraseTracesClean.ComputerMRUAfter , StatsEraseTracesClean.BrowserCacheAfter , "
    u"StatsEraseTracesClean.BrowserCookiesAfter , StatsEraseTracesClean.BrowserHistoryAfter , "
    u"StatsEraseTracesClean.StatsDate FROM StatsEraseTracesClean WHERE (StatsEraseTracesClean.StatsDate = (SELECT "
    u"MAX(StatsEraseTracesClean.StatsDate) FROM StatsEraseTracesClean))";

// The newest dates are found per volume, but IN compares the date alone, so an older row passes
// when its date equals another volume's newest. The reader therefore still compares dates itself.
// The join drops rows whose volume is not in Volumes.
constexpr char16_t kOptimizationSql[] =
    u"SELECT StatsAnalyze.FileFragmentation , StatsAnalyze.FreeSpaceFragmentation , StatsAnalyze.StatsDate , "
    u"Volumes.VolumeName , StatsAnalyze.VolumeId FROM StatsAnalyze INNER JOIN Volumes ON StatsAnalyze.VolumeId = "
    u"Volumes.VolumeId WHERE (StatsAnalyze.StatsDate in (SELECT MAX(StatsAnalyze.StatsDate)FROM StatsAnalyze "
    u"GROUP BY StatsAnalyze.VolumeId))UNION SELECT StatsDefragOnline.FileFragmentationAfter , "
    u"StatsDefragOnline.FreeSpaceFragmentationAfter , StatsDefragOnline.StatsDate , Volumes.VolumeName , "
    u"StatsDefragOnline.VolumeId FROM StatsDefragOnline INNER JOIN Volumes ON StatsDefragOnline.VolumeId = "
    u"Volumes.VolumeId WHERE (StatsDefragOnline.StatsDate in (SELECT MAX(StatsDefragOnline.StatsDate) FROM "
    u"StatsDefragOnline GROUP BY StatsDefragOnline.VolumeId))";

// The four queries for the totals have no WHERE, so every recorded run counts. Column 0, the date,
// only sorts the rows; the figures start at column 1.
constexpr char16_t kFilesDefragmentedSql[] =
    u"SELECT StatsDate , TotalFiles , FragmentedFilesBefore, FragmentedFilesAfter FROM StatsDefragOnline ORDER BY "
    u"StatsDate DESC;";
constexpr char16_t kFreeSpaceReclaimedSql[] =
    u"SELECT StatsDate , FreeSpaceBefore , FreeSpaceAfter FROM StatsFreeSpaceClean ORDER BY StatsDate DESC;";
// Each kind's Before stands directly in front of its After, as Decrease needs: five pairs in
// columns 1 to 10.
constexpr char16_t kTracesErasedSql[] =
    u"SELECT StatsDate , ComputerHistoryBefore, ComputerHistoryAfter , ComputerMRUBefore , ComputerMRUAfter , "
    u"BrowserCacheBefore , BrowserCacheAfter , BrowserCookiesBefore , BrowserCookiesAfter , BrowserHistoryBefore , "
    u"BrowserHistoryAfter FROM StatsEraseTracesClean ORDER BY StatsDate DESC;";
// Nine pairs in columns 1 to 18; the 9 passed to Decrease has to follow any change here.
constexpr char16_t kRegistryErrorsFixedSql[] =
    u"SELECT StatsDate , COMErrorsBefore , COMErrorsAfter , StartupErrorsBefore , StartupErrorsAfter , "
    u"SharedDLLsErrorsBefore , SharedDLLsErrorsAfter , FontsErrorsBefore , FontsErrorsAfter , AppInfoErrorsBefore , "
    u"AppInfoErrorsAfter , FileExtensionsErrorsBefore, FileExtensionsErrorsAfter , SharedFoldersErrorsBefore , "
    u"SharedFoldersErrorsAfter , HelpErrorsBefore , HelpErrorsAfter , MRUKeysErrorsBefore , MRUKeysErrorsAfter "
    u"FROM StatsRegCleanerClean ORDER BY StatsDate DESC;";

// These serve as the value names in the tree, and their order is the column order of
// kRegCleanerSql. The array's length also tells NewestCounts which column holds the date, so a
// name and its column have to be added together.
constexpr const char16_t* kRegistryAreas[] = {u"COMErrors",           u"StartupErrors", u"SharedDLLsErrors",
                                              u"FontsErrors",         u"AppInfoErrors", u"FileExtensionsErrors",
                                              u"SharedFoldersErrors", u"HelpErrors",    u"MRUKeysErrors"};
constexpr const char16_t* kTraceKinds[] = {u"ComputerHistory", u"ComputerMRU", u"BrowserCache", u"BrowserCookies",
                                           u"BrowserHistory"};

// A tree built by `fill` from a fresh tree; `fill` answers the result,
// and the tree is handed out only on success.
template <typename Fill>
HRESULT BuildTree(INQ2AbstractData** stats_data, Fill fill) {
  // Held here until success, so every early return releases the unfinished tree.
  CComPtr<INQ2AbstractData> tree;
  HRESULT hr = CreateAbstractData(&tree);
  if (FAILED(hr)) return hr;
  try {
    // A CAbstractDataError thrown while filling is turned into its HRESULT below, so `fill` can
    // set values without checking each one.
    hr = fill(static_cast<INQ2AbstractData*>(tree));
  } catch (const CAbstractDataError& failure) {
    return failure.hr;
  }
  // The caller's pointer is written only past this check. Detach then passes the tree's reference
  // on, and the caller has to release it.
  if (FAILED(hr)) return hr;
  *stats_data = tree.Detach();
  return S_OK;
}

// The newest row of the latest analysis and cleaning: `counts` columns of
// numbers, the date after them; E_FAIL when no row is dated after 0.
template <size_t N>
HRESULT NewestCounts(INQ2AbstractData** stats_data, const char16_t* sql, const char16_t* node,
                     const char16_t* const (&names)[N]) {
  return BuildTree(stats_data, [&](INQ2AbstractData* tree) {
    // Starting at 0 leaves out rows dated 0 or earlier and lets the end of the fill tell whether
    // any row was taken.
    double best = 0;
    LONG counts[N] = {};
    HRESULT hr = ForEachLocalRow(sql, [&](kvdb::IDbReader& row) {
      // The date stands right behind the N counts: column 9 for the registry, 5 for the traces.
      const double date = row.GetDouble(static_cast<int>(N));
      // With an analysis dated 45000.5 and a cleaning dated 45001.25, the cleaning's counts win in
      // whichever order the rows come. All N counts are replaced together, so figures of two runs
      // never mix.
      if (date > best) {
        best = date;
        for (size_t i = 0; i < N; ++i) counts[i] = row.GetInt(static_cast<int>(i));
      }
      return true;
    });
    if (FAILED(hr)) return hr;
    const std::u16string point = AppendNumber(node, 1);
    for (size_t i = 0; i < N; ++i) AbstractDataSetI4(tree, point, names[i], counts[i]);
    // The zeros set above do not reach the caller in the E_FAIL case, as BuildTree drops the tree.
    return best == 0 ? E_FAIL : S_OK;
  });
}

// Adds up what each row improved; the total is written only once every row
// was read.
HRESULT Total(const char16_t* sql, double* total, double (*improvement)(kvdb::IDbReader&)) {
  // Checked here so that the getters can pass their pointer straight through. `improvement` is a
  // plain function pointer, so the lambdas given for it cannot capture anything.
  if (!total) return E_POINTER;
  double sum = 0;
  HRESULT hr = ForEachLocalRow(sql, [&](kvdb::IDbReader& row) {
    sum += improvement(row);
    return true;
  });
  // A table without rows is no failure: the total is then 0 with S_OK, where NewestCounts answers
  // E_FAIL.
  if (FAILED(hr)) return hr;
  *total = sum;
  return S_OK;
}

// Pairs of Before and After columns from column 1 on: what went down.
double Decrease(kvdb::IDbReader& row, int pairs) {
  double sum = 0;
  for (int i = 0; i < pairs; ++i) {
    // Pair 0 is columns 1 and 2, pair 1 columns 3 and 4, and so on.
    const double before = row.GetDouble(1 + 2 * i), after = row.GetDouble(2 + 2 * i);
    // A pair that rose adds nothing and takes nothing away: (10, 4) and (3, 5) give 6, not 4.
    if (before > after) sum += before - after;
  }
  return sum;
}

}  // namespace

// Takes the newest row of each volume that the query returns and adds these up into one point for
// the whole computer. The null check comes before the lock, so a bad call never waits.
HRESULT CKvComputerInfo::GetRecyclerHealthInfo(INQ2AbstractData** stats_data) {
  if (!stats_data) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return BuildTree(stats_data, [](INQ2AbstractData* tree) {
    struct Entry {
      double recycle = 0, temp = 0, total = 0, free = 0, date = 0;
    };
    std::map<std::u16string, Entry> volumes;
    HRESULT hr = ForEachLocalRow(kRecyclerSql, [&](kvdb::IDbReader& row) {
      // A volume seen for the first time gets an entry with date 0, so its first row dated after 0
      // is taken and a later-dated one replaces it.
      Entry& entry = volumes[row.GetString(5)];
      const double date = row.GetDouble(4);
      if (date > entry.date) {
        entry.date = date;
        entry.total = row.GetDouble(0);
        entry.free = row.GetDouble(1);
        entry.recycle = row.GetDouble(2);
        entry.temp = row.GetDouble(3);
      }
      return true;
    });
    if (FAILED(hr)) return hr;
    // Two volumes with totals of 100 and 200 and free space of 40 and 60 give one point with 300
    // and 100. The sum's own date stays unused.
    Entry sum;
    for (const auto& [key, entry] : volumes) {
      sum.total += entry.total;
      sum.free += entry.free;
      sum.recycle += entry.recycle;
      sum.temp += entry.temp;
    }
    const std::u16string point = AppendNumber(u"/Recycler/", 1);
    AbstractDataSetR8(tree, point, u"TotalSize", sum.total);
    AbstractDataSetR8(tree, point, u"FreeSpace", sum.free);
    AbstractDataSetR8(tree, point, u"RecycleBin", sum.recycle);
    AbstractDataSetR8(tree, point, u"TempFiles", sum.temp);
    // E_FAIL here also discards the point of zeros set just above.
    return volumes.empty() ? E_FAIL : S_OK;
  });
}

HRESULT CKvComputerInfo::GetRegCleanerHealthInfo(INQ2AbstractData** stats_data) {
  if (!stats_data) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The names array sets N to 9, which has to match the counts in the query.
  return NewestCounts(stats_data, kRegCleanerSql, u"/RegCleaner/", kRegistryAreas);
}

HRESULT CKvComputerInfo::GetEraseTracesHealthInfo(INQ2AbstractData** stats_data) {
  if (!stats_data) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return NewestCounts(stats_data, kEraseTracesSql, u"/EraseTraces/", kTraceKinds);
}

// Unlike the recycler's single sum, this gives each volume its own numbered point. Volumes are
// told apart by name, not by VolumeId.
HRESULT CKvComputerInfo::GetOptimizationHealthInfo(INQ2AbstractData** stats_data) {
  if (!stats_data) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return BuildTree(stats_data, [](INQ2AbstractData* tree) {
    struct Entry {
      double files = 0, free_space = 0, date = 0;
    };
    // Ordered by UTF-16 code units: "C:\" before "D:\", upper before lower case.
    std::map<std::u16string, Entry> volumes;
    HRESULT hr = ForEachLocalRow(kOptimizationSql, [&](kvdb::IDbReader& row) {
      // Columns 0, 1 and 2 fill files, free_space and date by position, so the members of Entry
      // have to keep that order.
      const Entry fresh{row.GetDouble(0), row.GetDouble(1), row.GetDouble(2)};
      // emplace leaves an existing entry alone and says so through `added`; only then do the dates
      // decide. The first row of a name is taken whatever its date.
      auto [at, added] = volumes.emplace(row.GetString(3), fresh);
      if (!added && fresh.date > at->second.date) at->second = fresh;
      return true;
    });
    if (FAILED(hr)) return hr;
    // Tells the reader how many points follow. Without any volume the tree holds just this 0 and
    // the call still succeeds.
    AbstractDataSetUI8(tree, u"/Optimization/", u"NumPoints", volumes.size());
    LONG n = 0;
    for (const auto& [name, entry] : volumes) {
      // Points are numbered from 1 in the map's order, so a volume's number can change when
      // another volume appears; VolumeName identifies it.
      const std::u16string point = AppendNumber(u"/Optimization/", ++n);
      AbstractDataSetR8(tree, point, u"FileFragmentation", entry.files);
      AbstractDataSetR8(tree, point, u"FreeSpaceFragmentation", entry.free_space);
      AbstractDataSetText(tree, point, u"VolumeName", name);
    }
    return S_OK;
  });
}

// The totals take no lock and touch no member: they may run beside any call.
HRESULT CKvComputerInfo::get_TotalFilesDefragmented(double* files) {
  return Total(kFilesDefragmentedSql, files, [](kvdb::IDbReader& row) {
    const double total = row.GetDouble(1);
    // Works on the unfragmented files before and after: of 1000 files with 200 and then 50
    // fragmented, a = 800 and b = 950, which adds 150. A run that ended with more fragmented files
    // adds 0.
    const double a = total - row.GetDouble(2), b = total - row.GetDouble(3);
    return b > a ? b - a : 0.0;
  });
}

HRESULT CKvComputerInfo::get_TotalFreeSpaceReclaimed(double* bytes) {
  return Total(kFreeSpaceReclaimedSql, bytes, [](kvdb::IDbReader& row) {
    // Free space improves by growing, so the comparison runs opposite to Decrease: from 100 to 130
    // adds 30, from 130 to 100 adds 0.
    const double before = row.GetDouble(1), after = row.GetDouble(2);
    return after > before ? after - before : 0.0;
  });
}

HRESULT CKvComputerInfo::get_TotalTracesErased(double* traces) {
  return Total(kTracesErasedSql, traces, [](kvdb::IDbReader& row) { return Decrease(row, 5); });
}

HRESULT CKvComputerInfo::get_TotalRegistryErrorsFixed(double* errors) {
  return Total(kRegistryErrorsFixedSql, errors, [](kvdb::IDbReader& row) { return Decrease(row, 9); });
}
