// The Helmsway pane on a real X server, under the program's application
// object with the real engine and agent of a test machine: the pane in each
// state of the stored schedule (none, switched off, on, running), that only
// the program's own schedule marks it running, a task dialog whose save
// leaves no task on deleting the schedule from the agent's store, and the
// trigger's "Change..." opening the wizard when there is no schedule.
// Screenshots of every state.
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "common/schedule/ScheduleOptions.h"
#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentSchedules.h"
#include "gui/core/App.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelSet.h"
#include "gui/pages/options/AutoWidget.h"
#include "gui/pages/options/HelmswayOptionLabel.h"
#include "gui/pages/options/HelmswayScheduleTriggerView.h"
#include "gui/panels/CleanSettingsMainWidget.h"
#include "gui/panels/EraseTracesOptionsDialog.h"
#include "gui/panels/EraseTracesOptionsWidget.h"
#include "gui/panels/FreeSpaceOptionsDialog.h"
#include "gui/panels/ProtectCoreWidget.h"
#include "gui/panels/RegCleanerOptionsDialog.h"
#include "gui/panels/RegCleanerOptionsGroup.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/RecordingController.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "win/atl.h"

namespace {

// The schedule as the agent's scheduler has it stored; false when there
// is none.
bool ReadStoredSchedule(CScheduleInfo& stored) {
  if (!ApplicationAgentClient()) SetApplicationAgentClient(&GetApp()->Agent());
  win::atl::CComPtr<INQ2SchedulerOp> scheduler;
  return SUCCEEDED(GetAgentSchedulerOp(&scheduler)) && CAgentSchedules(scheduler.get()).ReadHelmswaySchedule(stored) &&
         stored.Definition() != nullptr;
}

// Stores an automatic schedule whose tasks are on by the bits of `on`
// (1 registry, 2 free space, 4 traces, 8 optimise) through the program.
bool StoreSchedule(int on, bool enabled) {
  CNqFullAutoScheduleBase tasks;
  tasks.regCleaner.on = on & 1;
  tasks.freeSpace.on = (on >> 1) & 1;
  tasks.eraseTraces.on = (on >> 2) & 1;
  tasks.optimize.on = (on >> 3) & 1;
  CScheduleInfo info(tasks);
  info.SetEnabled(enabled);
  return GetScheduleController()->SaveHelmswaySchedule(info);
}

// The pane in a shown window, heard by the application's broadcasts; it
// asks `app` for the optimiser wizard (the application object when null).
class CShownPane {
 public:
  explicit CShownPane(IController* app = nullptr)
      : pane({GetApp()->Schedule(), GetApp()->Registry(), GetApp()->Traces(), app ? *app : *GetApp(),
              GetApp()->ModelSet(), GetApp()->Optimize(), GetApp()->Settings()}) {
    pane.resize(1000, 640);
    pane.show();
    GetApp()->RegisterView(&pane);
  }
  ~CShownPane() { GetApp()->UnregisterView(&pane); }
  CAutoWidget pane;
};

}  // namespace

class AutoWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  // The program's look: the separator lines are drawn by the skin.
  void initTestCase() { GetApp()->SetSkin(0); }

  void init() {
    GetScheduleController()->DeleteHelmswaySchedule();
    CScheduleInfo stored;
    QVERIFY(!ReadStoredSchedule(stored));
  }

  void thePaneFollowsEachStateOfTheSchedule() {
    CShownPane shown;
    CAutoWidget& pane = shown.pane;
    const struct {
      const char* name;
      int on;  // -1: no schedule
      bool enabled;
      bool running;
      bool groups, taskButtons, triggerButton;  // taskButtons: the buttons' own state
    } rows[] = {
        {"none", -1, false, false, false, true, true},
        {"off", 1 | 4, false, false, false, true, false},
        {"on", 1 | 4, true, false, true, true, true},
        {"running", 1 | 4, true, true, true, false, false},
    };
    for (const auto& row : rows) {
      if (row.on >= 0) QVERIFY(StoreSchedule(row.on, row.enabled));
      if (row.running) emit GetApp()->Agent().ScheduleStarted(u"nq-helmsway");
      QCOMPARE(GetApp()->ModelSet().Schedule().IsRunning(), row.running);
      for (int task = 0; task < 4; ++task) {
        QCOMPARE(pane.TaskGroup(task)->isEnabled(), row.groups);
        // Inside a disabled group a button cannot be pressed whatever its own state.
        QCOMPARE(pane.TaskButton(task)->isEnabledTo(pane.TaskGroup(task)), row.taskButtons);
        QCOMPARE(pane.TaskButton(task)->isEnabled(), row.groups && row.taskButtons);
        const bool on = row.on >= 0 && ((row.on >> task) & 1);
        QCOMPARE(pane.TaskState(task)->Text(), on ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
      }
      QCOMPARE(pane.TriggerButton()->isEnabled(), row.triggerButton);
      QCOMPARE(pane.TriggerView()->isEnabled(), row.groups);
      QVERIFY(!Screenshot(&pane, u"options"_qs, QStringLiteral("helmsway-pane-%1").arg(row.name)).isNull());
      if (row.running) {
        emit GetApp()->Agent().ScheduleStopped(u"nq-helmsway");
        QVERIFY(pane.TaskButton(0)->isEnabled() && pane.TriggerButton()->isEnabled());
      }
    }
  }

  void onlyTheProgramsOwnScheduleMarksItRunning() {
    QVERIFY(StoreSchedule(1, true));
    CShownPane shown;
    emit GetApp()->Agent().ScheduleStarted(u"nq-analyze");
    QVERIFY(!GetApp()->ModelSet().Schedule().IsRunning());
    QVERIFY(shown.pane.TriggerButton()->isEnabled());
    emit GetApp()->Agent().ScheduleStarted(u"nq-helmsway");
    QVERIFY(GetApp()->ModelSet().Schedule().IsRunning());
    emit GetApp()->Agent().ScheduleStopped(u"nq-analyze");
    QVERIFY(GetApp()->ModelSet().Schedule().IsRunning());
    emit GetApp()->Agent().ScheduleStopped(u"nq-helmsway");
    QVERIFY(!GetApp()->ModelSet().Schedule().IsRunning());
  }

  void switchingTheOnlyTaskOffDeletesTheSchedule() {
    QVERIFY(StoreSchedule(2, true));
    CShownPane shown;
    bool seen = false;
    OnNextModal([&seen](QWidget* modal) {
      auto* dialog = qobject_cast<CFreeSpaceOptionsDialog*>(modal);
      seen = dialog != nullptr;
      if (!dialog) return;
      dialog->DisabledButton()->click();
      dialog->OkButton()->click();
    });
    shown.pane.TaskButton(1)->click();
    QVERIFY(seen);
    CScheduleInfo stored;
    QVERIFY(!ReadStoredSchedule(stored));
    QVERIFY(GetApp()->ModelSet().Schedule().Info().IsEmpty());
    QVERIFY(!shown.pane.TaskGroup(1)->isEnabled());
    QCOMPARE(shown.pane.TaskState(1)->Text(), QStringLiteral("Disabled"));
  }

  void switchingOneOfTwoTasksOffKeepsTheSchedule() {
    QVERIFY(StoreSchedule(2 | 4, true));
    CShownPane shown;
    OnNextModal([](QWidget* modal) {
      if (auto* dialog = qobject_cast<CFreeSpaceOptionsDialog*>(modal)) {
        // A task switched off offers the two usual places when switched on.
        dialog->DisabledButton()->click();
        dialog->OkButton()->click();
      }
    });
    shown.pane.TaskButton(1)->click();
    CScheduleInfo stored;
    QVERIFY(ReadStoredSchedule(stored));
    QCOMPARE(stored.Definition()->freeSpace.on, 0);
    QCOMPARE(stored.Definition()->eraseTraces.on, 1);
    QCOMPARE(shown.pane.TaskState(1)->Text(), QStringLiteral("Disabled"));
    QCOMPARE(shown.pane.TaskState(2)->Text(), QStringLiteral("Enabled"));
  }

  // The registry and traces dialogs edit copies: Cancel leaves the stored
  // task and the cleaners' pages as they were; OK stores the task through
  // the agent and gives the pages the same masks.
  void registryAndTracesDialogsApplyOnOkOnly_data() {
    QTest::addColumn<int>("task");  // 0 registry, 2 traces
    QTest::addColumn<bool>("ok");
    QTest::newRow("registry, Cancel") << 0 << false;
    QTest::newRow("registry, OK") << 0 << true;
    QTest::newRow("traces, Cancel") << 2 << false;
    QTest::newRow("traces, OK") << 2 << true;
  }
  void registryAndTracesDialogsApplyOnOkOnly() {
    QFETCH(int, task);
    QFETCH(bool, ok);
    QVERIFY(StoreSchedule(1 | 4, true));
    CScheduleInfo before;
    QVERIFY(ReadStoredSchedule(before));
    GetRegistryController()->SetRegistryOptions(0x1FF);
    GetTracesController()->SetTraceOptions(31, 1);
    CShownPane shown;
    bool seen = false;
    OnNextModal([&](QWidget* modal) {
      if (auto* registry = qobject_cast<CRegCleanerOptionsDialog*>(modal)) {
        seen = task == 0;
        registry->SettingsWidget()->ClearAllButton()->click();
        registry->SettingsWidget()->OptionsGroup()->SetOptions(0x8000004);
        QCOMPARE(GetApp()->ModelSet().CleanRegistry()->Options(), 0x1FFu);  // the page's mask is not touched while open
        (ok ? registry->OkButton() : registry->CancelButton())->click();
      } else if (auto* traces = qobject_cast<CEraseTracesOptionsDialog*>(modal)) {
        seen = task == 2;
        QCOMPARE(traces->width(), CEraseTracesOptionsDialog::kWidth);
        traces->SettingsWidget()->OptionsWidget()->SetOptions(8, 0);
        QCOMPARE(GetApp()->ModelSet().EraseTraces()->CleaningMethod(), 31u);
        (ok ? traces->OkButton() : traces->CancelButton())->click();
      } else {
        modal->close();
      }
    });
    shown.pane.TaskButton(task)->click();
    QVERIFY(seen);
    CScheduleInfo after;
    QVERIFY(ReadStoredSchedule(after));
    const CNqScheduleBase& tasks = *after.Definition();
    if (!ok) {
      QCOMPARE(tasks.regCleaner, before.Definition()->regCleaner);
      QCOMPARE(tasks.eraseTraces, before.Definition()->eraseTraces);
      QCOMPARE(GetApp()->ModelSet().CleanRegistry()->Options(), 0x1FFu);
      QCOMPARE(GetApp()->ModelSet().EraseTraces()->CleaningMethod(), 31u);
      QCOMPARE(GetApp()->ModelSet().EraseTraces()->SelectedBrowsers(), 1u);
    } else if (task == 0) {
      QCOMPARE(tasks.regCleaner.options, DWORD(0x8000004));
      QCOMPARE(tasks.regCleaner.on, 1);
      QCOMPARE(GetApp()->ModelSet().CleanRegistry()->Options(), 0x8000004u);
    } else {
      QCOMPARE(tasks.eraseTraces.options, DWORD(8));
      QCOMPARE(tasks.eraseTraces.browsers, DWORD(0));
      QCOMPARE(GetApp()->ModelSet().EraseTraces()->CleaningMethod(), 8u);
      QCOMPARE(GetApp()->ModelSet().EraseTraces()->SelectedBrowsers(), 0u);
    }
  }

  // A real run: the agent runs the stored schedule's optimisation of the
  // image drive, and its start and stop records take the pane through the
  // running state and back.
  void aRealRunIsFollowedToItsEnd() {
    CNqScheduleBase tasks;
    tasks.optimize.on = 1;
    tasks.optimize.method = ScheduleMethod_Analyze;
    tasks.optimize.volumes.mode = CVolumeSelection::kListedDrives;
    tasks.optimize.volumes.names = {std::u16string(1, char16_t(CGuiTestMachine::kImageDrive)) + u":\\"};
    CScheduleInfo info(CScheduleKind::Once, tasks);
    info.SetTiming(QDateTime::currentDateTime().addDays(1), 0, 0);
    info.SetEnabled(true);
    QVERIFY(GetScheduleController()->SaveHelmswaySchedule(info));
    CShownPane shown;
    // What the pane showed at each change the application told it of.
    struct CStateView : IView {
      explicit CStateView(CAutoWidget& pane) : pane(pane) {}
      void ScheduleChanged() override {
        if (GetApp()->ModelSet().Schedule().IsRunning()) {
          runningSeen = true;
          buttonsOffWhileRunning = !pane.TaskButton(3)->isEnabled() && !pane.TriggerButton()->isEnabled();
          picture = Screenshot(&pane, u"options"_qs, u"helmsway-pane-real-run"_qs);
        } else if (runningSeen) {
          ended = true;
        }
      }
      CAutoWidget& pane;
      bool runningSeen = false, buttonsOffWhileRunning = false, ended = false;
      QImage picture;
    } view(shown.pane);
    GetApp()->RegisterView(&view);
    GetScheduleController()->RunScheduleNow();
    QTRY_VERIFY_WITH_TIMEOUT(view.ended, 180000);
    GetApp()->UnregisterView(&view);
    QVERIFY(view.buttonsOffWhileRunning);
    QVERIFY(!view.picture.isNull());
    QVERIFY(shown.pane.TaskButton(3)->isEnabled() && shown.pane.TriggerButton()->isEnabled());
  }

  void theTriggerButtonOpensTheWizardWithoutASchedule() {
    CRecordingController controller;
    CShownPane shown(&controller);
    shown.pane.TriggerButton()->click();
    QCOMPARE(controller.CallsOf("ShowOptimizerWizard").size(), 1);
  }
};

CALVORIX_TEST_CLASS_MAIN(AutoWidgetTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("helmsway-pane");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  AutoWidgetTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "AutoWidgetTest.moc"
