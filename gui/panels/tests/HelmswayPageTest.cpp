// The wizard's Helmsway step: the banner's summary of the areas to
// schedule, the editor switched to its notice when there is none and back
// with its content, and the timing read back from the editor.
#include <QComboBox>
#include <QStackedLayout>
#include <QTest>

#include "gui/foundation/GradientBanner.h"
#include "gui/panels/HelmswayPage.h"
#include "gui/panels/ScheduleTriggerWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/TestMain.h"

namespace {

// The program's maintenance schedule before one is set.
const CScheduleInfo kNoSchedule;

}  // namespace

class HelmswayPageTest : public QObject {
  Q_OBJECT

 private slots:
  void theBannerSumsUpTheAreasInTheirOrder() {
    CHelmswayPage page(kNoSchedule);
    QCOMPARE(page.Banner()->Title(), QStringLiteral("The following operations will be scheduled:"));
    const struct {
      QStringList areas;
      QString title;
      int editorPage;  // 0 the editor, 1 the notice
    } rows[] = {
        {{}, QStringLiteral("No operations will be scheduled"), 1},
        {{QStringLiteral("Registry"), QStringLiteral("Traces")},
         QStringLiteral("The following operations will be scheduled: Registry, Traces"),
         0},
        {{QStringLiteral("Free Space")}, QStringLiteral("The following operations will be scheduled: Free Space"), 0},
        {{QStringLiteral("Optimization"), QStringLiteral("Traces"), QStringLiteral("Free Space"),
          QStringLiteral("Registry")},
         QStringLiteral("The following operations will be scheduled: Optimization, Traces, Free Space, Registry"),
         0},
    };
    for (const auto& row : rows) {
      page.SummaryText(row.areas);
      QCOMPARE(page.Banner()->Title(), row.title);
      QCOMPARE(page.TriggerWidget()->OuterStack()->currentIndex(), row.editorPage);
    }
  }

  void theEditorComesBackWithItsContent() {
    CHelmswayPage page(kNoSchedule);
    CScheduleTrigger weekly;
    weekly.SetTimed(CScheduleKind::EveryWeeks, QDateTime(QDate(2031, 5, 6), QTime(7, 30)), 14, 0);
    page.TriggerWidget()->SetTrigger(weekly);
    const CScheduleTrigger before = page.GetTrigger();
    QVERIFY(CScheduleKind::IsTimed(before.Kind()));
    QCOMPARE(before.StartTime(), QDateTime(QDate(2031, 5, 6), QTime(7, 30)));
    page.SummaryText({});
    page.SummaryText({QStringLiteral("Registry")});
    QCOMPARE(page.TriggerWidget()->OuterStack()->currentIndex(), 0);
    QVERIFY(page.GetTrigger() == before);
  }
};

CALVORIX_GUI_TEST_MAIN(HelmswayPageTest)
#include "HelmswayPageTest.moc"
