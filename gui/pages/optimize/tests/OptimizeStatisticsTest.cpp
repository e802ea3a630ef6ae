// The optimise pane's statistics tab: the before/after table's cells and
// cursor, the result widgets built from records of each kind (summary rows,
// tables, rating line, next-step advice and its Start buttons) and the tab's
// choice of widget per drive and record kind, on the real application
// object's drive model; every header text and cell of each kind's tables
// shown whole, plain and in each skin.
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <typeinfo>

#include "gui/core/App.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/optimize/BeforeAfterTable.h"
#include "gui/pages/optimize/OptimizeStatisticsWidget.h"
#include "gui/pages/optimize/StatisticsResultsWidget.h"
#include "gui/pages/optimize/tests/OptimizePartsOfApp.h"
#include "gui/pages/optimize/tests/StatisticsTableTexts.h"
#include "gui/testsupport/CutTexts.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingOptimizeController.h"
#include "gui/testsupport/StyleSheetScope.h"
#include "gui/testsupport/TestMain.h"

namespace {

using D = CDefragStatisticsData;

// NaN compares unequal to everything, and converting it to an integer is undefined in C++, so it
// is fed below to the percent, number, duration and date formatting to pin what each shows for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether `icon` shows the skin's picture `name` (no icon: name empty).
bool ShowsSkinPicture(const QIcon& icon, const QString& name) {
  // An empty name demands that there is no icon at all, so an unrated cell that shows some picture
  // fails.
  if (name.isEmpty()) return icon.isNull();
  const QPixmap expected = LoadSkinPixmap(name);
  // The icon is asked for at the size of the expected picture, so that both sides are compared at
  // the same dimensions. The two null checks keep a picture that failed to load from counting as a
  // match.
  return !icon.isNull() && !expected.isNull() && Picture(icon.pixmap(expected.size())) == Picture(expected);
}
// This overload has no case for "no icon": a null label or one without a pixmap gives false.
// Callers can therefore pass the result of GridLabel() or IconBefore() directly, although both may
// return null.
bool ShowsSkinPicture(const QLabel* label, const QString& name) {
  return label && !label->pixmap().isNull() && Picture(label->pixmap()) == Picture(LoadSkinPixmap(name));
}

// Reads the header item of every column without a null check, so it needs a table whose headers
// have been set for its full column count.
QStringList HeaderTexts(const QTableWidget* table) {
  QStringList texts;
  for (int column = 0; column < table->columnCount(); ++column) texts << table->horizontalHeaderItem(column)->text();
  return texts;
}

// The search goes through the whole child tree and the tests pick tables from the result by
// position, so they depend on the order in which a widget's tables became its children.
QList<QTableWidget*> Tables(const QWidget* widget) { return widget->findChildren<QTableWidget*>(); }

// Gives null for a null grid, for an empty position, for a spacer or nested layout, and for a
// widget that is not a label, so callers can probe positions that may hold nothing.
QLabel* GridLabel(const QGridLayout* grid, int row, int column) {
  QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
  return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
}

QString GridText(const QGridLayout* grid, int row, int column) {
  const QLabel* label = GridLabel(grid, row, column);
  return label ? label->text() : QStringLiteral("<none>");
}

// The texts of every label of the widget, in creation order.
QStringList LabelTexts(const QWidget* widget) {
  QStringList texts;
  for (const QLabel* label : widget->findChildren<QLabel*>()) {
    // Labels that carry just a picture have no text and are left out, so the list compares wording
    // alone.
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

// Takes the first label whose text matches in full, and null if there is none. The tests also use
// the null to prove that a line is absent.
QLabel* LabelWithText(const QWidget* widget, const QString& text) {
  for (QLabel* label : widget->findChildren<QLabel*>()) {
    if (label->text() == text) return label;
  }
  return nullptr;
}

// The icon label in front of `label` in its layout.
QLabel* IconBefore(const QWidget* widget, const QLabel* label) {
  // Goes by the order of the labels in the child tree, not by their geometry: the result is
  // whichever label was met just before the given one, picture or not. It is null if the label
  // comes first or is not in the widget.
  QLabel* before = nullptr;
  for (QLabel* each : widget->findChildren<QLabel*>()) {
    if (each == label) return before;
    before = each;
  }
  return nullptr;
}

// The shared analysis record. IsNtfs, the page file size and the next pass keep their defaults, so
// it gives the smallest second table and no advice; tests that want more set those fields on their
// copy. The ratings are given, not worked out from the percentages.
D::CAnalyze Analysis() {
  D::CAnalyze record;
  // Dates are OLE automation dates in UTC: whole days plus a fraction of a day, so .25 is 06:00
  // and .5 is noon.
  record.StartTime = 46000.25;
  record.EndTime = 46000.5;
  // In milliseconds: 3723 seconds are 3600 + 120 + 3, shown as 01:02:03.
  record.CpuTime = 3723000;
  record.FileFragmentation = 7.4;
  record.FileFragmentationRating = HealthFair;
  record.FragmentedFiles = 12;
  record.FileExcessFragments = 30;
  record.DirectoryFragmentation = 0;
  record.DirectoryFragmentationRating = HealthExcellent;
  record.FreeSpaceFragmentation = 45.5;
  record.FreeSpaceFragmentationRating = HealthPoor;
  record.DrivePerformance = 42;
  record.DrivePerformanceRating = HealthPoor;
  record.LargestFreeSpace = 3 * 1048576.0;
  record.LargestFreeSpaceRating = HealthExcellent;
  return record;
}

// The before and after values differ within each pair, so a table that swaps the two columns
// fails. Directory and free space fragmentation are left unset and show as 0%.
D::COnline OnlinePass() {
  D::COnline record;
  record.IsNtfs = true;
  // Less than a full second, so the summary has to show 00:00:00: the duration is cut, not
  // rounded.
  record.CpuTime = 999;
  record.FilesDefragmented = 17;
  record.FileFragmentationBefore = 20;
  record.FileFragmentationAfter = 2;
  record.FileFragmentationRating = HealthExcellent;
  record.FragmentedFilesBefore = 40;
  record.FragmentedFilesAfter = 3;
  record.FileExcessFragments = 5;
  record.DrivePerformanceBefore = 55;
  record.DrivePerformanceAfter = 70;
  record.DrivePerformanceRating = HealthFair;
  record.LargestFreeSpaceBefore = 1024;
  record.LargestFreeSpaceAfter = 2048;
  record.LargestFreeSpaceRating = HealthFair;
  // The four system areas carry 1, 2, 3 and 4 excess fragments in the order of their rows, so a
  // row that reads its neighbour's field is caught.
  record.MetadataExcessFragments = 1;
  record.MftExcessFragments = 2;
  record.PagefileSize = 4096;
  record.PagefileExcessFragments = 3;
  record.BootFilesSize = 8192;
  record.BootFilesExcessFragments = 4;
  return record;
}

// The flag decides which half of the record is shown: the MFT, metadata and attribute rows for
// NTFS, or the single directory row otherwise. Both halves are filled here, so either choice has
// numbers to show.
D::COffline BootTimePass(bool ntfs) {
  D::COffline record;
  record.IsNtfs = ntfs;
  record.SystemFilesDefragmented = 4;
  record.MetadataFileCount = 10;
  record.MetadataExcessFragmentsBefore = 25;
  record.NonResidentAttributeCount = 5;
  record.NonResidentExcessFragmentsBefore = 9;
  // The widget subtracts the number of directories from this: 7 fragments in 4 directories are 3
  // excess fragments.
  record.DirectoryCount = 4;
  record.DirectoryFragmentsBefore = 7;
  return record;
}

// Each kind of result widget with the longest texts its tables show.
struct CResultWidgetMaker {
  // Becomes part of the test row's name, so it has to tell the entries apart.
  const char* name;
  // Returns a new widget without a parent; the caller owns it.
  std::function<QWidget*()> make;
};
// The array is built before main() runs, when there is no application object yet and no widget may
// be created. Each entry therefore holds a function, and GetApp() is called once the test asks for
// the widget.
const CResultWidgetMaker kResultWidgets[] = {
    {"analysis", [] { return CStatisticsAnalyzeWidget::Create(GetApp()->Optimize(), Analysis()); }},
    {"analysis ntfs",
     [] {
       // NTFS together with a page file brings in every optional row of the analysis, and the
       // EXCELLENT ratings add the longest rating suffix to its cells.
       D::CAnalyze record = Analysis();
       record.IsNtfs = true;
       record.MetadataSize = 2.39 * 1048576;
       record.MetadataRating = HealthExcellent;
       record.PagefileSize = 65536;
       record.PagefileRating = HealthExcellent;
       return CStatisticsAnalyzeWidget::Create(GetApp()->Optimize(), record);
     }},
    {"online pass", [] { return CStatisticsOnlineWidget::Create(GetApp()->Optimize(), OnlinePass()); }},
    {"boot-time pass ntfs", [] { return CStatisticsOfflineWidget::Create(BootTimePass(true)); }},
    {"boot-time pass fat", [] { return CStatisticsOfflineWidget::Create(BootTimePass(false)); }},
    {"selected files",
     [] {
       D::CSelectedFiles record;
       // The fields are name, size in bytes, and fragments before and after; the last two fill the
       // Before and After columns.
       record.Files = {{u"H:\\big.bin", 195.31 * 1024, 6, 1}, {u"H:\\small1.bin", 19.53 * 1024, 1, 1}};
       return CStatisticsSelectedFilesWidget::Create(record);
     }},
};

}  // namespace

class OptimizeStatisticsTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this after each test function and each data row, also when a check has failed
  // and returned early. The drive model belongs to the application object and outlives the tests,
  // so drives left in it would leak into the next one.
  void cleanup() {
    CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    model.drives.clear();
    model.selectedDrives.clear();
    model.currentDrive.reset();
  }

  // ---- the before/after table

  void percentAndNumberCellsAreFormattedAndRated() {
    // Zero is padded with four spaces, other values under 100 with two, and 100 or more with none;
    // the padding follows the rounded value, so 0.4 gets four. Halves round up: 7.5 gives 8 and
    // 2.5 gives 3. HealthFair reads GOOD, and a rating outside the three shown levels, such as -1
    // or 7, adds neither suffix nor icon.
    const struct {
      double percent;
      int rating;
      QString text, icon;
    } percents[] = {
        {0, -1, "    0%", ""},
        {7.4, -1, "  7%", ""},
        {7.5, -1, "  8%", ""},
        {99.6, -1, "100%", ""},
        {0.4, HealthExcellent, "    0% (EXCELLENT)", "status_excellent_16.png"},
        {42, HealthFair, "  42% (GOOD)", "status_good_16.png"},
        // The percentage is rounded for the eye; the rating is the one given.
        {3.9, HealthFair, "  4% (GOOD)", "status_good_16.png"},
        {2.5, HealthExcellent, "  3% (EXCELLENT)", "status_excellent_16.png"},
        {60, HealthPoor, "  60% (POOR)", "status_poor_16.png"},
        {42, HealthUndefined, "  42%", ""},
        {42, HealthInProgress, "  42%", ""},
        {-3, -1, "  -3%", ""},
        {250, 7, "250%", ""},
        {1e300, -1, "2147483647%", ""},  // held at the end, not undefined
        {kNaN, -1, "    0%", ""},
    };
    // One cell per row, in the first column.
    CBeforeAfterTable table;
    for (const auto& cell : percents) {
      table.AddPercentCell(cell.percent, cell.rating);
      table.NextRow();
    }
    // Unlike percentages, plain numbers are cut towards zero: 12345.9 gives 12345 and -7.9 gives
    // -7. Values beyond the 32-bit range are held at its ends and NaN gives 0. With size set, the
    // value is taken as bytes and goes through FormatByteSize().
    const struct {
      double value;
      int rating;
      bool size;
      QString text, icon;
    } numbers[] = {
        {12345.9, -1, false, "12345", ""},
        {-7.9, -1, false, "-7", ""},
        {1e12, -1, false, "2147483647", ""},
        {-1e12, -1, false, "-2147483648", ""},
        {kNaN, -1, false, "0", ""},
        {1536, -1, true, FormatByteSize(1536), ""},
        {3 * 1048576.0, HealthExcellent, true, FormatByteSize(3 * 1048576.0) + " (EXCELLENT)",
         "status_excellent_16.png"},
        {5, HealthPoor, false, "5 (POOR)", "status_poor_16.png"},
    };
    for (const auto& cell : numbers) {
      // Here -1 stands for "unrated" and selects the method without a rating argument, so both
      // ways of adding a number are covered.
      if (cell.rating == -1) {
        table.AddNumberCell(cell.value, cell.size);
      } else {
        table.AddRatedValueCell(cell.value, cell.rating, cell.size);
      }
      table.NextRow();
    }
    QCOMPARE(table.rowCount(), int(std::size(percents) + std::size(numbers)));
    // The row counter runs on through both loops, so they must go in the order in which the table
    // was filled: the percentages first, then the numbers.
    int row = 0;
    for (const auto& cell : percents) {
      const QTableWidgetItem* item = table.item(row++, 0);
      QCOMPARE(item->text(), cell.text);
      // All cases share this line, so the message carries the cell's text to tell which one
      // failed.
      QVERIFY2(ShowsSkinPicture(item->icon(), cell.icon), qPrintable(cell.text));
      QCOMPARE(item->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    }
    for (const auto& cell : numbers) {
      const QTableWidgetItem* item = table.item(row++, 0);
      QCOMPARE(item->text(), cell.text);
      QVERIFY2(ShowsSkinPicture(item->icon(), cell.icon), qPrintable(cell.text));
      QCOMPARE(item->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    }
  }

  void theCursorFillsCellsAndGrowsRowsAsNeeded() {
    CBeforeAfterTable table;
    QCOMPARE(HeaderTexts(&table), QStringList({"", "", "Before", "After"}));
    QCOMPARE(table.columnWidth(1), 200);
    QCOMPARE(table.rowCount(), 0);
    table.AddTextCell("a");
    table.SkipCell();
    table.AddTextCell("c");
    table.AddTextCell("d");
    // The table has four columns and the cursor is past the last one by now: the text is dropped
    // and does not wrap into a new row.
    table.AddTextCell("past the last column");
    QCOMPARE(RowTexts(&table, 0), QStringList({"a", "<none>", "c", "d"}));
    table.NextRow();
    table.NextRow();
    QCOMPARE(table.rowCount(), 1);  // moving alone adds no row
    // The cursor now stands in row 2 while the table has one row. Skipping the first cell adds
    // nothing yet; the text that follows makes the table grow to three rows, and row 1 is left
    // without items.
    table.SkipCell();
    table.AddTextCell("d");
    QCOMPARE(table.rowCount(), 3);
    QCOMPARE(RowTexts(&table, 1), QStringList({"<none>", "<none>", "<none>", "<none>"}));
    QCOMPARE(RowTexts(&table, 2), QStringList({"<none>", "d", "<none>", "<none>"}));
    QVERIFY(!table.item(2, 1)->data(Qt::TextAlignmentRole).isValid());  // text cells keep the default

    // Headers centred whatever their column's cells; nothing editable,
    // selectable or sortable.
    table.SetHeaders({"", "Filename", "Size"});
    QCOMPARE(table.columnCount(), 3);
    for (int column = 0; column < 3; ++column) {
      QCOMPARE(table.horizontalHeaderItem(column)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    }
    QCOMPARE(table.editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table.selectionMode(), QAbstractItemView::NoSelection);
    QVERIFY(!table.isSortingEnabled());
    QVERIFY(table.verticalHeader()->isHidden());
    QVERIFY(!table.tabKeyNavigation());

    table.NextRow();
    // The fragment counts 7 and 1 have no column under these three headers, so they are dropped
    // like any text past the last column. The same method fills Before and After when the table
    // has five columns.
    table.AddSelectedFileRow("C:\\x.bin", 2048, 7, 1);
    QCOMPARE(table.rowCount(), 4);
    QCOMPARE(RowTexts(&table, 3).mid(1), QStringList({"C:\\x.bin", FormatByteSize(2048)}));
    QVERIFY(ShowsSkinPicture(table.item(3, 0)->icon(), "bullet_info_16.png"));
    QCOMPARE(table.item(3, 0)->text(), QString());
    // Adding a file row also moves the cursor to the start of the next row, so a caller that adds
    // several files must not call NextRow() in between.
    QCOMPARE(table.CurrentRow(), 4);
    QCOMPARE(table.CurrentColumn(), 0);
  }

  // ---- the result widgets

  void durationsAndDatesOfTheSummary() {
    // Hours are not wrapped into days: 360,000,000 ms are 360,000 s, or 100 hours. Negative values
    // and NaN give zero. The upper limit of 4,294,967,295 s splits into 1193046 hours, 28 minutes
    // and 15 seconds.
    const struct {
      double ms;
      QString text;
    } durations[] = {
        {3723000, ": 01:02:03"}, {360000000, ": 100:00:00"}, {999, ": 00:00:00"}, {-5000, ": 00:00:00"},
        {kNaN, ": 00:00:00"},    {1e300, ": 1193046:28:15"},  // 2^32 - 1 seconds, not undefined
    };
    for (const auto& duration : durations) {
      QCOMPARE(CStatisticsResultsWidget::DurationText(duration.ms), duration.text);
    }
    double local = 0;
    // The expected text goes through the machine's own time zone and locale, so the test holds
    // wherever it runs.
    QVERIFY(VariantTimeUtcToLocal(46000.25, &local));
    QCOMPARE(CStatisticsResultsWidget::DateText(46000.25),
             QLocale::system().toString(VariantTimeToDateTime(local), QLocale::ShortFormat));
    QVERIFY(!CStatisticsResultsWidget::DateText(46000.25).isEmpty());
    // Besides kNoDate itself, the value next to it, a number far outside the range of dates and
    // NaN all have to give an empty text.
    for (double none : {kNoDate, kNoDate + 1, 1e300, kNaN}) {
      QCOMPARE(CStatisticsResultsWidget::DateText(none), QString());
    }

    // No date: the caption and icon stay, the text is empty.
    D::CAnalyze record = Analysis();
    record.EndTime = kNoDate;
    std::unique_ptr<CStatisticsAnalyzeWidget> widget(CStatisticsAnalyzeWidget::Create(GetApp()->Optimize(), record));
    // The summary grid has the icon, caption and text of the dates in columns 0 to 2, and the
    // caption and text of the figures on the right in columns 5 and 6.
    const QGridLayout* grid = widget->SummaryGrid();
    QVERIFY(ShowsSkinPicture(GridLabel(grid, 0, 0), "bullet_info_16.png"));
    QCOMPARE(GridText(grid, 0, 1), QStringLiteral("Started"));
    QCOMPARE(GridText(grid, 0, 2), CStatisticsResultsWidget::DateText(46000.25));
    QVERIFY(ShowsSkinPicture(GridLabel(grid, 1, 0), "bullet_info_16.png"));
    QCOMPARE(GridText(grid, 1, 1), QStringLiteral("Finished"));
    QCOMPARE(GridText(grid, 1, 2), QString());
    QCOMPARE(GridText(grid, 0, 5), QStringLiteral("CPU Time"));
    QCOMPARE(GridText(grid, 0, 6), QStringLiteral(": 01:02:03"));
    // An analysis has no second figure on the right; the passes that defragment show their file
    // count there.
    QCOMPARE(GridText(grid, 1, 5), QStringLiteral("<none>"));
  }

  void analysisTablesByFileSystemAndPageFile() {
    D::CAnalyze ntfs = Analysis();
    ntfs.IsNtfs = true;
    ntfs.MetadataSize = 1048576;
    ntfs.MetadataFragmentation = 1.5f;
    ntfs.MetadataRating = HealthExcellent;
    ntfs.MetadataExcessFragments = 2;
    ntfs.MftSize = 262144;
    ntfs.MftExcessFragments = 1;
    D::CAnalyze fatWithPageFile = Analysis();
    fatWithPageFile.PagefileSize = 65536;
    fatWithPageFile.PagefileExcessFragments = 9;
    fatWithPageFile.PagefileFragmentation = 50;
    fatWithPageFile.PagefileRating = HealthPoor;
    const QString chunk = FormatByteSize(3 * 1048576.0) + " (EXCELLENT)";
    const struct {
      D::CAnalyze record;
      QStringList headers;
      QList<QStringList> rows;
    } cases[] = {
        {Analysis(), {"", "Size"}, {{"   Largest free space chunk", chunk}}},
        {fatWithPageFile,
         {"", "Fragmentation", "Size", "Excess fragments"},
         {{"   Pagefile", "  50% (POOR)", FormatByteSize(65536), "9"},
          {"   Largest free space chunk", "<none>", chunk, "<none>"}}},
        {ntfs,
         {"", "Fragmentation", "Size", "Excess fragments"},
         {{"   Metadata", "  2% (EXCELLENT)", FormatByteSize(1048576), "2"},
          {"   MFT", "    0%", FormatByteSize(262144), "1"},
          {"   Largest free space chunk", "<none>", chunk, "<none>"}}},
    };
    for (const auto& each : cases) {
      std::unique_ptr<CStatisticsAnalyzeWidget> widget(
          CStatisticsAnalyzeWidget::Create(GetApp()->Optimize(), each.record));
      const QList<QTableWidget*> tables = Tables(widget.get());
      QCOMPARE(tables.size(), 2);
      // The first table does not depend on the file system, so it is checked against the same rows
      // in each case. A directory count of zero shows as "0", while the rows that have no counts
      // leave those cells without an item.
      const QTableWidget* first = tables[0];
      QCOMPARE(HeaderTexts(first), QStringList({"", "%", "Number", "Excess"}));
      QCOMPARE(first->rowCount(), 4);
      QCOMPARE(RowTexts(first, 0), QStringList({"   File Fragmentation", "  7% (GOOD)", "12", "30"}));
      QCOMPARE(RowTexts(first, 1), QStringList({"   Directory fragmentation", "    0% (EXCELLENT)", "0", "0"}));
      QCOMPARE(RowTexts(first, 2), QStringList({"   Free space fragmentation", "  46% (POOR)", "<none>", "<none>"}));
      QCOMPARE(RowTexts(first, 3), QStringList({"   Performance", "  42% (POOR)", "<none>", "<none>"}));
      QCOMPARE(first->rowHeight(3), 24);
      const QTableWidget* second = tables[1];
      QCOMPARE(HeaderTexts(second), each.headers);
      QCOMPARE(second->rowCount(), each.rows.size());
      for (int row = 0; row < each.rows.size(); ++row) QCOMPARE(RowTexts(second, row), each.rows[row]);
    }
  }

  // The analysis ends with the excellent line whenever nothing is
  // recommended, whatever its performance; else with the advice and its
  // Start button, which asks the controller for the pass and changes
  // nothing in the widget, also when the controller refuses.
  void analysisAdviceAndStartButtons() {
    D::CAnalyze record = Analysis();
    {
      std::unique_ptr<CStatisticsAnalyzeWidget> widget(CStatisticsAnalyzeWidget::Create(GetApp()->Optimize(), record));
      QLabel* line = LabelWithText(widget.get(), "Your drive is optimized for peak performance");
      QVERIFY(line);
      QVERIFY(ShowsSkinPicture(IconBefore(widget.get(), line), "status_excellent_16.png"));
      QVERIFY(widget->findChildren<QPushButton*>().isEmpty());
    }
    // Each pass reaches the controller with its own number, so a button tied to the wrong pass is
    // caught by the recorded call.
    const struct {
      int pass;
      QString advice, call;
    } passes[] = {
        {D::NextPassSystemFiles, "Next step to improve system performance: System Files Defragmentation pass",
         "OptimizeStart(3)"},
        {D::NextPassDefragOnly, "Next step to improve system performance: Defrag Only pass", "OptimizeStart(5)"},
        {D::NextPassStratify, "Next step to improve system performance: Stratify pass", "OptimizeStart(6)"},
    };
    for (bool online : {false, true}) {
      for (const auto& each : passes) {
        // A new controller for each round means that the recorded calls hold this click alone. It
        // is declared before the widget and so is destroyed after it.
        CRecordingOptimizeController controller;
        std::unique_ptr<CStatisticsResultsWidget> widget;
        if (online) {
          D::COnline pass = OnlinePass();
          pass.NextPass = each.pass;
          widget.reset(CStatisticsOnlineWidget::Create(controller, pass));
        } else {
          record.NextPass = each.pass;
          widget.reset(CStatisticsAnalyzeWidget::Create(controller, record));
        }
        QLabel* advice = LabelWithText(widget.get(), each.advice);
        QVERIFY(advice);
        QVERIFY(ShowsSkinPicture(IconBefore(widget.get(), advice), "bullet_info_16.png"));
        QVERIFY(!LabelWithText(widget.get(), "Your drive is optimized for peak performance"));
        const QList<QPushButton*> buttons = widget->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("Start"));
        // The two kinds lay out their button differently: the analysis gives it a minimum width of
        // 100, the online pass sets none.
        QCOMPARE(buttons[0]->minimumWidth(), online ? 0 : 100);
        // Taken before the click, to show afterwards that pressing Start alone alters no text.
        const QStringList before = LabelTexts(widget.get());
        buttons[0]->click();
        QCOMPARE(controller.CallsOf("OptimizeStart"), QStringList({each.call}));
        QCOMPARE(LabelTexts(widget.get()), before);
        QVERIFY(buttons[0]->isEnabled());
      }
    }
  }

  void onlinePassTablesAndRatingLine() {
    D::COnline record = OnlinePass();
    std::unique_ptr<CStatisticsOnlineWidget> widget(CStatisticsOnlineWidget::Create(GetApp()->Optimize(), record));
    const QGridLayout* grid = widget->SummaryGrid();
    // The record's 999 ms are less than one second.
    QCOMPARE(GridText(grid, 0, 6), QStringLiteral(": 00:00:00"));
    // The trailing spaces are part of the caption and must match.
    QCOMPARE(GridText(grid, 1, 5), QStringLiteral("Files defragmented     "));
    QCOMPARE(GridText(grid, 1, 6), QStringLiteral(": 17"));
    const QList<QTableWidget*> tables = Tables(widget.get());
    QCOMPARE(tables.size(), 2);
    QCOMPARE(HeaderTexts(tables[0]),
             QStringList({"", "Before", "After", "Number Before", "Number After", "Excess Fragments"}));
    const QList<QStringList> first = {
        {"   File Fragmentation", "  20%", "  2% (EXCELLENT)", "40", "3", "5"},
        {"   Free space fragmentation", "    0%", "    0%", "<none>", "<none>", "<none>"},
        {"   Performance", "  55%", "  70% (GOOD)", "<none>", "<none>", "<none>"},
        {"   Largest free space chunk", FormatByteSize(1024), FormatByteSize(2048) + " (GOOD)", "<none>", "<none>",
         "<none>"},
        {"   Directory fragmentation", "", "    0%", "", "0", "0"},
    };
    QCOMPARE(tables[0]->rowCount(), 5);
    for (int row = 0; row < 5; ++row) QCOMPARE(RowTexts(tables[0], row), first[row]);
    // Each system area shows its own excess fragments.
    const QTableWidget* second = tables[1];
    QCOMPARE(HeaderTexts(second), QStringList({"", "Fragmentation", "Size", "Excess Fragments"}));
    QStringList captions, excess;
    for (int row = 0; row < second->rowCount(); ++row) {
      captions << CellText(second, row, 0);
      excess << CellText(second, row, 3);
    }
    QCOMPARE(captions, QStringList({"   Metadata", "   MFT", "   Pagefile", "   Boot files"}));
    QCOMPARE(excess, QStringList({"1", "2", "3", "4"}));

    // With nothing recommended, the line of its own performance rating.
    const struct {
      int rating;
      QString line, icon;
    } lines[] = {
        {HealthPoor, "Your drive performance is poor", "status_poor_16.png"},
        {HealthFair, "Your drive performance is good", "status_good_16.png"},
        {HealthExcellent, "Your drive is optimized for peak performance", "status_excellent_16.png"},
    };
    // This is where the online pass differs from the analysis, which shows the excellent line even
    // when its performance is rated poor.
    for (const auto& each : lines) {
      record.DrivePerformanceRating = each.rating;
      // Without NTFS, page file or boot files no system area is left to list. The second table is
      // still created, with no rows, which the last check of the loop relies on.
      record.IsNtfs = false;
      record.PagefileSize = 0;
      record.BootFilesSize = 0;
      std::unique_ptr<CStatisticsOnlineWidget> rated(CStatisticsOnlineWidget::Create(GetApp()->Optimize(), record));
      QLabel* line = LabelWithText(rated.get(), each.line);
      QVERIFY(line);
      QVERIFY(ShowsSkinPicture(IconBefore(rated.get(), line), each.icon));
      QCOMPARE(Tables(rated.get())[1]->rowCount(), 0);
    }
  }

  void bootTimePassExcessFragmentsNeverNegative() {
    // The widget treats the fragment fields as totals and subtracts the number of files, with zero
    // as the lowest result. The MFT counts as one file: 4 - 1 = 3. Metadata gives 25 - 10 = 15
    // before, and 7 - 10 is held at 0 after.
    D::COffline record;
    record.IsNtfs = true;
    record.CpuTime = 360000000;
    record.SystemFilesDefragmented = 3;
    record.MftExcessFragmentsBefore = 4;
    record.MftExcessFragmentsAfter = 1;  // one fragment: no excess
    record.MetadataFileCount = 10;
    record.MetadataExcessFragmentsBefore = 25;
    record.MetadataExcessFragmentsAfter = 7;  // fewer fragments than files: 0
    record.NonResidentAttributeCount = 5;
    // The ends of the 32-bit range: INT32_MAX - 5 is 2147483642, while INT32_MIN - 5 does not fit
    // into 32 bits. The subtraction has to be done in a wider type for the second to end as 0 and
    // not wrap to a large positive number.
    record.NonResidentExcessFragmentsBefore = INT32_MAX;
    record.NonResidentExcessFragmentsAfter = INT32_MIN;
    // Set although the record is NTFS, to show that the directory figures stay out of that table.
    // They come up once the flag is cleared below: 9 - 2 = 7 before and 2 - 2 = 0 after.
    record.DirectoryCount = 2;
    record.DirectoryFragmentsBefore = 9;
    record.DirectoryFragmentsAfter = 2;
    std::unique_ptr<CStatisticsOfflineWidget> widget(CStatisticsOfflineWidget::Create(record));
    QCOMPARE(GridText(widget->SummaryGrid(), 0, 6), QStringLiteral(": 100:00:00"));
    QCOMPARE(GridText(widget->SummaryGrid(), 1, 5), QStringLiteral("System files defragmented"));
    QCOMPARE(GridText(widget->SummaryGrid(), 1, 6), QStringLiteral(": 3"));
    // value(0) gives null for an empty list, where operator[] would be out of range.
    QTableWidget* table = Tables(widget.get()).value(0);
    QCOMPARE(HeaderTexts(table),
             QStringList({"", "Number of Files", "Excess Fragments Before", " Excess Fragments After"}));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(RowTexts(table, 0), QStringList({"MFT", "1", "3", "0"}));
    QCOMPARE(RowTexts(table, 1), QStringList({"MetaData", "10", "15", "0"}));
    QCOMPARE(RowTexts(table, 2), QStringList({"Non-Resident Attributes", "5", "2147483642", "0"}));

    record.IsNtfs = false;
    widget.reset(CStatisticsOfflineWidget::Create(record));
    // reset() has deleted the previous widget together with its table, so the table has to be
    // looked up again.
    table = Tables(widget.get()).value(0);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(RowTexts(table, 0), QStringList({"Directories", "2", "7", "0"}));
  }

  void selectedFilesRowsInRecordOrder() {
    D::CSelectedFiles record;
    // An empty record still gives a table with its headers, just without rows.
    std::unique_ptr<CStatisticsSelectedFilesWidget> widget(CStatisticsSelectedFilesWidget::Create(record));
    QTableWidget* table = Tables(widget.get()).value(0);
    QCOMPARE(HeaderTexts(table), QStringList({"", "Filename", "Size", "Before", "After"}));
    QCOMPARE(table->rowCount(), 0);
    // This kind of record has no CPU time to show, so the right side of the summary is empty.
    QCOMPARE(GridText(widget->SummaryGrid(), 0, 5), QStringLiteral("<none>"));

    // The names are deliberately out of alphabetical order, so a table that sorts its rows fails.
    record.Files = {{u"C:\\b.dat", 1048576, 9, 1}, {u"C:\\a.dat", 100, 2, 2}};
    widget.reset(CStatisticsSelectedFilesWidget::Create(record));
    table = Tables(widget.get()).value(0);
    QCOMPARE(table->rowCount(), 2);
    // The first column holds the icon and is left out of the comparison.
    QCOMPARE(RowTexts(table, 0).mid(1), QStringList({"C:\\b.dat", FormatByteSize(1048576), "9", "1"}));
    QCOMPARE(RowTexts(table, 1).mid(1), QStringList({"C:\\a.dat", FormatByteSize(100), "2", "2"}));
  }

  // The statistics tab's room on the page, which the tables must not widen.
  void everyTableTextShowsWhole_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("skin");
    for (int kind = 0; kind < int(std::size(kResultWidgets)); ++kind) {
      // Skin -1 means no style sheet at all. With the three skins each kind runs four times, so
      // six kinds make 24 rows.
      for (int skin = -1; skin < 3; ++skin) {
        const QString name = QStringLiteral("%1, %2").arg(kResultWidgets[kind].name,
                                                          skin < 0 ? u"plain"_qs : MakeSkin(skin).StyleName());
        QTest::newRow(qPrintable(name)) << kind << skin;
      }
    }
  }
  void everyTableTextShowsWhole() {
    QFETCH(int, kind);
    QFETCH(int, skin);
    // Empty for the plain case. The style sheet has to be in force before the widget is built, and
    // since it is declared first it is removed after the widget is gone.
    std::optional<CStyleSheetScope> sheet;
    if (skin >= 0) QVERIFY(sheet.emplace(MakeSkin(skin).StyleName()).Applied());
    std::unique_ptr<QWidget> widget(kResultWidgets[kind].make());
    const QSize room(800, 440);
    // Checked before resizing: a widget that needs more than 800 pixels could not shrink to the
    // room it is given.
    QVERIFY(widget->minimumSizeHint().width() <= room.width());
    widget->resize(room);
    widget->show();
    // Column widths and scroll ranges are settled when the window is laid out and shown, so
    // measuring before this could read stale values.
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    const QList<QTableWidget*> tables = Tables(widget.get());
    QVERIFY(!tables.isEmpty());
    for (const QTableWidget* table : tables) {
      QVERIFY2(CutTexts(table).isEmpty(), qPrintable(CutTexts(table).join(u" | ")));
      // A maximum of 0 means that there is nothing to scroll to: the columns fit side by side into
      // the table's view.
      QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    }
    // A layout that needs more space would have enlarged the window, and the checks above would
    // then have measured the wrong width.
    QCOMPARE(widget->size(), room);
  }

  void noticesShowTheirMessage() {
    std::unique_ptr<CStatisticsFTNotExceededWidget> threshold(CStatisticsFTNotExceededWidget::Create());
    QCOMPARE(threshold->MessageLabel()->text(),
             QStringLiteral("Defragmentation has not been performed as the fragmentation threshold was not met."));
    std::unique_ptr<CStatisticsInsufficientFreeSpaceWidget> space(CStatisticsInsufficientFreeSpaceWidget::Create());
    QCOMPARE(space->MessageLabel()->text(),
             QStringLiteral("There is insufficient free space on the drive to perform the defragmentation operation."));
    QVERIFY(ShowsSkinPicture(IconBefore(space.get(), space->MessageLabel()), "bullet_info_16.png"));
    QVERIFY(Tables(space.get()).isEmpty());
  }

  // ---- the tab

  void theTabFollowsTheCurrentDrive() {
    CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    CRecordingOptimizeController controller;
    // The controller is declared before the tab, so it is still alive while the tab and its
    // buttons are destroyed.
    COptimizeStatisticsWidget tab(OptimizePartsOfApp(&controller));
    QVERIFY(!tab.CurrentWidget());  // no selection: nothing at all
    QVERIFY(tab.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());

    DriveEntry idle, busy;
    idle.Name = u"C:\\";
    busy.Name = u"D:\\";
    busy.activity = ActivityAnalyzing;
    // Drives are looked up by this key, not by their Name; the selection and the current drive
    // have to use the same string.
    model.drives[u"{idle}"] = idle;
    model.drives[u"{busy}"] = busy;
    model.selectedDrives = {u"{idle}"};
    model.currentDrive = u"{idle}";
    // Without force, the tab rebuilds when the current drive or the kind of record differs from
    // what it shows; otherwise it keeps its widget.
    tab.Update(false);
    auto* panel = qobject_cast<CNoStatisticsWidget*>(tab.CurrentWidget());
    QVERIFY(panel);
    QCOMPARE(panel->MessageLabel()->text(),
             QStringLiteral("You must first Analyze the drive in order to display statistics."));
    QVERIFY(panel->AnalyzeButton()->isEnabled());
    QCOMPARE(panel->AnalyzeButton()->text(), QStringLiteral("Analyze"));
    panel->AnalyzeButton()->click();
    QCOMPARE(controller.CallsOf("OptimizeStart"), QStringList({"OptimizeStart(4)"}));
    model.currentDrive = u"{busy}";
    tab.Update(false);
    // The kind is still "no statistics", but the drive has changed, so there is a new panel and
    // the old pointer must not be used again.
    panel = qobject_cast<CNoStatisticsWidget*>(tab.CurrentWidget());
    QVERIFY(panel);
    QCOMPARE(panel->MessageLabel()->text(),
             QStringLiteral("Waiting for data collected at the end of current operation."));
    QVERIFY(!panel->AnalyzeButton()->isEnabled());
    // Busy to idle alone does not refresh the panel.
    model.drives[u"{busy}"].activity = ActivityIdle;
    tab.Update(false);
    QCOMPARE(tab.CurrentWidget(), panel);

    // Same drive and kind: kept even for a new record object; force rebuilds.
    model.drives[u"{busy}"].statistics.LatestRecord = std::make_unique<D::CAnalyze>(Analysis());
    tab.Update(false);
    QPointer<QWidget> analysis = tab.CurrentWidget();
    QVERIFY(qobject_cast<CStatisticsAnalyzeWidget*>(analysis));
    QCOMPARE(tab.CurrentState(), COptimizeStatisticsWidget::StateAnalyze);
    QCOMPARE(tab.LastDrive(), std::u16string(u"{busy}"));
    // Assigning destroys the previous record while the widget built from it stays on screen.
    model.drives[u"{busy}"].statistics.LatestRecord = std::make_unique<D::CAnalyze>(Analysis());
    tab.Update(false);
    QCOMPARE(tab.CurrentWidget(), analysis.data());
    tab.Update(true);
    // Comparing addresses is sound here: the old widget is deleted later, from the event loop, so
    // the new one cannot have been given the same memory.
    QVERIFY(tab.CurrentWidget() != analysis.data());
    analysis = tab.CurrentWidget();
    // Another drive with the same kind rebuilds too.
    model.drives[u"{idle}"].statistics.LatestRecord = std::make_unique<D::CAnalyze>(Analysis());
    model.currentDrive = u"{idle}";
    tab.Update(false);
    QVERIFY(tab.CurrentWidget() != analysis.data());

    // Each kind of record its widget; an unknown kind is no record.
    struct COtherKind : D::CBase {};
    // Each entry makes its own record because the model takes ownership of it. Neighbouring
    // entries differ in kind, so Update(false) is enough to rebuild each time. The last one is an
    // analysis, and the checks after the loop rely on that state.
    const struct {
      std::function<D::RecordPtr()> make;
      COptimizeStatisticsWidget::StatisticsState state;
      const std::type_info& widget;
    } kinds[] = {
        {[] { return std::make_unique<D::CInsufficientFreeSpace>(); },
         COptimizeStatisticsWidget::StateInsufficientFreeSpace, typeid(CStatisticsInsufficientFreeSpaceWidget)},
        {[] { return std::make_unique<D::COnline>(OnlinePass()); }, COptimizeStatisticsWidget::StateOnline,
         typeid(CStatisticsOnlineWidget)},
        {[] { return std::make_unique<D::COffline>(); }, COptimizeStatisticsWidget::StateOffline,
         typeid(CStatisticsOfflineWidget)},
        {[] { return std::make_unique<D::CSelectedFiles>(); }, COptimizeStatisticsWidget::StateSelectedFiles,
         typeid(CStatisticsSelectedFilesWidget)},
        {[] { return std::make_unique<D::CFTNotExceeded>(); }, COptimizeStatisticsWidget::StateFTNotExceeded,
         typeid(CStatisticsFTNotExceededWidget)},
        {[] { return std::make_unique<COtherKind>(); }, COptimizeStatisticsWidget::StateNoStatistics,
         typeid(CNoStatisticsWidget)},
        {[] { return std::make_unique<D::CAnalyze>(); }, COptimizeStatisticsWidget::StateAnalyze,
         typeid(CStatisticsAnalyzeWidget)},
    };
    // A child counts as visible only if its parents are shown too, so the counting below needs the
    // tab itself on screen.
    tab.show();
    for (const auto& kind : kinds) {
      model.drives[u"{idle}"].statistics.LatestRecord = kind.make();
      QCOMPARE(COptimizeStatisticsWidget::StateOf(model.drives[u"{idle}"].statistics.LatestRecord.get()), kind.state);
      tab.Update(false);
      QCOMPARE(tab.CurrentState(), kind.state);
      QVERIFY(tab.CurrentWidget());
      // typeid compares the exact class, where a cast would also accept a derived one.
      QVERIFY(typeid(*tab.CurrentWidget()) == kind.widget);
      // Exactly one widget shown, also before the old ones are deleted.
      const auto shown = [&] {
        int count = 0;
        for (QWidget* child : tab.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) count += child->isVisible();
        return count;
      };
      // Replaced widgets can still be children of the tab at this point, so the count looks at
      // visible ones. It is retried while events are processed.
      QTRY_COMPARE_WITH_TIMEOUT(shown(), 1, 60000);
      QVERIFY(tab.CurrentWidget()->isVisible());
      // The replaced widget must also have left the layout, or it would go on taking up room
      // beside the new one.
      QCOMPARE(tab.layout()->count(), 1);
    }
    QCOMPARE(COptimizeStatisticsWidget::StateOf(nullptr), COptimizeStatisticsWidget::StateNoStatistics);

    // An empty selection falls back to the panel; a drive the model does not
    // hold too.
    model.selectedDrives.clear();
    tab.Update(false);
    QVERIFY(qobject_cast<CNoStatisticsWidget*>(tab.CurrentWidget()));
    model.selectedDrives = {u"{idle}"};
    tab.Update(false);
    QCOMPARE(tab.CurrentState(), COptimizeStatisticsWidget::StateAnalyze);
    // The selection is not empty here, so this covers the other way out: a key that finds no drive
    // in the model.
    model.currentDrive = u"{gone}";
    tab.Update(false);
    QCOMPARE(tab.CurrentState(), COptimizeStatisticsWidget::StateNoStatistics);
  }

  // A Start press still queued when the tab rebuilds reaches a widget that
  // is hidden but alive; the widget goes only once control is back in the
  // event loop, and nothing touches it afterwards. The controller here
  // starts nothing, as when it refuses: the tab stays as it was.
  void oldWidgetsAreDeletedLater() {
    CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    DriveEntry drive;
    drive.Name = u"C:\\";
    D::CAnalyze record = Analysis();
    record.NextPass = D::NextPassStratify;
    drive.statistics.LatestRecord = std::make_unique<D::CAnalyze>(record);
    model.drives[u"{c}"] = drive;
    model.selectedDrives = {u"{c}"};
    model.currentDrive = u"{c}";
    CRecordingOptimizeController controller;
    COptimizeStatisticsWidget tab(OptimizePartsOfApp(&controller));
    tab.show();
    // The model was filled before the tab was made, so the constructor has already built the
    // analysis and no Update() is needed. QPointer turns null when the widget is deleted, which
    // makes the deletion visible without touching freed memory.
    QPointer<QWidget> old = tab.CurrentWidget();
    QPushButton* button = old->findChild<QPushButton*>();
    QVERIFY(button);
    // Posted before the rebuild on purpose. Events for this thread are delivered in the order they
    // were posted, so the click arrives ahead of the deletion that Update(true) asks for.
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    tab.Update(true);
    // No event has been processed since the click was queued, so both the click and the deletion
    // are still waiting.
    QVERIFY(old);  // not at once
    QVERIFY(!old->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 60000);
    // The hidden widget's button still did its work, and exactly once.
    QCOMPARE(controller.CallsOf("OptimizeStart"), QStringList({"OptimizeStart(6)"}));
    QCOMPARE(tab.CurrentState(), COptimizeStatisticsWidget::StateAnalyze);
    // The old widget is gone by now, so this is the button of the rebuilt one, which the click has
    // not disabled.
    QVERIFY(tab.CurrentWidget()->findChild<QPushButton*>()->isEnabled());
  }
};

CALVORIX_TEST_CLASS_MAIN(OptimizeStatisticsTest) {
  // The machine has to be started before the application object is created, and since it is
  // declared first it also outlives it.
  CGuiTestMachine machine("optimize-statistics");
  const std::string failed = machine.Start();
  // A non-empty string is the reason why the start failed. The run ends with 1 before an
  // application object exists, so no test is run.
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  OptimizeStatisticsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "OptimizeStatisticsTest.moc"
