// CKvComputerInfo's history trees (see ComputerInfo.h): one point per past
// run, newest first, read from the local statistics database.
#include <functional>

#include "agent/data/AbstractDataValue.h"
#include "agent/data/ComputerInfo.h"
#include "agent/data/ImportedDefinitions.h"
#include "agent/data/LocalStatistics.h"
#include "kvdb/DbOwners.h"
#include "kvdb/SqlBuilder.h"
#include "win/oleauto.h"

using win::atl::CComPtr;

namespace {

// Columns 1 to 6 are three pairs of before and after, which GetVolumeStats picks by index. There
// is no LIMIT here; HistoryTree's stop_after bounds the points instead. UPPER on both sides lets
// the volume name match in either case.
constexpr char16_t kVolumeStatsSql[] =
    u"SELECT StatsDefragOnline.StatsDate , StatsDefragOnline.FileFragmentationBefore , "
    u"StatsDefragOnline.FileFragmentationAfter , StatsDefragOnline.FreeSpaceFragmentationBefore , "
    u"StatsDefragOnline.FreeSpaceFragmentationAfter , StatsDefragOnline.DrivePerformanceBefore , "
    u"StatsDefragOnline.DrivePerformanceAfter FROM StatsDefragOnline INNER JOIN Volumes ON "
    u"StatsDefragOnline.VolumeId = Volumes.VolumeId WHERE (UPPER(Volumes.VolumeName) = UPPER(%1%) AND "
    u"StatsDefragOnline.StatsDate <= %2% ) ORDER BY StatsDefragOnline.StatsDate DESC;";

// Each side adds the same nine error counters, giving column 1 before and column 2 after, so a new
// counter belongs in both sums. The alias Errors names just the last sum, and the reading goes by
// position.
constexpr char16_t kCleanerStatsSql[] =
    u"SELECT StatsDate, COMErrorsBefore + StartupErrorsBefore + SharedDLLsErrorsBefore + FontsErrorsBefore + "
    u"AppInfoErrorsBefore + FileExtensionsErrorsBefore + SharedFoldersErrorsBefore + HelpErrorsBefore + "
    u"MRUKeysErrorsBefore, COMErrorsAfter + StartupErrorsAfter + SharedDLLsErrorsAfter + FontsErrorsAfter + "
    u"AppInfoErrorsAfter + FileExtensionsErrorsAfter + SharedFoldersErrorsAfter + HelpErrorsAfter + "
    u"MRUKeysErrorsAfter AS Errors FROM StatsRegCleanerClean S WHERE S.StatsDate <= %1% ORDER BY S.StatsDate "
    u"DESC LIMIT %2%";

// Rows sharing a StatsDate merge into one point, and LIMIT counts those dates, not the rows. Two
// rows of one date with RecycleBinBefore 10 and 20 and TempFilesBefore 1 and 2 give 33.
constexpr char16_t kRecycleStatsSql[] =
    u"SELECT StatsDate, SUM(RecycleBinBefore) + SUM(TempFilesBefore), SUM(RecycleBinAfter) + "
    u"SUM(TempFilesAfter) AS Errors FROM StatsFreeSpaceClean S WHERE S.StatsDate <= %1% GROUP BY S.StatsDate "
    u"ORDER BY S.StatsDate DESC LIMIT %2%";

constexpr char16_t kProtectorStatsSql[] =
    u"SELECT StatsDate, ComputerHistoryBefore, ComputerMRUBefore, BrowserCacheBefore, BrowserCookiesBefore, "
    u"BrowserHistoryBefore, ComputerHistoryAfter, ComputerMRUAfter, BrowserCacheAfter, BrowserCookiesAfter, "
    u"BrowserHistoryAfter AS Errors FROM StatsEraseTracesClean S WHERE S.StatsDate <= %1% ORDER BY S.StatsDate "
    u"DESC LIMIT %2%";

// Entry i names column i + 1 of kProtectorStatsSql, column 0 being the date. Changing the order of
// one list without the other would put values under the wrong names.
constexpr const char16_t* kProtectorNames[] = {
    u"ComputerHistoryBefore", u"ComputerMRUBefore",    u"BrowserCacheBefore", u"BrowserCookiesBefore",
    u"BrowserHistoryBefore",  u"ComputerHistoryAfter", u"ComputerMRUAfter",   u"BrowserCacheAfter",
    u"BrowserCookiesAfter",   u"BrowserHistoryAfter"};

using PointWriter = std::function<void(INQ2AbstractData*, LONG point, kvdb::IDbReader&)>;

// The frame of every history tree: a new tree, one point per row (numbered
// from 1), "NumStatPoints" last. With `stop_after` the reading stops once
// that many rows were read, before asking for the next (none when it is 0
// or less); without it the statement's LIMIT bounds the points.
HRESULT HistoryTree(const std::u16string& sql, const LONG* stop_after, const PointWriter& write,
                    INQ2AbstractData** stats_data) {
  // Owns the tree until Detach hands the reference to the caller; an early return releases it and
  // leaves *stats_data unwritten.
  CComPtr<INQ2AbstractData> tree;
  HRESULT hr = CreateAbstractData(&tree);
  if (FAILED(hr)) return hr;
  LONG points = 0;
  if (!stop_after || *stop_after > 0) {
    hr = ForEachLocalRow(sql, [&](kvdb::IDbReader& row) {
      ++points;
      write(tree, points, row);
      // With *stop_after 3 and five matching rows the answers are true, true, false: the third row
      // is written and the fourth is not fetched.
      return !stop_after || points < *stop_after;
    });
    if (FAILED(hr)) return hr;
  }
  try {
    // This write lies outside ForEachLocalRow, which catches tree errors for the points, so it
    // needs its own catch.
    AbstractDataSetI4(tree, u"/", u"NumStatPoints", points);
  } catch (const CAbstractDataError& failure) {
    return failure.hr;
  }
  *stats_data = tree.Detach();
  return S_OK;
}

// The statement of a history read bounded by date and LIMIT.
HRESULT BoundedStatement(const char16_t* sql_template, DATE date_from, LONG max_points, std::u16string& sql) {
  // Templates passed here must number their parameters this way: %1% the date bound, %2% the
  // LIMIT. The volume statement has the name as %1% and is built separately.
  try {
    kvdb::CSqlBuilder builder(sql_template);
    builder.SetParam(1, static_cast<double>(date_from));
    builder.SetParam(2, static_cast<int>(max_points));
    sql = builder.CreateSql();
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}

std::u16string Point(const char16_t* prefix, LONG n) { return AppendNumber(prefix, n); }

}  // namespace

// date_from is an upper bound: reading starts at the newest run not later than it and goes back in
// time for at most max_points runs.
HRESULT CKvComputerInfo::GetVolumeStats(BSTR volume_name, DATE date_from, LONG max_points,
                                        INQ2AbstractData** stats_data) {
  if (!stats_data) return E_POINTER;
  // The lock stays held through the query and the building of the tree; being recursive, it admits
  // a thread that already holds it.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::u16string sql;
  try {
    kvdb::CSqlBuilder builder(kVolumeStatsSql);
    // A null BSTR stands for an empty string by COM convention and is bound as empty text.
    // SysStringLen takes the stored length, so the copy does not stop at a zero character.
    builder.SetParam(1, volume_name ? std::u16string(volume_name, SysStringLen(volume_name)) : std::u16string());
    builder.SetParam(2, static_cast<double>(date_from));
    sql = builder.CreateSql();
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
  return HistoryTree(
      sql, &max_points,
      [](INQ2AbstractData* tree, LONG n, kvdb::IDbReader& row) {
        const double date = row.GetDouble(0);
        // The member before is the column of the earlier value; the later one sits right after it,
        // so Performance reads columns 5 and 6.
        const struct {
          const char16_t* node;
          int before;
        } kinds[] = {{u"/Fragmented/", 1}, {u"/FreeSpaceFragmentation/", 3}, {u"/Performance/", 5}};
        for (const auto& kind : kinds) {
          const std::u16string node = Point(kind.node, n);
          AbstractDataSetR8(tree, node, u"Date", date);
          AbstractDataSetR8(tree, node, u"Before", row.GetDouble(kind.before));
          AbstractDataSetR8(tree, node, u"After", row.GetDouble(kind.before + 1));
        }
      },
      stats_data);
}

HRESULT CKvComputerInfo::GetCleanerStats(DATE date_from, LONG max_points, INQ2AbstractData** stats_data) {
  if (!stats_data) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::u16string sql;
  if (HRESULT hr = BoundedStatement(kCleanerStatsSql, date_from, max_points, sql); FAILED(hr)) return hr;
  // The null stop_after lets HistoryTree take each row the statement returns, since max_points
  // already went into its LIMIT.
  return HistoryTree(
      sql, nullptr,
      [](INQ2AbstractData* tree, LONG n, kvdb::IDbReader& row) {
        const std::u16string node = Point(u"/Item/", n);
        AbstractDataSetR8(tree, node, u"Date", row.GetDouble(0));
        AbstractDataSetI4(tree, node, u"ErrorsBefore", row.GetInt(1));
        AbstractDataSetI4(tree, node, u"ErrorsAfter", row.GetInt(2));
      },
      stats_data);
}

HRESULT CKvComputerInfo::GetRecycleStats(DATE date_from, LONG max_points, INQ2AbstractData** stats_data) {
  if (!stats_data) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::u16string sql;
  if (HRESULT hr = BoundedStatement(kRecycleStatsSql, date_from, max_points, sql); FAILED(hr)) return hr;
  return HistoryTree(
      sql, nullptr,
      [](INQ2AbstractData* tree, LONG n, kvdb::IDbReader& row) {
        const std::u16string node = Point(u"/Item/", n);
        // Unlike the cleaner's error counts, these sums are read and stored as doubles.
        AbstractDataSetR8(tree, node, u"Date", row.GetDouble(0));
        AbstractDataSetR8(tree, node, u"RecycleBefore", row.GetDouble(1));
        AbstractDataSetR8(tree, node, u"RecycleAfter", row.GetDouble(2));
      },
      stats_data);
}

HRESULT CKvComputerInfo::GetProtectorStats(DATE date_from, LONG max_points, INQ2AbstractData** stats_data) {
  if (!stats_data) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::u16string sql;
  if (HRESULT hr = BoundedStatement(kProtectorStatsSql, date_from, max_points, sql); FAILED(hr)) return hr;
  return HistoryTree(
      sql, nullptr,
      [](INQ2AbstractData* tree, LONG n, kvdb::IDbReader& row) {
        const std::u16string node = Point(u"/Item/", n);
        AbstractDataSetR8(tree, node, u"Date", row.GetDouble(0));
        // Adding 1 skips StatsDate in column 0, so the loop reads columns 1 to 10; its bound must
        // match the length of kProtectorNames.
        for (int column = 0; column < 10; ++column)
          AbstractDataSetI4(tree, node, kProtectorNames[column], row.GetInt(column + 1));
      },
      stats_data);
}
