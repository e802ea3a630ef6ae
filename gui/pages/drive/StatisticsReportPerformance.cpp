// The sections of an analysis or online pass: the files after the run, the
// before/after comparison and the drive's performance indicators.
#include "gui/pages/drive/StatisticsReport.h"

// Builds three tables that ComposeRunReport places between the fragmentation section and the file
// organization. Each takes the engine's figures from the record, turns cluster counts into sizes
// through BytesPerCluster, and hands its rows to RenderSection with the first row as headings. The
// ratings arrive as numbers that the engine has already assigned; RatingText only puts them into
// words. Build must have set BytesPerCluster and IsNtfs beforehand, since the latter decides which
// rows the performance table has.
ReportSection CStatisticsReport::FilesAfterSection(const EngineStatisticsRecord& record) {
  CReportTableBuilder table;
  table.AddRow({Tr("Data Type"), Tr("After")});
  table.AddRow({Tr("Total Number of Files"), Count(record.TotalFiles)});
  table.AddRow({Tr("Total File Size"), ClustersSizeText(record.TotalFilesSize)});
  // The engine's counts are 32-bit; their difference wraps as the engine's
  // own arithmetic does.
  const auto unfragmented = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.TotalFiles) -
                                                      static_cast<std::uint32_t>(record.FragmentedFilesAfter));
  // With 1000 files of which 40 are fragmented this shows 960; were the fragmented count the
  // larger one, the cast would make the figure negative.
  table.AddRow({Tr("Number of Non-Fragmented Files"), Count(unfragmented)});
  // Taken by subtraction, so this row and the next add up to the total file size.
  table.AddRow({Tr("Non-Fragmented Files Size"), ClustersSizeText(record.TotalFilesSize - record.FragmentedFilesSize)});
  table.AddRow({Tr("Fragmented Files Size"), ClustersSizeText(record.FragmentedFilesSize)});
  table.AddRow({Tr("Number of Excess File Fragments"), Count(record.FileExcessFragments)});
  table.AddRow({Tr("File Fragmentation Performance"), RatingText(record.FileFragmentationRating)});
  table.AddRow({Tr("Largest Free Space Performance"), RatingText(record.LargestFreeSpaceRating)});
  // The empty title leaves out the heading in both forms, so the table follows the section before
  // it directly.
  return RenderSection(QString(), table, HeaderRow);
}

ReportSection CStatisticsReport::BeforeAfterSection(const EngineStatisticsRecord& record) {
  // These percentages always show three decimals, 2.5 as "2.500%", unlike the rows that go through
  // Percent.
  auto threeDecimals = [](float value) {
    return QString::number(static_cast<double>(value), 'f', 3) + QLatin1Char('%');
  };
  // Compares the numbers of fragmented files, not the percentages, although it decides which
  // percentage is shown.
  const bool improved = record.FragmentedFilesBefore > record.FragmentedFilesAfter;
  CReportTableBuilder table;
  table.AddRow({Tr("Data Type"), Tr("Before"), Tr("After")});
  table.AddRow({Tr("Largest Free Space Chunk"), ClustersSizeText(record.LargestFreeSpaceBefore),
                ClustersSizeText(record.LargestFreeSpaceAfter)});
  table.AddRow({Tr("Percent Free Space Fragmentation"), threeDecimals(record.FreeSpaceFragmentationBefore),
                threeDecimals(record.FreeSpaceFragmentationAfter)});
  // The earlier percentage appears only if the number of fragmented files fell. From 120 to 30
  // files both percentages are shown; from 30 to 30 the after value stands in both cells.
  table.AddRow({Tr("Percent File Fragmentation"),
                Percent(improved ? record.FileFragmentationBefore : record.FileFragmentationAfter),
                Percent(record.FileFragmentationAfter)});
  // A before count of 0 is replaced by the after count, so 0 and 5 read as 5 and 5.
  table.AddRow({Tr("Number of Fragmented Files"),
                Count(record.FragmentedFilesBefore != 0 ? record.FragmentedFilesBefore : record.FragmentedFilesAfter),
                Count(record.FragmentedFilesAfter)});
  return RenderSection(QString(), table, HeaderRow);
}

ReportSection CStatisticsReport::DrivePerformanceSection(const EngineStatisticsRecord& record) {
  auto size = [this](double clusters) { return Name(ClustersSizeText(clusters).toStdU16String()); };
  CReportTableBuilder table;
  table.AddRow({Tr("Performance Indicator"), Tr("Number"), Tr("Size"), Tr("Excess Fragments"), Tr("% Fragmented"),
                Tr("Performance")});
  // A drive that is not NTFS gets the rows for directories, boot files and page file; an NTFS
  // drive gets boot files, page file, MFT and metadata. Every row must fill the six columns of the
  // heading, as AddRow leaves missing cells empty.
  if (!IsNtfs)
    table.AddRow({Tr("Directories Fragmented"), Count(record.FragmentedDirectories),
                  size(record.FragmentedDirectoriesSize), Count(record.DirectoryExcessFragments),
                  Percent(record.DirectoryFragmentation), RatingText(record.DirectoryFragmentationRating)});
  table.AddRow({Tr("Boot File Fragmentation"), Count(record.FragmentedBootFiles), size(record.FragmentedBootFilesSize),
                Count(record.BootFilesExcessFragments), Percent(record.BootFilesFragmentation),
                RatingText(record.BootFilesRating)});
  // The number column has no figure for the page file, nor for the MFT below, so it says "N/A" to
  // keep the later cells in their columns.
  table.AddRow({Tr("Page File Fragmentation"), Tr("N/A"), size(record.PagefileSize),
                Count(record.PagefileExcessFragments), Percent(record.PagefileFragmentation),
                RatingText(record.PagefileRating)});
  if (IsNtfs) {
    table.AddRow({Tr("MFT Fragmentation"), Tr("N/A"), size(record.MftSize), Count(record.MftExcessFragments),
                  Percent(record.MftFragmentation), RatingText(record.MftRating)});
    table.AddRow({Tr("Metadata"), Count(record.MetadataFiles), size(record.MetadataSize),
                  Count(record.MetadataExcessFragments), Percent(record.MetadataFragmentation),
                  RatingText(record.MetadataRating)});
  }
  return RenderSection(Tr("Drive Performance"), table, HeaderRow);
}
