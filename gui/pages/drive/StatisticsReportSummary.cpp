// The sections that open every report: which computer and drive, when, how
// long the run took and what it achieved, and the data types of a
// boot-time pass.
#include <limits>

#include "common/translation/FormatArg.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/WStringArg.h"
#include "gui/pages/drive/StatisticsReport.h"

// Turns an engine statistics record into the opening sections of a report. Each section method
// fills a table builder row by row and hands it to RenderSection, which gives the text and HTML
// forms together. The small formatters make the cells by putting a value into a translated
// pattern. The sections also read members such as IsOnlineRun, IsNtfs, BytesPerCluster and
// FileSystemText, so these have to describe the same drive and run as the record before a section
// is built.
QString CStatisticsReport::Count(std::int32_t value) const {
  return WStringToQString(FormatArgNumber(TranslateString(*this, "%1"), static_cast<int>(value)));
}

// Reads the 32 bits without a sign: a count with its top bit set shows as a large number, so
// 0xFFFFFFFF gives 4294967295 and not -1.
QString CStatisticsReport::UnsignedCount(std::uint32_t value) const {
  return WStringToQString(FormatArgNumber(TranslateString(*this, "%1"), static_cast<unsigned int>(value)));
}

QString CStatisticsReport::Name(const std::u16string& value) const {
  return WStringToQString(FormatArg(TranslateString(*this, "%1"), value));
}

QString CStatisticsReport::Percent(float value) const { return FormatArgFloat(Tr("%1%"), value); }

