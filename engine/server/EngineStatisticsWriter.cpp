// The statistics writer (see EngineStatisticsWriter.h), split into the
// steps of one write: the computer row, the volume row and the run's row.
#include "engine/server/EngineStatisticsWriter.h"

#include <atomic>
#include <memory>
#include <string>

#include "common/localdb/ComputerFacts.h"
#include "common/localdb/LocalDatabase.h"
#include "kvdb/DbInterfaces.h"
#include "kvdb/DbOwners.h"
#include "kvdb/SqlBuilder.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/strings.h"
#include "win/synctally.h"
#include "win/sysinfo.h"
#include "win/winsock.h"

namespace {

using nq2utils::kLocalComputer;
// Writes one volume's statistics record to the local database as a computer row, a volume row and
// a row for the run. WriteEngineStatistics looks for the computer row and gathers the computer's
// facts, then has WriteRows do the writing inside one transaction. The volume step finds or
// creates the volume's id, which the run step needs for its own row. The record's kind decides
// which table receives the run and which existing rows are refreshed. Database exceptions are
// turned into HRESULTs before they reach the caller.
constexpr std::int32_t kKindAnalysis = 0;
constexpr std::int32_t kKindOnline = 2;
constexpr std::int32_t kKindOffline = 3;

// Null until SetComputerSizesSource is called. Until then a write ends with REGDB_E_CLASSNOTREG
// before any row is touched.
std::atomic<ComputerSizesSource> g_computerSizes{nullptr};

const char16_t kUpdateComputer[] =
    u"UPDATE Computers                                                        \n"
    u"SET ComputerName = %1%, Domain = %2%, IpAddress = %3%,                 \n"
    u"    TotalSize = %4%, FreeSpace = %5%                                   \n"
    u"WHERE ComputerId = %6%;                                                \n";
// The extra LastDefragged column takes %6% and moves the computer id to %7%, which is why
// WriteComputerRow numbers its last parameters by kind.
const char16_t kUpdateComputerDefragged[] =
    u"UPDATE Computers                                                        \n"
    u"SET ComputerName = %1%, Domain = %2%, IpAddress = %3%,                 \n"
    u"    TotalSize = %4%, FreeSpace = %5%, LastDefragged = %6%              \n"
    u"WHERE ComputerId = %7%;                                                \n";
const char16_t kUpdateVolume[] =
    u"UPDATE Volumes                                                          \n"
    u"SET FreeClusters = %1%, LastDefragged = %2%                            \n"
    u"WHERE VolumeId = %3%;                                                  \n";
// WriteRunRow fills %1% to %4% by number and the rest purely by position, here %5% to %14%. A
// column added or moved here needs the same change in its value list.
const char16_t kInsertAnalyze[] =
    u"INSERT INTO StatsAnalyze                                                \n"
    u"  (StatsAnalyzeId, ComputerId, VolumeId, StatsDate, FreeSpace,         \n"
    u"   TotalFiles, FragmentedFiles, LargestFreeSpace,                      \n"
    u"   FreeSpaceFragmentation, FileFragmentation, MftExcessFragments,      \n"
    u"   MetadataExcessFragments, DirectoryFragmentation, DrivePerformance)  \n"
    u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%, %10%, %11%, %12%, %13%, %14%);\n";
// In the Before and After pairs, the record's field without a suffix supplies the After value:
// fragmentedFiles goes to FragmentedFilesAfter.
const char16_t kInsertOnline[] =
    u"INSERT INTO StatsDefragOnline                                           \n"
    u"  (StatsDefragOnlineId, ComputerId, VolumeId, StatsDate, FreeSpace,    \n"
    u"   TotalFiles, FragmentedFilesBefore, FragmentedFilesAfter,            \n"
    u"   LargestFreeSpaceBefore, LargestFreeSpaceAfter,                      \n"
    u"   FreeSpaceFragmentationBefore, FreeSpaceFragmentationAfter,          \n"
    u"   FileFragmentationBefore, FileFragmentationAfter,                    \n"
    u"   MftExcessFragments, MetadataExcessFragments,                        \n"
    u"   DirectoryFragmentation, DrivePerformanceBefore, DrivePerformanceAfter)\n"
    u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%, %10%, %11%, %12%, %13%, %14%, %15%,\n"
    u"       %16%, %17%, %18%, %19%);\n";
