// The registry cleaner pane's parts offscreen, under the program's
// application object on a test machine: the run summary, the findings
// table and its sort, the result page's states, the details and log
// dialogs, the before/after charts, the settings block and the pane's
// life before and after its first show.
#include <QCheckBox>
#include <QGridLayout>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "gui/core/App.h"
#include "gui/core/HealthRating.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/StyledFrame.h"
#include "gui/pages/registry/CleanProgressWidget.h"
#include "gui/pages/registry/CleanRegistryAdviceSortFilterModel.h"
#include "gui/pages/registry/CleanResultsDetailsDialog.h"
#include "gui/pages/registry/CleanResultsWidget.h"
#include "gui/pages/registry/CleanStatsWidget.h"
#include "gui/pages/registry/CleanWidget.h"
#include "gui/pages/registry/CleanerLogDlg.h"
#include "gui/panels/CleanSettingsMainWidget.h"
#include "gui/panels/ProtectStatsWidget.h"
#include "gui/panels/RegCleanerOptionsGroup.h"
#include "gui/panels/WhenToDoItWizardWidget.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingController.h"
#include "gui/testsupport/RecordingRegistryController.h"
#include "gui/testsupport/TestMain.h"
#include "win/fs.h"

namespace {

// All findings made here share root 2, so the tests tell them apart by path, action flags and
// account. Without an account the table's second column stays empty.
RegistryIssue Issue(const std::u16string& path, DWORD flags, const std::u16string& account = u"") {
  RegistryIssue issue;
  issue.root = 2;
  issue.key_path = path;
  issue.account = account;
  issue.actions.flags = flags;
  return issue;
}

// `count` findings in list `list`, named "<prefix> <n>".
void AddFindings(CRegCleanerAdvice& advice, std::size_t list, int count, const QString& prefix) {
  // Numbering starts at 0, so a count of 12 with prefix "run" gives "run 0" to "run 11". The
  // findings are appended, so whatever the list already holds stays in front of them.
  for (int n = 0; n < count; ++n)
    advice.lists[list].push_back(Issue(QStringLiteral("%1 %2").arg(prefix).arg(n).toStdU16String(), kDeleteKey));
}

CCleanRunSummary Summary(const CRegCleanerAdvice& advice, int kind = CleanSummaryScan) {
  CCleanRunSummary summary;
  BuildCleanSummary(advice, kind, summary);
  return summary;
}

// Labels without text are left out. Callers only ask whether a text occurs and how often, so they
// do not depend on the order in which the child labels are found.
QStringList LabelTexts(const QWidget& dialog) {
  QStringList texts;
  for (const QLabel* label : dialog.findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  return texts;
}

// A UTF-16LE log without byte-order mark, CR LF line ends.
void WriteLog(const std::filesystem::path& file, const QStringList& lines) {
  // join() puts line ends between the lines and none after the last, so a log of n lines opens as
  // exactly n text blocks, not n + 1.
  const QString text = lines.join("\r\n");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // size() counts UTF-16 units, hence twice as many bytes. The stream is binary so that no line
  // end is translated, and its destructor closes the file before a test reads it back.
  out.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

}  // namespace

// The cases share one application object, and with it one registry model, one set of settings and
// one erase-traces model. init() resets the registry model and the saved selections; a case that
// touches anything else has to tidy up for itself.
class CleanPagesTest : public QObject {
  Q_OBJECT

  CModelCleanRegistry& Registry() { return *GetApp()->ModelSet().CleanRegistry(); }
  // What the main window hands the pane; `controller` in the application's
  // place when given.
  static CCleanWidgetParts PaneParts(IController* controller = nullptr) {
    return {GetApp()->Registry(), GetApp()->ModelSet(), GetApp()->Settings(), controller ? *controller : *GetApp()};
  }
  // What the pane hands its settings block, with `registry` in the registry
  // area's place when given.
  static CCleanSettingsParts SettingsParts(IRegistryController* registry = nullptr) {
    return {registry ? *registry : GetApp()->Registry(), GetApp()->Settings()};
  }
  // The pane's settings block, whose "Modify" asks `controller` for the
  // Helmsway pane.
  static std::unique_ptr<CCleanSettingsWidget> PaneSettings(IController& controller,
                                                            IRegistryController* registry = nullptr) {
    // The callback keeps a reference to the controller, so the controller must outlive the
    // returned widget. The callers declare their recorder first for that reason.
    return std::make_unique<CCleanSettingsWidget>(SettingsParts(registry), GetApp()->ModelSet(),
                                                  [&controller] { controller.SetPane(MainPaneHelmsway); });
  }

 private slots:
  // Qt Test runs this before every case. It puts the shared registry model back to no findings, no
  // check boxes, no summary, no running progress and no history, so the cases do not depend on
  // their order.
  void init() {
    Registry().SetAdvice({});
    Registry().AdviceModel()->SetCheckable(false);
    Registry().SetAdviceTree(nullptr);
    Registry().progress.Clear();
    Registry().history.clear();
    // Removes the whole settings group, so a block opened afterwards starts from the default
    // options instead of a mask saved by an earlier case.
    GetApp()->Settings().remove("Selections");
  }

  // Ratings outside 0 to 4 must fall back to "Unknown" as 0 does; 5 and -1 probe just past the
  // upper end and just below the lower one.
  void healthWords() {
    const struct {
      int rating;
      const char* word;
    } cases[] = {{0, "Unknown"},   {1, "In Progress"}, {2, "Poor"},    {3, "Fair"},
                 {4, "Excellent"}, {5, "Unknown"},     {-1, "Unknown"}};
    for (const auto& c : cases) QCOMPARE(HealthStatusText(c.rating), QString(c.word));
  }

  // The same twelve findings are summarised as a scan and as a clean, which shows that the icon
  // depends on the kind of run as well as on the count. The later part checks copying and the two
  // states that carry no areas.
  void summaryOfAnAnalysisAndOfAClean() {
    CRegCleanerAdvice advice;
    AddFindings(advice, kStartup, 12, "run");
    const CCleanRunSummary scan = Summary(advice);
    QCOMPARE(scan.Total().count, 12);
    // QCOMPARE needs both sides to have the same type, so the enumerator is converted to the int
    // that the summary stores.
    QCOMPARE(scan.Total().kind, int(CleanSummaryScan));
    QCOMPARE(scan.Total().icon, QString("status_poor_16.png"));
    QStringList names;
    for (const auto& area : scan.Areas()) names << area.name;
    QCOMPARE(names, (QStringList{"StartUp", "Shared DLLs", "Fonts", "Application Info", "COM/ActiveX",
                                 "File Extensions", "Shared Folders", "Help Files", "Most Recently Used Lists"}));
    QCOMPARE(scan.Areas()[0].count, 12);
    QCOMPARE(scan.Areas()[0].icon, QString("status_poor_16.png"));
    // The twelve findings all belong to the first area; the other eight are listed with a count of
    // zero rather than left out.
    for (int i = 1; i < 9; ++i) {
      QCOMPARE(scan.Areas()[i].count, 0);
      QCOMPARE(scan.Areas()[i].icon, QString("status_excellent_16.png"));
    }
    // Twelve findings earn the poor icon after a scan, but after a clean they count as repaired,
    // so the total and each area show the excellent one.
    const CCleanRunSummary clean = Summary(advice, CleanSummaryClean);
    QCOMPARE(clean.Total().icon, QString("status_excellent_16.png"));
    for (const auto& area : clean.Areas()) QCOMPARE(area.icon, QString("status_excellent_16.png"));

    // An empty advice still yields all nine areas, so a reader of the summary can rely on the rows
    // being there after a scan that found nothing.
    const CCleanRunSummary empty = Summary({});
    QCOMPARE(empty.Total().count, 0);
    QCOMPARE(empty.Areas().size(), 9);

    CCleanRunSummary copy = scan;
    // The reference makes this a real self-assignment without a compiler warning. An operator that
    // emptied its own areas before reading the source would end up with 0 areas here instead of 9.
    CCleanRunSummary& same = copy;
    copy = same;  // assigning to itself keeps it
    QCOMPARE(copy.Total().count, 12);
    QCOMPARE(copy.Areas().size(), 9);
    // Rolling back drops the areas, since the earlier counts no longer describe anything, and
    // leaves a total that carries just the new kind and the excellent icon.
    copy.SetRolledBack();
    QCOMPARE(copy.Areas().size(), 0);
    QCOMPARE(copy.Total().kind, int(CleanSummaryRolledBack));
    QCOMPARE(copy.Total().icon, QString("status_excellent_16.png"));
    copy.SetStopped();
    QCOMPARE(copy.Total().kind, int(CleanSummaryStopped));
  }

  // The cases sit on both sides of each step: with kind 2, counts up to 4 are excellent, 5 to 9
  // good and 10 or more poor. Kinds 0, 1 and 3 ignore the count, so even 50 stays excellent.
  void statusIconThresholds() {
    const struct {
      int count;
      int kind;
      const char* icon;
    } cases[] = {{0, 2, "status_excellent_16.png"},  {4, 2, "status_excellent_16.png"},
                 {5, 2, "status_good_16.png"},       {9, 2, "status_good_16.png"},
                 {10, 2, "status_poor_16.png"},      {50, 1, "status_excellent_16.png"},
                 {50, 3, "status_excellent_16.png"}, {50, 0, "status_excellent_16.png"}};
    for (const auto& c : cases) QCOMPARE(CleanStatusIconName(c.count, c.kind), QString(c.icon));
  }

  // Follows one set of findings through the model: filled, drawn with and without check boxes,
  // partly unchecked, read back as advice and finally stripped of its checked rows. The later
  // counts build on the earlier steps, so their order matters.
  void findingsComeInListOrderAllChecked() {
    CCleanRegistryAdviceModel model;
    CRegCleanerAdvice advice;
    // The lists are filled in the order 2, 0, 2, 8, 5 on purpose. The rows must come out by list
    // number, 0, 2, 2, 5, 8, and within list 2 in the order they were added.
    advice.lists[2].push_back(Issue(u"dll b", kDeleteValues));
    advice.lists[0].push_back(Issue(u"com a", kDeleteKey, u"HOST\\user"));
    advice.lists[2].push_back(Issue(u"dll c", kDeleteSubkeys | kDeleteValues));
    advice.lists[8].push_back(Issue(u"mru d", kReplaceValues));
    advice.lists[5].push_back(Issue(u"ext e", 0));
    model.SetAdvice(advice);
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.columnCount(), 3);
    // New advice arrives with every finding checked, although no check box is shown yet.
    QCOMPARE(model.CheckedCount(), 5);
    const QStringList expected[] = {{"com a", "HOST\\user", "Delete invalid key"},
                                    {"dll b", "", "Delete invalid values"},
                                    {"dll c", "", ""},  // two bits: no single action text
                                    {"ext e", "", "OK"},
                                    {"mru d", "", "Set new values"}};
    for (int row = 0; row < 5; ++row)
      for (int column = 0; column < 3; ++column)
        QCOMPARE(model.data(model.index(row, column)).toString(), expected[row][column]);
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString("Status"));

    // Check boxes only once checkable, and only in the path column.
    QVERIFY(!model.data(model.index(0, 0), Qt::CheckStateRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable));
    model.SetCheckable(true);
    QCOMPARE(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable));
    QVERIFY(!model.data(model.index(0, 1), Qt::CheckStateRole).isValid());