QString CStatisticsReport::RunTime(double milliseconds) const {
  // Whole seconds as a 32-bit count; a value outside it (a damaged record)
  // is held at its bounds rather than converted out of range.
  const double seconds = milliseconds / 1000;
  // Stays zero for a negative time and also for NaN, because both comparisons below are false for
  // it. The cast is reached only with a value that fits.
  std::uint32_t whole = 0;
  if (seconds >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    whole = std::numeric_limits<std::uint32_t>::max();
  else if (seconds > 0)
    whole = static_cast<std::uint32_t>(seconds);
  // The values go in as hours, minutes and seconds, in the order of the markers. 3725900 ms is
  // 3725 whole seconds and gives 01:02:05. Hours are not wrapped into days, so 100 hours stay 100.
  CFormatText text = TranslateString(*this, "%1:%2:%3");
  text = FormatArgNumber(text, static_cast<unsigned int>(whole / 3600), 2, u'0');
  text = FormatArgNumber(text, static_cast<unsigned int>((whole / 60) % 60), 2, u'0');
  text = FormatArgNumber(text, static_cast<unsigned int>(whole % 60), 2, u'0');
  return WStringToQString(text);
}

ReportSection CStatisticsReport::SystemAndDriveSection(const EngineStatisticsRecord& record) {
  QString analyzed;
  // A date at or above kNoDate, or one that does not convert, leaves the text empty; the
  // "Analyzed" row is still added.
  if (record.StatsDate < kNoDate) {
    // The engine stamps its records in UTC.
    QDateTime date = VariantTimeToDateTime(record.StatsDate);
    if (date.isValid()) {
      // setTimeSpec keeps the clock reading and only declares it to be UTC; toLocalTime then does
      // the shift. A record stamped 12:00 reads 14:00 on a computer two hours ahead of UTC.
      date.setTimeSpec(Qt::UTC);
      analyzed = date.toLocalTime().toString(Qt::TextDate);
    }
  }
  CReportTableBuilder table;
  table.AddRow({Tr("Computer Name"), Name(record.ComputerName)});
  table.AddRow({Tr("Analyzed"), analyzed});
  table.AddRow({Tr("Drive ID"), Name(record.DriveId)});
  table.AddRow({Tr("Mount Point"), Name(record.MountPoint)});
  table.AddRow({Tr("Drive Name"), Name(record.DriveName)});
  table.AddRow({Tr("Kv Drive Name"), Name(record.KvDriveName)});
  table.AddRow({Tr("OS"), Name(record.OperatingSystem)});
  table.AddRow({Tr("File System"), Name(FileSystemText.toStdU16String())});
  table.AddRow({Tr("Drive Size"), Name(ClustersSizeText(record.TotalClusters).toStdU16String())});
  table.AddRow({Tr("Cluster Size"), Name(FormatByteSize(BytesPerCluster).toStdU16String())});
  ReportSection section = RenderSection(Tr("System and Drive Information"), table, HeaderColumn);
  // The report starts with this heading: no separator before it.
  section.Text.remove(0, 4);
  // The separator that RenderSection puts first is cut by length, 4 characters from the text and 8
  // from the HTML. Both counts have to follow any change to that separator.
  section.Html.remove(0, 8);
  return section;
}

ReportSection CStatisticsReport::FragmentationSection(const EngineStatisticsRecord& record,
                                                      const CDefragStatisticsData::COffline* bootTime) {
  CReportTableBuilder table;
  table.AddRow({Tr("Elapsed Time"), RunTime(record.ElapsedTime)});
  table.AddRow({Tr("CPU Time"), RunTime(record.CpuTime)});
  if (IsOnlineRun) {
    // The difference is taken in 64 bits because a negative "after" could overflow a 32-bit
    // subtraction. 120 before and 45 after shows 75; 45 before and 60 after shows 0, not a
    // negative count.
    const std::int32_t before = record.FragmentedFilesBefore, after = record.FragmentedFilesAfter;
    table.AddRow(
        {Tr("Number of Files Defragmented"),
         before > after ? Count(static_cast<std::int32_t>(static_cast<std::int64_t>(before) - after)) : Tr("0")});
    table.AddRow(
        {Tr("Drive Performance"),
         WStringToQString(FormatArgReal(TranslateString(*this, "%1%"), record.PerformancePercent, -1, u' ', 10, 6))});
  } else {
    // bootTime may be null; the row is then shown with 0 instead of being left out.
    const std::int32_t improved = bootTime ? bootTime->SystemFilesDefragmented : 0;
    table.AddRow({Tr("Number of System Files Defragmented"), UnsignedCount(static_cast<std::uint32_t>(improved))});
  }
  return RenderSection(Tr("Fragmentation"), table, HeaderColumn);
}

ReportSection CStatisticsReport::BootTimeDataTypesSection(const EngineStatisticsRecord& /*record*/,
                                                          const CDefragStatisticsData::COffline& bootTime) {
  auto excess = [this](std::int32_t value, std::int32_t count) {
    return UnsignedCount(ExcessCount(static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(count)));
  };
  CReportTableBuilder table;
  table.AddRow({Tr("Data Type"), Tr("Number of Files"), Tr("Excess Fragments Before"), Tr("Excess Fragments After")});
  if (IsNtfs) {
    // The MFT is a single file, so its fragments are set against a file count of 1 and the files
    // column has no number to show.
    table.AddRow({Tr("MFT"), Tr("N/A"), excess(bootTime.MftExcessFragmentsBefore, 1),
                  excess(bootTime.MftExcessFragmentsAfter, 1)});
    table.AddRow({Tr("MetaData"), Count(bootTime.MetadataFileCount),
                  excess(bootTime.MetadataExcessFragmentsBefore, bootTime.MetadataFileCount),
                  excess(bootTime.MetadataExcessFragmentsAfter, bootTime.MetadataFileCount)});
    table.AddRow({Tr("Non-Resident"), Count(bootTime.NonResidentAttributeCount),
                  excess(bootTime.NonResidentExcessFragmentsBefore, bootTime.NonResidentAttributeCount),
                  excess(bootTime.NonResidentExcessFragmentsAfter, bootTime.NonResidentAttributeCount)});
  } else {
    table.AddRow({Tr("Directories"), Count(bootTime.DirectoryCount),
                  excess(bootTime.DirectoryFragmentsBefore, bootTime.DirectoryCount),
                  excess(bootTime.DirectoryFragmentsAfter, bootTime.DirectoryCount)});
  }
  return RenderSection(QString(), table, HeaderRow);
}
