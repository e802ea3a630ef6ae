// The schedule timing editor and its dialog, offscreen: what a trigger
// shows and what comes back, the process list, the disabled notice, the
// dialog's refusal of a past start, and a schedule stored by the real
// agent edited through the dialog and stored again.
#include <QComboBox>
#include <QDateEdit>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <functional>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/PeriodEdit.h"
#include "gui/panels/ScheduleTriggerWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/TestMain.h"

namespace {

// Puts triggers into the timing editor and compares what it gives back, then works the dialog
// around it through OnOk. One machine, started before the first test, serves them all. A modal box
// blocks the call that opens it, so its answer is queued with OnNextModal beforehand. The last
// test goes furthest: it saves a schedule through an agent, reads it into a model, edits it in the
// dialog, and saves and reads it again.
const QDateTime kStart(QDate(2031, 5, 4), QTime(6, 30), Qt::LocalTime);

// Triggers built here start at kStart, so the shown and expected triggers of a row differ at most
// in kind, period and flags.
CScheduleTrigger TimedTrigger(int kind, int period, int flags = 0) {
  CScheduleTrigger trigger;
  trigger.SetTimed(kind, kStart, period, flags);
  return trigger;
}

// The program's maintenance schedule before one is set.
const CScheduleInfo kNoSchedule;

}  // namespace

class ScheduleTriggerWidgetTest : public QObject {
  Q_OBJECT

  CGuiTestMachine m_machine{"trigger"};

 private slots:
  // QtTest calls this once before the tests. A non-empty string is the failure message, and a
  // failure here keeps the tests from running.
  void initTestCase() {
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
  }
  // Runs after each test, also one that a failed check ended early. The stored-schedule test
  // registers an agent living on its own stack, so the application must not keep that pointer into
  // the next test.
  void cleanup() { SetApplicationAgentClient(nullptr); }

  void aNewWidgetWithoutAScheduleShowsTheAutomaticDefaults() {
    // Read before the widget exists; the last check reads the clock again, so the default start is
    // held between two readings.
    const double before = GetLocalTimeAsDate();
    CNq2ScheduleTriggerWidget widget(kNoSchedule);
    QCOMPARE(widget.KindCombo()->currentText(), QStringLiteral("Automatic"));
    QCOMPARE(widget.Pages()->currentIndex(), 0);
    QCOMPARE(widget.AutomaticPeriod()->value(), 3);
    QCOMPARE(widget.Wait()->value(), 5);
    QCOMPARE(widget.ProcessList()->count(), 0);
    QCOMPARE(widget.ScreenSaverPeriod()->value(), 3);
    QVERIFY(widget.ContinueEvery()->isChecked());
    QCOMPARE(widget.Period()->GetDays(), 7);
    QCOMPARE(widget.Period()->Unit()->currentIndex(), 1);  // shown as 1 week
    // The start lies 20 minutes ahead of the local clock, to the second.
    const double start = DateTimeToVariantTime(QDateTime(widget.DateEdit()->date(), widget.TimeEdit()->time()));
    const double minute = 1.0 / 1440;
    // These dates count in days, so a minute is 1/1440. For a widget built at 12:00:30, the start
    // may lie from 12:19:30 to 12:21:30, which leaves room for rounding and a slow run.
    QVERIFY(start >= before + 20 * minute - minute && start <= GetLocalTimeAsDate() + 21 * minute);
  }

