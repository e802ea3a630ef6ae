/*
 * Selects the statistics rows and schedule runs that have no booking for a target computer, and
 * inserts the bookings afterwards. The three statistics readers differ only in their statement and
 * field list and share one template, while run times are filtered in memory against the booked
 * ones. The identities and runs gathered while reading are what PendingDelivery::Book later hands
 * to the two marking functions. CDeliveryTargetLock must be taken before the first read and kept
 * until Book has returned. A CDbError thrown while a statement is built or a booking is made comes
 * back as an HRESULT.
 */
#include "agent/data/ConsoleDelivery.h"

#include <map>

#include "agent/data/LocalStatistics.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "common/localdb/LocalDatabase.h"
#include "kvdb/DbOwners.h"
#include "kvdb/SqlBuilder.h"

namespace {

// Columns 0 to 2 are texts and 3 to 13 are numbers, read by position, so a change here needs the
// same change in kNumbers of ReadUndeliveredAnalyzeRows. DeliveredRows does not record which table
// a RowId came from, so identities must differ across the three statistics tables. A NULL RowId in
// the subquery would make NOT IN reject all rows.
constexpr char16_t kSelectAnalyze[] =
    u"SELECT StatsAnalyzeId         ,     \n       ComputerId             ,     \n       VolumeId\t              ,     "
    u"\n"
    u"       StatsDate              ,     \n       FreeSpace              ,     \n       TotalFiles             ,     "
    u"\n"
    u"       FragmentedFiles        ,     \n       LargestFreeSpace       ,     \n       FreeSpaceFragmentation ,     "
    u"\n"
    u"       FileFragmentation      ,     \n       MftExcessFragments     ,     \n       MetadataExcessFragments,     "
    u"\n"
    u"       DirectoryFragmentation ,     \n       DrivePerformance             \nFROM StatsAnalyze                   "
    u"\n"
    u"WHERE StatsAnalyzeId NOT IN         \n    (SELECT RowId FROM DeliveredRows   \n"
    u"     WHERE UPPER(TargetComputer) = UPPER(%1%));\n";

// Read by position like kSelectAnalyze, with the numbers in columns 3 to 18.
constexpr char16_t kSelectOnline[] =
    u"SELECT StatsDefragOnlineId         , \n       ComputerId                  , \n"
    u"       VolumeId                    , \n       StatsDate                   , \n"
    u"       FreeSpace                   , \n       TotalFiles                  , \n"
    u"       FragmentedFilesBefore       , \n       FragmentedFilesAfter        , \n"
    u"       LargestFreeSpaceBefore      , \n       LargestFreeSpaceAfter       , \n"
    u"       FreeSpaceFragmentationBefore, \n       FreeSpaceFragmentationAfter , \n"
    u"       FileFragmentationBefore     , \n       FileFragmentationAfter      , \n"
    u"       MftExcessFragments          , \n       MetadataExcessFragments     , \n"
    u"       DirectoryFragmentation      , \n       DrivePerformanceBefore      , \n"
    u"       DrivePerformanceAfter         \nFROM StatsDefragOnline               \n"
    u"WHERE StatsDefragOnlineId NOT IN     \n    (SELECT RowId FROM DeliveredRows    \n"
    u"     WHERE UPPER(TargetComputer) = UPPER(%1%));\n";

// Here the numbers are columns 3 to 9.
constexpr char16_t kSelectOffline[] =
    u"SELECT StatsDefragOfflineId         ,\n       ComputerId                   ,\n"
    u"       VolumeId                     ,\n       StatsDate                    ,\n"
    u"       MftExcessFragmentsBefore     ,\n       MftExcessFragmentsAfter      ,\n"
    u"       MetadataExcessFragmentsBefore,\n       MetadataExcessFragmentsAfter ,\n"
    u"       DirectoryFragmentsBefore     ,\n       DirectoryFragmentsAfter       \n"
    u"FROM StatsDefragOffline                          \nWHERE StatsDefragOfflineId NOT IN                \n"
    u"    (SELECT RowId FROM DeliveredRows             \n     WHERE UPPER(TargetComputer) = UPPER(%1%));  \n";

// A booked run is tied to its schedule and item by their names alone, compared without regard to
// ASCII case like the target's.
constexpr char16_t kSelectRunTimes[] =
    u"SELECT ScheduleItemRunTime    \nFROM DeliveredScheduleRuns    \n"
    u"WHERE UPPER(TargetComputer  ) = UPPER(%1%)  AND \n      UPPER(ScheduleName    ) = UPPER(%2%)  AND \n"
    u"      UPPER(ScheduleItemName) = UPPER(%3%);     \n";

// The first value is the booking's own new identity; the second is the identity of the statistics
// row that was delivered.
constexpr char16_t kInsertRow[] =
    u"INSERT INTO DeliveredRows \n(DeliveredRowId,          \n RowId,                   \n TargetComputer)          \n"
    u"VALUES(                   \n %1%,                     \n %2%,                     \n %3%);                    \n";

// Holds one run time per row, so an item with three undelivered runs takes three inserts.
constexpr char16_t kInsertRun[] =
    u"INSERT INTO DeliveredScheduleRuns   \n(DeliveredScheduleRunId ,           \n ScheduleName           ,           "
    u"\n"
    u" ScheduleItemName       ,           \n ScheduleItemRunTime    ,           \n TargetComputer)                    "
    u"\n"
    u"VALUES(         \n %1%,           \n %2%,           \n %3%,           \n %4%,           \n %5%);    \n";

// Fills %1%, the only parameter of the three statistics statements. Building can throw CDbError,
// which is why ReadUndelivered calls this inside its try block.
std::u16string TargetSql(const char16_t* statement, const std::u16string& target) {
  kvdb::CSqlBuilder builder(statement);
  builder.SetParam(1, target);
  return builder.CreateSql();
}

// Reads a statistics table: three texts, then `N` numbers into the fields
// that `numbers` names, in column order.
template <class Row, size_t N>
HRESULT ReadUndelivered(const char16_t* statement, const std::u16string& target, std::u16string Row::*id,
                        double Row::*const (&numbers)[N], std::vector<Row>& rows, std::vector<std::u16string>& ids) {
  // Rows are appended as they are read and nothing is cleared first. After a failure part way,
  // rows and ids can hold the part already read, so a caller must check the result before using
  // them.
  try {
    return ForEachLocalRow(TargetSql(statement, target), [&](kvdb::IDbReader& reader) {
      Row row;
      row.*id = reader.GetString(0);
      row.ComputerId = reader.GetString(1);
      row.VolumeId = reader.GetString(2);
      // Number i comes from column i + 3, after the three texts. For the analyze table, i = 0
      // reads StatsDate from column 3 and i = 10 reads DrivePerformance from column 13.
      for (size_t i = 0; i < N; ++i) row.*numbers[i] = reader.GetDouble(static_cast<int>(i) + 3);
      // The identity is copied before the row is moved from; in the other order an empty string
      // could be stored and later booked.
      ids.push_back(row.*id);
      rows.push_back(std::move(row));
      return true;
    });
  } catch (const kvdb::CDbError& error) {  // a statement that cannot be built
    return kvdb::HResultOfDbError(error);
  }
}

// Runs the bookings of `write` on one connection under one commit, for
// speed; each booking stands on its own all the same: one that fails ends
// the run and returns its failure, and those before it are committed.
template <class Write>
HRESULT BookUnderOneCommit(Write write) {
  try {
    kvdb::ConnectionPtr connection = kvdb::OpenOwnedConnection(nq2utils::GetLocalDbConnectionString());
    kvdb::IDbTransaction& transaction = *connection->GetTransaction();
    transaction.Begin();
    // Keeps the failure of write while the commit still runs. If the third of five bookings fails,
    // the first two are committed, the failure is returned, and the last three remain undelivered
    // for the next report.
    HRESULT result = S_OK;
    try {
      write(*connection->GetCommand());
    } catch (const kvdb::CDbError& error) {
      result = kvdb::HResultOfDbError(error);
    }
    // Reached after a failed booking too. An inner try catches that failure because letting it
    // leave the function here would skip the commit and lose the earlier bookings.
    try {
      transaction.Commit();
    } catch (const kvdb::CDbError& error) {
      // Nothing was booked: the rows are offered again.
      try {
        // A failing rollback is ignored, since there is already an error to return.
        transaction.Rollback();
      } catch (const kvdb::CDbError&) {
      }
      // The booking's failure came first and takes precedence over the commit's.
      return FAILED(result) ? result : kvdb::HResultOfDbError(error);
    }
    return result;
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}

// SQL's UPPER folds ASCII letters only; so does the lock's key.
std::u16string AsciiUpper(std::u16string text) {
  // Must fold exactly as the statements do. If it folded less, two reports that share bookings
  // could hold different mutexes and carry the same rows; characters outside a to z therefore stay
  // as they are.
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

}  // namespace

HRESULT ReadUndeliveredAnalyzeRows(const std::u16string& target, std::vector<StatsAnalyzeRow>& rows,
                                   std::vector<std::u16string>& ids) {
  using R = StatsAnalyzeRow;
  // Follows the column order of kSelectAnalyze from column 3 on. The entries all have the same
  // type, so a swapped pair still compiles and silently puts values in the wrong fields.
  static constexpr double R::*const kNumbers[] = {&R::StatsDate,
                                                  &R::FreeSpace,
                                                  &R::TotalFiles,
                                                  &R::FragmentedFiles,
                                                  &R::LargestFreeSpace,
                                                  &R::FreeSpaceFragmentation,
                                                  &R::FileFragmentation,
                                                  &R::MftExcessFragments,
                                                  &R::MetadataExcessFragments,
                                                  &R::DirectoryFragmentation,
                                                  &R::DrivePerformance};
  return ReadUndelivered(kSelectAnalyze, target, &R::StatsAnalyzeId, kNumbers, rows, ids);
}

HRESULT ReadUndeliveredDefragOnlineRows(const std::u16string& target, std::vector<StatsDefragOnlineRow>& rows,
                                        std::vector<std::u16string>& ids) {
  using R = StatsDefragOnlineRow;
  // Sixteen fields for columns 3 to 18 of kSelectOnline, each before value directly ahead of its
  // after value.
  static constexpr double R::*const kNumbers[] = {&R::StatsDate,
                                                  &R::FreeSpace,
                                                  &R::TotalFiles,
                                                  &R::FragmentedFilesBefore,
                                                  &R::FragmentedFilesAfter,
                                                  &R::LargestFreeSpaceBefore,
                                                  &R::LargestFreeSpaceAfter,
                                                  &R::FreeSpaceFragmentationBefore,
                                                  &R::FreeSpaceFragmentationAfter,
                                                  &R::FileFragmentationBefore,
                                                  &R::FileFragmentationAfter,
                                                  &R::MftExcessFragments,
                                                  &R::MetadataExcessFragments,
                                                  &R::DirectoryFragmentation,
                                                  &R::DrivePerformanceBefore,
                                                  &R::DrivePerformanceAfter};
  return ReadUndelivered(kSelectOnline, target, &R::StatsDefragOnlineId, kNumbers, rows, ids);
}

HRESULT ReadUndeliveredDefragOfflineRows(const std::u16string& target, std::vector<StatsDefragOfflineRow>& rows,
                                         std::vector<std::u16string>& ids) {
  using R = StatsDefragOfflineRow;
  // Seven fields for columns 3 to 9 of kSelectOffline.
  static constexpr double R::*const kNumbers[] = {&R::StatsDate,
                                                  &R::MftExcessFragmentsBefore,
                                                  &R::MftExcessFragmentsAfter,
                                                  &R::MetadataExcessFragmentsBefore,
                                                  &R::MetadataExcessFragmentsAfter,
                                                  &R::DirectoryFragmentsBefore,
                                                  &R::DirectoryFragmentsAfter};
  return ReadUndelivered(kSelectOffline, target, &R::StatsDefragOfflineId, kNumbers, rows, ids);
}

HRESULT ReadDeliveredRunTimes(const std::u16string& target, const std::u16string& schedule, const std::u16string& item,
                              std::set<double>& times) {
  // Cleared first, so times holds only this item's bookings. An empty set after a failure looks
  // the same as nothing delivered, so the result must be checked before the set is used.
  times.clear();
  try {
    kvdb::CSqlBuilder builder(kSelectRunTimes);
    builder.SetParam(1, target);
    builder.SetParam(2, schedule);
    builder.SetParam(3, item);
    return ForEachLocalRow(builder.CreateSql(), [&](kvdb::IDbReader& reader) {
      times.insert(reader.GetDouble(0));
      return true;
    });
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
}

HRESULT CollectScheduleReport(const std::u16string& target, std::vector<ConsoleSchedule>& schedules,
                              std::vector<ConsoleScheduleItem>& items, std::vector<ConsoleScheduleRuns>& runs) {
  CScheduleList list;
  HRESULT hr = list.Load();
  // No schedule key yet is a machine without schedules.
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return hr;
  // The entries use the names stored in the schedule and item, not the map keys, and the same
  // stored names look up the history and the bookings.
  for (const auto& [name, schedule] : list.schedules) {
    schedules.push_back({schedule.name, schedule.owner, schedule.disabled, schedule.kind, schedule.data});
    for (const auto& [item_name, item] : schedule.items) {
      items.push_back(
          {schedule.name, schedule.owner, item.name, item.start, item.period, item.maxDuration, item.flags});
      auto history = list.runs.find({schedule.name, item.name});
      // The item itself has already been added, so one that has never run is still reported.
      if (history == list.runs.end()) continue;
      std::set<double> delivered;
      // Without the booked times, runs already delivered could be sent again. Leaving the item out
      // books nothing, so its runs stay available for a later report.
      if (FAILED(ReadDeliveredRunTimes(target, schedule.name, item.name, delivered))) continue;
      ConsoleScheduleRuns row{schedule.name, item.name, {}};
      // The match is exact on the double, so a run time must come back from the database unchanged
      // to count as delivered. A history of 10.25, 11.25 and 12.25 with 10.25 booked leaves the
      // last two.
      for (double when : history->second)
        if (!delivered.count(when)) row.RunTimes.push_back(when);
      if (!row.RunTimes.empty()) runs.push_back(std::move(row));
    }
  }
  return S_OK;
}

// One list may mix identities from the three statistics tables. An empty list succeeds without
// opening a connection.
HRESULT MarkRowsDelivered(const std::u16string& target, const std::vector<std::u16string>& ids) {
  if (ids.empty()) return S_OK;
  return BookUnderOneCommit([&](kvdb::IDbCommand& command) {
    for (const std::u16string& id : ids) {
      kvdb::CSqlBuilder builder(kInsertRow);
      builder.SetParam(1, kvdb::CreateNewIdentity());
      builder.SetParam(2, id);
      builder.SetParam(3, target);
      command.Execute(builder.CreateSql());
    }
  });
}

// Stores the run times exactly as the report carried them, so that the next CollectScheduleReport
// finds them among the delivered ones.
HRESULT MarkScheduleRunsDelivered(const std::u16string& target, const std::vector<ConsoleScheduleRuns>& runs) {
  if (runs.empty()) return S_OK;
  return BookUnderOneCommit([&](kvdb::IDbCommand& command) {
    for (const ConsoleScheduleRuns& row : runs)
      for (double when : row.RunTimes) {
        kvdb::CSqlBuilder builder(kInsertRun);
        builder.SetParam(1, kvdb::CreateNewIdentity());
        builder.SetParam(2, row.ScheduleName);
        builder.SetParam(3, row.ItemName);
        builder.SetParam(4, when);
        builder.SetParam(5, target);
        command.Execute(builder.CreateSql());
      }
  });
}

// Finds or creates the one mutex for this target, then waits for it. The constructor blocks, so a
// thread that already holds the lock for a target must not construct a second one for it. The
// mutex must also be released by the thread that took it, so the object has to be destroyed there.
CDeliveryTargetLock::CDeliveryTargetLock(const std::u16string& target) {
  static std::mutex table_lock;
  // Weak references let a mutex disappear with the last report that holds or awaits it.
  static std::map<std::u16string, std::weak_ptr<std::mutex>> table;
  {
    std::lock_guard<std::mutex> guard(table_lock);
    // Drops the entries of finished reports, so the table does not grow with each target name ever
    // seen.
    for (auto it = table.begin(); it != table.end();) it = it->second.expired() ? table.erase(it) : std::next(it);
    std::weak_ptr<std::mutex>& slot = table[AsciiUpper(target)];
    // Gives null for a slot just created by the lookup. Otherwise the shared reference keeps the
    // mutex alive while this report waits, so later arrivals find the same one.
    m_mutex = slot.lock();
    if (!m_mutex) {
      m_mutex = std::make_shared<std::mutex>();
      slot = m_mutex;
    }
  }
  // Waits only after table_lock is released; otherwise one busy target would hold up reports to
  // all the others. m_hold is declared after m_mutex and so is destroyed first, unlocking the
  // mutex before its last reference can go.
  m_hold = std::unique_lock<std::mutex>(*m_mutex);
}

// Rows and runs are committed separately: if the rows fail, the runs are not tried, and if the
// runs fail, the rows stay booked. The target's lock is not released here but when the
// PendingDelivery is destroyed.
HRESULT PendingDelivery::Book() const {
  HRESULT hr = MarkRowsDelivered(target, rowIds);
  return FAILED(hr) ? hr : MarkScheduleRunsDelivered(target, runs);
}
