// The temporary-file page's tables and widgets offscreen, under the
// program's application object on a test machine: the drive table's texts,
// check marks, sorting and selection; the advice and results tables; the
// results widget's totals and buttons; the settings part's option boxes and
// column widths. Calls that must be seen go through a recording controller.
#include <QHeaderView>
#include <QItemSelection>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <limits>

#include "gui/core/App.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Win32ErrorText.h"
#include "gui/pages/space/RecycleTableModel.h"
#include "gui/pages/space/TempRecycleDelegate.h"
#include "gui/pages/space/TempRecycleResultsModel.h"
#include "gui/pages/space/TempRecycleResultsWidget.h"
#include "gui/pages/space/TempRecycleWidget.h"
#include "gui/pages/space/tests/SpacePartsOfApp.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingDuplicatesController.h"
#include "gui/testsupport/RecordingFreeSpaceController.h"
#include "gui/testsupport/TestMain.h"

namespace {

// Makes one row of drive data with the free fraction worked out from the sizes: 459.9 MB free of
// 1000 gives 0.4599. A size of 0 gives a fraction of 0 instead of a division by zero.
FreeSpaceDrive Drive(const char16_t* root, double size_mb, double free_mb, uint32_t status = 0) {
  FreeSpaceDrive drive;
  drive.Name = root;
  drive.VolumeFileSystem = QStringLiteral("NTFS");
  drive.SizeMB = size_mb;
  drive.FreeSpaceMB = free_mb;
  drive.FreeSpaceFraction = size_mb > 0 ? free_mb / size_mb : 0;
  drive.status = status;
  return drive;
}

// The bin's bytes and files are stored even when `bin` is false, so a test can give a drive
// without a bin some numbers and check that the table leaves them out.
TempDriveAdvice Advice(const char16_t* drive, std::list<TempFileEntry> files, bool bin, uint64_t bin_bytes = 0,
                       uint64_t bin_files = 0) {
  TempDriveAdvice advice;
  advice.drive = drive;
  advice.files = std::move(files);
  advice.recycleBinFound = bin ? 1 : 0;
  advice.recycleBinBytes = bin_bytes;
  advice.recycleBinFiles = bin_files;
  return advice;
}

// Keeps the list's order and its repeats, so a comparison also shows whether a drive was collected
// twice.
QStringList Drives(const std::list<TempDriveAdvice>& advice) {
  QStringList names;
  for (const TempDriveAdvice& entry : advice) names << QString::fromStdU16String(entry.drive);
  return names;
}

// Forwards the free-space notifications of the temporary-file section to
// the page, as the pane does.
class PageView : public IView {
 public:
  // Registration lasts as long as this object. The page is held by plain pointer, so declare the
  // view after the page: it is then destroyed first, and no notification reaches a dead page.
  explicit PageView(CTempRecycleWidget* page) : m_page(page) { GetApp()->RegisterView(this); }
  ~PageView() override { GetApp()->UnregisterView(this); }
  void UpdateSpace(int section, unsigned flags) override {
    if (section == SectionTempFiles) m_page->OnModelChanged(flags);
  }

 private:
  CTempRecycleWidget* m_page;
};

}  // namespace

class TempRecyclePagesTest : public QObject {
  Q_OBJECT

  CModelFreeSpace& FreeSpace() { return *GetApp()->ModelSet().FreeSpace(); }

 private slots:
  // Qt Test runs this before each test function. The models belong to the application object and
  // outlive a test, so drives, selection and advice must be emptied here. Options and history are
  // not reset, so the tests that depend on them set them themselves.
  void init() {
    FreeSpace().drives.clear();
    FreeSpace().selectedDrives.clear();
    FreeSpace().AdviceModel()->SetAdvice({});
  }

  void theDriveTableShowsSizesStatusesAndChecksFromTheModel() {
    CRecycleTableModel model(SpacePartsOfApp());
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.data(model.index(0, 0)).isValid());
    // Up to and including 1024 the text stays in MB; above that it is divided by 1024. One decimal
    // is kept and a trailing zero dropped: 1536 gives 1.5 GB, while 1024.04 gives 1.00004 and so
    // "1 GB".
    const struct {
      double mb;
      const char* text;
    } sizes[] = {{512, "512 MB"},      {1024, "1024 MB"}, {1536, "1.5 GB"}, {2048, "2 GB"},
                 {100.25, "100.3 MB"}, {0.04, "0 MB"},    {1024.04, "1 GB"}};
    for (const auto& size : sizes) QCOMPARE(model.DriveSizeText(size.mb), QString::fromLatin1(size.text));
    // Only 0 to 2 have a name; values on both sides of that range must fall back to the same text.
    for (const auto& [status, text] : std::vector<std::pair<int, QString>>{
             {0, "Idle"}, {1, "Analyzing"}, {2, "Working"}, {3, "Invalid Status"}, {-1, "Invalid Status"}})
      QCOMPARE(model.DriveStatusText(status), text);

