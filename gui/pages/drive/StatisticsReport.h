// CStatisticsReport: the last result of the current drive as a document the
// user keeps, saved as HTML or text or printed. Every section is one table
// rendered twice, as an HTML fragment and as plain text drawn with
// box-drawing characters; the report is the sections appended in order.
// StatisticsReport.cpp holds the frame (tables, values, save, print),
// StatisticsReportCompose.cpp the building, StatisticsReportSummary.cpp,
// StatisticsReportPerformance.cpp and StatisticsReportFiles.cpp the
// sections.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/clients/DefragStatisticsData.h"
#include "gui/clients/EngineStatisticsRecord.h"
#include "gui/foundation/Translation.h"
#include "win/types.h"

class CModelDefrager;
class CSkin;
class QPrinter;

// A section or a whole report: the plain-text form first, then the HTML.
struct ReportSection {
  QString Text;
  QString Html;
};

using ReportRow = std::vector<QString>;
using ReportTable = std::vector<ReportRow>;
// The text form's column widths in UTF-16 units, the longest cell of each
// column.
using ReportColumnWidths = std::vector<std::int32_t>;

enum ReportTableStyle : int {
  HeaderColumn = 1,  // the first cell of every row is a header cell
  HeaderRow = 2,     // the first row holds the column headings
};

// One table while a section adds its rows: the widths grow with each row,
// so a long list is walked once.
class CReportTableBuilder {
 public:
  void AddRow(ReportRow row);
  const ReportTable& Table() const { return m_table; }
  const ReportColumnWidths& Widths() const { return m_widths; }

 private:
  ReportTable m_table;
  ReportColumnWidths m_widths;
};

class CStatisticsReport : public CTranslatable {
 public:
  // `defrager` is the optimisation model whose current drive is reported,
  // `skin` the program's skin, whose pictures the printed page shows; both
  // are read at each operation and must outlive the report.
  CStatisticsReport(const CModelDefrager& defrager, const CSkin& skin);

  // The report of the model's current drive; empty without one.
  ReportSection Build();
  // Asks for a file name and writes the report there; a failure is shown.
  void SaveToFile();
  // Shows the print dialog and prints; without a printer a warning.
  void Print();

  // The whole document that SaveToFile writes for `fileName`: the HTML page
  // for a name ending in ".htm" or ".html" (case-sensitive), else the text.
  QString SavedDocument(const QString& fileName);
  // Writes the document for `fileName` as UTF-16LE after FF FE, replacing
  // the file only once it is complete; false when it cannot.
  bool WriteToFile(const QString& fileName);
  // The page the printer receives: the HTML with its header picture, cells
  // padded and rating cells given their status picture.
  QString PrintDocument();
  // Prints the page on `printer` as the accepted print dialog would.
  void PrintTo(QPrinter& printer);

  // Table and value operations of the sections.
  QString HtmlTable(const QString& title, const ReportTable& table, int style) const;
  QString HtmlTableRow(const ReportRow& row, int style) const;
  QString TextTable(const QString& title, const ReportTable& table, const ReportColumnWidths& widths, int style) const;
  static QString TextTableLine(QChar left, QChar joint, QChar fill, QChar right, QChar pad,
                               const ReportColumnWidths& widths, const ReportRow& cells, QChar firstJoint);
  static void AppendSection(ReportSection& target, const ReportSection& section);
  QString ClustersSizeText(double clusters) const;
  QString PercentOfDriveText(double clusters) const;
  static std::uint32_t ExcessCount(std::uint32_t a, std::uint32_t b);
  QString RatingText(std::int32_t rating) const;

  // The sections, in the order the compositions use them.
  ReportSection SystemAndDriveSection(const EngineStatisticsRecord& record);
  ReportSection FragmentationSection(const EngineStatisticsRecord& record,
                                     const CDefragStatisticsData::COffline* bootTime);
  ReportSection BootTimeDataTypesSection(const EngineStatisticsRecord& record,
                                         const CDefragStatisticsData::COffline& bootTime);
  ReportSection FilesAfterSection(const EngineStatisticsRecord& record);
  ReportSection BeforeAfterSection(const EngineStatisticsRecord& record);
  ReportSection DrivePerformanceSection(const EngineStatisticsRecord& record);
  ReportSection FileOrganizationSection(const EngineStatisticsRecord& record);
  ReportSection FileTypesSection(const EngineStatisticsRecord& record);
  ReportSection MostFragmentedSection(const EngineStatisticsRecord& record);
  ReportSection ExcludedFilesSection(const std::vector<UnmovableFileEntry>& files);

  ReportSection ComposeRunReport(const EngineStatisticsRecord& record, const std::vector<UnmovableFileEntry>& files);
  ReportSection ComposeBootTimeReport(const EngineStatisticsRecord& record,
                                      const std::vector<UnmovableFileEntry>& files,
                                      const CDefragStatisticsData::COffline& bootTime);

  // Set by every build, read by the sections.
  bool IsNtfs = false;
  bool IsOnlineRun = false;
  QString FileSystemText;
  double ClustersPerPercent = 0;
  double BytesPerCluster = 0;

 private:
  QString Tr(const char* source) const;
  // Values put into the translated "%1".
  QString Count(std::int32_t value) const;
  QString UnsignedCount(std::uint32_t value) const;
  QString Name(const std::u16string& value) const;
  QString Percent(float value) const;
  QString RunTime(double milliseconds) const;
  // The section pattern: both forms of one table under its title.
  ReportSection RenderSection(const QString& title, const CReportTableBuilder& table, int style) const;

  const CModelDefrager& m_defrager;
  const CSkin& m_skin;
};

// The text of an error code for the excluded-files list: the system's
// message of the code, else that of its low 16 bits, else
// "Unknown error: <code>".
void ErrorCodeText(std::int32_t code, std::u16string* text);
// `format` with every "%1" replaced by the float in fixed notation, six
// decimals, trailing zeros and point dropped.
QString FormatArgFloat(const QString& format, float value);