// An offline run stores only three pairs of fragment counts, with no free-space or file totals.
const char16_t kInsertOffline[] =
    u"INSERT INTO StatsDefragOffline                                          \n"
    u"  (StatsDefragOfflineId, ComputerId, VolumeId, StatsDate,              \n"
    u"   MftExcessFragmentsBefore, MftExcessFragmentsAfter,                  \n"
    u"   MetadataExcessFragmentsBefore, MetadataExcessFragmentsAfter,        \n"
    u"   DirectoryFragmentsBefore, DirectoryFragmentsAfter)                  \n"
    u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%, %10%);             \n";

using kvdb::HResultOfDbError;
using Connection = kvdb::ConnectionPtr;
using Reader = kvdb::ReaderPtr;
using kvdb::OpenOwnedConnection;

// One statement that returns no rows.
HRESULT Execute(kvdb::IDbConnection& connection, const std::u16string& sql) {
  // The exception ends here as an HRESULT, so a caller can choose to go on, as WriteComputerRow
  // does after a failed update.
  try {
    connection.GetCommand()->Execute(sql);
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return HResultOfDbError(error);
  }
}

// CreateSql runs before the other overload enters its try block. A CDbError from building the text
// therefore passes through to the handler in WriteEngineStatistics.
HRESULT Execute(kvdb::IDbConnection& connection, const kvdb::CSqlBuilder& statement) {
  return Execute(connection, statement.CreateSql());
}

// The first column of the first row of a query, when there is a row.
HRESULT QueryFirst(kvdb::IDbConnection& connection, const kvdb::CSqlBuilder& statement, bool* found,
                   std::u16string* first_column) {
  *found = false;
  try {
    Reader reader(connection.GetCommand()->ExecuteQuery(statement.CreateSql()));
    // A query without rows is a success: the result is S_OK and found stays false.
    if (reader && reader->Next()) {
      *found = true;
      // Callers that only ask whether a row exists pass null here.
      if (first_column) *first_column = reader->GetString(0);
    }
    return S_OK;
  } catch (const kvdb::CDbError& error) {
    return HResultOfDbError(error);
  }
}

// Gathered before the transaction begins and used only for the computer row.
struct ComputerFacts {
  double totalSize = 0;
  double freeSpace = 0;
  std::u16string ipAddress;
  std::u16string domain;
};

// A missing row is inserted for any kind of record, and a failure to insert it ends the write. A
// failure to update an existing row does not.
HRESULT WriteComputerRow(kvdb::IDbConnection& db, const VolumeStatisticsRecord& record, bool exists,
                         const ComputerFacts& facts) {
  if (exists) {
    // Offline records leave an existing computer row untouched.
    if (record.kind != kKindAnalysis && record.kind != kKindOnline) return S_OK;
    kvdb::CSqlBuilder update(record.kind == kKindOnline ? kUpdateComputerDefragged : kUpdateComputer);
    update.SetParam(1, record.computerName);
    update.SetParam(2, facts.domain);
    update.SetParam(3, facts.ipAddress);
    update.SetParam(4, facts.totalSize);
    update.SetParam(5, facts.freeSpace);
    if (record.kind == kKindOnline) {
      update.SetParam(6, record.statsDate);
      update.SetParam(7, std::u16string(kLocalComputer));
    } else {
      update.SetParam(6, std::u16string(kLocalComputer));
    }
    Execute(db, update);  // an outdated computer row does not stop the write
    return S_OK;
  }
  nq2utils::LocalComputerRow row;
  row.name = record.computerName;
  row.domain = facts.domain;
  row.address = facts.ipAddress;
  row.total_size = facts.totalSize;
  row.free_space = facts.freeSpace;
  // Only an online run supplies a date; a row first created by another kind starts at 0.0.
  row.last_defragged = record.kind == kKindOnline ? record.statsDate : 0.0;
  return Execute(db, nq2utils::InsertLocalComputerSql(row));
}