    // D: goes in first but is expected in row 1, since rows follow the order of the names and not
    // of insertion. Its status 7 is there to give "Invalid Status".
    FreeSpace().drives[u"D:\\"] = Drive(u"D:\\", 1536, 1024, 7);
    FreeSpace().drives[u"C:\\"] = Drive(u"C:\\", 1000, 459.9, 1);
    FreeSpace().drives[u"E:\\"] = Drive(u"E:\\", 0, 0);  // a drive of no size
    // Replaces the 0 that Drive() worked out. Converting a NaN to int is undefined in C++, and a
    // NaN has no place in a sort order, so both the shown and the exact value must come out as 0.
    FreeSpace().drives[u"E:\\"].FreeSpaceFraction = std::numeric_limits<double>::quiet_NaN();
    FreeSpace().selectedDrives = {u"c:\\", u"D:\\"};  // case counts
    QCOMPARE(model.rowCount(), 3);
    const QModelIndex d = model.index(1, 0);
    QCOMPARE(d.data().toString(), QStringLiteral("D:\\"));
    QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("Invalid Status"));
    QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("1.5 GB"));
    QCOMPARE(model.index(1, 4).data().toString(), QStringLiteral("1024 MB"));
    // 459.9 of 1000 is 45.99 percent: the shown number is cut, not rounded to 46.
    QCOMPARE(model.index(0, 5).data().toInt(), 45);
    QCOMPARE(model.index(2, 5).data().toInt(), 0);
    QCOMPARE(model.index(2, 5).data(Qt::UserRole).toDouble(), 0.0);
    QCOMPARE(d.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(!model.index(1, 1).data(Qt::CheckStateRole).isValid());
    QVERIFY(!model.index(3, 0).data().isValid());
    // A click on the check box itself changes nothing.
    QVERIFY(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // setData() accepted the value, yet the mark still comes from the model's selected drives,
    // which the call left alone.
    QCOMPARE(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model.flags(model.index(0, 5)) & Qt::ItemIsEditable, Qt::ItemIsEditable);
    // The first column offers neither editing nor a check box of its own, as its mark only mirrors
    // the selected drives.
    QCOMPARE(model.flags(model.index(0, 0)) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable), Qt::ItemFlags());
    QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("% Free"));

    // The bar editor shows the cell's value.
    CTempRecycleDelegate delegate(5);
    QWidget parent;
    // The editor is a child of `parent` and is also owned by this pointer. The pointer is declared
    // later and so deletes it first, and Qt then takes the child off its parent's list, so it is
    // deleted once.
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, {}, model.index(0, 5)));
    auto* bar = qobject_cast<QProgressBar*>(editor.get());
    QVERIFY(bar);
    QCOMPARE(bar->value(), 45);
    QCOMPARE(bar->height(), 20);
    // In a row shorter than the bar, it keeps to its row.
    QStyleOptionViewItem row;
    // The row is 18 pixels high and the bar 20, so a bar at its own height would reach into a
    // neighbouring row.
    row.rect = QRect(0, 18, 200, 18);
    delegate.updateEditorGeometry(bar, row, model.index(0, 5));
    QVERIFY(row.rect.contains(bar->geometry()));
  }

  // The three fractions all show as 45. Sorting by the shown number could not tell them apart,
  // while the exact values 45.5, 45.7 and 45.99 give D:, E:, C:.
  void theFreeColumnSortsByTheExactFraction() {
    FreeSpace().drives[u"C:\\"] = Drive(u"C:\\", 100, 45.99);
    FreeSpace().drives[u"D:\\"] = Drive(u"D:\\", 100, 45.5);
    FreeSpace().drives[u"E:\\"] = Drive(u"E:\\", 100, 45.7);
    CRecycleTableModel model(SpacePartsOfApp());
    CRecycleTableSortFilterModel proxy;
    proxy.setSourceModel(&model);
    proxy.sort(5, Qt::AscendingOrder);
    QStringList order;
    for (int row = 0; row < proxy.rowCount(); ++row) {
      QCOMPARE(proxy.index(row, 5).data().toInt(), 45);
      order << proxy.index(row, 0).data().toString();
    }
    QCOMPARE(order, (QStringList{"D:\\", "E:\\", "C:\\"}));
    proxy.sort(0, Qt::DescendingOrder);
    QCOMPARE(proxy.index(0, 0).data().toString(), QStringLiteral("E:\\"));
  }

  void aSelectedRowReachesTheControllerOnce() {
    FreeSpace().drives[u"C:\\"] = Drive(u"C:\\", 100, 50);
    FreeSpace().drives[u"D:\\"] = Drive(u"D:\\", 100, 50);
    CRecordingFreeSpaceController controller;
    // Built on `controller`, so the calls of both areas land in one list and one comparison covers
    // them.
    CRecordingDuplicatesController duplicates_area(&controller);
    CRecycleTableModel recycle(SpacePartsOfApp(&controller, &duplicates_area));
    CDuplicateTableModel duplicates(SpacePartsOfApp(&controller, &duplicates_area));
    // The selection spans all six cells of the row, as a view with row selection reports it; the
    // controller must still hear of the drive once, not once per cell.
    QItemSelection row(recycle.index(1, 0), recycle.index(1, 5));
    QItemSelection other(recycle.index(0, 0), recycle.index(0, 5));
    recycle.updateSelection(row, other);
    // The newly selected drive is sent before the deselected one, and the comparison fixes that
    // order.
    QCOMPARE(controller.Calls(), (QStringList{"SelectFreeSpaceDrive(D:\\)", "DeselectFreeSpaceDrive(C:\\)"}));
    controller.ClearCalls();
    // The duplicates table reads its own model, which lists no drive.
    QCOMPARE(duplicates.rowCount(), 0);
    GetApp()->ModelSet().DuplicatesFreeSpace()->drives[u"C:\\"] = Drive(u"C:\\", 100, 50);
    duplicates.updateSelection(QItemSelection(duplicates.index(0, 0), duplicates.index(0, 5)), {});
    QCOMPARE(controller.Calls(), QStringList{"SelectDuplicatesDrive(C:\\)"});
    // init() empties the temporary-file drives but not this model, so the test removes its drive
    // itself.
    GetApp()->ModelSet().DuplicatesFreeSpace()->drives.clear();
  }

  void theAdviceTableCountsChecksAndCollectsTheCheckedDrives() {
    CTempRecycleAdviceModel& model = *FreeSpace().AdviceModel();
    // The list starts with an entry to show that CollectSelection() replaces what it is given and
    // does not append to it.
    std::list<TempDriveAdvice> out{Advice(u"X:\\", {}, false)};
    model.CollectSelection(out);
    QVERIFY(out.empty());
    // Starting at -1 shows that an empty advice still writes all four results.
    double total = -1, checked = -1;
    int rows = -1, checked_rows = -1;
    model.GetReclaimTotals(total, checked, rows, checked_rows);
    QCOMPARE(std::vector<double>({total, checked, double(rows), double(checked_rows)}), std::vector<double>(4, 0.0));

    const uint64_t many = (uint64_t{1} << 31) + 5;  // more than a signed 32-bit count holds
    // C: appears twice on purpose, to tell what is counted by row from what is collected by drive.
    // D: has bin numbers but no bin, so its 999 bytes and 9 files must show up nowhere.
    const std::list<TempDriveAdvice> advice = {
        Advice(u"C:\\", {{u"C:\\T\\a.tmp", 1000}, {u"C:\\T\\b.tmp", 24}}, true, 2048, many),
        Advice(u"D:\\", {{u"D:\\T\\c.tmp", 512}}, false, 999, 9),
        Advice(u"C:\\", {{u"C:\\T\\d.tmp", 1}}, false),
    };
    model.SetAdvice(advice);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 6);
    QCOMPARE(model.index(0, 2).data().toLongLong(), qlonglong(many));
    QCOMPARE(model.index(0, 4).data().toInt(), 2);
    // The bin's 2048 bytes plus the files' 1000 and 24 make 3072, which is 3 KB.
    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("3.00 KB"));
    // A drive without a bin: nothing counted from it, its gain is its temp files.
    QCOMPARE(model.index(1, 2).data().toInt(), 0);
    QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("0 B"));
    QCOMPARE(model.index(1, 1).data().toString(), FormatSizeText(512));
    QVERIFY(!model.index(3, 0).data().isValid());
    QCOMPARE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable, Qt::ItemIsUserCheckable);
    QCOMPARE(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable, Qt::ItemFlags());
    model.CollectSelection(out);
    // New advice starts with each row checked, so the collected list equals the one put in, order
    // and bin fields included.
    QCOMPARE(out, advice);

    // Unchecking the first C: row drops both C: entries; a state of 1 still counts.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The check state belongs to the row: setting it through column 3 unchecks the mark shown in
    // column 0, and the change signal names the cell that was passed in.
    QVERIFY(model.setData(model.index(0, 3), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.front().at(0).toModelIndex(), model.index(0, 3));
    QCOMPARE(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // A value for another role is refused, and the check state stays as it was.
    QVERIFY(!model.setData(model.index(0, 0), 2, Qt::DisplayRole));
    QVERIFY(model.setData(model.index(1, 0), Qt::PartiallyChecked, Qt::CheckStateRole));
    model.CollectSelection(out);
    // Collecting goes by drive name. The second C: row is still checked, but the unchecked first
    // one takes its drive out of the list.
    QCOMPARE(Drives(out), QStringList{"D:\\"});
    model.GetReclaimTotals(total, checked, rows, checked_rows);
    QCOMPARE(total, 3072.0 + 512 + 1);
    // The totals go by row instead: D: with 512 and the second C: row with 1 make 513 in two rows,
    // although only D: would be collected.
    QCOMPARE(checked, 512.0 + 1);
    QCOMPARE(rows, 3);
    QCOMPARE(checked_rows, 2);
    // Here only a full check counts, so the partly checked D: row is left out and the second C:
    // row remains.
    QCOMPARE(model.CheckedCount(), 1);
    model.UncheckAll();
    QCOMPARE(model.CheckedCount(), 0);
    model.CheckAll();
    QCOMPARE(model.CheckedCount(), 3);
  }

  void theResultsTableCountsOnlyRemovedFiles() {
    TempDriveResult cleaned;
    cleaned.drive = u"C:\\";
    // The third field is the Win32 error of the deletion, 0 for a removed file. The 7000 bytes of
    // busy.tmp must not count, which leaves two files and 100 + 20 = 120 bytes.
    cleaned.deletedFiles = {{u"C:\\T\\a.tmp", 100, 0}, {u"C:\\T\\busy.tmp", 7000, 32}, {u"C:\\T\\b.tmp", 20, 0}};
    cleaned.recycleBinHandled = 1;
    cleaned.recycleBinBytesRemoved = 4096;
    // Cut to 32 bits this count would read 3, so the comparison below catches any narrowing on the
    // way to the cell.
    cleaned.recycleBinFilesRemoved = (uint64_t{1} << 32) + 3;
    cleaned.freeSpaceBefore = 1e9;
    cleaned.freeSpaceAfter = 1e9 + 4216;
    TempDriveResult no_bin;
    no_bin.drive = u"D:\\";
    no_bin.deletedFiles = {{u"D:\\T\\c.tmp", 300, 0}, {u"D:\\T\\gone.tmp", 0, 2}};
    no_bin.recycleBinBytesRemoved = 55;  // not handled: not counted
    CTempRecycleResultsModel model;
    model.SetResults({cleaned, no_bin});
    QCOMPARE(model.columnCount(), 8);
    QCOMPARE(model.index(0, 6).data().toInt(), 2);
    QCOMPARE(model.index(0, 7).data().toString(), FormatSizeText(120));
    QCOMPARE(model.index(0, 4).data().toLongLong(), (qlonglong{1} << 32) + 3);
    // Recovered space is the bin's 4096 bytes plus the 120 of the removed files, the same 4216 by
    // which the drive's free space grew.
    QCOMPARE(model.index(0, 3).data().toString(), FormatSizeText(4216));
    QCOMPARE(model.index(0, 2).data().toString(), FormatSizeText(1e9 + 4216));
    QCOMPARE(model.index(1, 4).data().toInt(), 0);
    QCOMPARE(model.index(1, 5).data().toString(), FormatSizeText(0));
    QCOMPARE(model.index(1, 3).data().toString(), FormatSizeText(300));
    // The 300 bytes from D: are its one removed file; the 55 bytes of a bin that was not handled
    // stay out of the sum.
    QCOMPARE(model.TotalFreed(), 4216.0 + 300);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Free Space\nRecovered"));
    QVERIFY(!model.index(0, 8).data().isValid());
    QVERIFY(!model.index(0, 0).data(Qt::CheckStateRole).isValid());
  }

  // What a clean-up could not remove is listed with the reason; a file found
  // gone meanwhile did not stay. The status line is the area's one rating
  // (the statistics count what stayed), never a word of the page's own.
  void theResultsWidgetTellsWhatStayedAndWhy() {
    // Hands the widget the results set by the test and keeps the recording of the other calls. The
    // list is public so that the test can change it between two ShowResults() calls.
    class CAnsweringController : public CRecordingFreeSpaceController {
     public:
      std::list<TempDriveResult> results;
      HRESULT GetResults(std::list<TempDriveResult>* out) override {
        *out = results;
        return S_OK;
      }
    } controller;
    TempDriveResult result;
    result.drive = u"C:\\";
    // One file of each kind: removed (0), already gone (2) and still there (5). Only the last may
    // be listed.
    result.deletedFiles = {{u"C:\\T\\gone.tmp", 5, 0}, {u"C:\\T\\vanished.tmp", 1, 2}, {u"C:\\T\\kept.tmp", 7, 5}};
    controller.results = {result};
    GetApp()->ModelSet().Home()->freeSpaceStatus.health = HealthFair;
    CTempRecycleResultsWidget widget(controller, GetApp()->ModelSet(), GetApp()->Settings(), false);
    // isVisible() is false for children of a hidden window, so the list's visibility means nothing
    // until the widget is shown.
    widget.show();
    widget.ShowResults();
    QCOMPARE(widget.StatusLabel()->text(), QStringLiteral("Free Space Status: <b>Fair</b>"));
    QVERIFY(widget.LeftList()->isVisible());
    QCOMPARE(widget.LeftList()->count(), 1);
    QCOMPARE(widget.LeftList()->item(0)->text(), QStringLiteral("C:\\T\\kept.tmp: ") + Win32ErrorText(5));
    // Takes out kept.tmp. vanished.tmp still carries an error code, yet the list must hide,
    // because nothing stayed on the disk.
    controller.results.front().deletedFiles.pop_back();
    GetApp()->ModelSet().Home()->freeSpaceStatus.health = HealthExcellent;
    widget.ShowResults();
    QCOMPARE(widget.StatusLabel()->text(), QStringLiteral("Free Space Status: <b>Excellent</b>"));
    QVERIFY(!widget.LeftList()->isVisible());
  }

  void theResultsWidgetSumsTheAdviceAndFollowsItsChecks() {
    CRecordingFreeSpaceController controller;
    CTempRecycleResultsWidget widget(controller, GetApp()->ModelSet(), GetApp()->Settings(), false);
    QVERIFY(!widget.SelectAllButton()->isEnabled() && !widget.ReclaimButton()->isEnabled());
    widget.RecountAdviceReclaim();  // an empty advice
    QCOMPARE(widget.ToReclaimLabel()->text(), QStringLiteral("Free Space To Reclaim: ") + FormatSizeText(0));
    QCOMPARE(widget.SelectionLabel()->text(), QStringLiteral("Selected: ") + FormatSizeText(0));
    // A recount with nothing checked tells the controller once that there is nothing to fix.
    QCOMPARE(controller.CallsOf("DisableFreeSpaceFix").size(), 1);

    CTempRecycleAdviceModel& model = *FreeSpace().AdviceModel();
    model.SetAdvice(
        {Advice(u"C:\\", {{u"C:\\T\\a.tmp", 1000}}, true, 3000, 2), Advice(u"G:\\", {{u"G:\\T\\b", 500}}, false)});
    widget.SelectAll();
    // The bin's 3000 bytes and the files of 1000 and 500 make 4500. SelectAll() brings the labels
    // and buttons up to date by itself, with no separate recount.
    QCOMPARE(widget.ToReclaimLabel()->text(), QStringLiteral("Free Space To Reclaim: ") + FormatSizeText(4500));
    QCOMPARE(widget.SelectionLabel()->text(), QStringLiteral("Selected: ") + FormatSizeText(4500));
    QVERIFY(!widget.SelectAllButton()->isEnabled());
    QVERIFY(widget.UnselectAllButton()->isEnabled() && widget.ReclaimButton()->isEnabled());
    controller.ClearCalls();
    // A check box clicked in the table recounts.
    model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    // Unchecking C: takes its 4000 bytes off 4500. Nothing calls the widget here: it has to follow
    // the model's own change.
    QCOMPARE(widget.SelectionLabel()->text(), QStringLiteral("Selected: ") + FormatSizeText(500));
    QVERIFY(widget.SelectAllButton()->isEnabled() && widget.ReclaimButton()->isEnabled());
    QCOMPARE(controller.CallsOf("EnableFreeSpaceFix").size(), 1);
    widget.UnselectAll();
    QVERIFY(widget.SelectAllButton()->isEnabled());
    QVERIFY(!widget.UnselectAllButton()->isEnabled() && !widget.ReclaimButton()->isEnabled());
    // UnselectAll() has just disabled the button, and Qt delivers no click to a disabled one. It
    // is enabled by hand to test the click's path to the controller alone.
    widget.ReclaimButton()->setEnabled(true);
    QTest::mouseClick(widget.ReclaimButton(), Qt::LeftButton);
    QCOMPARE(controller.CallsOf("CleanFreeSpace"), QStringList{"CleanFreeSpace()"});

    // In wizard mode the selection buttons never show.
    CTempRecycleResultsWidget wizard(controller, GetApp()->ModelSet(), GetApp()->Settings(), true);
    // The wizard must be shown first, or the buttons would count as invisible in either mode.
    wizard.show();
    QVERIFY(!wizard.SelectAllButton()->isVisible() && !wizard.UnselectAllButton()->isVisible());
    QVERIFY(wizard.SelectionLabel()->isVisible());
  }

  // The second tab charts the model's history of clean-ups when refreshed.
  void theStatisticsTabChartsTheHistoryWhenRefreshed() {
    // The history is not cleared by init(), so the test empties it before it looks at an empty
    // chart, and again at its end.
    FreeSpace().SetHistory({});
    CTempRecycleWidget page(SpacePartsOfApp());
    QCOMPARE(page.Tabs()->count(), 2);
    QCOMPARE(page.Tabs()->tabText(1), u"Statistics"_qs);
    QCOMPARE(page.Tabs()->widget(1), static_cast<QWidget*>(page.Statistics()));
    page.Statistics()->Chart()->resize(600, 300);
    page.RefreshStatistics();
    // Either no geometry at all or one marked empty will do for a chart without history.
    QVERIFY(!page.Statistics()->Chart()->Geometry() || page.Statistics()->Chart()->Geometry()->empty);
    FreeSpace().SetHistory({{46000.5, {3e9, 1e8}}, {46001.5, {2e9, 0}}});
    page.RefreshStatistics();
    QVERIFY(page.Statistics()->Chart()->Geometry() && !page.Statistics()->Chart()->Geometry()->empty);
    // Two clean-ups with two values each give four markers; the value of 0 gets its marker too.
    QCOMPARE(page.Statistics()->Chart()->Geometry()->markers.size(), 4);
    FreeSpace().SetHistory({});
  }

  void thePageSetsItsColumnsFromItsWidthAndSendsNoOptionsWhenBuilt() {
    FreeSpace().drives[u"C:\\"] = Drive(u"C:\\", 100, 50);
    FreeSpace().drives[u"D:\\"] = Drive(u"D:\\", 100, 50);
    FreeSpace().selectedDrives = {u"D:\\", u"Q:\\"};
    // Set before the page is built: the boxes must take this state without sending it back as if
    // the user had clicked.
    FreeSpace().SetOptions(CModelFreeSpace::kTempFiles);
    CRecordingFreeSpaceController controller;
    QWidget window;  // the page lives in the pane's tabs, not as a window
    window.resize(800, 500);
    // The page is a child of `window` but lives on the stack. Declared after it, the page is
    // destroyed first and leaves its parent, so the window never tries to delete it.
    CTempRecycleWidget page(SpacePartsOfApp(&controller), &window);
    QVERIFY(controller.CallsOf("SetFreeSpaceOptions").isEmpty());
    QVERIFY(!page.RecycleBinBox()->isChecked());
    QVERIFY(page.TempFilesBox()->isChecked());
    // Only the listed drive that the table holds is selected.
    const QModelIndexList rows = page.DriveTable()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.front().data().toString(), QStringLiteral("D:\\"));
    QVERIFY(page.DriveTable()->isPersistentEditorOpen(page.SortModel()->index(0, 5)));

    window.show();
    // Qt holds back resize events while a widget is hidden, so widths that follow from the page's
    // size can only be checked once the window is up.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    page.resize(490, 400);
    QList<int> widths;
    for (int column = 0; column < 5; ++column) widths << page.DriveTable()->columnWidth(column);
    // These five take 255 pixels together; what the view has left goes to the bar column.
    QCOMPARE(widths, (QList<int>{65, 40, 60, 50, 40}));
    // The bar column is 200 wide where the view has the room, and never
    // runs past the view's edge.
    const QTableView* table = page.DriveTable();
    QVERIFY(table->columnWidth(5) >= 200 ||
            table->horizontalHeader()->sectionPosition(5) + table->columnWidth(5) <= table->viewport()->width());
    page.resize(750, 400);
    // Polls the width, since the new layout may need a turn of the event loop.
    QTRY_COMPARE(page.DriveTable()->columnWidth(0), 130);

    // A click on a row goes to the controller once, for its name.
    controller.ClearCalls();
    const QRect cell = page.DriveTable()->visualRect(page.SortModel()->index(0, 2));
    // The rectangle is in viewport coordinates and item views take their mouse events there, so
    // the click goes to the viewport. Row 0 is C:, which is not yet selected, so the click changes
    // the selection.
    QTest::mouseClick(page.DriveTable()->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(controller.CallsOf("SelectFreeSpaceDrive"), QStringList{"SelectFreeSpaceDrive(C:\\)"});
    page.ConnectOptionUpdates(true);
    controller.ClearCalls();
    // Only the temporary-files bit, 2, was set; the bin box adds 1, which makes the mask 3. One
    // connection exists from construction and ConnectOptionUpdates() adds a second, hence two
    // calls.
    page.RecycleBinBox()->click();
    // Once through each connection, with the same mask.
    QCOMPARE(controller.CallsOf("SetFreeSpaceOptions"),
             (QStringList{"SetFreeSpaceOptions(3)", "SetFreeSpaceOptions(3)"}));
  }

  // The page works on the application's controller here, so a change runs the whole circle:
  // controller, model, view notification, boxes. If a box changed by the program reported back,
  // the first one to be unticked would send a mask still holding the other's bit, and the options
  // would not end at 0.
  void theBoxesFollowTheModelWithoutEchoingBack() {
    FreeSpace().SetOptions(3);
    CTempRecycleWidget page(SpacePartsOfApp());
    page.ConnectOptionUpdates(true);
    // Without a registered view the page would hear nothing of the model's changes. Declared after
    // the page, it is unregistered before the page goes.
    PageView view(&page);
    QVERIFY(page.RecycleBinBox()->isChecked() && page.TempFilesBox()->isChecked());
    GetFreeSpaceController()->ClearFreeSpaceOptions();
    QCOMPARE(FreeSpace().Options(), 0u);
    QVERIFY(!page.RecycleBinBox()->isChecked() && !page.TempFilesBox()->isChecked());
    GetFreeSpaceController()->SelectAllFreeSpaceOptions();
    QCOMPARE(FreeSpace().Options(), 3u);
    QVERIFY(page.RecycleBinBox()->isChecked() && page.TempFilesBox()->isChecked());
    // A user's click still reaches the model.
    page.TempFilesBox()->click();
    // Unticking the temporary files takes 2 from 3 and leaves the bin's bit, 1.
    QCOMPARE(FreeSpace().Options(), 1u);
    QVERIFY(!page.TempFilesBox()->isChecked());
  }
};

// The order matters: the test machine must be up before the application object is made, and the
// application before the test, whose functions reach the models through GetApp(). They are
// destroyed in the reverse order.
CALVORIX_TEST_CLASS_MAIN(TempRecyclePagesTest) {
  CGuiTestMachine machine("space-pages");
  // Start() returns the reason for a failure, or an empty string when it worked.
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  TempRecyclePagesTest test;
  // Returns 0 when the tests pass, so the result can serve as the exit code.
  return QTest::qExec(&test, argc, argv);
}

#include "TempRecyclePagesTest.moc"
