/*
 * Builds the pages that present the result record of an analysis, an online pass, a boot-time pass
 * or a run over selected files, and two fixed notices. A record page is made through its Create,
 * which stores the times, then the record's data, and then lays the page out; the layout step
 * calls the page's BuildSummary and BuildDetails, which read what was stored. The base class
 * supplies the helpers for rows, dates, durations, ratings and advice, which share one summary
 * grid and one details box. Notices lay themselves out in their constructors instead. The analysis
 * and online pages can also start the advised pass through the controller.
 */
#include "gui/pages/optimize/StatisticsResultsWidget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/clients/HealthStatus.h"
#include "gui/core/OptimizeArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/optimize/BeforeAfterTable.h"

namespace {

constexpr int kRowHeight = 24;
// Marks a value that has no rating in a table cell.
constexpr int kNoRating = -1;

// StatisticsIconNone, or a value outside the enum, ends in a null result, which the caller must
// test before making a string of it.
const char* IconImage(StatisticsIconKind icon) {
  switch (icon) {
    case StatisticsIconInfo:
      return "bullet_info_16.png";
    case StatisticsIconWarning:
      return "bullet_warning_16.png";
    case StatisticsIconError:
      return "bullet_error_16.png";
    case StatisticsIconExcellent:
      return "status_excellent_16.png";
    case StatisticsIconGood:
      return "status_good_16.png";
    case StatisticsIconPoor:
      return "status_poor_16.png";
    case StatisticsIconNone:
      break;
  }
  return nullptr;
}

// Assigns the widths to columns 0, 1, 2 and so on in list order. Callers set the headers first,
// since a width for a column that does not exist yet would be lost.
void SetWidths(CBeforeAfterTable* table, std::initializer_list<int> widths) {
  int column = 0;
  for (int width : widths) table->setColumnWidth(column++, width);
}

// Reaches only the rows present at the time of the call, so the tables call it after their last
// row is filled.
void SetRowHeights(CBeforeAfterTable* table) {
  for (int row = 0; row < table->rowCount(); ++row) table->setRowHeight(row, kRowHeight);
}

// a - b when that is above 0, else 0, without overflow.
int32_t PositiveDifference(int32_t a, int32_t b) {
  // Widening first keeps extreme inputs exact: INT32_MAX minus -1 is 2147483648, which does not
  // fit 32 bits and is clamped back to INT32_MAX. In the usual range, 5 and 1 give 4, and 0 and 1
  // give 0.
  const int64_t difference = int64_t{a} - int64_t{b};
  return static_cast<int32_t>(std::clamp<int64_t>(difference, 0, INT32_MAX));
}

// Made (with what its constructor takes first), filled from the record and
// laid out at once.
template <typename Widget, typename Record, typename... First>
Widget* CreateFrom(const Record& record, QWidget* parent, Qt::WindowFlags flags, First&... first) {
  // The order matters: BuildLayout reads what SetTimes and SetData store. It also calls the
  // derived page's BuildSummary and BuildDetails, which a base class constructor could not reach,
  // so the work is done here after construction. The new widget belongs to the parent it is given.
  auto* widget = new Widget(first..., parent, flags);
  widget->SetTimes(record);
  widget->SetData(record);
  widget->BuildLayout();
  return widget;
}

// The notices' content: an info icon and the message in a row at the top.
CAccLabel* BuildNotice(QWidget* widget, const QString& message) {
  auto* outer = new QVBoxLayout;
  auto* row = new QHBoxLayout;
  auto* icon = new CAccLabel(widget);
  icon->setPixmap(LoadSkinPixmap(QStringLiteral("bullet_info_16.png")));
  auto* label = new CAccLabel(message, widget);
  row->addWidget(icon);
  row->addWidget(label);
  row->addStretch();
  outer->addLayout(row);
  outer->addStretch();
  // The layout is set on the widget directly and m_outer is not touched, so BuildLayout's guard
  // does not see it. A notice must therefore not go through BuildLayout as well, because Qt
  // refuses a second layout on a widget.
  widget->setLayout(outer);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// The base

CStatisticsResultsWidget::CStatisticsResultsWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext) {}

QString CStatisticsResultsWidget::Tr(const char* source) const { return QString::fromStdU16String(Translate(source)); }

// The source text must contain %1, which is replaced by the indent after translation. With an
// indent of two spaces, "%1 MFT" becomes "MFT" after three spaces.
QString CStatisticsResultsWidget::Caption(const char* source, const std::u16string& indent) const {
  return Tr(source).arg(QString::fromStdU16String(indent));
}

void CStatisticsResultsWidget::SetTimes(const CDefragStatisticsData::CBase& record) {
  m_startTime = record.StartTime;
  m_endTime = record.EndTime;
  m_cpuTime = record.CpuTime;
}

// The grid has no parent until BuildLayout adds it to the outer layout. A page that wants a
// summary calls this before adding rows, because AddRow places nothing when there is no grid.
void CStatisticsResultsWidget::NewSummaryGrid() { m_summary = new QGridLayout; }
void CStatisticsResultsWidget::NewDetailsBox() { m_details = new QVBoxLayout; }

void CStatisticsResultsWidget::BuildLayout() {
  // A second call does nothing; otherwise it would build all rows and tables again.
  if (m_outer) return;
  BuildSummary();
  BuildDetails();
  m_outer = new QVBoxLayout;
  m_outer->setSpacing(2);
  m_outer->setContentsMargins(2, 2, 2, 2);
  if (m_summary) {
    // The eight columns are two groups of four: an icon, a caption and a value over two columns. A
    // row added at column 0 fills 0 to 3 and one added at column 4 fills 4 to 7; the icon columns
    // get the smallest share of the width.
    const int stretches[] = {1, 3, 3, 3, 1, 3, 3, 3};
    for (int column = 0; column < 8; ++column) m_summary->setColumnStretch(column, stretches[column]);
    m_outer->addLayout(m_summary);
  }
  if (m_details) m_outer->addLayout(m_details);
  // The stretch takes the spare height, so the content stays at the top.
  if (m_addStretch) m_outer->addStretch();
  setLayout(m_outer);
}

CAccLabel* CStatisticsResultsWidget::IconLabel(StatisticsIconKind icon) {
  auto* label = new CAccLabel(this);
  if (const char* image = IconImage(icon)) label->setPixmap(LoadSkinPixmap(QString::fromLatin1(image)));
  return label;
}

// Puts the icon in `column`, the caption right after it and the value after the caption's span:
// column 4 with a caption span of 1 gives icon 4, caption 5 and value 6. A null grid means the
// summary grid, and row -1 means the next summary row.
int CStatisticsResultsWidget::AddRow(int row, int column, StatisticsIconKind icon, const QString& caption,
                                     const QString& value, QGridLayout* grid, int captionSpan, int valueSpan,
                                     Qt::Alignment captionAlignment, Qt::Alignment valueAlignment) {
  if (!grid) grid = m_summary;
  if (row == -1) row = m_nextSummaryRow;
  if (grid) {
    if (icon != StatisticsIconNone) grid->addWidget(IconLabel(icon), row, column);
    grid->addWidget(new CAccLabel(caption, this), row, column + 1, 1, captionSpan, captionAlignment);
    grid->addWidget(new CAccLabel(value, this), row, column + captionSpan + 1, 1, valueSpan, valueAlignment);
  }
  // The counter goes up on every call, even for an explicit row or another grid. The summaries
  // here therefore add their automatic rows first and the explicitly placed ones afterwards.
  return ++m_nextSummaryRow;
}

// Takes the next two summary rows in the left group. The pages call it right after NewSummaryGrid,
// so the rows they place at column 4 stand beside these.
void CStatisticsResultsWidget::AddRunTimes() {
  AddDateRow(m_startTime, Tr("Started"), 0);
  AddDateRow(m_endTime, Tr("Finished"), 0);
}

// Gives the local date and time in the system's short format. Every failure gives an empty text,
// so the row keeps its caption with a blank value. The negated comparison also turns away NaN,
// which a plain >= test would let through.
QString CStatisticsResultsWidget::DateText(double utcTime) {
  // The no-date value and later must not be moved into a real date by the
  // zone's bias.
  if (!(utcTime < kNoDate)) return QString();
  double local = 0;
  if (!VariantTimeUtcToLocal(utcTime, &local)) return QString();
  const QDateTime when = VariantTimeToDateTime(local);
  if (!when.isValid()) return QString();
  return QLocale::system().toString(when, QLocale::ShortFormat);
}

QString CStatisticsResultsWidget::DurationText(double milliseconds) {
  // Clamped first: out of range the conversion would be undefined.
  const uint32_t s = TruncateToUInt32(milliseconds / 1000);
  // Fractions of a second are dropped: 3725000 ms is 3725 s, shown as ": 01:02:05". The hours do
  // not wrap into days, and the width of 2 is only a minimum, so 100 hours are shown as 100.
  return QStringLiteral(": %1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

void CStatisticsResultsWidget::AddDateRow(double time, const QString& caption, int column, int row, QGridLayout* grid) {
  AddRow(row, column, StatisticsIconInfo, caption, DateText(time), grid, 1, 2, {}, Qt::AlignLeft);
}

void CStatisticsResultsWidget::AddDurationRow(double milliseconds, const QString& caption, int column, int row,
                                              QGridLayout* grid) {
  AddRow(row, column, StatisticsIconInfo, caption, DurationText(milliseconds), grid, 1, 2, {}, Qt::AlignLeft);
}

// The count is unsigned, so a caller with a signed value has to bring it to 0 or above before the
// cast.
void CStatisticsResultsWidget::AddCountRow(uint32_t count, const QString& caption, int column, int row,
                                           QGridLayout* grid, int captionSpan, int valueSpan,
                                           Qt::Alignment captionAlignment, Qt::Alignment valueAlignment) {
  AddRow(row, column, StatisticsIconInfo, caption, QStringLiteral(": %1").arg(count), grid, captionSpan, valueSpan,
         captionAlignment, valueAlignment);
}

// Adds one line with an icon to the details box. Without a details box, or for a rating other than
// the three listed, it adds nothing, so a page may pass its record's rating unchecked.
void CStatisticsResultsWidget::AddRatingLine(int rating) {
  if (!m_details) return;
  const char* caption = nullptr;
  StatisticsIconKind icon = StatisticsIconNone;
  switch (rating) {
    case HealthPoor:
      caption = "Your drive performance is poor";
      icon = StatisticsIconPoor;
      break;
    // The middle rating is presented to the user as good, in both text and icon.
    case HealthFair:
      caption = "Your drive performance is good";
      icon = StatisticsIconGood;
      break;
    case HealthExcellent:
      caption = "Your drive is optimized for peak performance";
      icon = StatisticsIconExcellent;
      break;
    default:
      return;
  }
  // The line gets a grid of its own, with the icon in column 0, the caption over columns 1 and 2,
  // and an empty value label in column 3.
  auto* grid = new QGridLayout;
  AddRow(0, 0, icon, Tr(caption), QString(), grid, 2, 1, {}, Qt::AlignLeft);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  m_details->addLayout(grid);
}

// Shared by the analysis and online tables. It reads m_ntfs, so SetData must have run, and it
// writes four cells per row, so the table needs four columns whenever a row applies. Each row ends
// with NextRow, which lets the caller carry on with a row of its own.
void CStatisticsResultsWidget::AddSystemAreaRows(CBeforeAfterTable* table,
                                                 const CDefragStatisticsData::CSystemAreas& areas,
                                                 const std::u16string& indent, bool bootFiles) {
  auto row = [&](const char* caption, float fragmentation, int rating, double size, int32_t excess) {
    table->AddTextCell(Caption(caption, indent));
    table->AddPercentCell(fragmentation, rating);
    table->AddNumberCell(size, true);
    table->AddNumberCell(excess, false);
    table->NextRow();
  };
  const auto& a = areas;
  if (m_ntfs) {
    row("%1 Metadata", a.MetadataFragmentation, a.MetadataRating, a.MetadataSize, a.MetadataExcessFragments);
    row("%1 MFT", a.MftFragmentation, a.MftRating, a.MftSize, a.MftExcessFragments);
  }
  // An area of size 0 gets no row at all, rather than a row of zeros.
  if (a.PagefileSize > 0) {
    row("%1 Pagefile", a.PagefileFragmentation, a.PagefileRating, a.PagefileSize, a.PagefileExcessFragments);
  }
  // Boot files need the caller's consent too: the online page asks for them, the analysis page
  // does not.
  if (bootFiles && a.BootFilesSize > 0) {
    row("%1 Boot files", a.BootFilesFragmentation, a.BootFilesRating, a.BootFilesSize, a.BootFilesExcessFragments);
  }
}

// Adds the advice text and a Start button for the recommended pass. An unknown pass returns before
// any widget is made. The details box must exist already, so the pages call NewDetailsBox first.
void CStatisticsResultsWidget::AddNextStep(int32_t pass, bool gridForm) {
  const char* advice = nullptr;
  const char* slot = nullptr;
  switch (pass) {
    case CDefragStatisticsData::NextPassSystemFiles:
      advice = "Next step to improve system performance: System Files Defragmentation pass";
      slot = SLOT(OnStartSystemFiles());
      break;
    case CDefragStatisticsData::NextPassDefragOnly:
      advice = "Next step to improve system performance: Defrag Only pass";
      slot = SLOT(OnStartDefragOnly());
      break;
    case CDefragStatisticsData::NextPassStratify:
      advice = "Next step to improve system performance: Stratify pass";
      slot = SLOT(OnStartStratify());
      break;
    default:
      return;
  }
  CAccLabel* icon = IconLabel(StatisticsIconInfo);
  auto* label = new CAccLabel(Tr(advice), this);
  auto* button = new QPushButton(Tr("Start"), this);
  // SLOT names are looked up at run time in the object's own meta-object, which lets this base
  // class code reach the OnStart slots of the page actually built. A misspelt name would still
  // compile and fail only when the connection is made.
  connect(button, SIGNAL(clicked(bool)), this, slot);
  // The online page uses the grid, where the text takes 10 of 13 parts of the stretch; the
  // analysis page uses the row, whose leading stretch pushes everything to the right.
  if (gridForm) {
    auto* grid = new QGridLayout;
    grid->addWidget(icon, 0, 0);
    grid->addWidget(label, 0, 1);
    grid->addWidget(button, 0, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 10);
    grid->setColumnStretch(2, 2);
    m_details->addLayout(grid);
  } else {
    button->setMinimumWidth(100);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(icon);
    row->addSpacing(10);
    row->addWidget(label);
    row->addSpacing(10);
    row->addWidget(button);
    row->addSpacing(10);
    m_details->addLayout(row);
  }
}

// ---------------------------------------------------------------------------
// Analysis

CStatisticsAnalyzeWidget::CStatisticsAnalyzeWidget(IOptimizeController& optimize, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : CStatisticsResultsWidget(parent, flags), m_optimize(optimize) {}

CStatisticsAnalyzeWidget* CStatisticsAnalyzeWidget::Create(IOptimizeController& optimize,
                                                           const CDefragStatisticsData::CAnalyze& record,
                                                           QWidget* parent, Qt::WindowFlags flags) {
  return CreateFrom<CStatisticsAnalyzeWidget>(record, parent, flags, optimize);
}

void CStatisticsAnalyzeWidget::SetData(const CDefragStatisticsData::CAnalyze& record) {
  m_data = record;
  // Kept in the base class's member as well, because AddSystemAreaRows reads it there.
  m_ntfs = record.IsNtfs;
}

void CStatisticsAnalyzeWidget::BuildSummary() {
  NewSummaryGrid();
  AddRunTimes();
  // Column 4, row 0 is the right group of the first line; the automatic rows added before it stay
  // in the left group.
  AddDurationRow(m_cpuTime, Tr("CPU Time"), 4, 0);
}

// Fills two tables cell by cell from left to right, so the order of the Add calls must match the
// headers. Below them comes either the advised next pass or a closing rating line.
void CStatisticsAnalyzeWidget::BuildDetails() {
  NewDetailsBox();
  const auto& d = m_data;

  auto* first = new CBeforeAfterTable(this);
  first->setAccessibleName(Tr("Fragmentation"));
  first->SetHeaders({QString(), Tr("%"), Tr("Number"), Tr("Excess")});
  SetWidths(first, {150, 150, 80, 80});
  // Makes room for the four rows below, without cutting a table that already has more.
  first->setRowCount(std::max(first->rowCount(), 4));
  first->AddTextCell(Caption("%1 File Fragmentation", m_indent));
  first->AddPercentCell(d.FileFragmentation, d.FileFragmentationRating);
  first->AddNumberCell(d.FragmentedFiles, false);
  first->AddNumberCell(d.FileExcessFragments, false);
  first->NextRow();
  first->AddTextCell(Caption("%1 Directory fragmentation", m_indent));
  first->AddPercentCell(d.DirectoryFragmentation, d.DirectoryFragmentationRating);
  first->AddNumberCell(d.FragmentedDirectories, false);
  first->AddNumberCell(d.DirectoryExcessFragments, false);
  first->NextRow();
  first->AddTextCell(Caption("%1 Free space fragmentation", m_indent));
  first->AddPercentCell(d.FreeSpaceFragmentation, d.FreeSpaceFragmentationRating);
  // Free space has only a percentage; the row's last two cells are left alone and NextRow moves
  // past them.
  first->NextRow();
  first->AddTextCell(Caption("%1 Performance", m_indent));
  first->AddPercentCell(d.DrivePerformance, d.DrivePerformanceRating);
  SetRowHeights(first);
  // The stretch grows with the number of rows, so the longer table gets more of the height: four
  // rows give 5.
  m_details->addWidget(first, first->rowCount() + 1);

  auto* second = new CBeforeAfterTable(this);
  second->setAccessibleName(Tr("System Files"));
  // Must agree with the conditions in AddSystemAreaRows when boot files are off: exactly then does
  // it add rows of four cells. Otherwise the free space row stands alone and two columns are
  // enough.
  const bool fourColumns = m_ntfs || d.PagefileSize > 0;
  if (fourColumns) {
    second->SetHeaders({QString(), Tr("Fragmentation"), Tr("Size"), Tr("Excess fragments")});
    SetWidths(second, {150, 150, 150, 100});
  } else {
    second->SetHeaders({QString(), Tr("Size")});
    SetWidths(second, {150, 150});
  }
  AddSystemAreaRows(second, d, m_indent, false);
  second->AddTextCell(Caption("%1 Largest free space chunk", m_indent));
  // Size is column 2 of the wide table but column 1 of the narrow one, so the wide form has to
  // step over the fragmentation cell.
  if (fourColumns) second->SkipCell();
  second->AddRatedValueCell(d.LargestFreeSpace, d.LargestFreeSpaceRating, true);
  SetRowHeights(second);
  m_details->addWidget(second, second->rowCount() + 1);

  if (d.NextPass != CDefragStatisticsData::NextPassNone) {
    AddNextStep(d.NextPass, false);
  } else {
    // With no further pass advised, the page shows the best rating line, whatever the rating in
    // the record's performance row.
    AddRatingLine(HealthExcellent);
  }
}

// The advised system files pass is the controller's offline mode. These slots hand over the mode
// alone and name no drive.
void CStatisticsAnalyzeWidget::OnStartSystemFiles() { m_optimize.OptimizeStart(OptimizeOffline); }
void CStatisticsAnalyzeWidget::OnStartDefragOnly() { m_optimize.OptimizeStart(OptimizeDefragOnly); }
void CStatisticsAnalyzeWidget::OnStartStratify() { m_optimize.OptimizeStart(OptimizeStratify); }

// ---------------------------------------------------------------------------
// Online pass

CStatisticsOnlineWidget::CStatisticsOnlineWidget(IOptimizeController& optimize, QWidget* parent, Qt::WindowFlags flags)
    : CStatisticsResultsWidget(parent, flags), m_optimize(optimize) {}

CStatisticsOnlineWidget* CStatisticsOnlineWidget::Create(IOptimizeController& optimize,
                                                         const CDefragStatisticsData::COnline& record, QWidget* parent,
                                                         Qt::WindowFlags flags) {
  return CreateFrom<CStatisticsOnlineWidget>(record, parent, flags, optimize);
}

void CStatisticsOnlineWidget::SetData(const CDefragStatisticsData::COnline& record) {
  m_data = record;
  m_ntfs = record.IsNtfs;
}

void CStatisticsOnlineWidget::BuildSummary() {
  NewSummaryGrid();
  AddRunTimes();
  AddDurationRow(m_cpuTime, Tr("CPU Time"), 4, 0);
  // The record's count is signed; without the max, a value of -1 would be shown as 4294967295
  // after the cast.
  AddCountRow(static_cast<uint32_t>(std::max(m_data.FilesDefragmented, 0)), Tr("Files defragmented     "), 4, 1,
              nullptr, 1, 2, {}, Qt::AlignLeft);
}

// Sets the values from before and after the pass side by side. The rating goes with the later
// value, and the earlier one is marked kNoRating. As in the analysis page, the cells follow the
// order of the headers.
void CStatisticsOnlineWidget::BuildDetails() {
  NewDetailsBox();
  const auto& d = m_data;

  auto* first = new CBeforeAfterTable(this);
  first->setAccessibleName(Tr("Fragmentation"));
  first->SetHeaders(
      {QString(), Tr("Before"), Tr("After"), Tr("Number Before"), Tr("Number After"), Tr("Excess Fragments")});
  SetWidths(first, {150, 90, 150, 100, 100, 80});
  first->setRowCount(std::max(first->rowCount(), 5));
  first->AddTextCell(Caption("%1 File Fragmentation", m_indent));
  first->AddPercentCell(d.FileFragmentationBefore, kNoRating);
  first->AddPercentCell(d.FileFragmentationAfter, d.FileFragmentationRating);
  first->AddNumberCell(d.FragmentedFilesBefore, false);
  first->AddNumberCell(d.FragmentedFilesAfter, false);
  first->AddNumberCell(d.FileExcessFragments, false);
  first->NextRow();
  first->AddTextCell(Caption("%1 Free space fragmentation", m_indent));
  first->AddPercentCell(d.FreeSpaceFragmentationBefore, kNoRating);
  first->AddPercentCell(d.FreeSpaceFragmentationAfter, d.FreeSpaceFragmentationRating);
  // Only the first three cells of this row are filled; the count columns do not apply to free
  // space.
  first->NextRow();
  first->AddTextCell(Caption("%1 Performance", m_indent));
  first->AddPercentCell(d.DrivePerformanceBefore, kNoRating);
  first->AddPercentCell(d.DrivePerformanceAfter, d.DrivePerformanceRating);
  first->NextRow();
  first->AddTextCell(Caption("%1 Largest free space chunk", m_indent));
  first->AddNumberCell(d.LargestFreeSpaceBefore, true);
  first->AddRatedValueCell(d.LargestFreeSpaceAfter, d.LargestFreeSpaceRating, true);
  first->NextRow();
  first->AddTextCell(Caption("%1 Directory fragmentation", m_indent));
  // The record holds a single set of directory values, so empty cells stand under Before and
  // Number Before and the values fall under After and Number After.
  first->AddTextCell(QString());
  first->AddPercentCell(d.DirectoryFragmentation, d.DirectoryFragmentationRating);
  first->AddTextCell(QString());
  first->AddNumberCell(d.FragmentedDirectories, false);
  first->AddNumberCell(d.DirectoryExcessFragments, false);
  SetRowHeights(first);
  m_details->addWidget(first, first->rowCount() + 1);

  auto* second = new CBeforeAfterTable(this);
  second->setAccessibleName(Tr("System Files"));
  second->SetHeaders({QString(), Tr("Fragmentation"), Tr("Size"), Tr("Excess Fragments")});
  SetWidths(second, {150, 150, 90, 40});
  // The headers always number four here, because the free space row is in the first table and this
  // one holds nothing but system area rows.
  AddSystemAreaRows(second, d, m_indent, true);
  SetRowHeights(second);
  m_details->addWidget(second, second->rowCount() + 1);

  if (d.NextPass != CDefragStatisticsData::NextPassNone) {
    AddNextStep(d.NextPass, true);
  } else {
    // Here the closing line follows the rating reached after the pass, and it is left out when
    // that is not one of the three known ratings.
    AddRatingLine(d.DrivePerformanceRating);
  }
}

void CStatisticsOnlineWidget::OnStartSystemFiles() { m_optimize.OptimizeStart(OptimizeOffline); }
void CStatisticsOnlineWidget::OnStartDefragOnly() { m_optimize.OptimizeStart(OptimizeDefragOnly); }
void CStatisticsOnlineWidget::OnStartStratify() { m_optimize.OptimizeStart(OptimizeStratify); }

// ---------------------------------------------------------------------------
// Boot-time pass

CStatisticsOfflineWidget::CStatisticsOfflineWidget(QWidget* parent, Qt::WindowFlags flags)
    : CStatisticsResultsWidget(parent, flags) {
  // The details table is added with stretch 0, so without this the spare height would be shared
  // out among the page's parts.
  m_addStretch = true;
}

CStatisticsOfflineWidget* CStatisticsOfflineWidget::Create(const CDefragStatisticsData::COffline& record,
                                                           QWidget* parent, Qt::WindowFlags flags) {
  return CreateFrom<CStatisticsOfflineWidget>(record, parent, flags);
}

// Turns the record's fragment counts into the excess the table shows by taking off one fragment
// per file, never going below 0. For 12 directories with 20 fragments before and 12 after, the row
// reads 12, 8 and 0. The MFT counts as one file, so 5 before becomes 4.
void CStatisticsOfflineWidget::SetData(const CDefragStatisticsData::COffline& record) {
  m_ntfs = record.IsNtfs;
  m_systemFilesDefragmented = record.SystemFilesDefragmented;
  m_mft = {1, PositiveDifference(record.MftExcessFragmentsBefore, 1),
           PositiveDifference(record.MftExcessFragmentsAfter, 1)};
  m_metadata = {record.MetadataFileCount,
                PositiveDifference(record.MetadataExcessFragmentsBefore, record.MetadataFileCount),
                PositiveDifference(record.MetadataExcessFragmentsAfter, record.MetadataFileCount)};
  m_nonResident = {record.NonResidentAttributeCount,
                   PositiveDifference(record.NonResidentExcessFragmentsBefore, record.NonResidentAttributeCount),
                   PositiveDifference(record.NonResidentExcessFragmentsAfter, record.NonResidentAttributeCount)};
  m_directories = {record.DirectoryCount, PositiveDifference(record.DirectoryFragmentsBefore, record.DirectoryCount),
                   PositiveDifference(record.DirectoryFragmentsAfter, record.DirectoryCount)};
}

void CStatisticsOfflineWidget::BuildSummary() {
  NewSummaryGrid();
  AddRunTimes();
  AddDurationRow(m_cpuTime, Tr("CPU Time"), 4, 0);
  AddCountRow(static_cast<uint32_t>(std::max(m_systemFilesDefragmented, 0)), Tr("System files defragmented"), 4, 1,
              nullptr, 1, 2, {}, Qt::AlignLeft);
}

void CStatisticsOfflineWidget::BuildDetails() {
  NewDetailsBox();
  auto* table = new CBeforeAfterTable(this);
  table->setAccessibleName(Tr("System Files"));
  table->SetHeaders({QString(), Tr("Number of Files"), Tr("Excess Fragments Before"), Tr(" Excess Fragments After")});
  SetWidths(table, {150, 90, 150, 100});
  auto row = [&](const QString& caption, const Counts& counts) {
    table->AddTextCell(caption);
    table->AddNumberCell(counts.files, false);
    table->AddNumberCell(counts.excessBefore, false);
    table->AddNumberCell(counts.excessAfter, false);
    table->NextRow();
  };
  // An NTFS volume gets the three rows of its own structures, any other just the directories.
  // SetData fills all four sets of counts either way, and the choice is made here.
  if (m_ntfs) {
    row(Tr("MFT"), m_mft);
    row(Tr("MetaData"), m_metadata);
    row(Tr("Non-Resident Attributes"), m_nonResident);
  } else {
    table->setRowCount(1);
    row(Tr("Directories"), m_directories);
  }
  SetRowHeights(table);
  m_details->addWidget(table, 0);
}

// ---------------------------------------------------------------------------
// Selected files

CStatisticsSelectedFilesWidget::CStatisticsSelectedFilesWidget(QWidget* parent, Qt::WindowFlags flags)
    : CStatisticsResultsWidget(parent, flags) {}

CStatisticsSelectedFilesWidget* CStatisticsSelectedFilesWidget::Create(
    const CDefragStatisticsData::CSelectedFiles& record, QWidget* parent, Qt::WindowFlags flags) {
  return CreateFrom<CStatisticsSelectedFilesWidget>(record, parent, flags);
}

// Needs no rating or advice data: the page keeps just the list of files, which BuildDetails turns
// into rows.
void CStatisticsSelectedFilesWidget::SetData(const CDefragStatisticsData::CSelectedFiles& record) {
  m_ntfs = record.IsNtfs;
  m_files = record.Files;
}

void CStatisticsSelectedFilesWidget::BuildSummary() {
  NewSummaryGrid();
  AddRunTimes();
}

void CStatisticsSelectedFilesWidget::BuildDetails() {
  NewDetailsBox();
  auto* table = new CBeforeAfterTable(this);
  table->setAccessibleName(Tr("Selected Files"));
  table->SetHeaders({QString(), Tr("Filename"), Tr("Size"), Tr("Before"), Tr("After")});
  SetWidths(table, {25, 200, 50, 50, 50});
  // Table rows are counted in int, so the size is capped before the cast.
  const int entries = static_cast<int>(std::min<size_t>(m_files.size(), INT32_MAX));
  // Rows are only ever added, so a table that starts with more keeps them.
  if (table->rowCount() < entries) table->setRowCount(entries);
  for (const CSelectedFileEntry& entry : m_files) {
    table->AddSelectedFileRow(QString::fromStdU16String(entry.FileName), entry.Size, entry.FragmentsBefore,
                              entry.FragmentsAfter);
  }
  // The rows are as high as their cells once the columns are wide enough
  // not to wrap them.
  table->FitColumns();
  // File names differ in length, so these rows are fitted to their content instead of getting the
  // fixed height of the other tables.
  table->resizeRowsToContents();
  m_details->addWidget(table, 0);
}

// ---------------------------------------------------------------------------
// Notices

CStatisticsFTNotExceededWidget::CStatisticsFTNotExceededWidget(QWidget* parent, Qt::WindowFlags flags)
    : CStatisticsResultsWidget(parent, flags) {
  // The text is fixed, so the page is complete once constructed and never uses the base class's
  // times, summary or details.
  m_message =
      BuildNotice(this, Tr("Defragmentation has not been performed as the fragmentation threshold was not met."));
}

// There is no record to fill in, so this creates the page directly instead of going through
// CreateFrom.
CStatisticsFTNotExceededWidget* CStatisticsFTNotExceededWidget::Create(QWidget* parent, Qt::WindowFlags flags) {
  return new CStatisticsFTNotExceededWidget(parent, flags);
}

CStatisticsInsufficientFreeSpaceWidget::CStatisticsInsufficientFreeSpaceWidget(QWidget* parent, Qt::WindowFlags flags)
    : CStatisticsResultsWidget(parent, flags) {
  // Built in the same way as the threshold notice; only the message differs.
  m_message =
      BuildNotice(this, Tr("There is insufficient free space on the drive to perform the defragmentation operation."));
}

CStatisticsInsufficientFreeSpaceWidget* CStatisticsInsufficientFreeSpaceWidget::Create(QWidget* parent,
                                                                                       Qt::WindowFlags flags) {
  return new CStatisticsInsufficientFreeSpaceWidget(parent, flags);
}