// The volume row by its display name; a new one when none matches. A row
// whose id is empty is no match.
HRESULT WriteVolumeRow(kvdb::IDbConnection& db, const VolumeStatisticsRecord& record, std::u16string& volume_id) {
  // The volume is looked up by its display name, so a volume whose display name changes gets a new
  // row and a new id. On success volume_id holds the id that the run row must carry.
  const kvdb::CSqlBuilder select = nq2utils::SelectVolumeIdSql(record.displayName);
  bool found = false;
  volume_id.clear();
  // A failed lookup is treated like a missing row: the insert below is still tried, and its result
  // is the one returned.
  if (FAILED(QueryFirst(db, select, &found, &volume_id)) || volume_id.empty()) found = false;
  if (!found) {
    volume_id = kvdb::CreateNewIdentity();
    nq2utils::VolumeRow row;
    row.volumeId = volume_id;
    row.volumeName = record.displayName;
    row.fileSystem = record.fileSystem;
    row.clusterSize = record.bytesPerCluster;
    row.clusterCount = record.totalClusters;
    row.freeClusters = record.freeClusters;
    row.lastDefragged = record.kind == kKindOnline ? record.statsDate : 0.0;
    return Execute(db, nq2utils::InsertVolumeSql(row));
  }
  // For a known volume only an online run refreshes the free clusters and the date. An analysis
  // leaves the row as it is and records its free space in the run row alone.
  if (record.kind != kKindOnline) return S_OK;
  kvdb::CSqlBuilder update(kUpdateVolume);
  update.SetParam(1, record.freeClusters);
  update.SetParam(2, record.statsDate);
  update.SetParam(3, volume_id);
  return Execute(db, update);
}

HRESULT WriteRunRow(kvdb::IDbConnection& db, const VolumeStatisticsRecord& r, const std::u16string& volume_id) {
  // Held as a double so that cluster counts become bytes in floating point: 2,000,000 clusters of
  // 4096 bytes give 8,192,000,000, more than 32 bits hold.
  const double cluster = r.bytesPerCluster;
  // Sets the four leading columns that the three run tables share: a new row id, the computer, the
  // volume and the date.
  auto start = [&](const char16_t* statement) {
    kvdb::CSqlBuilder builder(statement);
    builder.SetParam(1, kvdb::CreateNewIdentity());
    builder.SetParam(2, std::u16string(kLocalComputer));
    builder.SetParam(3, volume_id);
    builder.SetParam(4, r.statsDate);
    return builder;
  };
  // Numbers the values from %5% on in list order, so the third value goes to %7%. The explicit
  // double casts in the lists below are needed because a braced list does not accept an integer
  // variable as a double.
  auto fill = [](kvdb::CSqlBuilder& builder, std::initializer_list<double> values) {
    int tag = 5;
    for (double value : values) builder.SetParam(tag++, value);
  };
  switch (r.kind) {
    case kKindAnalysis: {
      kvdb::CSqlBuilder row = start(kInsertAnalyze);
      fill(row, {r.freeClusters * cluster, double(r.totalFiles), double(r.fragmentedFiles), r.largestFree * cluster,
                 r.freeFragmentation, r.fileFragmentation, double(r.mftExcessFragments),
                 double(r.metadataExcessFragments), r.directoryFragmentation, r.performance});
      return Execute(db, row);
    }
    case kKindOnline: {
      kvdb::CSqlBuilder row = start(kInsertOnline);
      // The pairs here run Before, then After, matching the column order of kInsertOnline;
      // swapping two values would still compile and run.
      fill(row,
           {r.freeClusters * cluster, double(r.totalFiles), double(r.fragmentedFilesBefore), double(r.fragmentedFiles),
            r.largestFreeBefore * cluster, r.largestFree * cluster, r.freeFragmentationBefore, r.freeFragmentation,
            r.fileFragmentationBefore, r.fileFragmentation, double(r.mftExcessFragments),
            double(r.metadataExcessFragments), r.directoryFragmentation, r.performanceBefore, r.performance});
      return Execute(db, row);
    }
    case kKindOffline: {
      kvdb::CSqlBuilder row = start(kInsertOffline);
      fill(row,
           {double(r.mftFragmentsBefore), double(r.mftFragmentsAfter), double(r.metadataFragmentsBefore),
            double(r.metadataFragmentsAfter), double(r.directoryFragmentsBefore), double(r.directoryFragmentsAfter)});
      return Execute(db, row);
    }
    default:
      // A kind without a table of its own, such as 1, writes no run row and still counts as
      // success. The computer and volume steps have already run by then.
      return S_OK;
  }
}

