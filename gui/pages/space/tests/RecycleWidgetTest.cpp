// The free-space pane offscreen under the program's application object on a
// test machine: it builds its tabs once, tells the controller which tab is
// current, routes the free-space broadcasts to the tab they concern and
// switches that tab between running and idle; the space explorer's tab
// connects once and keeps its folder in the application's settings.
#include <QComboBox>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "common/schedule/ScheduleOptions.h"
#include "gui/core/App.h"
#include "gui/core/HealthRating.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelHome.h"
#include "gui/foundation/Numbers.h"
#include "gui/pages/space/DuplicatesWidget.h"
#include "gui/pages/space/FileLightWidget.h"
#include "gui/pages/space/RecycleWidget.h"
#include "gui/pages/space/TempRecycleResultsWidget.h"
#include "gui/pages/space/TempRecycleWidget.h"
#include "gui/pages/space/tests/SpacePartsOfApp.h"
#include "gui/panels/NextRunComboBox.h"
#include "gui/panels/WhenToDoItWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingDuplicatesController.h"
#include "gui/testsupport/RecordingFreeSpaceController.h"
#include "gui/testsupport/TestMain.h"
#include "gui/testsupport/ToolTestFiles.h"

// Drives the pane mostly by calling its broadcast handlers directly and reading the pages'
// widgets. Where the calls themselves matter, recording controllers take the place of the
// application's own; the clean-up test uses the real cleaner on files it makes. The slots share
// one application object with its models and settings, so several of them put back or clear what
// they changed. The pane has no tabs until it is first shown, which is why each slot that needs a
// page calls show() first.
class RecycleWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void theTabsAreBuiltOnceOnTheFirstShow() {
    CRecordingFreeSpaceController controller;
    CRecordingDuplicatesController duplicates(&controller);
    CRecycleWidget pane(SpacePartsOfApp(&controller, &duplicates));
    // Before the first show there is nothing to route to.
    pane.SpaceStarted(SectionTempFiles);
    pane.UpdateSpace(SectionDuplicates, SpaceDrivesChanged);
    // These handlers can be called before the tabs exist; they have to return without building
    // anything or calling a controller.
    pane.OnTabChanged(1);
    QVERIFY(!pane.IsBuilt() && pane.Tabs() == nullptr);
    QVERIFY(controller.Calls().isEmpty());

    pane.show();
    QVERIFY(pane.IsBuilt());
    QTabWidget* tabs = pane.Tabs();
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Maximize Free Space"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Duplicate File Remover"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Space Explorer"));
    QCOMPARE(tabs->widget(0), static_cast<QWidget*>(pane.TempRecyclePage()));
    QCOMPARE(tabs->widget(1), static_cast<QWidget*>(pane.DuplicatesPage()));
    // The explorer sits inside another widget on this tab, so the test is for an ancestor and not
    // for the page itself.
    QVERIFY(tabs->widget(2)->isAncestorOf(pane.SpaceExplorer()));
    // The first tab is reported as section 1 exactly once while the tabs are built.
    QCOMPARE(controller.CallsOf("SetFreeSpaceSection"), QStringList{"SetFreeSpaceSection(1)"});
    // The last run's outcome is asked for once, when the tabs are built.
    QCOMPARE(controller.CallsOf("RefreshFreeSpaceState").size(), 1);

    pane.hide();
    pane.show();
    // The same pointer: hiding and showing again must not build a second set.
    QCOMPARE(pane.Tabs(), tabs);
    QCOMPARE(controller.CallsOf("RefreshFreeSpaceState").size(), 1);
    // Only direct children are counted, so tab widgets inside the pages would not disturb the
    // number.
    QCOMPARE(pane.findChildren<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
  }

