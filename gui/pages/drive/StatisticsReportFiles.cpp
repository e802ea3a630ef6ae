// The sections that close every report: how the drive's space is used,
// the file types, the most fragmented files and the files left in place.
#include "gui/pages/drive/StatisticsReport.h"

// Builds four tables from the engine's record and the list of unmovable files: each method adds a
// heading row, then its data rows, and passes the builder to RenderSection for both forms. Cluster
// counts become sizes and shares through BytesPerCluster and ClustersPerPercent, and IsNtfs
// selects the zone rows, so Build must have set these members first. Without file types,
// fragmented files or unmovable files, the section that depends on them comes back empty and
// leaves no trace in the report.
ReportSection CStatisticsReport::FileOrganizationSection(const EngineStatisticsRecord& record) {
  if (record.FileTypes.empty()) return {};
  CReportTableBuilder table;
  // Size and share come from the same cluster figure and so cannot disagree: on a drive of
  // 1,000,000 clusters of 4096 bytes, 250,000 clusters are 1,024,000,000 bytes and 25.000%.
  auto add = [&](const char* label, const QString& amount, double clusters) {
    table.AddRow({Tr(label), amount, ClustersSizeText(clusters), PercentOfDriveText(clusters)});
  };
  table.AddRow({Tr("File Type"), Tr("Amount"), Tr("Size"), Tr("% of Drive")});
  add("Rarely Modified", Count(record.RarelyModifiedFiles), record.RarelyModifiedFilesSize);
  add("Occasionally Modified", Count(record.OccasionallyModifiedFiles), record.OccasionallyModifiedFilesSize);
  add("Recently Modified", Count(record.RecentlyModifiedFiles), record.RecentlyModifiedFilesSize);
  add("Directory", Count(record.Directories), record.DirectoriesSize);
  add("Boot", Count(record.BootFiles), record.BootFilesSize);
  add("Excluded", Count(record.ExcludedFiles), record.ExcludedFilesSize);
  // Only NTFS has a reserved zone: elsewhere the free clusters are all
  // there is.
  add("Free space", Tr("N/A"), record.FreeClusters);
  if (IsNtfs) {
    // These two rows split the "Free space" row above and are not additional space. With 5000 free
    // clusters and a zone of 1000 of which 300 are used, 700 lie inside and 4300 outside.
    const double freeInZone = record.MftZoneClusters - record.MftZoneUsedClusters;
    add("Free space outside the MFT Reserved zone", Tr("N/A"), record.FreeClusters - freeInZone);
    add("Free space inside the MFT Reserved zone", Tr("N/A"), freeInZone);
  }
  return RenderSection(Tr("File Organization Summary"), table, HeaderRow);
}

// With no file types the table is its heading row alone, for which TextTable returns an empty
// string.
ReportSection CStatisticsReport::FileTypesSection(const EngineStatisticsRecord& record) {
  CReportTableBuilder table;
  table.AddRow({Tr("File Type"), Tr("Size"), Tr("Percentage"), Tr("Number")});
  for (const FileTypeEntry& type : record.FileTypes)
    table.AddRow({QString::fromStdU16String(type.TypeName), ClustersSizeText(type.TotalSize),
                  PercentOfDriveText(type.TotalSize), Count(type.FileCount)});
  return RenderSection(Tr("File Types"), table, HeaderRow);
}

ReportSection CStatisticsReport::MostFragmentedSection(const EngineStatisticsRecord& record) {
  if (record.MostFragmentedFiles.empty()) return {};
  CReportTableBuilder table;
  table.AddRow({Tr("Fragments"), Tr("Size"), Tr("File Name")});
  // The list is neither sorted nor cut here; its order and length are those of the record.
  for (const CFragmentedFileEntry& file : record.MostFragmentedFiles)
    table.AddRow({Count(file.Fragments), Name(ClustersSizeText(file.SizeInClusters).toStdU16String()),
                  QString::fromStdU16String(file.FileName)});
  return RenderSection(Tr("List of the 100 most fragmented files and directories"), table, HeaderRow);
}

ReportSection CStatisticsReport::ExcludedFilesSection(const std::vector<UnmovableFileEntry>& files) {
  if (files.empty()) return {};
  auto reason = [this](const UnmovableFileEntry& file) {
    switch (file.Reason) {
      case ExclusionAccessDenied:
        return Tr("Access Denied");
      case ExclusionMetadata:
        return Tr("Meta Data");
      case ExclusionSystemFile:
        return Tr("System File");
      // ErrorCode is read for this reason only; the other reasons have fixed texts.
      case ExclusionError: {
        std::u16string text;
        ErrorCodeText(file.ErrorCode, &text);
        return QString::fromStdU16String(text);
      }
      case ExclusionExcluded:
        return Tr("Excluded");
      // An unknown reason leaves the cell empty, but the file is still listed.
      default:
        return QString();
    }
  };
  CReportTableBuilder table;
  table.AddRow({Tr("File Name"), Tr("Fragments"), Tr("Reason")});
  for (const UnmovableFileEntry& file : files)
    table.AddRow({QString::fromStdU16String(file.FileName), UnsignedCount(file.Fragments), reason(file)});
  return RenderSection(Tr("List of Excluded Files (Directories not included)"), table, HeaderRow);
}