// The rows of one record: the computer's, the volume's and the run's.
HRESULT WriteRows(kvdb::IDbConnection& db, const VolumeStatisticsRecord& record, bool computer_exists,
                  const ComputerFacts& facts) {
  // The computer's row comes first and the run's last, since the run row names both the computer
  // and the volume. The first failing step keeps the later ones from running.
  if (HRESULT hr = WriteComputerRow(db, record, computer_exists, facts); FAILED(hr)) return hr;
  std::u16string volume_id;
  if (HRESULT hr = WriteVolumeRow(db, record, volume_id); FAILED(hr)) return hr;
  return WriteRunRow(db, record, volume_id);
}

}  // namespace

// Has to be called before the first write; a later call changes the source for the writes that
// follow.
void SetComputerSizesSource(ComputerSizesSource source) { g_computerSizes = source; }

std::u16string LocalDbConnectionString() { return nq2utils::GetLocalDbConnectionString(); }

HRESULT WriteEngineStatistics(const VolumeStatisticsRecord& record) {
  return WriteEngineStatistics(record, LocalDbConnectionString());
}

HRESULT WriteEngineStatistics(const VolumeStatisticsRecord& record, const std::u16string& connection_string) {
  win::CSyncCause cause(win::ESyncCause::kStatistics);
  try {
    Connection db = OpenOwnedConnection(connection_string);
    const kvdb::CSqlBuilder select = nq2utils::SelectComputerNameSql();
    bool computer_exists = false;
    // Only the row's existence matters, so no column is asked for. A failed query ends the write
    // here, because guessing wrong would insert a second computer row or update none.
    if (HRESULT hr = QueryFirst(*db, select, &computer_exists, nullptr); FAILED(hr)) return hr;

    ComputerFacts facts;
    // Read once into a local, so the null test and the call use the same pointer even if another
    // thread changes the source in between.
    ComputerSizesSource sizes = g_computerSizes;
    if (!sizes) return REGDB_E_CLASSNOTREG;
    // Failing here, before Begin, leaves no transaction open and no row written.
    if (HRESULT hr = sizes(&facts.totalSize, &facts.freeSpace); FAILED(hr)) return hr;
    facts.ipAddress = nq2utils::FirstHostAddress(record.computerName);
    facts.domain = nq2utils::ComputerNameOf(ComputerNameDnsDomain);

    // The writes go in one transaction, begun once the facts are in (the
    // drive manager is asked without holding the database's writer lock):
    // a reader sees the record whole or not at all, and the file is synced
    // once instead of once per statement. A statement that fails still
    // ends the write, and what came before it is committed, as it would
    // stay without the transaction.
    kvdb::IDbTransaction* transaction = db->GetTransaction();
    transaction->Begin();
    // The result is held and not returned at once, so that the commit below runs whether or not a
    // statement failed.
    const HRESULT written = WriteRows(*db, record, computer_exists, facts);
    try {
      transaction->Commit();
    } catch (const kvdb::CDbError& error) {
      // A failure that undid the transaction itself (a full disk) leaves
      // nothing to commit; the statement's failure is the one reported.
      return FAILED(written) ? written : HResultOfDbError(error);
    }
    // The commit succeeded, but a statement may have failed before it; its HRESULT is still
    // reported, although the rows written earlier are now stored.
    return written;
  } catch (const kvdb::CDbError& error) {
    // A statement that could not even be built.
    return HResultOfDbError(error);
  }
}