  // A row holds the trigger to show, the page it must open (0 automatic, 1 timed, 2 screen saver)
  // and the trigger to read back, which differs where the editor normalises or limits a value.
  void triggersShownAndReadBack_data() {
    QTest::addColumn<CScheduleTrigger>("shown");
    QTest::addColumn<int>("page");
    QTest::addColumn<CScheduleTrigger>("read");
    CScheduleTrigger saver, saver_read, idle, idle_read;
    saver.SetScreenSaver(0);
    saver_read.SetScreenSaver(1);
    idle.SetAutomatic(40, 99, {u"a.exe", u"B.exe"});
    // Only the two numbers are held to their ranges, 40 to 31 and 99 to 59; the process names keep
    // their order and case.
    idle_read.SetAutomatic(31, 59, {u"a.exe", u"B.exe"});
    QTest::newRow("weeks come back as days") << TimedTrigger(503, 14) << 1 << TimedTrigger(502, 14);
    QTest::newRow("10 days") << TimedTrigger(502, 10) << 1 << TimedTrigger(502, 10);
    // 35 days are exactly 5 weeks, so the limit of 4 weeks applies and 28 comes back. The 45 of
    // the next row is no whole number of weeks, so it is held as days, to 31.
    QTest::newRow("35 days held to 4 weeks") << TimedTrigger(502, 35) << 1 << TimedTrigger(502, 28);
    QTest::newRow("45 days held to 31") << TimedTrigger(502, 45) << 1 << TimedTrigger(502, 31);
    QTest::newRow("once keeps the period editor") << TimedTrigger(501, 0) << 1 << TimedTrigger(501, 0);
    QTest::newRow("reboot after the run is kept") << TimedTrigger(502, 3, 1) << 1 << TimedTrigger(502, 3, 1);
    QTest::newRow("shut down after a single run") << TimedTrigger(501, 0, 4) << 1 << TimedTrigger(501, 0, 4);
    QTest::newRow("screen saver at least a day") << saver << 2 << saver_read;
    QTest::newRow("automatic held to the ranges") << idle << 0 << idle_read;
  }
  void triggersShownAndReadBack() {
    QFETCH(CScheduleTrigger, shown);
    QFETCH(int, page);
    QFETCH(CScheduleTrigger, read);
    CNq2ScheduleTriggerWidget widget(kNoSchedule);
    widget.SetTrigger(shown);
    QCOMPARE(widget.Pages()->currentIndex(), page);
    // The combo's item data is the page index, not the trigger kind.
    QCOMPARE(widget.KindCombo()->currentData().toInt(), page);
    // A single run has period 0, which must not reach the period editor: it keeps the 7 days a new
    // widget starts with.
    if (shown.Kind() == 501) {
      QVERIFY(widget.RunOnce()->isChecked());
      QCOMPARE(widget.Period()->GetDays(), 7);  // left as it was
    }
    QCOMPARE(widget.GetTrigger(), read);
  }

  void processNamesAreAddedOnceWithoutRegardToCase() {
    CNq2ScheduleTriggerWidget widget(kNoSchedule);
    // Queues the answer first, because AddProcessName does not return until its input dialog is
    // closed.
    auto add = [&](const QString& text, bool accept) {
      OnNextModal([text, accept](QWidget* modal) {
        auto* input = qobject_cast<QInputDialog*>(modal);
        QVERIFY(input);
        QCOMPARE(input->windowTitle(), QStringLiteral("Enter process name"));
        QVERIFY(!(input->windowFlags() & Qt::WindowContextHelpButtonHint));
        input->setTextValue(text);
        accept ? input->accept() : input->reject();
      });
      widget.AddProcessName();
    };
    add("Game.exe", true);
    add("game.EXE", true);
    add("", true);
    add("other.exe", false);
    add(" spaced name.exe ", true);
    // Five entries leave two: game.EXE repeats Game.exe, the empty text is dropped and other.exe
    // was cancelled. The first spelling wins, and blanks around a name are kept.
    const std::vector<std::u16string> expected{u"Game.exe", u" spaced name.exe "};
    QCOMPARE(widget.GetProcessNames(), expected);

    widget.RemoveProcessName();  // no current row: nothing
    QCOMPARE(widget.ProcessList()->count(), 2);
    widget.ProcessList()->setCurrentRow(0);
    widget.RemoveProcessName();
    QCOMPARE(widget.GetProcessNames(), std::vector<std::u16string>{u" spaced name.exe "});
    widget.RemoveAllProcessNames();
    QVERIFY(widget.GetProcessNames().empty());
  }

  // Disabling only turns the outer stack to index 1; the trigger underneath, its page included,
  // must come back unchanged.
  void theNoticeReplacesTheEditor() {
    CNq2ScheduleTriggerWidget widget(kNoSchedule);
    widget.SetTrigger(TimedTrigger(502, 10));
    widget.SetScheduleEnabled(false);
    QCOMPARE(widget.OuterStack()->currentIndex(), 1);
    widget.SetScheduleEnabled(true);
    QCOMPARE(widget.OuterStack()->currentIndex(), 0);
    QCOMPARE(widget.Pages()->currentIndex(), 1);
    QCOMPARE(widget.GetTrigger(), TimedTrigger(502, 10));
  }