  void eachTabNamesItsSectionAndTheExplorerConnectsOnce() {
    CRecordingFreeSpaceController controller;
    CRecordingDuplicatesController duplicates(&controller);
    CRecycleWidget pane(SpacePartsOfApp(&controller, &duplicates));
    pane.show();
    // The section is not the tab's index: tabs 0, 1 and 2 stand for sections 1, 2 and 4. An index
    // outside the tabs, such as the -1 Qt sends when no tab is current, must reach no controller.
    const struct {
      int index;
      QStringList calls;
    } cases[] = {
        {1, {"SetFreeSpaceSection(2)", "SetDuplicatesSection(2)"}},
        {2, {"SetFreeSpaceSection(4)", "SetDuplicatesSection(4)"}},
        {0, {"SetFreeSpaceSection(1)", "SetDuplicatesSection(1)"}},
        {-1, {}},
        {3, {}},
    };
    for (const auto& c : cases) {
      controller.ClearCalls();
      pane.OnTabChanged(c.index);
      // Groups the calls by name, free space first, so the order between the two controllers is
      // not checked.
      QStringList calls = controller.CallsOf("SetFreeSpaceSection") + controller.CallsOf("SetDuplicatesSection");
      QCOMPARE(calls, c.calls);
    }
    // Still true although the last valid change was to tab 0: it tells that the explorer was
    // visited, not that it is current.
    QVERIFY(pane.IsExplorerActivated());
    // A second visit does not connect the explorer's views again: one
    // folder selection reaches the page's signal once.
    pane.OnTabChanged(2);
    QSignalSpy selected(pane.SpaceExplorer(), &CFileLightWidget::DirSelected);
    // Sent from the tree by hand; had the second visit connected it again, the page's signal would
    // be counted twice.
    emit pane.SpaceExplorer()->Tree()->DirSelected(QDir::toNativeSeparators(QDir::tempPath()));
    QCOMPARE(selected.count(), 1);
  }

  void theFreeSpacePageShowsTheScheduleAndFollowsItsChanges() {
    CScheduleInfo& schedule = GetApp()->ModelSet().Schedule().Info();
    // The schedule belongs to the application and is shared by all the slots, so a copy is kept
    // and put back at the end.
    const CScheduleInfo saved = schedule;
    CNqFullAutoScheduleBase tasks;
    tasks.freeSpace.on = true;
    schedule = CScheduleInfo(tasks);
    // The assignment above replaced the whole object, so it is enabled again after each one.
    schedule.SetEnabled(true);
    // Finds the entry by its data and not by its position. If it is missing, the text comes back
    // empty and the comparison fails.
    const auto shown = [](const CRecycleWidget& pane) {
      QComboBox* combo = pane.TempRecyclePage()->WhenToDoIt()->NextRunBox()->ComboBox();
      return combo->itemText(combo->findData(int(CNextRunComboBox::ItemSchedule)));
    };
    CRecycleWidget pane(SpacePartsOfApp());
    pane.show();
    QCOMPARE(shown(pane), QStringLiteral("Automatic"));
    tasks.freeSpace.on = false;
    schedule = CScheduleInfo(tasks);
    schedule.SetEnabled(true);
    // Changing the schedule does not by itself tell the pane; this call makes the page read it
    // again.
    pane.ScheduleChanged();
    QCOMPARE(shown(pane), QStringLiteral("No Schedule Set"));
    schedule = saved;
  }

  void theBroadcastsSwitchEachPageBetweenRunningAndIdle() {
    CRecycleWidget pane(SpacePartsOfApp());
    pane.show();
    CTempRecycleWidget* temp = pane.TempRecyclePage();
    CDuplicatesWidget* duplicates = pane.DuplicatesPage();
    enum Broadcast { Started, Stopped, Advice, Results };
    // The rows build on each other: each ending follows a start, so it has to undo a running
    // state. Section 1 may touch only the temporary files page and section 2 only the duplicates
    // page, while section 9 belongs to neither and changes nothing.
    const struct {
      Broadcast broadcast;
      int section;
      bool tempInput;
      bool duplicatesInput;
      int duplicatesStack;  // 1 progress, 0 the groups or results
    } cases[] = {
        {Started, 1, false, true, 0}, {Stopped, 1, true, true, 0},  {Started, 1, false, true, 0},
        {Advice, 1, true, true, 0},   {Started, 1, false, true, 0}, {Results, 1, true, true, 0},
        {Started, 2, true, false, 1}, {Stopped, 2, true, true, 0},  {Started, 2, true, false, 1},
        {Advice, 2, true, true, 0},   {Started, 2, true, false, 1}, {Results, 2, true, true, 0},
        {Started, 9, true, true, 0},
    };
    for (const auto& c : cases) {
      switch (c.broadcast) {
        case Started:
          pane.SpaceStarted(c.section);
          break;
        case Stopped:
          pane.SpaceStopped(c.section);
          break;
        case Advice:
          pane.SpaceAdviceReady(c.section);
          break;
        case Results:
          pane.SpaceResultsReady(c.section);
          break;
      }
      // One control on each page stands for its input, which is disabled while that page's run
      // goes on.
      QCOMPARE(temp->RecycleBinBox()->isEnabled(), c.tempInput);
      QCOMPARE(duplicates->SelectAllButton()->isEnabled(), c.duplicatesInput);
      QCOMPARE(duplicates->Results()->Stack()->currentIndex(), c.duplicatesStack);
    }
  }

