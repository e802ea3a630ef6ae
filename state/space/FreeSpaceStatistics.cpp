// The cleaner's statistics rows, reports and history (see
// FreeSpaceStatistics.h).
#include "state/space/FreeSpaceStatistics.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "common/localdb/SharedRows.h"
#include "common/records/StateToolRecords.h"
#include "common/toolframe/LastRun.h"
#include "common/toolframe/ToolServices.h"
#include "common/translation/FormatArg.h"
#include "kvdb/KvDb.h"
#include "state/base/PathUtilities.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

using nq2utils::kLocalComputer;

// InsertRow fills %1% to %3% with the new row identity, the computer and the volume; %4% to %8%
// take the values. The columns must keep the order in which WriteAnalyzeStatistics lists those
// values.
constexpr char16_t kAnalyzeInsert[] =
    u"INSERT INTO StatsFreeSpaceAnalyze \n(StatsFreeSpaceAnalyzeId,         \n ComputerId             ,         \n"
    u" VolumeId               ,         \n StatsDate              ,         \n TotalSize              ,         \n"
    u" FreeSpace              ,         \n RecycleBin             ,         \n TempFiles              )         \n"
    u"VALUES(                           \n  %1% ,                           \n  %2% ,                           \n"
    u"  %3% ,                           \n  %4% ,                           \n  %5% ,                           \n"
    u"  %6% ,                           \n  %7% ,                           \n  %8%);                           \n";

// As above with eight values, %4% to %11%, in the order WriteCleanStatistics lists them.
constexpr char16_t kCleanInsert[] =
    u"INSERT INTO StatsFreeSpaceClean   \n(StatsFreeSpaceCleanId,           \n ComputerId           ,           \n"
    u" VolumeId             ,           \n StatsDate            ,           \n TotalSize            ,           \n"
    u" FreeSpaceBefore      ,           \n RecycleBinBefore     ,           \n TempFilesBefore      ,           \n"
    u" FreeSpaceAfter       ,           \n RecycleBinAfter      ,           \n TempFilesAfter       )           \n"
    u"VALUES(                           \n  %1% ,                           \n  %2% ,                           \n"
    u"  %3% ,                           \n  %4% ,                           \n  %5% ,                           \n"
    u"  %6% ,                           \n  %7% ,                           \n  %8% ,                           \n"
    u"  %9% ,                           \n %10% ,                           \n %11%);                           \n";

// ReadReclaimedHistory reads these columns by position, so adding or moving one means changing the
// indexes there. With no WHERE or ORDER BY, the rows of all volumes come back, in no promised
// order.
constexpr char16_t kHistoryQuery[] =
    u"SELECT                      \n StatsDate            ,           \n FreeSpaceBefore      ,           \n"
    u" RecycleBinBefore     ,           \n TempFilesBefore      ,           \n FreeSpaceAfter       ,           \n"
    u" RecycleBinAfter      ,           \n TempFilesAfter                   \nFROM  StatsFreeSpaceClean  ;       \n";

// Taken as a double so that the date can travel in the same list of values as the sizes.
double CurrentUtcDate() { return kvdb::CDateTime::GetGurrentUtc().AsOledate(); }

// A cluster_size of 0 is the sign of unusable geometry that VolumeIdOf tests for.
struct Geometry {
  std::u16string file_system;
  DWORD cluster_size = 0;
  double total_bytes = 0;
  double free_bytes = 0;
};

// The three queries stand alone: one that fails leaves its own fields empty or zero and the others
// still count.
Geometry ReadGeometry(const std::u16string& root) {
  Geometry geometry;
  WCHAR name[MAX_PATH + 1] = {};
  if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
    geometry.file_system = name;
  // The cluster size is sectors per cluster times bytes per sector, for example 8 * 512 = 4096.
  // The cluster counts from this call are not used; the sizes come from the call below.
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  if (GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free_clusters, &total_clusters))
    geometry.cluster_size = sectors * bytes;
  ULARGE_INTEGER caller{}, total{}, free{};
  if (GetDiskFreeSpaceExW(root.c_str(), &caller, &total, &free)) {
    geometry.total_bytes = static_cast<double>(total.QuadPart);
    // This is the free space of the whole volume, not `caller`, which a disk quota may make
    // smaller.
    geometry.free_bytes = static_cast<double>(free.QuadPart);
  }
  return geometry;
}