  void okRefusesATimedStartInThePast_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("secondsFromNow");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a minute ago") << 502 << -60 << false;
    QTest::newRow("once, a minute ago") << 501 << -60 << false;
    QTest::newRow("tomorrow") << 502 << 86400 << true;
    QTest::newRow("screen saver, dates in the past") << 504 << -86400 << true;
    QTest::newRow("automatic, dates in the past") << 505 << -86400 << true;
  }
  void okRefusesATimedStartInThePast() {
    QFETCH(int, kind);
    QFETCH(int, secondsFromNow);
    QFETCH(bool, accepted);
    CScheduleTrigger trigger;
    const QDateTime start = QDateTime::currentDateTime().addSecs(secondsFromNow);
    if (kind == 504)
      trigger.SetScreenSaver(2);
    else if (kind == 505)
      trigger.SetAutomatic(2, 5, {});
    else
      trigger.SetTimed(kind, start, 7, 0);
    CScheduleTriggerDialog dialog(nullptr, kNoSchedule, trigger);
    // The screen saver and automatic setters take no start, so the editors are set directly. That
    // puts a past start behind pages that do not use it, where OnOk must ignore it.
    dialog.TriggerWidget()->DateEdit()->setDate(start.date());
    dialog.TriggerWidget()->TimeEdit()->setTime(start.time());
    QString warned;
    if (!accepted) {
      OnNextModal([&warned](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        warned = box->windowTitle() + " / " + box->text();
        box->accept();
      });
    }
    dialog.OnOk();
    // Rejected is also the result of a dialog that was never closed, so the warning's text is
    // checked as well.
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    if (!accepted) QCOMPARE(warned, QStringLiteral("Invalid Date/Time / You must select a date/time in the future."));
  }

  // A schedule the agent holds, shown by the dialog, edited and stored
  // again: the timing changes, the tasks and the after-run flag stay.
  void aStoredScheduleIsEditedThroughTheDialog() {
    CNq2AgentInterface agent(nullptr);
    SetApplicationAgentClient(&agent);
    QCOMPARE(agent.Init({u"C:\\"}, u"", u"", u"", u""), S_OK);
    CNqScheduleBase tasks;
    tasks.regCleaner = {1, 0x8000001u};
    tasks.optimize.on = 1;
    tasks.optimize.volumes.mode = CVolumeSelection::kListedDrives;
    tasks.optimize.volumes.names = {u"G:\\"};
    CScheduleInfo stored(503, tasks);
    // Takes the milliseconds off so that the start falls on a whole second, apart from the gap
    // between the two clock readings; the last check allows a second.
    stored.SetTiming(QDateTime::currentDateTime().addDays(2).addMSecs(-QTime::currentTime().msec()), 14, 4);
    stored.SetEnabled(true);
    QVERIFY(agent.SaveHelmswaySchedule(stored));

    CModelSet models;
    QVERIFY(agent.ReadHelmswaySchedule(models.Schedule().Info()));
    // A reference into models, which therefore has to outlive it.
    const CScheduleInfo& current = models.Schedule().Info();
    QCOMPARE(current.Kind(), 503);

    CScheduleTriggerDialog dialog(nullptr, current, current.ToTrigger());
    CNq2ScheduleTriggerWidget* widget = dialog.TriggerWidget();
    QCOMPARE(widget->Pages()->currentIndex(), 1);
    QVERIFY(widget->ContinueEvery()->isChecked());
    // The stored 14 days show as 2 with the unit at index 1, weeks.
    QCOMPARE(widget->Period()->Count()->value(), 2);
    QCOMPARE(widget->Period()->Unit()->currentIndex(), 1);
    // 3 days are no whole week, and the kind must change from 503 to 502 on the way back.
    widget->Period()->SetDays(3);
    dialog.OnOk();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // Starts from a copy of the stored schedule, because a trigger carries the timing but not the
    // tasks; FromTrigger then replaces the timing alone.
    CScheduleInfo edited(current);
    edited.FromTrigger(dialog.GetTrigger());
    QVERIFY(agent.SaveHelmswaySchedule(edited));
    CScheduleInfo read;
    QVERIFY(agent.ReadHelmswaySchedule(read));
    QCOMPARE(read.Kind(), 502);
    QCOMPARE(read.Period(), 3);
    QCOMPARE(read.Flags(), 4);
    QVERIFY(read.IsEnabled());
    QVERIFY(*read.Definition() == tasks);
    QVERIFY(qAbs(read.StartTime().secsTo(stored.StartTime())) <= 1);
  }
};

CALVORIX_GUI_TEST_MAIN(ScheduleTriggerWidgetTest)
#include "ScheduleTriggerWidgetTest.moc"
