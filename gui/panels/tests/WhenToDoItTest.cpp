// The when-to-do-it widgets: which schedule values make a feature's page
// show the next run, "Modify" jumping to the Helmsway pane, and the wizard
// widget's choice bits with its Run Now box shown or hidden.
#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include "common/schedule/ScheduleOptions.h"
#include "gui/panels/NextRunComboBox.h"
#include "gui/panels/WhenToDoItWidget.h"
#include "gui/panels/WhenToDoItWizardWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/schedule/ScheduleTrigger.h"
#include "gui/testsupport/TestMain.h"

namespace {

const QDateTime kStart(QDate(2031, 5, 6), QTime(7, 30));

// A Helmsway schedule of `kind`, switched on or off, whose tasks are on by
// the feature bits of `on` (1 << feature code).
CScheduleInfo Schedule(std::int32_t kind, bool enabled, int on) {
  CNqFullAutoScheduleBase tasks;
  tasks.regCleaner.on = (on >> WhenToDoItFeature_Registry) & 1;
  tasks.freeSpace.on = (on >> WhenToDoItFeature_FreeSpace) & 1;
  tasks.eraseTraces.on = (on >> WhenToDoItFeature_EraseTraces) & 1;
  tasks.optimize.on = (on >> WhenToDoItFeature_Optimize) & 1;
  CScheduleInfo info(CScheduleKind::Automatic == kind ? CScheduleInfo(tasks) : CScheduleInfo(kind, tasks));
  if (CScheduleKind::IsTimed(kind)) info.SetTiming(kStart, kind == CScheduleKind::Once ? 0 : 7, 0);
  info.SetEnabled(enabled);
  return info;
}

QString Shown(const CWhenToDoItWidget& widget) {
  QComboBox* combo = widget.NextRunBox()->ComboBox();
  return combo->itemText(combo->findData(int(CNextRunComboBox::ItemSchedule)));
}

}  // namespace

class WhenToDoItTest : public QObject {
  Q_OBJECT

 private slots:
  void theNextRunFollowsTheScheduleAndTheFeaturesTask() {
    const QString none = QStringLiteral("No Schedule Set");
    const QString timed = QLocale::system().toString(kStart, QLocale::ShortFormat);
    const int registryAndTraces = (1 << WhenToDoItFeature_Registry) | (1 << WhenToDoItFeature_EraseTraces);
    const struct {
      CScheduleInfo schedule;
      int feature;
      QString shown;
    } rows[] = {
        {CScheduleInfo(), WhenToDoItFeature_Registry, none},
        {Schedule(CScheduleKind::Automatic, false, 0xf), WhenToDoItFeature_Registry, none},
        {Schedule(CScheduleKind::Automatic, true, 0xf), WhenToDoItFeature_Registry, QStringLiteral("Automatic")},
        {Schedule(CScheduleKind::Automatic, true, registryAndTraces), WhenToDoItFeature_FreeSpace, none},
        {Schedule(CScheduleKind::Automatic, true, registryAndTraces), WhenToDoItFeature_EraseTraces,
         QStringLiteral("Automatic")},
        {Schedule(CScheduleKind::Once, true, 0xf), WhenToDoItFeature_Optimize, timed},
        {Schedule(CScheduleKind::EveryWeeks, true, 0xf), WhenToDoItFeature_FreeSpace, timed},
        {Schedule(CScheduleKind::Automatic, true, 0xf), 7, none},
    };
    for (const auto& row : rows) {
      CWhenToDoItWidget widget([] {}, row.feature);
      QCOMPARE(Shown(widget), none);
      widget.SetSchedule(row.schedule);
      QCOMPARE(Shown(widget), row.shown);
      QCOMPARE(widget.IsTaskScheduled(row.schedule), row.shown != none);
      // A later schedule without the task clears the line again.
      widget.SetSchedule(CScheduleInfo());
      QCOMPARE(Shown(widget), none);
    }
  }

  void modifyShowsTheHelmswayPaneAndKeepsTheScheduleShown() {
    int shown = 0;
    CWhenToDoItWidget widget([&shown] { ++shown; }, WhenToDoItFeature_Registry);
    widget.SetSchedule(Schedule(CScheduleKind::Automatic, true, 1));
    QComboBox* combo = widget.NextRunBox()->ComboBox();
    combo->setCurrentIndex(combo->findData(int(CNextRunComboBox::ItemModify)));
    QCOMPARE(shown, 1);
    QCOMPARE(combo->currentText(), QStringLiteral("Automatic"));
  }

  // Shown first with no schedule, the box later asks for the width of the
  // date it shows, so that its table or row can give it that room.
  void theNextRunBoxAsksForTheDatesWidth() {
    CNextRunComboBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.SetSchedule(Schedule(CScheduleKind::Once, true, 0xf).ToTrigger());
    const QString date = QLocale::system().toString(kStart, QLocale::ShortFormat);
    QCOMPARE(box.ComboBox()->currentText(), date);
    QVERIFY2(box.sizeHint().width() > box.ComboBox()->fontMetrics().horizontalAdvance(date),
             qPrintable(QString::number(box.sizeHint().width())));
  }

  void theWizardWidgetsChoiceIsItsTwoBoxes() {
    CWhenToDoItWizardWidget hidden(WhenToDoItFeature_FreeSpace, false);
    QVERIFY(hidden.RunNowBox()->isHidden());
    QCOMPARE(hidden.GetChoice(), 2);
    hidden.ScheduleBox()->click();
    QCOMPARE(hidden.GetChoice(), 0);
    hidden.SetChoice(3 | 8);
    QCOMPARE(hidden.GetChoice(), 3);
    QVERIFY(hidden.RunNowBox()->isHidden());

    CWhenToDoItWizardWidget shown(WhenToDoItFeature_Registry, true);
    QVERIFY(!shown.RunNowBox()->isHidden());
    QCOMPARE(shown.GetChoice(), 3);
    QSignalSpy runNow(&shown, &CWhenToDoItWizardWidget::RunNow);
    shown.RunNowBox()->click();
    QCOMPARE(runNow.count(), 1);
    QCOMPARE(runNow.at(0).at(0).toBool(), false);
    QCOMPARE(shown.GetChoice(), 2);
    shown.SetChoice(1);
    QCOMPARE(shown.GetChoice(), 1);
    QCOMPARE(runNow.count(), 1);  // only clicks are announced
  }
};

CALVORIX_GUI_TEST_MAIN(WhenToDoItTest)
#include "WhenToDoItTest.moc"