void WarnNoGeometry(const std::u16string& drive, const CTranslatable& texts) {
  const CFormatText text = FormatArg(
      texts.Translate("Failure to Get DiskFreeSpace for Drive %1 Failure mode bytes_per_cluster 0, Possibly due to "
                      "drive not present"),
      drive);
  LogCleanerEvent(kLogError, kFreeSpaceWarningEvent, text.Text());
}

// The drive's VolumeId, its Volumes row made when there is none; empty when
// the drive has no usable geometry (warned) or, for a cleaning
// (`need_row`), when its row cannot be made.
std::u16string VolumeIdOf(const std::u16string& drive, const Geometry& geometry, const CTranslatable& texts,
                          bool need_row) {
  std::u16string id;
  // A drive that already has a row is answered here, before its geometry is looked at. A failed
  // lookup is treated like a drive without a row.
  if (SUCCEEDED(LookupVolumeId(drive, id)) && !id.empty()) return id;
  // Besides the warning, this keeps the divisions below from dividing by zero.
  if (geometry.cluster_size == 0) {
    WarnNoGeometry(drive, texts);
    return {};
  }
  id = kvdb::CreateNewIdentity();
  try {
    nq2utils::VolumeRow row;
    row.volumeId = id;
    row.volumeName = drive;
    row.fileSystem = geometry.file_system;
    row.clusterSize = geometry.cluster_size;
    // The counts are worked out from the byte totals as doubles: 1,048,576 bytes in clusters of
    // 4096 give 256.
    row.clusterCount = geometry.total_bytes / geometry.cluster_size;
    row.freeClusters = geometry.free_bytes / geometry.cluster_size;
    // For an analysis the new identity is returned even when the insert fails, so the drive still
    // appears in the report. A cleaning gets an empty identity instead and leaves the drive out.
    if (FAILED(ExecuteLocalSql(nq2utils::InsertVolumeSql(row).CreateSql())) && need_row) return {};
  } catch (const kvdb::CDbError&) {
    if (need_row) return {};
  }
  return id;
}

// Expects one value for each placeholder from %4% on, in column order: five for kAnalyzeInsert,
// eight for kCleanInsert.
void InsertRow(const char16_t* statement, const std::u16string& volume_id, const std::vector<double>& values) {
  try {
    kvdb::CSqlBuilder sql(statement);
    sql.SetParam(1, kvdb::CreateNewIdentity());
    sql.SetParam(2, std::u16string(kLocalComputer));
    sql.SetParam(3, volume_id);
    // Placeholders count from 1 and the first three are taken, so values[0] goes to %4% and
    // values[7] to %11%.
    for (std::size_t i = 0; i < values.size(); ++i) sql.SetParam(static_cast<int>(i + 4), values[i]);
    ExecuteLocalSql(sql.CreateSql());
  } catch (const kvdb::CDbError&) {
    // A statistics row that cannot be written never stops the pass.
  }
}

// The cast drops any fraction of a byte before the size is formatted.
std::u16string SizeLine(const CTranslatable& texts, const char* line, double bytes) {
  return FormatArg(texts.Translate(line), FormatByteSize(static_cast<LONGLONG>(bytes))).Text();
}

std::u16string TextLine(const CTranslatable& texts, const char* line, const std::u16string& argument) {
  return FormatArg(texts.Translate(line), argument).Text();
}

// Decimal digits are plain ASCII, so converting them from UTF-8 loses nothing.
std::u16string Decimal(ULONGLONG value) { return win::FromUtf8(std::to_string(value)); }

// A missing or unreadable value means off. It is read again at each call, so a change takes effect
// with the next pass.
bool DebugLogging() {
  DWORD value = 0;
  return win::registry::GetDword(HKEY_LOCAL_MACHINE, kToolSettingsKey, u"EnableDebug", &value) == ERROR_SUCCESS &&
         value != 0;
}

}  // namespace

