// The timing dialog and the schedule summaries on a real X server: the
// pictures are kept for a person to look at, and the dialog's pages are
// checked to be on the screen where the widget tree says.
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/pages/options/HelmswayOptionLabelGroups.h"
#include "gui/pages/options/HelmswayScheduleTriggerView.h"
#include "gui/pages/options/HelmswayTaskGroups.h"
#include "gui/panels/ScheduleTriggerWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"

// Renders the timing dialog once per trigger kind, and a hand-built pane of schedule and option
// summaries, then tests the result instead of trusting the picture alone. The dialog test takes
// its kinds from the _data rows and compares the picture and the child widgets' geometry with the
// dialog. The summaries test reads pixels back from the picture. The two share no state: each
// builds its widgets afresh, and those on the stack own the rest.
class OptionsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void theTimingDialogOnEachPage_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("automatic") << 505;
    QTest::newRow("timed") << 503;
    QTest::newRow("screen saver") << 504;
  }
  void theTimingDialogOnEachPage() {
    QFETCH(int, kind);
    CScheduleTrigger trigger;
    if (kind == 505)
      trigger.SetAutomatic(2, 10, {u"game.exe", u"backup.exe"});
    else if (kind == 504)
      trigger.SetScreenSaver(4);
    else
      trigger.SetTimed(kind, QDateTime::currentDateTime().addDays(1), 14, 0);
    CScheduleTriggerDialog dialog(nullptr, CScheduleInfo(), trigger);
    dialog.setWindowTitle(QStringLiteral("Helmsway Schedule"));
    const QImage picture = Screenshot(&dialog, u"options"_qs, QStringLiteral("trigger-dialog-%1").arg(kind));
    QVERIFY2(!picture.isNull(), "the dialog was not grabbed");
    // Widget sizes are in logical pixels and the picture is in device pixels: at a ratio of 2, a
    // 400 by 300 dialog must give 800 by 600.
    QCOMPARE(picture.size(), dialog.size() * dialog.devicePixelRatio());
    QWidget* page = dialog.TriggerWidget()->Pages()->currentWidget();
    QVERIFY(page->isVisible());
    QVERIFY(dialog.TriggerWidget()->KindCombo()->isVisible());
    // The size was fixed to the hint: every child lies inside the dialog.
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
      // Children on the stack's other pages are hidden and need not fit, and a child that is a
      // window of its own is not bound by the dialog's rectangle.
      if (!child->isVisible() || child->isWindow()) continue;
      const QRect area(child->mapTo(&dialog, QPoint(0, 0)), child->size());
      QVERIFY2(dialog.rect().contains(area), qPrintable(child->metaObject()->className()));
    }
  }

  void theSummariesOfASchedule() {
    QWidget pane;
    auto* column = new QVBoxLayout(&pane);
    auto* view = new CHelmswayScheduleTriggerView;
    CScheduleInfo schedule;
    schedule.SetTimed(502, CNqScheduleBase());
    schedule.SetTiming(QDateTime(QDate(2031, 5, 4), QTime(6, 30)), 3, 1);
    schedule.SetEnabled(true);
    view->SetSchedule(schedule);
    column->addWidget(view);
    auto* row = new QHBoxLayout;
    auto* registry = new CHelmswayRegCleanerOptionsLabelGroup;
    registry->SetOptions(0x8000001u);
    auto* methods = new CHelmswayOptionsGroup;
    methods->SetMethods(10);
    auto* drives = new CHelmswayDriveGroup;
    CVolumeSelection selection;
    selection.mode = CVolumeSelection::kListedDrives;
    selection.names = {u"C:\\", u"G:\\"};
    drives->SetSelection(selection);
    // The casts give the braced list one element type; it could not be deduced from three
    // different pointer classes.
    for (QWidget* group :
         {static_cast<QWidget*>(registry), static_cast<QWidget*>(methods), static_cast<QWidget*>(drives)}) {
      auto* box = new QGroupBox;
      auto* inside = new QVBoxLayout(box);
      inside->addWidget(group);
      row->addWidget(box);
    }
    // The row has no parent widget until now. Adding it hands the boxes, and the groups inside
    // them, to the pane, so it has to come before the picture.
    column->addLayout(row);
    const QImage picture = Screenshot(&pane, u"options"_qs, u"helmsway-summaries"_qs);
    QVERIFY2(!picture.isNull(), "the summaries were not grabbed");
    // The information icons are drawn: some pixel of each differs from the
    // pane's background.
    for (CAccLabel* icon : view->Icons()) {
      if (!icon->isVisible()) continue;
      const QColor background = PixelAt(picture, &pane, &pane, QPoint(1, 1));
      bool drawn = false;
      // Both loops stop at the first differing pixel. A visible icon of zero width or height never
      // sets drawn and so fails.
      for (int x = 0; x < icon->width() && !drawn; ++x)
        for (int y = 0; y < icon->height() && !drawn; ++y)
          drawn = !SameColour(PixelAt(picture, &pane, icon, QPoint(x, y)), background, 8);
      QVERIFY(drawn);
    }
  }
};

CALVORIX_SCREEN_TEST_MAIN(OptionsScreenTest)
#include "OptionsScreenTest.moc"