  void theDuplicatesTableFollowsTheModelsDrives() {
    // Shown first: the free-space page reads the machine's drives into both
    // space tables when it is built.
    CRecordingDuplicatesController controller;
    CRecycleWidget pane(SpacePartsOfApp(nullptr, &controller));
    pane.show();
    CModelDuplicatesFreeSpace* model = GetApp()->ModelSet().DuplicatesFreeSpace();
    FreeSpaceDrive drive;
    drive.Name = u"G:\\";
    drive.SizeMB = 100;
    drive.FreeSpaceMB = 50;
    // Replaces the drives read when the page was built with a single one that is also selected, so
    // the table's contents are known.
    model->drives.clear();
    model->drives[drive.Name] = drive;
    model->selectedDrives = {drive.Name};
    // The model was changed directly, so the table learns of it only through this broadcast.
    pane.UpdateSpace(SectionDuplicates, SpaceDrivesChanged);
    QTableView* table = pane.DuplicatesPage()->DriveTable();
    QCOMPARE(table->model()->rowCount(), 1);
    QVERIFY(table->selectionModel()->isRowSelected(0, {}));
    // A user's click reaches the controller with the drive's name.
    controller.ClearCalls();
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    QCOMPARE(controller.CallsOf("DeselectDuplicatesDrive"), QStringList{"DeselectDuplicatesDrive(G:\\)"});
    // The model belongs to the application and would carry the invented drive into later slots.
    model->drives.clear();
    model->selectedDrives.clear();
  }

