// The optimise pane's drive table widgets on a real X server, under the
// program's application object with the real engine and agent of a test
// machine: the next-run combo box, the table view's editors and context
// menu, and the settings widget's selection, header state and next-run
// editors; every header text and cell of the table shown whole, plain and
// in each skin, also after an earlier run saved columns too narrow. The controller's operations are recorded on the way
// through. Screenshots: the table during a real analysis of a FAT32 image, and the context menu of each kind of drive.
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentSchedules.h"
#include "gui/clients/DefragStatisticsData.h"
#include "gui/core/App.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/optimize/EditorTableView.h"
#include "gui/pages/optimize/OptimizeSettingsWidget.h"
#include "gui/pages/optimize/OptimizeTableModel.h"
#include "gui/pages/optimize/tests/OptimizePartsOfApp.h"
#include "gui/pages/optimize/tests/OptimizeSchedule.h"
#include "gui/panels/NextRunComboBox.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/schedule/ScheduleTrigger.h"
#include "gui/testsupport/CutTexts.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/StyleSheetScope.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"

using win::atl::CComPtr;

namespace {

// The upper limit for the one wait on a real engine run. The wait loop ends as soon as its
// condition holds, so a large value costs time only when a run fails to finish.
constexpr int kWidgetsWaitMs = 120000;
// Local time on a full minute. The same value goes into schedules and into the expected cell texts
// and epoch seconds, so both sides of those comparisons follow from it.
const QDateTime kWhen(QDate(2031, 5, 6), QTime(7, 30));

// The optimisation area's controller as the drive table sees it: the
// operations it calls written down as they pass, a selection also made in
// the application's own controller.
class CRecordingOptimize : public IOptimizeController {
 public:
  CRecordingOptimize(IOptimizeController& real, std::vector<std::string>& calls) : m_real(real), m_calls(calls) {}
  // OptimizeStart, OptimizeStop and ShowDriveProperties are recorded but not passed on. The menu
  // test triggers these entries on drives whose volume keys are made up, and this way no run
  // starts and no dialog opens in the real controller.
  void OptimizeStart(OptimizeMode mode) override { m_calls.push_back("start " + std::to_string(mode)); }
  void OptimizeStop() override { m_calls.push_back("stop"); }
  void ShowDriveProperties() override { m_calls.push_back("properties"); }
  // Recorded and forwarded, because the selection must also take effect in the real controller.
  // The volumes keep the order of the list: {b} and {c} give "select {b} {c}", and an empty list
  // gives just "select".
  void SetSelectedDrives(const std::list<std::u16string>& volumes) override {
    std::string text = "select";
    for (const auto& volume : volumes) text += " " + QString::fromStdU16String(volume).toStdString();
    m_calls.push_back(text);
    m_real.SetSelectedDrives(volumes);
  }
  // The remaining operations go straight to the real controller without a record, so they never
  // appear in a compared list of calls.
  void OptimizeMultiStart() override { m_real.OptimizeMultiStart(); }
  void RefreshCurrentDriveMap() override { m_real.RefreshCurrentDriveMap(); }
  void SetFoundFile(const std::u16string& volume, const std::vector<uint32_t>& extents,
                    const std::u16string& file) override {
    m_real.SetFoundFile(volume, extents, file);
  }
  void RefreshOptimizeDrives() override { m_real.RefreshOptimizeDrives(); }
  HRESULT GetFileExtents(const std::u16string& volume, const std::u16string& file,
                         std::set<uint32_t>* blocks) override {
    return m_real.GetFileExtents(volume, file, blocks);
  }
  HRESULT GetVolumeLabel(const std::u16string& volume, std::u16string* label) override {
    return m_real.GetVolumeLabel(volume, label);
  }

 private:
  // Both members are references. The real controller and the list of calls must outlive this
  // object, which owns neither.
  IOptimizeController& m_real;
  std::vector<std::string>& m_calls;
};

// The application object, with its pane changes and the drive table's
// calls of the optimisation area written down.
class CRecordingApp : public CApp {
 public:
  // CTranslatable is named here although CApp is the only direct base. It is a virtual base, so
  // the most derived class has to initialise it, and the initialiser for it in CApp does not run.
  CRecordingApp(int& argc, char** argv) : CTranslatable(kProgramTranslationContext), CApp(argc, argv) {}
  // The call is written down first and then carried out, so the pane change really happens as
  // well.
  void SetPane(uint32_t area) override {
    calls.push_back("pane " + std::to_string(area));
    CApp::SetPane(area);
  }
  IOptimizeController& RecordingOptimize() { return m_optimize; }
  std::vector<std::string> calls;

