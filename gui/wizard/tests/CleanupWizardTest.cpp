// The cleanup wizard on a real X server, under the program's application
// object with the real engine and agent of a test machine: its navigation
// as a table of (mode, chosen areas, schedule choices) against the steps
// and pages it shows, the start page's readiness and the Run Now caption,
// the steps filled from a stored schedule, Finish storing the schedule read
// back through the agent's scheduler (and staying open when the save is
// refused), a refused start leaving the wizard on the settings page, and
// registry cleaning, free-space analysis and an optimisation of the image
// drive run in turn with the pages following the real notices. Screenshots
// of every step.
#include <QCheckBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentSchedules.h"
#include "gui/core/App.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/AccessKeys.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/pages/privacy/BrowserProgressWidget.h"
#include "gui/panels/CleanSettingsMainWidget.h"
#include "gui/panels/HelmswayPage.h"
#include "gui/panels/OptimizeConfigPage.h"
#include "gui/panels/ProgressBanner.h"
#include "gui/panels/ProtectCoreWidget.h"
#include "gui/panels/RegCleanerOptionsGroup.h"
#include "gui/panels/ScheduleTriggerWidget.h"
#include "gui/panels/SelectFreeSpaceDrivesWidget.h"
#include "gui/panels/SelectOptimizeDrivesWidget.h"
#include "gui/panels/WhenToDoItWizardWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/RecordingScheduleController.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "gui/wizard/CleanupWizardDlg.h"
#include "gui/wizard/CleanupWizardStartFinishPage.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/sysinfo.h"

namespace {

constexpr int kWaitMs = 180000;

using Position = QPair<int, int>;  // (step, page)

// The wizard's parts of the application object; the schedule is saved
// through `schedule` when given.
CCleanupWizardParts WizardParts(IScheduleController* schedule) {
  CApp& app = *GetApp();
  return {app.Registry(),
          app.FreeSpace(),
          app.Traces(),
          app.Optimize(),
          schedule ? *schedule : app.Schedule(),
          app.Health(),
          app.ModelSet(),
          app.Settings(),
          [&app](IView* view) { app.RegisterView(view); },
          [&app](IView* view) { app.UnregisterView(view); }};
}

// The wizard shown and heard by the application's notices.
class CShownWizard {
 public:
  explicit CShownWizard(bool mode, IScheduleController* schedule = nullptr) : wizard(WizardParts(schedule), mode) {
    wizard.show();
    GetApp()->RegisterView(&wizard);
  }
  ~CShownWizard() { GetApp()->UnregisterView(&wizard); }
  Position At() const { return {wizard.CurrentStep(), wizard.CurrentPage()}; }
  CCleanupWizardDlg wizard;
};

// Chooses the areas of `sections` (bit i: section i) on the start page.
void ChooseSections(CCleanupWizardDlg& wizard, int sections) {
  for (int i = 0; i < 4; ++i) wizard.StartPage()->SectionAt(i)->SetChecked((sections >> i) & 1);
  wizard.StartPage()->OnClick();
}

// The schedule as the agent's scheduler has it stored; false without one.
bool ReadStoredSchedule(CScheduleInfo& stored) {
  if (!ApplicationAgentClient()) SetApplicationAgentClient(&GetApp()->Agent());
  win::atl::CComPtr<INQ2SchedulerOp> scheduler;
  return SUCCEEDED(GetAgentSchedulerOp(&scheduler)) && CAgentSchedules(scheduler.get()).ReadHelmswaySchedule(stored) &&
         stored.Definition() != nullptr;
}

QString Shot(QWidget* widget, const QString& name) {
  return Screenshot(widget, u"wizard"_qs, name).isNull() ? QStringLiteral("no picture of ") + name : QString();
}

// No tool of the machine runs (a scheduled run, the agent's own) and the
// application follows none: a run's start heard while a wizard is open
// takes its buttons until the run's end.
bool ToolsQuiet() {
  CApp& app = *GetApp();
  return Idle(app.Registry().Cleaner()) && Idle(app.FreeSpace().Cleaner()) && Idle(app.Traces().TraceEraser()) &&
         !GetApp()->ModelSet().FreeSpace()->IsBusy() && !GetApp()->ModelSet().EraseTraces()->IsBusy();
}

// Hears the optimisation's end.
struct COptimizeEndView : IView {
  void OptimizeCompleted(const std::u16string&) override { ended = true; }
  void OptimizeStopped(const std::u16string&) override { ended = true; }
  bool ended = false;
};

}  // namespace

class CleanupWizardTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    GetOptimizeController()->RefreshOptimizeDrives();
    QVERIFY(!GetApp()->ModelSet().Defrager()->drives.empty());
  }

  // Each case starts with no run going on.
  void init() {
    GetScheduleController()->DeleteHelmswaySchedule();
    QTRY_VERIFY_WITH_TIMEOUT(ToolsQuiet(), kWaitMs);
  }

  // Next from the first step to the last, then Back to the first: the
  // steps and pages shown, and the banner's highlighted step on each.
  void navigationFollowsChoices_data() {
    QTest::addColumn<bool>("mode");
    QTest::addColumn<int>("sections");      // chosen on the start page (mode 1)
    QTest::addColumn<QString>("choices");   // per tool step: 2 scheduled, 0 not (Run Now off)
    QTest::addColumn<QList<int>>("steps");  // forward; Back walks them in reverse
    QTest::newRow("mode 0, all scheduled") << false << 15 << "2222" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("mode 0, nothing scheduled") << false << 15 << "0000" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("mode 1, only optimisation, unscheduled") << true << 8 << "0000" << QList<int>{0, 4, 6};
    QTest::newRow("mode 1, only optimisation, scheduled") << true << 8 << "0002" << QList<int>{0, 4, 5, 6};
    QTest::newRow("mode 1, registry and traces") << true << 5 << "2020" << QList<int>{0, 1, 3, 5, 6};
    QTest::newRow("mode 1, all, nothing scheduled") << true << 15 << "0000" << QList<int>{0, 1, 2, 3, 4, 6};
  }
  void navigationFollowsChoices() {
    QFETCH(bool, mode);
    QFETCH(int, sections);
    QFETCH(QString, choices);
    QFETCH(QList<int>, steps);
    CShownWizard shown(mode);
    CCleanupWizardDlg& wizard = shown.wizard;
    QCOMPARE(wizard.Banner()->StepNames().size(), mode ? 7 : 5);
    if (mode) ChooseSections(wizard, sections);
    for (int step = 1; step <= 4; ++step) wizard.SetWhenChoice(step, choices.at(step - 1).digitValue());
    const auto bannerStep = [mode](int step) { return mode ? step : step - 1; };

    QList<int> forward{wizard.CurrentStep()};
    QCOMPARE(wizard.Banner()->CurrentStep(), bannerStep(forward.last()));
    QVERIFY(wizard.BackButton()->isHidden());
    while (wizard.NextButton()->isVisible()) {
      // Alt+N on every page, whatever keys the page's own controls take.
      AssignAccessKeys(&wizard);
      QCOMPARE(wizard.NextButton()->text(), QStringLiteral("&Next>"));
      // As a keyboard user leaves it: the focus on Next; into the last
      // step, as a mouse user leaves it: the focus on the page.
      if (forward.size() + 1 < steps.size())
        wizard.NextButton()->setFocus();
      else
        wizard.setFocus();
      wizard.NextButton()->click();
      QCOMPARE(wizard.CurrentPage(), 0);
      forward << wizard.CurrentStep();
      QCOMPARE(wizard.Banner()->CurrentStep(), bannerStep(wizard.CurrentStep()));
      QVERIFY(forward.size() <= 8);
    }
    QCOMPARE(forward, steps);
    QVERIFY(wizard.FinishButton()->isVisible() && !wizard.BackButton()->isHidden());
    // Return on the last page finishes: Finish is the default and has the
    // focus, however Next was pressed.
    QVERIFY(wizard.FinishButton()->isDefault());
    QCOMPARE(wizard.focusWidget(), wizard.FinishButton());
    QCOMPARE(AccessKeyOf(wizard.FinishButton()->text()), QChar(u'F'));
    QList<int> backward{wizard.CurrentStep()};
    while (wizard.BackButton()->isVisible()) {
      wizard.BackButton()->click();
      backward.prepend(wizard.CurrentStep());
      QVERIFY(backward.size() <= 8);
    }
    QCOMPARE(backward, steps);
    QVERIFY(wizard.NextButton()->isVisible() && wizard.FinishButton()->isHidden());
  }

  // The Helmsway step's program list: Remove All asks for a name in the
  // list, Remove for a chosen one.
  void removeButtonsFollowTheProgramList() {
    CShownWizard shown(true);
    QListWidget* list = shown.wizard.HelmswayPage()->TriggerWidget()->ProcessList();
    QPushButton *remove = nullptr, *removeAll = nullptr;
    for (QPushButton* button : list->parentWidget()->findChildren<QPushButton*>()) {
      if (button->text() == u"Remove"_qs) remove = button;
      if (button->text() == u"Remove All"_qs) removeAll = button;
    }
    QVERIFY(remove && removeAll);
    list->clear();
    QVERIFY(!remove->isEnabled() && !removeAll->isEnabled());
    list->addItem(u"game.exe"_qs);
    QVERIFY(removeAll->isEnabled());
    list->setCurrentRow(0);
    QVERIFY(remove->isEnabled());
    removeAll->click();
    QCOMPARE(list->count(), 0);
    QVERIFY(!remove->isEnabled() && !removeAll->isEnabled());
  }

  void startPageReadinessAndRunNowCaption() {
    CShownWizard shown(true);
    CCleanupWizardDlg& wizard = shown.wizard;
    QVERIFY(!wizard.StartPage()->SectionAt(0)->CheckBox()->font().bold() ==
            (PRIMARYLANGID(GetUserDefaultLangID()) == LANG_JAPANESE));
    QSignalSpy ready(wizard.StartPage(), &CCleanupWizardStartFinishPage::Ready);
    wizard.StartPage()->findChild<QPushButton*>(u"UnselectAll"_qs)->click();
    QVERIFY(!wizard.NextButton()->isEnabled());
    wizard.StartPage()->SectionAt(2)->CheckBox()->click();
    QCOMPARE(ready.size(), 2);
    QCOMPARE(ready.at(0).at(0).toBool(), false);
    QCOMPARE(ready.at(1).at(0).toBool(), true);
    QVERIFY(wizard.NextButton()->isEnabled());
    wizard.StartPage()->findChild<QPushButton*>(u"SelectAll"_qs)->click();
    QVERIFY(wizard.NextButton()->isEnabled());
    QCOMPARE(wizard.FinishPage()->findChildren<QCheckBox*>().size(), 0);
    for (int i = 0; i < 4; ++i) QVERIFY(wizard.FinishPage()->IsSectionChecked(i));

    wizard.NextButton()->click();
    QCOMPARE(wizard.CurrentStep(), int(CCleanupWizardDlg::StepRegistry));
    QCOMPARE(wizard.WhenChoice(1), 3);  // Run Now and the schedule ticked
    QCOMPARE(wizard.NextButton()->text(), QStringLiteral("&Start>"));
    QCheckBox* runNow = wizard.RegistryPage()->WhenWidget()->RunNowBox();
    runNow->click();
    QCOMPARE(wizard.NextButton()->text(), QStringLiteral("&Next>"));
    runNow->click();
    QCOMPARE(wizard.NextButton()->text(), QStringLiteral("&Start>"));

    CShownWizard setUp(false);
    QCOMPARE(setUp.At(), Position(1, 0));
    QVERIFY(setUp.wizard.RegistryPage()->WhenWidget()->RunNowBox()->isHidden());
    QCOMPARE(setUp.wizard.WhenChoice(1), 2);
  }

  // Mode 0 over a stored schedule that holds only the optimisation: the
  // other steps open unscheduled with every option offered.
  void stepsStartFromTheStoredSchedule() {
    CNqFullAutoScheduleBase tasks;
    tasks.optimize.on = 1;
    tasks.optimize.method = 16;
    tasks.regCleaner.options = 0x4;
    CScheduleInfo info(tasks);
    info.SetEnabled(true);
    QVERIFY(GetScheduleController()->SaveHelmswaySchedule(info));
    CShownWizard shown(false);
    CCleanupWizardDlg& wizard = shown.wizard;
    QCOMPARE(wizard.WhenChoice(1), 0);
    QCOMPARE(wizard.WhenChoice(2), 0);
    QCOMPARE(wizard.WhenChoice(3), 0);
    QCOMPARE(wizard.WhenChoice(4), 2);
    QCOMPARE(wizard.RegistryPage()->GetOptions(), DWORD(0x80001FF));
    QCOMPARE(wizard.TracesPage()->Options(), DWORD(31));
    QCOMPARE(wizard.TracesPage()->Browsers(), DWORD(15) & GetApp()->ModelSet().EraseTraces()->AvailableBrowsers());
    QCOMPARE(wizard.OptimizePage()->GetOptimizeMethod(), 16);
  }

  void finishStoresTheSchedule_data() {
    QTest::addColumn<QString>("choices");
    QTest::addColumn<bool>("pastTimedTrigger");
    QTest::newRow("registry and traces") << "2020" << false;
    QTest::newRow("nothing scheduled, past time needs no warning") << "0000" << true;
  }
  void finishStoresTheSchedule() {
    QFETCH(QString, choices);
    QFETCH(bool, pastTimedTrigger);
    CShownWizard shown(false);
    CCleanupWizardDlg& wizard = shown.wizard;
    for (int step = 1; step <= 4; ++step) wizard.SetWhenChoice(step, choices.at(step - 1).digitValue());
    wizard.RegistryPage()->SetOptions(0x8000003);
    wizard.TracesPage()->SetOptions(8 | 16, 0);
    CScheduleTrigger trigger;
    if (pastTimedTrigger)
      trigger.SetTimed(CScheduleKind::Once, QDateTime::currentDateTime().addDays(-2), 0, 0);
    else
      trigger.SetAutomatic(3, 10, {});
    wizard.HelmswayPage()->TriggerWidget()->SetTrigger(trigger);
    while (wizard.NextButton()->isVisible()) wizard.NextButton()->click();
    QVERIFY(Shot(&wizard, QStringLiteral("mode0-helmsway-%1").arg(choices)).isEmpty());
    wizard.FinishButton()->click();
    QCOMPARE(wizard.result(), int(QDialog::Accepted));

    CScheduleInfo stored;
    QVERIFY(ReadStoredSchedule(stored));
    const bool any = choices != u"0000"_qs;
    QCOMPARE(stored.IsEnabled(), any);
    const CNqScheduleBase& tasks = *stored.Definition();
    QCOMPARE(tasks.regCleaner.on, any ? 1 : 0);
    QCOMPARE(tasks.freeSpace.on, 0);
    QCOMPARE(tasks.eraseTraces.on, any ? 1 : 0);
    QCOMPARE(tasks.optimize.on, 0);
    if (any) {
      QCOMPARE(tasks.regCleaner.options, DWORD(0x8000003));
      QCOMPARE(tasks.eraseTraces.options, DWORD(24));
      QCOMPARE(stored.ToTrigger().Kind(), int(CScheduleKind::Automatic));
    }
  }

  void aPastTimeIsRefusedWhileSomethingIsScheduled() {
    CShownWizard shown(false);
    CCleanupWizardDlg& wizard = shown.wizard;
    while (wizard.NextButton()->isVisible()) wizard.NextButton()->click();
    CScheduleTrigger trigger;
    trigger.SetTimed(CScheduleKind::Once, QDateTime::currentDateTime().addDays(-1), 0, 0);
    wizard.HelmswayPage()->TriggerWidget()->SetTrigger(trigger);
    QString title;
    OnNextModal([&title](QWidget* modal) {
      title = modal->windowTitle();
      modal->close();
    });
    wizard.FinishButton()->click();
    QCOMPARE(title, QStringLiteral("Invalid Date/Time"));
    QVERIFY(wizard.isVisible());
    CScheduleInfo stored;
    QVERIFY(!ReadStoredSchedule(stored));
  }

  // A refused save is said and keeps the wizard open with its choices.
  void aRefusedSaveKeepsTheWizardOpen() {
    CRecordingScheduleController controller;
    CShownWizard shown(false, &controller);
    CCleanupWizardDlg& wizard = shown.wizard;
    while (wizard.NextButton()->isVisible()) wizard.NextButton()->click();
    controller.SetResult(u"SaveHelmswaySchedule"_qs, false);
    QString text;
    OnNextModal([&text](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
      modal->close();
    });
    wizard.FinishButton()->click();
    QVERIFY2(text.contains(u"could not be saved"_qs), qPrintable(text));
    QVERIFY(wizard.isVisible() && wizard.result() != int(QDialog::Accepted));
    QCOMPARE(wizard.CurrentStep(), int(CCleanupWizardDlg::StepHelmsway));
  }

  // Run Now with nothing to do: the tool's warning, then the same step's
  // settings page again, never a progress page that would not move.
  void aRefusedStartReturnsToTheSettings_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("text");
    QTest::newRow("registry") << 1 << "Please check at least one item to be cleaned";
    QTest::newRow("free space") << 2 << "Please check at least one item to be recycled";
    QTest::newRow("traces") << 3 << "Please check at least one item which to be erased";
  }
  void aRefusedStartReturnsToTheSettings() {
    QFETCH(int, step);
    CShownWizard shown(true);
    CCleanupWizardDlg& wizard = shown.wizard;
    ChooseSections(wizard, 1 << (step - 1));
    wizard.NextButton()->click();
    QCOMPARE(wizard.CurrentStep(), step);
    wizard.RegistryPage()->OptionsGroup()->SetOptions(0);
    wizard.FreeSpacePage()->SetOptions(0);
    wizard.TracesPage()->SetOptions(0, 0);
    GetRegistryController()->SetRegistryOptions(0);
    QString title, text;
    OnNextModal([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        title = box->windowTitle();
        text = box->text();
      }
      modal->close();
    });
    wizard.NextButton()->click();
    QCOMPARE(title, QStringLiteral("Not enough data"));
    QTEST(text, "text");
    QCOMPARE(shown.At(), Position(step, 0));
    // A run of the machine's own (the agent's) heard meanwhile holds the
    // buttons until its end is heard. A quick run's notices may still be on
    // their way once its tool reads idle, so the wait is for the buttons as
    // well: a refusal that kept them is never given them back.
    QTRY_VERIFY_WITH_TIMEOUT(ToolsQuiet() && wizard.NextButton()->isEnabled(), kWaitMs);
  }

  // Return pressed on "Start>", and before the program gets to it a second
  // Return or the progress page's Stop: the eraser runs once, the wizard
  // follows that run to its end (completed after a double press) and gives
  // its buttons back, and the run's late notices leave it so.
  void aRunStartedTwiceOrStoppedAtOnceEndsForTheWizard_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("Return twice") << false;
    QTest::newRow("Start, then Stop") << true;
  }
  void aRunStartedTwiceOrStoppedAtOnceEndsForTheWizard() {
    QFETCH(bool, stop);
    CShownWizard shown(true);
    CCleanupWizardDlg& wizard = shown.wizard;
    ChooseSections(wizard, 4);
    wizard.NextButton()->click();
    QCOMPARE(shown.At(), Position(3, 0));
    QCOMPARE(wizard.NextButton()->text(), QStringLiteral("&Start>"));
    wizard.TracesPage()->SetOptions(
        CProtectCoreWidget::kDefaultOptions,
        CProtectCoreWidget::kDefaultBrowsers & GetApp()->ModelSet().EraseTraces()->AvailableBrowsers());
    wizard.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&wizard));
    wizard.NextButton()->setFocus();
    CNq2TraceEraserInterface& eraser = GetApp()->Traces().TraceEraser();
    QSignalSpy starts(&eraser, &CNqStateBaseInterface::Started);
    // The run's end as the program hears it: after the application's own
    // handler of the same notice.
    int stopped = 0, finished = 0;
    QObject heardEnd;
    connect(
        &eraser, &CNqStateBaseInterface::Stopped, &heardEnd, [&stopped] { ++stopped; }, Qt::QueuedConnection);
    connect(
        &eraser, &CNqStateBaseInterface::Finished, &heardEnd, [&finished] { ++finished; }, Qt::QueuedConnection);

    const auto pressReturn = [&wizard] {
      for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(wizard.windowHandle(), new QKeyEvent(type, Qt::Key_Return, Qt::NoModifier));
    };
    pressReturn();
    if (stop)
      QMetaObject::invokeMethod(wizard.TracesProgressPage()->StopButton(), &QPushButton::click, Qt::QueuedConnection);
    else
      pressReturn();
    QTRY_COMPARE_WITH_TIMEOUT(stopped + finished, 1, kWaitMs);
    QCOMPARE(starts.size(), 1);
    if (!stop) QCOMPARE(finished, 1);
    QCOMPARE(shown.At(), Position(3, 2));
    QVERIFY(wizard.NextButton()->isEnabled() && wizard.BackButton()->isEnabled() && wizard.CancelButton()->isEnabled());
    QVERIFY(!GetApp()->ModelSet().EraseTraces()->IsBusy());
  }

  // The full wizard runs registry cleaning, free-space analysis and an
  // optimisation of the image drive in turn, its pages moved on by the
  // real tools' notices.
  void realRunsFollowTheNotices() {
    GetRegistryController()->SetRegistryOptions(0x1FF);
    GetFreeSpaceController()->SetFreeSpaceOptions(3);
    CShownWizard shown(true);
    CCleanupWizardDlg& wizard = shown.wizard;
    wizard.resize(820, 700);
    ChooseSections(wizard, 1 | 2 | 8);
    QVERIFY(Shot(&wizard, u"mode1-start"_qs).isEmpty());
    wizard.NextButton()->click();
    QCOMPARE(shown.At(), Position(1, 0));
    QVERIFY(Shot(&wizard, u"mode1-registry"_qs).isEmpty());
    wizard.NextButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(shown.At(), Position(1, 2), kWaitMs);
    QVERIFY(wizard.CancelButton()->isEnabled() && wizard.NextButton()->isEnabled());
    QVERIFY(Shot(&wizard, u"mode1-registry-results"_qs).isEmpty());

    wizard.NextButton()->click();
    QCOMPARE(shown.At(), Position(2, 0));
    QVERIFY(Shot(&wizard, u"mode1-free-space"_qs).isEmpty());
    wizard.NextButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(shown.At(), Position(2, 2), kWaitMs);
    QVERIFY(wizard.NextButton()->isEnabled());
    QVERIFY(Shot(&wizard, u"mode1-free-space-results"_qs).isEmpty());

    wizard.NextButton()->click();
    QCOMPARE(shown.At(), Position(4, 0));
    COptimizeConfigPage& optimize = *wizard.OptimizePage();
    CVolumeSelection image;
    image.mode = CVolumeSelection::kListedDrives;
    for (const auto& [key, drive] : GetApp()->ModelSet().Defrager()->drives)
      if (drive.Name.size() > 0 && (drive.Name[0] == u'G' || drive.Name[0] == u'g')) image.names.push_back(drive.Name);
    QCOMPARE(image.names.size(), size_t(1));
    optimize.SetSelectedDrives(image);
    optimize.SetOptions(1);
    QVERIFY(Shot(&wizard, u"mode1-optimization"_qs).isEmpty());
    COptimizeEndView end;
    GetApp()->RegisterView(&end);
    wizard.NextButton()->click();
    QCOMPARE(shown.At(), Position(5, 0));  // the schedule boxes stayed ticked
    QVERIFY(Shot(&wizard, u"mode1-helmsway"_qs).isEmpty());
    wizard.NextButton()->click();
    QCOMPARE(shown.At(), Position(6, 0));
    QVERIFY(wizard.FinishButton()->isVisible());
    QVERIFY(Shot(&wizard, u"mode1-finished"_qs).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(end.ended, kWaitMs);
    GetApp()->UnregisterView(&end);
  }

  void screenshotsOfModeZeroSteps() {
    CShownWizard shown(false);
    CCleanupWizardDlg& wizard = shown.wizard;
    wizard.resize(820, 700);
    for (int shot = 0; wizard.NextButton()->isVisible(); ++shot) {
      QVERIFY(Shot(&wizard, QStringLiteral("mode0-step%1").arg(wizard.CurrentStep())).isEmpty());
      wizard.NextButton()->click();
      QVERIFY(shot < 6);
    }
    QVERIFY(Shot(&wizard, QStringLiteral("mode0-step%1").arg(wizard.CurrentStep())).isEmpty());
    // The last page in each skin, Finish with its key and the focus.
    for (uint skin : {0u, 1u, 2u}) {
      GetApp()->SetSkin(skin);
      // The page laid out anew in the skin before its picture.
      QApplication::processEvents();
      AssignAccessKeys(&wizard);
      QVERIFY(Shot(&wizard, QStringLiteral("mode0-finished-skin%1").arg(skin)).isEmpty());
    }
    GetApp()->SetSkin(0);
  }
};

CALVORIX_TEST_CLASS_MAIN(CleanupWizardTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("cleanup-wizard");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  CleanupWizardTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "CleanupWizardTest.moc"