    // Refused: another role, an invalid index.
    QVERIFY(!model.setData(model.index(0, 0), Qt::Unchecked, Qt::EditRole));
    QVERIFY(!model.setData(QModelIndex(), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(model.CheckedCount(), 5);
    // The spy is attached after the refused calls, so its count of 1 belongs to the one accepted
    // change.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.CheckedCount(), 4);
    // Checkable decides what a view is offered, not what the model accepts. Row 3 is "ext e";
    // together with "dll b" that makes two unchecked rows and leaves 3 of 5 checked.
    model.SetCheckable(false);  // still honoured without a box
    QVERIFY(model.setData(model.index(3, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(model.CheckedCount(), 3);

    // Sorted by path descending in a view, the checked findings still come
    // out in model order within each list.
    CCleanRegistryAdviceSortFilterModel proxy;
    proxy.setSourceModel(&model);
    proxy.sort(0, Qt::DescendingOrder);
    QCOMPARE(proxy.data(proxy.index(0, 0)).toString(), QString("mru d"));
    // The model is asked, not the proxy, so the sort order of the view cannot leak into the
    // advice. Expected are "com a", "dll c" and "mru d", each still in its own list.
    const CRegCleanerAdvice checked = model.GetCheckedAdvice();
    QCOMPARE(checked.lists[0].size(), std::size_t{1});
    QCOMPARE(checked.lists[2].size(), std::size_t{1});
    QVERIFY(checked.lists[2][0].key_path == u"dll c");
    QCOMPARE(checked.lists[8].size(), std::size_t{1});
    QVERIFY(checked.lists[5].empty());
    QVERIFY(!model.NoneChecked());

    // Takes out the three checked findings and closes the gaps, so "dll b" and "ext e" move up to
    // rows 0 and 1. They stay unchecked, which is why the count drops to 0 although rows remain.
    model.RemoveCheckedRows();
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QString("dll b"));
    QCOMPARE(model.data(model.index(1, 0)).toString(), QString("ext e"));
    QCOMPARE(model.CheckedCount(), 0);
    QVERIFY(model.NoneChecked());
    model.SetAdvice({});
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.CheckedCount(), 0);
  }

  void ascendingSortIsAToZ() {
    CCleanRegistryAdviceModel model;
    CRegCleanerAdvice advice;
    advice.lists[1] = {Issue(u"b", kReplaceValues), Issue(u"c", kDeleteKey), Issue(u"a", kDeleteValues)};
    model.SetAdvice(advice);
    CCleanRegistryAdviceSortFilterModel proxy;
    proxy.setSourceModel(&model);
    // Column 2 sorts by the action text, not by the flag bits: "Delete invalid key", "Delete
    // invalid values", "Set new values". The paths then run c, a, b, which proves that the key
    // really is this column.
    proxy.sort(2, Qt::AscendingOrder);
    QCOMPARE(proxy.data(proxy.index(0, 2)).toString(), QString("Delete invalid key"));
    QCOMPARE(proxy.data(proxy.index(2, 2)).toString(), QString("Set new values"));
    proxy.sort(0, Qt::AscendingOrder);
    QCOMPARE(proxy.data(proxy.index(0, 0)).toString(), QString("a"));
    proxy.sort(0, Qt::DescendingOrder);
    QCOMPARE(proxy.data(proxy.index(0, 0)).toString(), QString("c"));
  }

  // The bar is driven by the model's progress record alone; the page keeps whatever value it has
  // while no run is recorded.
  void progressPageSetsTheBarFromTheRecord() {
    const CCleanWidgetParts parts = PaneParts();
    CCleanProgressWidget progress(parts.registry, Registry(),
                                  new CCleanResultsWidget(parts.registry, parts.models, parts.settings, false), false,
                                  true);  // owns the page
    // A value that no run produced, so a refresh that reset the bar to 0 without a record would be
    // noticed.
    progress.ProgressBar()->setValue(5);
    progress.RefreshProgress();  // no record: unchanged
    QCOMPARE(progress.ProgressBar()->value(), 5);
    // The percentage is cut, not rounded: 99.9 shows as 99, so the bar does not read 100 before
    // the run gets there.
    Registry().progress.Set("Analyzing registry", 99.9);
    progress.RefreshProgress();
    QCOMPARE(progress.ProgressBar()->value(), 99);
  }

  // One page is taken through scan, stop, clean, roll-back and empty scan in turn, because some of
  // its state depends on what it showed before. Two further pages show the cases where that past
  // or the layout differs.
  void resultPageFollowsTheSummary() {
    CRegCleanerAdvice advice;
    AddFindings(advice, kStartup, 12, "run");
    Registry().SetAdvice(advice);
    CCleanResultsWidget page(PaneParts().registry, GetApp()->ModelSet(), GetApp()->Settings(), false);
    // Nothing yet: the table has rows but no check boxes, so no clean.
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 12"));
    QVERIFY(!page.CleanButton()->isEnabled());
    QVERIFY(page.ViewLogButton()->isHidden());

    // A scan summary is what makes the shared table checkable, and that in turn enables "Clean".
    // "Select all" stays off because nothing is left to select.
    page.SetSummary(Summary(advice));
    QCOMPARE(page.TextLabel()->text(), QString("Errors found : 12"));
    QCOMPARE(page.Heading()->text(), QString("Registry scan results summary:"));
    QVERIFY(!page.SelectAllButton()->isEnabled());
    QVERIFY(page.UnselectAllButton()->isEnabled());
    QVERIFY(page.CleanButton()->isEnabled());
    QVERIFY(!page.MoreResultsButton()->isHidden() && !page.ViewLogButton()->isHidden());
    QVERIFY(!page.SelectedLine()->isHidden());
    CCleanRegistryAdviceModel& findings = *Registry().AdviceModel();
    // The change goes straight into the model, as a click in the table would. The page has to
    // notice it through the model's signals, without a new summary or a refresh.
    QVERIFY(findings.setData(findings.index(3, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 11"));
    QVERIFY(page.SelectAllButton()->isEnabled());
    page.PressUnselectAll();
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 0"));
    QVERIFY(!page.CleanButton()->isEnabled());
    QVERIFY(!page.UnselectAllButton()->isEnabled());
    page.PressSelectAll();
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 12"));

    // A stopped run after a scan with findings keeps "View log...".
    CCleanRunSummary stopped;
    stopped.SetStopped();
    page.SetSummary(stopped);
    QCOMPARE(page.TextLabel()->text(), QString("The registry clean operation was stopped."));
    QVERIFY(!page.ViewLogButton()->isHidden());
    QVERIFY(page.MoreResultsButton()->isHidden());
    QVERIFY(page.SelectedLine()->isHidden());
    QVERIFY(!findings.IsCheckable());
    QVERIFY(!page.CleanButton()->isEnabled());  // every row checked, but not checkable

    // The table still holds its twelve checked findings, so it is the kind of the summary that
    // turns "Clean" off here, not an empty selection.
    page.SetSummary(Summary(advice, CleanSummaryClean));
    QCOMPARE(page.TextLabel()->text(), QString("Registry errors found and cleaned : 12"));
    QCOMPARE(page.Heading()->text(), QString("Registry cleaner run summary:"));
    QVERIFY(!page.CleanButton()->isEnabled());

    CCleanRunSummary rolledBack;
    rolledBack.SetRolledBack();
    page.SetSummary(rolledBack);
    QCOMPARE(page.TextLabel()->text(), QString("Changes made by the last registry clean pass were rolled back."));
    QVERIFY(page.Heading()->isHidden());
    QVERIFY(!page.ViewLogButton()->isHidden());

    // A scan without findings takes back even "View log...", which the stopped and rolled-back
    // summaries before it had kept.
    page.SetSummary(Summary({}));
    QCOMPARE(page.TextLabel()->text(), QString("Your registry is clean."));
    QVERIFY(page.MoreResultsButton()->isHidden() && page.ViewLogButton()->isHidden());

    // Stopped right after construction: no "View log...".
    CCleanResultsWidget fresh(PaneParts().registry, GetApp()->ModelSet(), GetApp()->Settings(), false);
    // This is the same stopped summary that left the button visible on the first page. The
    // difference is that this page has not seen a scan with findings, so the summary alone does
    // not decide.
    fresh.SetSummary(stopped);
    QVERIFY(fresh.ViewLogButton()->isHidden());

    // The compact page never shows the selection or "Clean".
    CCleanResultsWidget compact(PaneParts().registry, GetApp()->ModelSet(), GetApp()->Settings(), true);
    // The same summary shows the selection line and enables "Clean" on a full page, so what hides
    // them here is the compact flag given to the constructor.
    compact.SetSummary(Summary(advice));
    // The casts give the initializer list a single element type; a label and the buttons would not
    // agree on one by themselves.
    for (QWidget* hidden :
         {static_cast<QWidget*>(compact.SelectedLine()), static_cast<QWidget*>(compact.SelectAllButton()),
          static_cast<QWidget*>(compact.UnselectAllButton()), static_cast<QWidget*>(compact.CleanButton())})
      QVERIFY(hidden->isHidden());
  }

  // With no rows, "everything is checked" and "nothing is checked" are both true, so each of the
  // two selection buttons has nothing to do and both must be off, even though a scan has just been
  // shown.
  void emptyTableOffersNothing() {
    CCleanResultsWidget page(PaneParts().registry, GetApp()->ModelSet(), GetApp()->Settings(), false);
    page.SetSummary(Summary({}));
    QCOMPARE(page.SelectedLine()->text(), QString("Selected: 0"));
    QVERIFY(!page.SelectAllButton()->isEnabled());
    QVERIFY(!page.UnselectAllButton()->isEnabled());
    QVERIFY(!page.CleanButton()->isEnabled());
  }

  // The other cases push a summary into the page; here the page fetches it from the model, and
  // "Clean" is followed to the controller. The recorder notes the call and runs no cleaner.
  void refreshReadsTheModelsSummaryAndCleanCallsTheController() {
    CRegCleanerAdvice advice;
    AddFindings(advice, kFonts, 3, "font");
    Registry().SetAdvice(advice);
    // Built on the heap because the model is handed the bare pointer. The test does not delete it
    // and uses it no further after the hand-over.
    auto* summary = new CCleanRunSummary;
    BuildCleanSummary(advice, CleanSummaryScan, *summary);
    Registry().SetAdviceTree(summary);
    CRecordingRegistryController recorder;
    CCleanResultsWidget page(recorder, GetApp()->ModelSet(), GetApp()->Settings(), false);
    page.RefreshResults();
    QCOMPARE(page.TextLabel()->text(), QString("Errors found : 3"));
    QCOMPARE(page.Summary().Total().count, 3);
    // Drops whatever the page asked while it was built and refreshed, so the list below holds the
    // effect of the click alone.
    recorder.ClearCalls();
    // click() does nothing on a disabled button, so the recorded call also proves that the refresh
    // had enabled it.
    page.CleanButton()->click();
    QCOMPARE(recorder.Calls(), QStringList{"FixRegistryAdvice()"});
  }

  void detailsDialogListsTheAreas() {
    CRegCleanerAdvice advice;
    AddFindings(advice, kFonts, 3, "font");
    const struct {
      int kind;
      const char* total;
      const char* banner;
    } cases[] = {{CleanSummaryClean, "TOTAL Fixed : ", "   Details of the TidySweep Run"},
                 {CleanSummaryScan, "TOTAL Found : ", "   Details of the TidySweep Scan"}};
    for (const auto& c : cases) {
      CCleanResultsDetailsDialog dialog(Summary(advice, c.kind));
      QCOMPARE(dialog.windowTitle(), QString("Cleaner Details"));
      const QStringList texts = LabelTexts(dialog);
      QVERIFY(texts.contains(c.total));
      QVERIFY(texts.contains(c.banner));
      // Fonts is the one area with findings; the other eight of the nine read "No errors".
      QCOMPARE(texts.count("No errors"), 8);
      QCOMPARE(texts.count("3 errors"), 2);  // Fonts and the total
      auto* grid = dialog.findChild<QGridLayout*>();
      QVERIFY(grid);
      QCOMPARE(grid->rowCount(), 11);  // nine areas, the separator, the total
      // The areas take rows 0 to 8, which puts the separator in row 9 and the total in row 10.
      QVERIFY(qobject_cast<QFrame*>(grid->itemAtPosition(9, 0)->widget()));
      // Reading the text as a property works for any widget type that has one, so the test does
      // not need to know which class shows the name. Fonts is the third area, hence row 2.
      QCOMPARE(grid->itemAtPosition(2, 1)->widget()->property("text").toString(), QString("Fonts"));
      QCOMPARE(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
      QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    }
    CCleanRunSummary stopped;
    // A stopped run has no areas, so the grid shrinks to the separator and the total, and the
    // heading falls back to the "Found" wording.
    stopped.SetStopped();
    CCleanResultsDetailsDialog dialog(stopped);
    QCOMPARE(dialog.findChild<QGridLayout*>()->rowCount(), 2);
    QVERIFY(LabelTexts(dialog).contains("TOTAL Found : "));
    QCOMPARE(dialog.ErrorCountText(1), QString("1 error"));
  }

  // The dialog opens with the cursor 12 lines below the header of the newest pass, or on the
  // nearest line that exists. Each dialog lives in its own block, so it is gone before the file is
  // rewritten for the next one.
  void logDialogEndsOnTheNewestPass() {
    const std::u16string path = u"C:\\LogTest\\cleaner_log.log";
    std::filesystem::path file;
    // The dialog takes a Windows path while the test writes through the standard library, so the
    // host's own path is needed; 0 means the translation succeeded.
    QCOMPARE(win::fs::HostPathOf(path, &file), DWORD{0});
    // An ofstream does not create folders; without this the write would fail silently and the
    // dialog would find no log.
    std::filesystem::create_directories(file.parent_path());
    const QString headers[] = {"The results of TidySweep registry analyze pass. 1/2/2026 10:00",
                               "The results of TidySweep registry clean pass. 1/2/2026 10:05",
                               "The results of TidySweep registry analyze pass. 1/2/2026 10:10"};
    QStringList lines;
    int third = 0;
    for (const QString& header : headers) {
      lines << ""
            << ""
            << "";
      // Taken before the header is appended, so it is the header's own line number counted from 0.
      // Each pass adds 3 + 1 + 30 = 34 lines, which puts the headers at 3, 37 and 71; the last one
      // stays in the variable.
      third = static_cast<int>(lines.size());
      lines << header;
      // arg() replaces the %1 and leaves the bare percent sign of "100%" alone, so the log also
      // carries a character that would do harm if the text were used as a format.
      for (int n = 0; n < 30; ++n) lines << QStringLiteral("HKLM\\SOFTWARE\\key %1: 100% broken").arg(n);
    }
    WriteLog(file, lines);
    {
      CCleanerLogDlg dialog(path, nullptr);
      QVERIFY(dialog.Edit()->isReadOnly());
      QVERIFY(dialog.minimumWidth() >= 530);
      QCOMPARE(dialog.Edit()->document()->blockCount(), static_cast<int>(lines.size()));
      // 71 + 12 = 83, well inside the 102 lines. Stopping at the first or second header would give
      // 15 or 49.
      QCOMPARE(dialog.Edit()->textCursor().blockNumber(), third + 12);
    }
    // A newest pass shorter than 12 lines: the last line.
    WriteLog(file, QStringList{"", "", "", headers[1], "one", "two"});
    {
      CCleanerLogDlg dialog(path, nullptr);
      QCOMPARE(dialog.Edit()->textCursor().blockNumber(), 5);
    }
    // No header: the top.
    WriteLog(file, QStringList{"a", "b", "c"});
    {
      CCleanerLogDlg dialog(path, nullptr);
      QCOMPARE(dialog.Edit()->textCursor().position(), 0);
      QCOMPARE(dialog.Edit()->toPlainText(), QString("a\nb\nc"));
    }
    // A log beyond the read limit shows its newest part, from a whole unit.
    WriteLog(file, QStringList{"old", "newest"});
    // The file holds 11 units, 22 bytes, of which "newest" takes the last 12. A limit of 13 bytes
    // would start in the middle of a unit and garble every character, so the odd byte is skipped
    // and both limits give the same text.
    QCOMPARE(ReadCleanerLog(path, 13), QString("newest"));
    QCOMPARE(ReadCleanerLog(path, 12), QString("newest"));
    // A leading byte-order mark is not part of the text; emptying keeps the file.
    WriteLog(file, QStringList{QString(QChar(0xFEFF)) + "marked"});
    QCOMPARE(ReadCleanerLog(path), QString("marked"));
    QVERIFY(EmptyCleanerLog(path));
    QVERIFY(std::filesystem::exists(file));
    QCOMPARE(std::filesystem::file_size(file), std::uintmax_t{0});
    // A log never written counts as emptied and is not created.
    QVERIFY(EmptyCleanerLog(path + u".unwritten"));
    QVERIFY(!std::filesystem::exists(file.string() + ".unwritten"));
    // A folder that does not exist must give an empty dialog, not a failure.
    CCleanerLogDlg missing(u"C:\\no such folder\\cleaner_log.log", nullptr);
    QVERIFY(missing.Edit()->toPlainText().isEmpty());
    // The test checks just the end of the path, because the part before it depends on the
    // machine's folders.
    QVERIFY(GetCleanerLogPath().ends_with(u"\\Ostrel\\Calvorix\\2.0\\cleaner_log.log"));
  }

  // The two rules differ for small values: the registry chart lets 10 and 40 touch the top, while
  // the protect chart goes on to 20 and 50. From 41 both take a multiple of fifty above the value,
  // so 100 gives 150. The last case is beyond a signed 32-bit integer, so the sum has to be done
  // in doubles.
  void chartAxisTops() {
    const struct {
      double largest;
      double protect;
      double registry;
    } cases[] = {{0, 10, 10},
                 {1, 10, 10},
                 {9, 10, 10},
                 {9.5, 20, 10},
                 {10, 20, 10},
                 {11, 20, 20},
                 {39, 40, 40},
                 {40, 50, 40},
                 {41, 100, 100},
                 {50, 100, 100},
                 {51, 100, 100},
                 {99, 150, 150},
                 {100, 150, 150},
                 {101, 150, 150},
                 {150, 200, 200},
                 {1000, 1050, 1050},
                 {3.5e9, 3500000050.0, 3500000050.0}};
    for (const auto& c : cases) {
      QCOMPARE(BeforeAfterChartTop(c.largest, EChartTopRule::Protect), c.protect);
      QCOMPARE(BeforeAfterChartTop(c.largest, EChartTopRule::Registry), c.registry);
    }
  }

  void chartPointsLabelsAndDamagedDates() {
    const double day = 46000;  // a whole-day position in 2025
    // Each record maps a date to the error counts before and after the run. The half days put the
    // runs at noon, so that rounding to whole days has something to do.
    HistorySeries runs{{day + 0.5, {12, 2}}, {day + 1.5, {3, 0}}, {day + 2.5, {4, 1}}, {day + 3.5, {5, 5}}};
    const CChartData data = BuildBeforeAfterChart("Before %1 error(s) on %2", "After %1 error(s) on %2", runs, false,
                                                  EChartTopRule::Registry);
    // Four runs give a "before" and an "after" point each. The axis is widened to whole days,
    // 46000 to 46004, which makes five day labels, and the largest count, 12, gives a top of 20
    // under the registry rule.
    QCOMPARE(data.points.size(), 8);
    QCOMPARE(data.labels.size(), 5);
    QCOMPARE(data.xMinimum, day);
    QCOMPARE(data.xMaximum, day + 4);
    QCOMPARE(data.yMaximum, 20.0);
    QCOMPARE(data.points[0].y, 12.0);
    QCOMPARE(data.points[1].y, 2.0);
    double local = 0;
    // Records are stored in UTC but the tooltip shows local time, so the expected text is
    // converted in the same way; otherwise the test would pass just where the two agree.
    QVERIFY(VariantTimeUtcToLocal(day + 0.5, &local));
    const QString when = QLocale().toString(VariantTimeToDateTime(local), QLocale::ShortFormat);
    QCOMPARE(data.points[0].tooltip, QString("Before 12 error(s) on %1").arg(when));
    QCOMPARE(data.points[1].tooltip, QString("After 2 error(s) on %1").arg(when));

    // A damaged record dated at the no-date mark adds nothing; a span of
    // years is labelled in steps.
    runs[kNoDate + 5] = {7, 1};
    // About eight years before the other runs. One label a day would mean some 3000 of them, so
    // the limits below can be met only by stepping.
    runs[day - 3000] = {1, 0};
    const CChartData wide = BuildBeforeAfterChart("%1 %2", "%1 %2", runs, false, EChartTopRule::Protect);
    // Five valid runs with two points each; the damaged record adds neither a point nor any width
    // to the axis.
    QCOMPARE(wide.points.size(), 10);
    QVERIFY(wide.xMaximum < kNoDate);
    QVERIFY(wide.labels.size() <= kMaxChartAxisLabels + 1);
    QVERIFY(wide.labels.size() >= kMaxChartAxisLabels / 2);

    const HistorySeries sixty{{day + 0.5, {1, 0}}, {day + 60.5, {2, 0}}};
    // The first day starts at 46000 and the last ends at 46061, so there are 62 day marks and each
    // still gets its label.
    QCOMPARE(BuildBeforeAfterChart("%1 %2", "%1 %2", sixty, false, EChartTopRule::Protect).labels.size(), 62);
    const HistorySeries midnight{{day, {1, 0}}};
    // A single run at exactly midnight rounds to the same day both ways, so the axis has no width
    // and carries one label instead of two.
    QCOMPARE(BuildBeforeAfterChart("%1 %2", "%1 %2", midnight, false, EChartTopRule::Protect).labels.size(), 1);

    // A negative value lies on the floor; its text keeps it.
    const HistorySeries negative{{day + 0.5, {-3, 1}}};
    const CChartData floor = BuildBeforeAfterChart("%1 %2", "%1 %2", negative, false, EChartTopRule::Protect);
    QCOMPARE(floor.points[0].y, 0.0);
    QVERIFY(floor.points[0].tooltip.startsWith("-3 "));

    const CChartData none = BuildBeforeAfterChart("%1", "%1", {}, false, EChartTopRule::Protect);
    QVERIFY(none.points.isEmpty() && none.labels.isEmpty());
    QCOMPARE(none.yMaximum, 0.0);
  }

  // A run that found nothing is still a run: zeros must be drawn as points on the floor, and only
  // a missing history leaves the chart empty.
  void registryChartShowsRunsThatFoundNothing() {
    CCleanStatsWidget chart(GetApp()->ModelSet());
    // The chart is not shown, so no layout gives it a size; without one there would be nothing to
    // draw the points into.
    chart.resize(600, 300);
    chart.UpdateChart();
    QVERIFY(chart.Chart()->Geometry() == nullptr || chart.Chart()->Geometry()->empty);
    Registry().history = {{46000.5, {0, 0}}, {46001.5, {0, 0}}};
    chart.UpdateChart();
    QVERIFY(chart.Chart()->Geometry() && !chart.Chart()->Geometry()->empty);
    // Two runs with a marker for "before" and one for "after" each.
    QCOMPARE(chart.Chart()->Geometry()->markers.size(), 4);
  }

  void protectChartsStartEmptyWithCaptions() {
    CProtectStatsWidget tabs(*GetApp()->ModelSet().EraseTraces());
    const QStringList titles{"Computer History", "MRU", "Browser Cache", "Browser Cookies", "Browser History"};
    QCOMPARE(tabs.count(), 5);
    for (int tab = 0; tab < 5; ++tab) {
      QCOMPARE(tabs.tabText(tab), titles[tab]);
      QVERIFY(!tabs.ChartAt(tab)->Caption()->text().isEmpty());
    }
    // Filling a single history shows that each tab reads its own: tab 3, the cookies, gets a curve
    // while tab 0 stays empty.
    GetApp()->ModelSet().EraseTraces()->cookiesHistory = {{46000.5, {30, 0}}};
    tabs.UpdateCharts();
    tabs.ChartAt(3)->Chart()->resize(400, 200);
    QVERIFY(tabs.ChartAt(3)->Chart()->Geometry() && !tabs.ChartAt(3)->Chart()->Geometry()->empty);
    QVERIFY(!tabs.ChartAt(0)->Chart()->Geometry() || tabs.ChartAt(0)->Chart()->Geometry()->empty);
    // init() does not touch the erase-traces model, so the record has to be removed here or later
    // cases would meet it.
    GetApp()->ModelSet().EraseTraces()->cookiesHistory.clear();
  }

  // A recorder stands in for the registry area, so each click can be checked by the exact request
  // it sends.
  void settingsHandTheControllerEachChange() {
    CRecordingRegistryController recorder;
    const std::unique_ptr<CCleanSettingsWidget> made = PaneSettings(*GetApp(), &recorder);
    CCleanSettingsWidget& settings = *made;
    CRegCleanerOptionsGroup* group = settings.OptionsGroup();
    QCOMPARE(group->GetOptions(), kRegCleanerDefaultOptions);  // nothing saved yet
    QVERIFY(recorder.Calls().isEmpty());
    // Fonts is part of the default mask, so this click clears its box and the mask sent on lacks
    // just that bit.
    group->Box(1u << kFonts)->click();
    QCOMPARE(recorder.Calls(),
             QStringList{QString("SetRegistryOptions(%1)").arg(kRegCleanerDefaultOptions & ~(1u << kFonts))});
    recorder.ClearCalls();
    settings.ClearAllButton()->click();
    QCOMPARE(group->GetOptions(), DWORD{0});  // the backup box too
    settings.SelectAllButton()->click();
    QCOMPARE(group->GetOptions(), kRegCleanerDefaultOptions);
    // One request per button press with the finished mask, not one for each box that changed on
    // the way.
    QCOMPARE(recorder.CallsOf("SetRegistryOptions").size(), 2);
    recorder.ClearCalls();
    // Restoring the defaults is left to the controller in the pane's block, so what counts here is
    // the request and not the state of the boxes.
    settings.RestoreDefaultsButton()->click();
    QCOMPARE(recorder.Calls(), QStringList{"ResetRegistryOptions()"});
    settings.EnableInput(false);
    QVERIFY(!group->isEnabled() && !settings.RestoreDefaultsButton()->isEnabled());
    settings.EnableInput();
    QVERIFY(group->isEnabled());
  }

  // The choice is a number that follows the "run now" box: 3 while it is checked, 2 once it is
  // cleared or not offered.
  void theWizardsBlockAsksWhenToClean() {
    CCleanSettingsMainWidget withRunNow(SettingsParts(), true, true, true, false);
    QVERIFY(withRunNow.WhenWidget() && !withRunNow.WhenWidget()->RunNowBox()->isHidden());
    QCOMPARE(withRunNow.WhenChoice(), 3);
    QSignalSpy runNow(&withRunNow, &CCleanSettingsMainWidget::RunNow);
    // The box starts checked, so the click clears it: the signal carries false and the choice
    // falls from 3 to 2.
    withRunNow.WhenWidget()->RunNowBox()->click();
    QCOMPARE(runNow.count(), 1);
    QCOMPARE(runNow.at(0).at(0).toBool(), false);
    QCOMPARE(withRunNow.WhenChoice(), 2);
    withRunNow.SetWhenChoice(1);
    QCOMPARE(withRunNow.WhenChoice(), 1);

    CCleanSettingsMainWidget scheduleOnly(SettingsParts(), true, true, false, false);
    QVERIFY(scheduleOnly.WhenWidget()->RunNowBox()->isHidden());
    QCOMPARE(scheduleOnly.WhenChoice(), 2);
    // Outside the wizard there is no choice to give or take.
    CCleanSettingsMainWidget dialogBlock(SettingsParts(), true, false, false, true);
    QVERIFY(!dialogBlock.WhenWidget());
    // Without the question there is nowhere to keep an answer, so the 3 is dropped and the choice
    // reads 0.
    dialogBlock.SetWhenChoice(3);
    QCOMPARE(dialogBlock.WhenChoice(), 0);
  }

  void savedSelectionAndTheOptionsDialogsCopy() {
    {
      CRecordingController recorder;
      // The block is a temporary that dies at the end of this statement. What the next block shows
      // can therefore have come only from the saved settings.
      PaneSettings(recorder)->SetOptions(0x8000003);
    }
    CRecordingController recorder;
    const std::unique_ptr<CCleanSettingsWidget> reopened = PaneSettings(recorder);
    QCOMPARE(reopened->GetOptions(), DWORD{0x8000003});
    QVERIFY(recorder.Calls().isEmpty());
    // The schedule's options dialog edits its own mask only.
    CCleanSettingsMainWidget dialogBlock(SettingsParts(), true, false, false, true);
    QVERIFY(dialogBlock.LearnMore()->isHidden());
    // The dialog's copy starts from the defaults although 0x8000003 has just been saved, so it
    // does not read the pane's selection.
    QCOMPARE(dialogBlock.GetOptions(), kRegCleanerDefaultOptions);
    dialogBlock.SetOptions(0x4);
    // The box for 0x1 was clear, so the click adds it to 0x4 and gives 0x5.
    dialogBlock.OptionsGroup()->Box(0x1)->click();
    QCOMPARE(dialogBlock.GetOptions(), DWORD{0x5});
    // Here the defaults take effect at once in the block's own mask, whereas the pane's block
    // sends a reset request to the controller.
    dialogBlock.RestoreDefaultsButton()->click();
    QCOMPARE(dialogBlock.GetOptions(), kRegCleanerDefaultOptions);
    QVERIFY(recorder.Calls().isEmpty());
  }

  void splitterStateOnlyFromAShownPane() {
    // init() leaves this group alone, so a state saved by an earlier case would hide the fault
    // this one looks for.
    GetApp()->Settings().remove("Splitters");
    { CCleanWidget never(PaneParts()); }
    QVERIFY(!GetApp()->Settings().contains("Splitters/Cleaner Splitter"));
    const auto splitter = [](const CCleanWidget& pane) {
      return qobject_cast<QSplitter*>(pane.Tabs()->parentWidget());
    };
    QList<int> kept;
    {
      CCleanWidget shown(PaneParts());
      shown.resize(800, 600);
      shown.show();
      // Laying the pane out now, instead of waiting for the event loop, gives the splitter its
      // real size before its parts are set.
      shown.layout()->activate();
      splitter(shown)->setSizes({150, 450});
      // The sizes are read back rather than assumed, since the splitter fits the requested 150 and
      // 450 to the space it really has.
      kept = splitter(shown)->sizes();
    }
    QVERIFY(GetApp()->Settings().contains("Splitters/Cleaner Splitter"));
    CCleanWidget again(PaneParts());
    again.resize(800, 600);
    again.show();
    again.layout()->activate();
    // Restored after the second pane has the same 800 by 600 size and a finished layout, as the
    // sizes could not match exactly otherwise.
    again.RestoreSplitter();
    QCOMPARE(splitter(again)->sizes(), kept);
  }

  // The pane creates its contents on the first show, so notices arriving earlier have nothing to
  // update. Whatever they would have told it must be read from the model when it is finally built.
  void paneBuildsOnFirstShowAndFollowsTheRun() {
    CRecordingController recorder;
    CCleanWidget pane(PaneParts(&recorder));
    pane.RegistryAnalysisStarted();  // before the first show: ignored
    QVERIFY(!pane.IsBuilt());
    QVERIFY(pane.findChildren<QWidget*>().isEmpty());

    // First shown while a run goes on: running at once.
    Registry().progress.Set("Analyzing registry", 40);
    pane.resize(800, 600);
    pane.show();
    QVERIFY(pane.IsBuilt());
    QCOMPARE(pane.Tabs()->tabText(0), QString("Results"));
    QCOMPARE(pane.Tabs()->tabText(1), QString("Statistics"));
    // Page 0 is the running page and page 1 the results. No start notice came after the build, so
    // the pane must have taken the run from the progress record.
    QCOMPARE(pane.ProgressPage()->Pages()->currentIndex(), 0);
    QVERIFY(!pane.Settings()->OptionsGroup()->isEnabled());
    QCOMPARE(pane.ProgressPage()->ProgressBar()->value(), 40);

    Registry().progress.Set("Analyzing registry", 70);
    // The argument says in bits what has changed. 0x1 must leave the bar at 40 although the record
    // already says 70; 0x8000 makes the page read it.
    pane.UpdateRegistry(0x1);  // neither progress nor summary
    QCOMPARE(pane.ProgressPage()->ProgressBar()->value(), 40);
    pane.UpdateRegistry(0x8000);
    QCOMPARE(pane.ProgressPage()->ProgressBar()->value(), 70);
    // The record is cleared before the stop is announced, so that the model no longer describes a
    // run when the pane handles the notice.
    Registry().progress.Clear();
    pane.RegistryStopped();
    QCOMPARE(pane.ProgressPage()->Pages()->currentIndex(), 1);
    QVERIFY(pane.Settings()->OptionsGroup()->isEnabled());

    Registry().SetOptions(0x8000010);
    // The model already holds the new mask, but a notice without flags must not load it into the
    // boxes; the next one, with the flag for all options, does.
    pane.RegistryOptionsChanged(0);
    QVERIFY(pane.Settings()->GetOptions() != DWORD{0x8000010});
    pane.RegistryOptionsChanged(RegistryAllOptionsChanged);
    QCOMPARE(pane.Settings()->GetOptions(), DWORD{0x8000010});
  }
};

CALVORIX_TEST_CLASS_MAIN(CleanPagesTest) {
  // The test machine has to be up before the application object is built on it. Being declared
  // first, it is also destroyed last, after the application.
  CGuiTestMachine machine("clean-pages");
  // Start() returns the reason for a failure as text; an empty string means that it worked.
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  CleanPagesTest test;
  // The result is the number of failed cases, so the process exits with 0 only when none failed.
  return QTest::qExec(&test, argc, argv);
}

#include "CleanPagesTest.moc"