 private:
  // Optimize() is called on the CApp base, which is complete by the time members are initialised.
  // Declared after calls, this member is also destroyed before the list it refers to.
  CRecordingOptimize m_optimize{Optimize(), calls};
};

// The cast is unchecked. It holds because main creates a CRecordingApp as the program's
// application object; a plain CApp there would make each use of App() undefined.
CRecordingApp* App() { return static_cast<CRecordingApp*>(GetApp()); }

// What the drive table is handed: the recording application and its
// recording optimisation controller.
COptimizeWidgetParts Parts() { return OptimizePartsOfApp(&App()->RecordingOptimize(), App()); }

// Sets just the fields below and leaves the rest at their defaults. The volume key is not part of
// the entry: callers choose it when they store the entry in the model's drives.
DriveEntry Drive(const char16_t* name, const char* file_system, int activity = ActivityIdle) {
  DriveEntry entry;
  entry.Name = name;
  entry.EngineFileSystem = QString::fromLatin1(file_system);
  entry.activity = activity;
  entry.SizeMB = 100;
  return entry;
}

// A drive being analysed, an idle exFAT drive and an idle FAT32 drive.
CModelDefrager& DrivesOfEachKind() {
  CModelDefrager& model = *GetApp()->ModelSet().Defrager();
  model.drives[u"{busy}"] = Drive(u"C:\\", "NTFS", ActivityAnalyzing);
  model.drives[u"{exfat}"] = Drive(u"E:\\", "exFAT");
  model.drives[u"{fat32}"] = Drive(u"F:\\", "FAT32");
  return model;
}

// A separator becomes "-", so comparing the list checks the grouping and order of the entries as
// well as their texts.
QStringList Texts(const QMenu& menu) {
  QStringList texts;
  for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return texts;
}

}  // namespace