// Works in two steps: figures are gathered for each drive first, then the rows are inserted and
// one report is logged from the same list. A failed insert therefore does not take the drive out
// of the report.
void WriteAnalyzeStatistics(const std::list<TempDriveAdvice>& records, const CTranslatable& texts) {
  std::vector<FreeSpaceAnalyzeStats> stats;
  for (const auto& record : records) {
    const Geometry geometry = ReadGeometry(record.drive);
    FreeSpaceAnalyzeStats row;
    row.drive = record.drive;
    row.volume_id = VolumeIdOf(record.drive, geometry, texts, false);
    // A drive without a volume identity gets neither a row nor a place in the report's count.
    if (row.volume_id.empty()) continue;
    row.date = CurrentUtcDate();
    row.total_size = geometry.total_bytes;
    row.free_space = geometry.free_bytes;
    row.recycle_bin = record.recycleBinFound ? static_cast<double>(record.recycleBinBytes) : 0.0;
    // kUnknownFileSize marks a size that could not be read; adding it in as a number would spoil
    // the total.
    for (const auto& file : record.files)
      if (file.size != kUnknownFileSize) row.temp_files += static_cast<double>(file.size);
    stats.push_back(std::move(row));
  }
  for (const auto& row : stats)
    InsertRow(kAnalyzeInsert, row.volume_id,
              {row.date, row.total_size, row.free_space, row.recycle_bin, row.temp_files});
  LogCleanerEvent(kLogInformation, kFreeSpaceAnalyzeEvent, BuildAnalyzeReport(stats, texts));
}

// Gathers first and writes afterwards, as the analysis does, but insists on a Volumes row, so a
// drive for which none can be made is left out.
void WriteCleanStatistics(const std::list<TempDriveResult>& records, const CTranslatable& texts,
                          const LeftAfterStopMap& left) {
  std::vector<FreeSpaceCleanStats> stats;
  for (const auto& record : records) {
    Geometry geometry = ReadGeometry(record.drive);
    // Free space that could not be read leaves nothing to compare.
    if (record.freeSpaceBefore < 0 || record.freeSpaceAfter < 0) geometry.cluster_size = 0;
    FreeSpaceCleanStats row;
    row.drive = record.drive;
    row.volume_id = VolumeIdOf(record.drive, geometry, texts, true);
    if (row.volume_id.empty()) continue;
    row.date = CurrentUtcDate();
    row.total_size = geometry.total_bytes;
    row.free_before = record.freeSpaceBefore;
    row.recycle_before = record.recycleBinHandled ? static_cast<double>(record.recycleBinBytesRemoved) : 0.0;
    // Before: every file the clean found there, deleted or not; after: what
    // could not be deleted and is still there, so that before less after is
    // what the clean reclaimed, and the rating read from the row does not
    // call the drive clean. A file already gone was never there to count.
    for (const auto& file : record.deletedFiles) {
      if (file.size == kUnknownFileSize) continue;
      if (file.error != 0 && !TempFileLeftBehind(file)) continue;
      // Deleted files count only before, files left behind on both sides. With 10 MB deleted and 4
      // MB left, before is 14 and after is 4, and the difference is the 10 MB reclaimed.
      row.temp_before += static_cast<double>(file.size);
      if (file.error != 0) row.temp_after += static_cast<double>(file.size);
    }
    row.free_after = record.freeSpaceAfter;
    // A stopped cleaning is not a clean drive: what it left is counted,
    // and so is it among what was there before, so that before less after
    // stays what the clean reclaimed.
    if (const auto stopped = left.find(record.drive); stopped != left.end()) {
      // Must be taken before the next lines overwrite temp_after. With 100 before and 30 after, 70
      // was reclaimed; if the stopped clean left 50, after becomes 50 and before 120, and the
      // difference is still 70.
      const double reclaimed = row.temp_before - row.temp_after;
      row.recycle_after = stopped->second.recycle_bin;
      row.temp_after = stopped->second.temp_files;
      row.temp_before = reclaimed + row.temp_after;
    }
    stats.push_back(std::move(row));
  }
  for (const auto& row : stats)
    InsertRow(kCleanInsert, row.volume_id,
              {row.date, row.total_size, row.free_before, row.recycle_before, row.temp_before, row.free_after,
               row.recycle_after, row.temp_after});
  LogCleanerEvent(kLogInformation, kFreeSpaceCleanEvent, BuildCleanReport(stats, texts));
}