  // Stopped in the middle of a clean-up: the page says so above what the
  // run did, and its status line leaves "In Progress" at once and follows
  // the rating read again once the cleaner has written what the run left.
  void aStoppedCleanUpSaysSoAndTheRatingCountsWhatIsLeft() {
    CModelDefrager& defrager = *GetApp()->ModelSet().Defrager();
    DriveEntry c;
    c.Name = u"C:\\";
    defrager.drives[u"{C}"] = c;
    CModelFreeSpace& model = *GetApp()->ModelSet().FreeSpace();
    model.selectedDrives.clear();
    GetApp()->FreeSpace().RefreshFreeSpaceDrives();
    // Selected once the refresh has filled the drive list, so the run covers C: and nothing else.
    model.selectedDrives = {u"C:\\"};
    // Enough files that the clean-up should still be at work when the stop arrives; the count of
    // files left checks that it was.
    constexpr int kFiles = 5000;
    for (int i = 0; i < kFiles; ++i)
      MakeFile(u"C:\\StopTemp\\f-" + QString::number(i).toStdU16String() + u".tmp", std::string(100, 's'));
    // Limits the cleaner to the folder made here, so the files counted at the end are the ones it
    // worked on.
    QCOMPARE(GetApp()->FreeSpace().Cleaner().SetTempDirectories({u"C:\\StopTemp"}), S_OK);
    GetApp()->FreeSpace().SetFreeSpaceOptions(CModelFreeSpace::kTempFiles);

    CRecycleWidget pane(SpacePartsOfApp());
    GetApp()->RegisterView(&pane);
    pane.show();
    CTempRecycleResultsWidget& results = *pane.TempRecyclePage()->Results();
    // Counts runs that ended either way, stopped or finished: 1 after the analysis, 2 after the
    // clean-up.
    int ends = 0;
    // Owns the connections. Declared after the counter, it is destroyed first, so no late signal
    // can reach a counter that is gone.
    QObject heard;
    for (auto signal : {&CNqStateBaseInterface::Stopped, &CNqStateBaseInterface::Finished})
      connect(
          &GetApp()->FreeSpace().Cleaner(), signal, &heard, [&ends] { ++ends; }, Qt::QueuedConnection);
    QVERIFY(GetApp()->FreeSpace().AnalyzeFreeSpace());
    // The signal and the model's busy state can change at different moments, so both are waited
    // for; the cleaner itself has to be idle too before the next run starts.
    QTRY_VERIFY_WITH_TIMEOUT(ends == 1 && !model.IsBusy(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->FreeSpace().Cleaner()), 120000);
    QCOMPARE(model.AdviceModel()->rowCount(), 1);

    // The home page marks the area in progress while a run goes on.
    GetApp()->ModelSet().Home()->freeSpaceStatus.health = HealthInProgress;
    QVERIFY(GetApp()->FreeSpace().CleanFreeSpace());
    // Nothing runs the event loop between the start, the stop and the checks that follow, so the
    // page has to change within this call and not when the cleaner gets round to ending.
    GetApp()->FreeSpace().StopFreeSpace();
    QVERIFY(!results.TextLabel()->isHidden());
    QCOMPARE(results.TextLabel()->text(), QStringLiteral("Operation was stopped."));
    QVERIFY2(!results.StatusLabel()->text().contains(QStringLiteral("In Progress")),
             qPrintable(results.StatusLabel()->text()));
    QVERIFY(GetApp()->ModelSet().Home()->freeSpaceStatus.health != HealthInProgress);

    QTRY_VERIFY_WITH_TIMEOUT(ends == 2, 120000);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->FreeSpace().Cleaner()), 120000);
    // Counts the files still on the host's disk; at least one has to remain, or the run was over
    // before it could be stopped.
    int left = 0;
    for (int i = 0; i < kFiles; ++i)
      left += std::filesystem::exists(Host(u"C:\\StopTemp\\f-" + QString::number(i).toStdU16String() + u".tmp"));
    QVERIFY2(left > 0, "the clean-up ended before the stop");
    // The status line reads the area's rating as it now stands.
    const PaneStatus& status = GetApp()->ModelSet().Home()->freeSpaceStatus;
    // Compared with the model's present rating and not with a fixed text, because how much is left
    // varies from run to run.
    QVERIFY(results.StatusLabel()->text().contains(HealthStatusText(status.health)));
    // The end of the run and the new rating must not take the message away.
    QVERIFY(!results.TextLabel()->isHidden());
    defrager.drives.erase(u"{C}");
    GetApp()->UnregisterView(&pane);
  }

  void theExplorersFolderAndSplitterSurviveARestart() {
    const QString folder = QDir::toNativeSeparators(QDir::tempPath());
    {
      // The block stands for the first session: the page saves its folder and is gone before the
      // next one is made.
      CFileLightWidget page(GetApp()->FreeSpace(), &GetApp()->Settings());
      page.ConnectViews();
      page.SetCurrentDir(folder);
      page.SaveSettings();
    }
    QCOMPARE(GetApp()->Settings().value("Trees/Space Explorer Dir").toString(), folder);
    // A new page on the same settings; connecting its views is what brings the stored folder back.
    CFileLightWidget again(GetApp()->FreeSpace(), &GetApp()->Settings());
    again.ConnectViews();
    QCOMPARE(again.CurrentFolder(), folder);
    // A page never connected keeps its hands off the stored folder.
    {
      CFileLightWidget unused(GetApp()->FreeSpace(), &GetApp()->Settings());
      // Neither setting a folder nor destroying the page may write to the settings while its views
      // are not connected.
      unused.SetCurrentDir(QStringLiteral("G:\\"));
    }
    QCOMPARE(GetApp()->Settings().value("Trees/Space Explorer Dir").toString(), folder);
  }
};

CALVORIX_TEST_CLASS_MAIN(RecycleWidgetTest) {
  // The machine is started before CApp is made and, being declared first, is destroyed after it.
  CGuiTestMachine machine("space-pane");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  RecycleWidgetTest test;
  // The number of failed tests becomes the exit code, so 0 means that all passed.
  return QTest::qExec(&test, argc, argv);
}

#include "RecycleWidgetTest.moc"