// QTest runs the private slots in the order they are declared. They all share the application
// object made in main, so whatever one test leaves in its models or settings is there for the next
// unless it is cleared.
class OptimizeWidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  // QTest calls this before each test function and before each data row. It resets the recorded
  // calls, the drives with their current and selected volumes, and the schedule. It does not touch
  // the settings, which is why tests using the saved table headers remove that group themselves.
  void init() {
    App()->calls.clear();
    CModelDefrager& drives = *GetApp()->ModelSet().Defrager();
    drives.drives.clear();
    drives.currentDrive.reset();
    drives.selectedDrives.clear();
    GetApp()->ModelSet().Schedule().Info() = CScheduleInfo();
  }

  void theStatisticsFactoriesReadTheApplicationsDriveModel() {
    GetApp()->ModelSet().Defrager()->drives[u"{n}"] = Drive(u"N:\\", "NTFS");
    EngineStatisticsRecord in;
    in.DriveId = u"{n}";
    CDefragStatisticsData::RecordPtr record;
    const CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    // The record gets only the volume key. IsNtfs can become true because the factory looks {n} up
    // in the model and finds "NTFS" there.
    QCOMPARE(CDefragStatisticsData::CreateAnalyze(model, in, 4096, &record), S_OK);
    QVERIFY(record->IsNtfs);
    in.Kind = 3;
    QCOMPARE(CDefragStatisticsData::CreateOffline(model, in, &record), S_OK);
    QVERIFY(record->IsNtfs);
    GetApp()->ModelSet().Defrager()->currentDrive = u"{not-a-volume}";
    // With a current drive that the model does not hold, the factory fails but still hands out a
    // record of its own type. The cast below would yield null if the offline record were still in
    // place.
    QVERIFY(FAILED(CDefragStatisticsData::CreateFTNotExceeded(model, GetApp()->Optimize().Engine(), in, 0, &record)));
    QVERIFY(dynamic_cast<CDefragStatisticsData::CFTNotExceeded*>(record.get()));
  }

  void theViewKeepsEditorsOnEditableCellsOnly() {
    auto& drives = GetApp()->ModelSet().Defrager()->drives;
    drives[u"{1}"] = Drive(u"C:\\", "NTFS");
    drives[u"{2}"] = Drive(u"D:\\", "FAT32");
    COptimizeTableModel model(&GetApp()->ModelSet());
    CEditorTableView view(Parts());
    QCOMPARE(view.sizeHint(), QSize(256, 100));
    QVERIFY(!view.OpenColumnEditors(4));  // no model yet
    view.setModel(&model);
    // A refused column is reported by false and leaves nothing behind: the list compared further
    // down holds no 7.
    QVERIFY(!view.OpenColumnEditors(7));
    QVERIFY(view.OpenColumnEditors(4));
    QVERIFY(view.isPersistentEditorOpen(model.index(0, 4)) && view.isPersistentEditorOpen(model.index(1, 4)));
    // Opening a column that is already open succeeds and adds a second entry, hence {4, 4} in the
    // comparison below.
    QVERIFY(view.OpenColumnEditors(4));
    QVERIFY(view.OpenRowEditors(1));
    QVERIFY(!view.isPersistentEditorOpen(model.index(1, 0)));  // not editable
    QCOMPARE(view.EditorColumns(), (std::list<int>{4, 4}));
    // Reopening brings the editors back from the remembered columns and rows without adding to
    // either list.
    view.ReopenEditors();
    QCOMPARE(view.EditorColumns(), (std::list<int>{4, 4}));
    QCOMPARE(view.EditorRows(), std::list<int>{1});
    QVERIFY(view.isPersistentEditorOpen(model.index(0, 4)));
    // One close removes both entries for column 4 and the editor in row 0. The list is then empty,
    // so a second close has nothing to remove and returns false.
    QVERIFY(view.CloseColumnEditors(4));
    QVERIFY(view.EditorColumns().empty());
    QVERIFY(!view.isPersistentEditorOpen(model.index(0, 4)));
    QVERIFY(!view.CloseColumnEditors(4));
    // Row 0 was never opened as a row, although it had an editor through column 4. Only row 1 is
    // in the row list.
    QVERIFY(!view.CloseRowEditors(0));
    QVERIFY(view.CloseRowEditors(1));
    // The model has two drives, rows 0 and 1, so row 2 is out of range.
    QVERIFY(!view.OpenRowEditors(2));
  }

  void theContextMenuFollowsTheCurrentDrive() {
    CModelDefrager& model = DrivesOfEachKind();
    CEditorTableView view(Parts());
    QVERIFY(!std::unique_ptr<QMenu>(view.CreateDriveMenu(nullptr)));  // no current drive
    // A current drive missing from the model gives no menu either, so callers must be ready for
    // null in both cases.
    model.currentDrive = u"{gone}";
    QVERIFY(!std::unique_ptr<QMenu>(view.CreateDriveMenu(nullptr)));

    // The part shared by both idle drives. FAT32 adds "Offline" and a separator before "Analyze",
    // exFAT does not, and a busy drive has none of these entries.
    const QStringList idle = {"Stratify", "Consolidate Free Space", "Defrag Only", "-", "Selected Files", "-"};
    const struct {
      const char16_t* drive;
      QStringList texts;
    } menus[] = {
        {u"{busy}", {"Stop", "Properties"}},
        {u"{exfat}", idle + QStringList{"Analyze", "Properties"}},
        {u"{fat32}", idle + QStringList{"Offline", "-", "Analyze", "Properties"}},
    };
    for (const auto& menu : menus) {
      model.currentDrive = menu.drive;
      // Created without a parent, the menu belongs to the caller, so the unique_ptr has to delete
      // it.
      std::unique_ptr<QMenu> shown(view.CreateDriveMenu(nullptr));
      QVERIFY(shown);
      QCOMPARE(Texts(*shown), menu.texts);
    }

    // Each entry reaches the controller with its operation.
    model.currentDrive = u"{fat32}";
    // Triggers the seven entries of the FAT32 menu from top to bottom. The entries act at once, so
    // the calls can be compared without running the event loop.
    std::unique_ptr<QMenu> shown(view.CreateDriveMenu(nullptr));
    for (QAction* action : shown->actions())
      if (!action->isSeparator()) action->trigger();
    model.currentDrive = u"{busy}";
    shown.reset(view.CreateDriveMenu(nullptr));
    shown->actions().first()->trigger();
    // In menu order: "Stratify" gives start 6, "Consolidate Free Space" 7, "Defrag Only" 5,
    // "Selected Files" 2, "Offline" 3 and "Analyze" 4, then come the properties. The final "stop"
    // is from the busy drive's menu. The numbers are OptimizeMode values, so renumbering that
    // enumeration changes this list.
    const std::vector<std::string> expected = {"start 6", "start 7", "start 5",    "start 2",
                                               "start 3", "start 4", "properties", "stop"};
    QCOMPARE(App()->calls, expected);
  }

  void theMenuOfEachKindOfDriveOnTheScreen() {
    CModelDefrager& model = DrivesOfEachKind();
    CEditorTableView view(Parts());
    for (const char16_t* drive : {u"{busy}", u"{exfat}", u"{fat32}"}) {
      model.currentDrive = drive;
      std::unique_ptr<QMenu> menu(view.CreateDriveMenu(nullptr));
      // The braces are cut off the volume key for the picture's name: {fat32} becomes
      // "menu-fat32".
      const QImage shot = Screenshot(menu.get(), QStringLiteral("optimize-table"),
                                     QStringLiteral("menu-") + QString::fromStdU16String(drive).mid(1).chopped(1));
      QVERIFY(!shot.isNull());
    }
  }

  void theTableHandsSelectionsToTheControllerAndSelectsTheCurrentDrive() {
    auto& model = *GetApp()->ModelSet().Defrager();
    model.drives[u"{a}"] = Drive(u"A:\\", "NTFS");
    model.drives[u"{b}"] = Drive(u"B:\\", "FAT32");
    model.drives[u"{c}"] = Drive(u"C:\\", "exFAT");
    COptimizeSettingsWidget widget(Parts(), true);
    CEditorTableView* view = widget.TableView();
    QCOMPARE(widget.property("groupPanel").toBool(), true);
    QCOMPARE(widget.TableModel()->rowCount(), 3);
    // Drops anything recorded while the widget was being built, so the calls below come from the
    // selections.
    App()->calls.clear();

    QSignalSpy changed(&widget, &COptimizeSettingsWidget::SelectionChanged);
    view->selectRow(1);
    QCOMPARE(App()->calls.back(), std::string("select {b}"));
    QCOMPARE(changed.count(), 1);
    // Select without Clear adds to the selection, so row 1 stays selected. Rows extends the single
    // index to its whole row.
    view->selectionModel()->select(widget.Proxy()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The controller is handed the full selection each time, not just the row that was added.
    QCOMPARE(App()->calls.back(), std::string("select {b} {c}"));

    // After a rebuild of the list only the current drive's row is selected.
    model.currentDrive = u"{c}";
    // The argument is a bit mask. With -1 every bit is set, which rebuilds the list; a single
    // column is named by 1 << column.
    widget.RefreshTable(-1);
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
    // The row is identified by the volume key under Qt::UserRole, since its position depends on
    // the sort order.
    QCOMPARE(view->selectionModel()->selectedRows().first().data(Qt::UserRole).toString(), QStringLiteral("{c}"));
    model.currentDrive.reset();
    widget.RefreshTable(0x40000);
    QVERIFY(view->selectionModel()->selectedRows().isEmpty());

    // The drive the application analyses next, whatever the sort order.
    view->sortByColumn(COptimizeTableModel::ColumnName, Qt::DescendingOrder);
    App()->calls.clear();
    widget.ChangeNextOptimize(0);
    // The whole list is compared, so the change must reach the controller as one call, with no
    // separate call for clearing the old selection.
    QCOMPARE(App()->calls, std::vector<std::string>{"select {a}"});
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);

    // Tab leaves the table without choosing another drive; the arrows move
    // within it.
    widget.show();
    // Showing and activating a window are asynchronous under X. Without both waits the view might
    // not have the keyboard focus yet, and hasFocus() would say nothing about Tab.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&widget));
    view->setFocus();
    // Done before the list is cleared, so a selection made by this step is not taken for an effect
    // of the Tab key.
    view->setCurrentIndex(widget.Proxy()->index(0, 0));
    App()->calls.clear();
    QTest::keyClick(view, Qt::Key_Tab);
    QVERIFY(App()->calls.empty());
    QVERIFY(!view->hasFocus());
    QCOMPARE(view->currentIndex().row(), 0);
  }

  void theHeaderStateSurvivesInTheSettings() {
    GetApp()->ModelSet().Defrager()->drives[u"{a}"] = Drive(u"A:\\", "NTFS");
    QSettings& settings = GetApp()->Settings();
    // Without a saved state the first widget starts from its own column widths and order.
    settings.remove(QStringLiteral("Table Headers"));
    {
      COptimizeSettingsWidget widget(Parts(), false);
      QHeaderView* header = widget.TableView()->horizontalHeader();
      // The chosen widths are the least each column gets.
      const int widths[] = {55, 40, 150, 150, 150, 80};
      for (int column = 0; column < 6; ++column) QVERIFY(header->sectionSize(column) >= widths[column]);
      QVERIFY(header->stretchLastSection());
      // The two changes are independent: column 1 gets a width of 99, and the section at visual
      // position 5 moves to the front. The second widget must show both, as a size by logical
      // column and as logical index 5 at visual position 0.
      header->resizeSection(1, 99);
      header->moveSection(5, 0);
    }
    // The first widget has been destroyed at this point, so its header state must be in the
    // settings by now.
    QVERIFY(settings.value(QStringLiteral("Table Headers/Optimize")).toByteArray().size() > 0);
    {
      COptimizeSettingsWidget again(Parts(), false);
      QCOMPARE(again.TableView()->horizontalHeader()->sectionSize(1), 99);
      QCOMPARE(again.TableView()->horizontalHeader()->logicalIndex(0), 5);
    }
    // Later widgets would otherwise start with the moved and resized columns.
    settings.remove(QStringLiteral("Table Headers"));
  }

  void everyHeaderAndCellShowsWhole_data() {
    QTest::addColumn<int>("skin");
    QTest::addColumn<bool>("narrowSaved");
    // Skin -1 stands for no style sheet, and 0 to 2 are passed to MakeSkin. With and without
    // narrow saved columns that makes eight rows.
    for (int skin = -1; skin < 3; ++skin) {
      const QString style = skin < 0 ? u"plain"_qs : MakeSkin(skin).StyleName();
      QTest::newRow(qPrintable(style)) << skin << false;
      QTest::newRow(qPrintable(style + u", narrow columns saved"_qs)) << skin << true;
    }
  }
  void everyHeaderAndCellShowsWhole() {
    QFETCH(int, skin);
    QFETCH(bool, narrowSaved);
    std::optional<CStyleSheetScope> sheet;
    // The optional keeps the style sheet in force until the function ends. It is declared before
    // the widgets, so it also outlives them.
    if (skin >= 0) QVERIFY(sheet.emplace(MakeSkin(skin).StyleName()).Applied());
    CModelDefrager& model = DrivesOfEachKind();
    // These values make for wide cells: long status words with a three-digit figure, a
    // fragmentation of 100 and a size of six digits before the point.
    model.drives[u"{busy}"].statusText.Set(QStringLiteral("Analyzing"), 100);
    model.drives[u"{fat32}"].activity = ActivityDefragmenting;
    model.drives[u"{fat32}"].statusText.Set(QStringLiteral("Defragmenting"), 100);
    model.drives[u"{fat32}"].fragmentation = 100;
    model.drives[u"{fat32}"].SizeMB = 258021.5;
    model.drives[u"{exfat}"].LastRun = 46000.5;
    QSettings& settings = GetApp()->Settings();
    settings.remove(QStringLiteral("Table Headers"));
    // The earlier widget lives only in this block, so its header state is saved before the next
    // widget is built. 20 is less than the smallest of the least column widths, 40, so a widget
    // that took the saved widths as they are would cut its texts.
    if (narrowSaved) {
      COptimizeSettingsWidget earlier(Parts(), true);
      for (int column = 0; column < COptimizeTableModel::ColumnCount; ++column)
        earlier.TableView()->horizontalHeader()->resizeSection(column, 20);
    }
    {
      COptimizeSettingsWidget widget(Parts(), true);
      // The optimise page's room for the table, which it must not outgrow.
      widget.resize(860, 220);
      widget.show();
      QVERIFY(QTest::qWaitForWindowExposed(&widget));
      const CEditorTableView* view = widget.TableView();
      // On failure the message lists the texts that were cut.
      QVERIFY2(CutTexts(view).isEmpty(), qPrintable(CutTexts(view).join(u" | ")));
      // A maximum of 0 means there is nothing to scroll: the widened columns still fit the
      // viewport together.
      QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
      // Catches a layout that makes room for the texts by enlarging the widget beyond the size it
      // was given.
      QCOMPARE(widget.size(), QSize(860, 220));
      // A drive's status grows as it changes.
      model.drives[u"{exfat}"].activity = ActivityDefragmenting;
      model.drives[u"{exfat}"].statusText.Set(QStringLiteral("Defragmenting"), 100);
      // Refreshes only the status column. The drive was idle when the widths were first worked
      // out, so the longer text has to be given room during this refresh.
      widget.RefreshTable(1 << COptimizeTableModel::ColumnStatus);
      QVERIFY2(CutTexts(view).isEmpty(), qPrintable(CutTexts(view).join(u" | ")));
    }
    settings.remove(QStringLiteral("Table Headers"));
  }

  void theNextRunEditorsShowTheScheduleOfTheirDrive() {
    auto& model = *GetApp()->ModelSet().Defrager();
    model.drives[u"{a}"] = Drive(u"A:\\", "NTFS");
    model.drives[u"{b}"] = Drive(u"B:\\", "FAT32");
    COptimizeSettingsWidget widget(Parts(), true);
    // Finds the open editor of a row, counted in the sorted view, and returns the text of its
    // first entry. A missing editor yields "(no editor)", so the comparison fails with a readable
    // text instead of a null access.
    auto editor_text = [&](int row) {
      auto* editor = qobject_cast<CNextRunComboBox*>(
          widget.TableView()->indexWidget(widget.Proxy()->index(row, COptimizeTableModel::ColumnNextRun)));
      return editor ? editor->ComboBox()->itemText(0) : QStringLiteral("(no editor)");
    };
    const QString timed = QLocale::system().toString(QDateTime(QDate(2031, 5, 6), QTime(7, 30)), QLocale::ShortFormat);
    const struct {
      CScheduleInfo schedule;
      QString a, b;
    } rows[] = {
        {OptimizeSchedule(CScheduleKind::EveryDays, {u"B:\\"}, kWhen), QStringLiteral("No Schedule Set"), timed},
        {OptimizeSchedule(CScheduleKind::ScreenSaver, {}, {}), QStringLiteral("When Windows screensaver is running"),
         QStringLiteral("When Windows screensaver is running")},
        {OptimizeSchedule(CScheduleKind::EveryDays, {}, kWhen, false), QStringLiteral("No Schedule Set"),
         QStringLiteral("No Schedule Set")},
        {OptimizeSchedule(CScheduleKind::Automatic, {}, {}, true, false), QStringLiteral("No Schedule Set"),
         QStringLiteral("No Schedule Set")},
    };
    for (const auto& row : rows) {
      GetApp()->ModelSet().Schedule().Info() = row.schedule;
      // The schedule was replaced directly in the model, so the widget has to be told before its
      // editors are read.
      widget.setSheduleUpdated();
      QCOMPARE(editor_text(0), row.a);
      QCOMPARE(editor_text(1), row.b);
    }
    // A rebuilt list brings new editors that read the schedule afresh.
    GetApp()->ModelSet().Schedule().Info() = OptimizeSchedule(CScheduleKind::Automatic, {}, {});
    // The rebuild replaces the editors, so a pointer fetched earlier must not be used afterwards.
    // The editor for B: is therefore looked up below, after this call.
    widget.RefreshTable(-1);
    QCOMPARE(editor_text(0), QStringLiteral("Automatic"));

    App()->calls.clear();
    auto* editor = qobject_cast<CNextRunComboBox*>(
        widget.TableView()->indexWidget(widget.Proxy()->index(1, COptimizeTableModel::ColumnNextRun)));
    // Choosing the second entry acts like a button: it opens pane 64, and the box returns to entry
    // 0, which shows the schedule.
    editor->ComboBox()->setCurrentIndex(1);
    QCOMPARE(App()->calls, std::vector<std::string>{"pane 64"});
    QCOMPARE(editor->ComboBox()->currentIndex(), 0);
  }

  void theNextRunColumnShowsTheAgentsSchedule() {
    GetApp()->ModelSet().Defrager()->drives[u"{a}"] = Drive(u"A:\\", "NTFS");
    COptimizeSettingsWidget widget(Parts(), true);
    auto* editor = qobject_cast<CNextRunComboBox*>(
        widget.TableView()->indexWidget(widget.Proxy()->index(0, COptimizeTableModel::ColumnNextRun)));
    // This one editor is used for all the kinds below. That works because setSheduleUpdated()
    // refreshes existing editors, whereas a full RefreshTable(-1) brings new ones.
    QVERIFY(editor);
    // The agent's objects are reached through the application's agent client.
    if (!ApplicationAgentClient()) SetApplicationAgentClient(&GetApp()->Agent());
    // Both ends are included, and the loop relies on the kinds being consecutive numbers from Once
    // to Automatic.
    for (int kind = CScheduleKind::Once; kind <= CScheduleKind::Automatic; ++kind) {
      CComPtr<INQ2SchedulerOp> scheduler;
      QCOMPARE(GetAgentSchedulerOp(&scheduler), S_OK);
      CAgentSchedules schedules(scheduler.get());
      // Each kind makes a full round trip: saved through the agent's scheduler, read back into an
      // empty CScheduleInfo and only then shown. What the table displays is thus what the agent
      // returned, not the object that was saved.
      QVERIFY(schedules.SaveHelmswaySchedule(OptimizeSchedule(kind, {u"A:\\"}, kWhen)));
      CScheduleInfo read;
      QVERIFY(schedules.ReadHelmswaySchedule(read));
      QCOMPARE(read.Kind(), kind);
      GetApp()->ModelSet().Schedule().Info() = read;
      widget.setSheduleUpdated();
      // The value behind the text is a number for each kind: 0 for Automatic, 1 for the screen
      // saver, and the start time in seconds since the epoch for timed schedules. By these numbers
      // the untimed kinds come before any real start time.
      const QVariant key = widget.TableModel()->index(0, COptimizeTableModel::ColumnNextRun).data(Qt::UserRole);
      QString text;
      if (CScheduleKind::IsTimed(kind)) {
        QCOMPARE(read.ToTrigger().StartTime(), kWhen);
        text = QLocale::system().toString(kWhen, QLocale::ShortFormat);
        QCOMPARE(key.toLongLong(), kWhen.toSecsSinceEpoch());
      } else {
        text = kind == CScheduleKind::ScreenSaver ? QStringLiteral("When Windows screensaver is running")
                                                  : QStringLiteral("Automatic");
        QCOMPARE(key.toInt(), kind == CScheduleKind::ScreenSaver ? 1 : 0);
      }
      QCOMPARE(editor->ComboBox()->itemText(0), text);
    }
  }

  void theTableDuringARealAnalysis() {
    CNq2EngineInterface& engine = GetApp()->Optimize().Engine();
    auto& model = *GetApp()->ModelSet().Defrager();
    std::list<std::u16string> volumes;
    // All volumes of the engine go into the model, not just the FAT32 one, because the icon
    // comparison at the end needs an idle drive beside the busy one.
    QCOMPARE(engine.GetVolumeGuids(&volumes), S_OK);
    std::u16string fat32;
    for (const std::u16string& volume : volumes) {
      DriveEntry entry;
      QCOMPARE(engine.GetDriveInfo(volume, &entry, false), S_OK);
      // rfind with position 0 can match only at the start, so this tests for a name beginning with
      // "H:", the drive attached in main.
      if (entry.Name.rfind(u"H:", 0) == 0) fat32 = volume;
      model.drives[volume] = entry;
    }
    QVERIFY(!fat32.empty());
    model.currentDrive = fat32;
    COptimizeSettingsWidget widget(Parts(), true);
    widget.resize(900, 220);
    // On the screen before the run: the picture then waits for no event
    // that could carry the run's end.
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // The application writes the engine's status notifications into the
    // drive; the first one of the analysis is pictured, as it stands then.
    bool pictured = false, completed = false;
    QImage shot;
    QString shown;  // the drive's status text when pictured
    // Both connections are made before the analysis starts, so its first notification cannot be
    // missed. The widget is their context object, which ends them if it is destroyed first.
    connect(&engine, &CNq2EngineInterface::StatusChanged, &widget,
            [&](std::u16string volume, uint activity, double, double) {
              // Lets through only the first analysing notification of the FAT32 volume. Other
              // volumes, other activities and later progress are ignored.
              if (volume != fat32 || pictured || activity != ActivityAnalyzing) return;
              widget.RefreshTable(0x4);
              // The row is searched for by volume key, as the position of H: depends on which
              // volumes the engine reported.
              for (int row = 0; row < widget.TableModel()->rowCount(); ++row) {
                const QModelIndex name = widget.TableModel()->index(row, COptimizeTableModel::ColumnName);
                if (name.data(Qt::UserRole).toString() != QString::fromStdU16String(fat32)) continue;
                shown = widget.TableModel()->index(row, COptimizeTableModel::ColumnStatus).data().toString();
              }
              // Set before the picture is taken. Should another notification arrive while
              // Screenshot is running, it returns at once instead of starting a second picture.
              pictured = true;
              shot = Screenshot(&widget, QStringLiteral("optimize-table"), QStringLiteral("analysing-fat32"));
            });
    // Once true, the flag stays true; the completion of a different volume neither sets nor clears
    // it.
    connect(&engine, &CNq2EngineInterface::OpCompleted, &widget,
            [&](std::u16string volume) { completed = completed || volume == fat32; });
    QCOMPARE(engine.Analyze(fat32), S_OK);
    // Runs the event loop until the completion arrives, which also lets queued status
    // notifications through.
    QTRY_VERIFY_WITH_TIMEOUT(completed, kWidgetsWaitMs);
    QVERIFY(pictured);
    QVERIFY(!shot.isNull());
    // The blank at the end of the prefix keeps a bare "Analyzing" from passing.
    QVERIFY2(shown.startsWith(QStringLiteral("Analyzing ")), qPrintable(shown));
    // The pictured icons: the analysed drive's is the busy one, unlike an
    // idle drive's beside it.
    const auto icon = [&](const QString& drive) {
      // Collects the leftmost 20 pixel columns of the name cell over its full height, read from
      // the saved picture. The cell's position is asked for now, after the run, so rows and
      // columns must still lie where they were when the picture was taken.
      QList<QRgb> pixels;
      const QAbstractItemModel* rows = widget.TableView()->model();
      // Walks the view's own model rather than the table model, because visualRect() needs indexes
      // of the model the view shows.
      for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex cell = rows->index(row, COptimizeTableModel::ColumnName);
        if (!cell.data().toString().startsWith(drive)) continue;
        const QRect rect = widget.TableView()->visualRect(cell);
        for (int y = rect.top(); y <= rect.bottom(); ++y)
          for (int x = rect.left(); x < rect.left() + 20; ++x)
            pixels << PixelAt(shot, &widget, widget.TableView()->viewport(), {x, y}).rgb();
      }
      return pixels;
    };
    const QList<QRgb> idle = icon(QStringLiteral("G:")), busy = icon(QStringLiteral("H:"));
    QVERIFY(!idle.isEmpty());
    // Equal sizes matter for the last check: lists of different length would differ without any
    // difference between the icons. The check before it rules out a missing G: drive in the same
    // way.
    QCOMPARE(busy.size(), idle.size());
    QVERIFY(busy != idle);
    // The engine belongs to the application and outlives this test, while the connected lambdas
    // refer to local variables of this function.
    engine.disconnect(&widget);
  }
};

