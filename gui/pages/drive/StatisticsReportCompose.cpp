// Building a report: the fields the sections read, then the sections of a
// run or of a boot-time pass, in order.
#include "gui/core/ModelDefrager.h"
#include "gui/pages/drive/StatisticsReport.h"

namespace {
// The engine record's kind of a boot-time (system files) pass.
constexpr std::int32_t kBootTimePass = 3;
}  // namespace

ReportSection CStatisticsReport::Build() {
  const std::u16string current = m_defrager.CurrentDriveGuid();
  if (current.empty()) return {};
  const auto found = m_defrager.drives.find(current);
  if (found == m_defrager.drives.end()) return {};
  const DriveEntry& entry = found->second;
  // A drive the engine has not reported on yet gives a default record: a
  // report of empty and zero cells.
  const EngineStatisticsRecord record = entry.statistics.EngineStatistics.value_or(EngineStatisticsRecord());
  const std::vector<UnmovableFileEntry> noFiles;
  const std::vector<UnmovableFileEntry>& unmovable =
      entry.statistics.UnmovableFiles ? *entry.statistics.UnmovableFiles : noFiles;

  FileSystemText = entry.EngineFileSystem;
  IsNtfs =
      QString::fromStdU16String(record.FileSystem).left(4).compare(QLatin1String("NTFS"), Qt::CaseInsensitive) == 0;
  IsOnlineRun = record.Kind != kBootTimePass;
  BytesPerCluster = static_cast<double>(record.BytesPerCluster);
  ClustersPerPercent = record.TotalClusters / 100.0;

  if (record.Kind == kBootTimePass) {
    // The core keeps the result record in step with the engine's; should
    // they part, the pass's counts show as zero rather than another run's.
    const auto* bootTime = dynamic_cast<const CDefragStatisticsData::COffline*>(entry.statistics.LatestRecord.get());
    const CDefragStatisticsData::COffline none;
    return ComposeBootTimeReport(record, unmovable, bootTime ? *bootTime : none);
  }
  return ComposeRunReport(record, unmovable);
}

ReportSection CStatisticsReport::ComposeRunReport(const EngineStatisticsRecord& record,
                                                  const std::vector<UnmovableFileEntry>& files) {
  ReportSection report;
  AppendSection(report, SystemAndDriveSection(record));
  AppendSection(report, FragmentationSection(record, nullptr));
  AppendSection(report, FilesAfterSection(record));
  AppendSection(report, BeforeAfterSection(record));
  AppendSection(report, DrivePerformanceSection(record));
  AppendSection(report, FileOrganizationSection(record));
  AppendSection(report, FileTypesSection(record));
  AppendSection(report, MostFragmentedSection(record));
  AppendSection(report, ExcludedFilesSection(files));
  return report;
}

ReportSection CStatisticsReport::ComposeBootTimeReport(const EngineStatisticsRecord& record,
                                                       const std::vector<UnmovableFileEntry>& files,
                                                       const CDefragStatisticsData::COffline& bootTime) {
  ReportSection report;
  AppendSection(report, SystemAndDriveSection(record));
  AppendSection(report, FragmentationSection(record, &bootTime));
  AppendSection(report, BootTimeDataTypesSection(record, bootTime));
  AppendSection(report, FileOrganizationSection(record));
  AppendSection(report, FileTypesSection(record));
  AppendSection(report, MostFragmentedSection(record));
  AppendSection(report, ExcludedFilesSection(files));
  return report;
}