void LogFailedDeletions(const std::list<TempDriveResult>& records, const CTranslatable& texts) {
  // Tested first, so without debug logging the records are not even looked through.
  if (!DebugLogging()) return;
  std::u16string lines;
  for (const auto& record : records) {
    for (const auto& file : record.deletedFiles) {
      if (file.error == 0) continue;
      // Only %1 is filled here; the line goes through FormatArg once more to put the error number
      // in for %2.
      CFormatText line = FormatArg(texts.Translate("file not deleted( %1) \n reason (%2)"), file.path);
      line = FormatArg(line, Decimal(file.error));
      // The break goes between entries, so the text neither starts nor ends with an empty line.
      if (!lines.empty()) lines += u"\r\n";
      lines += line.Text();
    }
  }
  // With no failed deletion there is no event at all, rather than one with an empty list.
  if (lines.empty()) return;
  const CFormatText text = FormatArg(
      texts.Translate("Clean Temp files not entirely successful, following files could not be deleted \n %1"), lines);
  LogCleanerEvent(kLogError, kFreeSpaceWarningEvent, text.Text());
}

std::u16string BuildAnalyzeReport(const std::vector<FreeSpaceAnalyzeStats>& stats, const CTranslatable& texts) {
  // The total is the number of rows gathered, so drives the caller passed over are not in it.
  std::u16string report =
      TextLine(texts, "Free space analyze completed. Total %1 drives analyzed\r\n", Decimal(stats.size()));
  for (const auto& row : stats) {
    report += TextLine(texts, "Statistics for Drive %1 \r\n", row.drive);
    report += SizeLine(texts, "Total Size      %1\r\n", row.total_size);
    report += SizeLine(texts, "Free Space      %1\r\n", row.free_space);
    report += SizeLine(texts, "Recycle Bin     %1\r\n", row.recycle_bin);
    // The literal goes to Translate exactly as it stands, so correcting its spelling would change
    // the text that is asked for.
    report += SizeLine(texts, "Temparary Files %1\r\n", row.temp_files);
    report += texts.Translate("\r\n");
  }
  return report;
}

// Takes its figures only from `stats` and reads nothing from the drives, so the report agrees with
// the rows inserted from the same list.
std::u16string BuildCleanReport(const std::vector<FreeSpaceCleanStats>& stats, const CTranslatable& texts) {
  std::u16string report =
      TextLine(texts, "Reclaim free space pass completed. Total %1 drives processed\r\n", Decimal(stats.size()));
  for (const auto& row : stats) {
    report += TextLine(texts, "Statistics for Drive %1 \r\n", row.drive);
    report += SizeLine(texts, "Total Size             %1\r\n", row.total_size);
    report += SizeLine(texts, "Free Space Before      %1\r\n", row.free_before);
    report += SizeLine(texts, "Free Space After       %1\r\n", row.free_after);
    report += SizeLine(texts, "Recycle Bin Before     %1\r\n", row.recycle_before);
    report += SizeLine(texts, "Recycle Bin After      %1\r\n", row.recycle_after);
    report += SizeLine(texts, "Temparary Files Before %1\r\n", row.temp_before);
    report += SizeLine(texts, "Temparary Files After  %1\r\n", row.temp_after);
    report += texts.Translate("\r\n");
  }
  return report;
}

// `answer` is assigned only after every row has been read, so a failure leaves the caller's bytes
// as they were. An empty table is no error: the answer is then written from an empty list.
HRESULT ReadReclaimedHistory(std::vector<BYTE>& answer) {
  std::list<TempStatisticsPoint> points;
  try {
    const kvdb::CSqlBuilder sql(kHistoryQuery);
    // The connection and its reader live inside the try block; the reader, declared later, is
    // released first, and both are gone before the answer is written.
    kvdb::ConnectionPtr connection = kvdb::OpenOwnedConnection(LocalDbConnectionString());
    kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(sql.CreateSql()));
    while (reader->Next()) {
      double c[7];
      // The index is the column's place in kHistoryQuery: 0 is the date, 1 to 3 the figures before
      // and 4 to 6 those after.
      for (int i = 0; i < 7; ++i) c[i] = reader->GetDouble(i);
      const double reclaimed = ((((c[1] - c[4]) + c[2]) - c[5]) + c[3]) - c[6];
      points.push_back({c[0], reclaimed});
    }
  } catch (const kvdb::CDbError& error) {
    // Database errors are caught ahead of the general handler so that the caller gets their own
    // code; other standard exceptions become E_FAIL.
    return kvdb::HResultOfDbError(error);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  answer = WriteTempStatistics(points);
  return S_OK;
}