// The order counts: the X server must run before the application object is created, and the
// machine and drive H: are ready before the application starts. Locals are destroyed in reverse,
// so the application goes before the machine and the screen.
CALVORIX_TEST_CLASS_MAIN(OptimizeWidgetsTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("optimize-widgets");
  // An empty string means success; any other result is the reason for the failure.
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  // A FAT32 image as drive H:, for the analysis pictured.
  const std::filesystem::path image = machine.Prefix() / "images" / "h.img";
  // -C creates the file with 65536 blocks of 1024 bytes, that is 64 MiB. One sector of 512 bytes
  // per cluster gives close to 131072 clusters, well above the 65525 that FAT32 needs; larger
  // clusters would bring so small an image down to that limit or below. The drive is attached only
  // if mkfs.fat returned 0.
  if (RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", "-s", "1", image.string(), "65536"}) != 0 ||
      win::fs::AttachDrive('H', image) != 0) {
    std::fprintf(stderr, "FAIL: the FAT32 image\n");
    return 1;
  }
  CRecordingApp app(argc, argv);
  OptimizeWidgetsTest test;
  // The result of qExec becomes the exit code: 0 when all tests pass, nonzero otherwise.
  return QTest::qExec(&test, argc, argv);
}

#include "OptimizeWidgetsTest.moc"
