// The recording controllers stand in for the areas' controllers only while
// they live, nested ones restore each other, and stand-ins of several areas
// and the general one (handed to the widgets under test) can keep one log
// in call order.
#include <QApplication>
#include <QTest>

#include "gui/testsupport/RecordingController.h"
#include "gui/testsupport/RecordingDuplicatesController.h"
#include "gui/testsupport/RecordingFreeSpaceController.h"
#include "gui/testsupport/RecordingHealthController.h"
#include "gui/testsupport/RecordingOptimizeController.h"
#include "gui/testsupport/RecordingRegistryController.h"
#include "gui/testsupport/RecordingScheduleController.h"
#include "gui/testsupport/RecordingTracesController.h"
#include "gui/testsupport/TestMain.h"
#include "win/errors.h"

class RecordingControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void itRecordsCallsAndAnswersAsTold() {
    QCOMPARE(GetOptimizeController(), nullptr);  // a plain QApplication is no CApp
    {
      CRecordingController outer;
      CRecordingOptimizeController optimize(&outer);
      CRecordingRegistryController registry(&outer);
      CRecordingHealthController health(&outer);
      CRecordingTracesController traces(&outer);
      CRecordingScheduleController schedule(&outer);
      CRecordingFreeSpaceController freeSpace(&outer);
      CRecordingDuplicatesController duplicates(&outer);
      // The cast gives both sides of the comparison one type, the interface's, which QCOMPARE
      // needs.
      QCOMPARE(GetOptimizeController(), static_cast<IOptimizeController*>(&optimize));
      GetOptimizeController()->OptimizeStart(OptimizeStratify);
      GetOptimizeController()->SetSelectedDrives({u"C:\\", u"D:\\"});
      QVERIFY(GetFreeSpaceController()->AnalyzeAllFreeSpace());
      // A result is set by the method's name. Without one the call above answered true; from here
      // on the same call answers false.
      outer.SetResult(QStringLiteral("AnalyzeAllFreeSpace"), false);
      QVERIFY(!GetFreeSpaceController()->AnalyzeAllFreeSpace());
      outer.SetPane(8);
      QCOMPARE(outer.GetPane(), 8u);
      // An enum argument is logged as its number, so OptimizeStratify reads as 6 here.
      QCOMPARE(outer.CallsOf(QStringLiteral("OptimizeStart")), QStringList{QStringLiteral("OptimizeStart(6)")});
      QCOMPARE(outer.CallsOf(QStringLiteral("SetSelectedDrives")),
               QStringList{QStringLiteral("SetSelectedDrives([C:\\;D:\\])")});
      // The call that answered false is logged like the one that answered true.
      QCOMPARE(outer.CallsOf(QStringLiteral("AnalyzeAllFreeSpace")).size(), 2);
      QCOMPARE(optimize.Calls().first(), QStringLiteral("OptimizeStart(6)"));
      QCOMPARE(optimize.Calls().last(), QStringLiteral("GetPane()"));
      outer.SetResult(QStringLiteral("CleanRegistry"), false);
      QVERIFY(!GetRegistryController()->CleanRegistry());
      QCOMPARE(outer.Calls().last(), QStringLiteral("CleanRegistry()"));
      QCOMPARE(GetHealthController(), static_cast<IHealthController*>(&health));
      GetHealthController()->UpdateAllHealth();
      QCOMPARE(outer.Calls().last(), QStringLiteral("UpdateAllHealth()"));
      CAllUsersBrowserAdvice request;
      request.browsers = 2;
      QVERIFY(GetTracesController()->FixTraceAdvice(request));
      QCOMPARE(outer.Calls().last(), QStringLiteral("FixTraceAdvice(*)"));
      QCOMPARE(traces.LastTraceAdvice().browsers, request.browsers);
      GetScheduleController()->RunScheduleNow();
      QCOMPARE(outer.Calls().last(), QStringLiteral("RunScheduleNow()"));
      // Without an application there is no engine, eraser or finder to
      // answer for the stand-ins.
      std::u16string label;
      QCOMPARE(GetOptimizeController()->GetVolumeLabel(u"{v}", &label), E_UNEXPECTED);
      CAllUsersBrowserAdvice advice;
      QCOMPARE(GetTracesController()->GetTraceAdvice(&advice), E_UNEXPECTED);
      QCOMPARE(GetFreeSpaceController()->FileLiteInterface(), nullptr);
      bool on = true;
      QCOMPARE(GetDuplicatesController()->GetCategoryValue(&on, 0), E_UNEXPECTED);
      GetDuplicatesController()->SetDuplicatesCategoryExtensions({u".a", u".b"}, 3);
      QCOMPARE(outer.Calls().last(), QStringLiteral("SetDuplicatesCategoryExtensions([.a;.b],3)"));
      {
        CRecordingController inner;
        CRecordingOptimizeController inner_optimize;
        QCOMPARE(GetOptimizeController(), static_cast<IOptimizeController*>(&inner_optimize));
        GetOptimizeController()->OptimizeStop();
        inner.ShowOptimizerWizard();
        QCOMPARE(inner.Calls(), QStringList{QStringLiteral("ShowOptimizerWizard()")});
        QCOMPARE(inner_optimize.Calls(), QStringList{QStringLiteral("OptimizeStop()")});
      }
      QCOMPARE(GetOptimizeController(), static_cast<IOptimizeController*>(&optimize));
      QVERIFY(!outer.Calls().contains(QStringLiteral("ShowOptimizerWizard()")));
    }
    QCOMPARE(GetOptimizeController(), nullptr);
    QCOMPARE(GetRegistryController(), nullptr);
    QCOMPARE(GetHealthController(), nullptr);
    QCOMPARE(GetTracesController(), nullptr);
    QCOMPARE(GetScheduleController(), nullptr);
    QCOMPARE(GetFreeSpaceController(), nullptr);
    QCOMPARE(GetDuplicatesController(), nullptr);
  }
};

CALVORIX_TEST_CLASS_MAIN(RecordingControllerTest) {
  QApplication app(argc, argv);
  RecordingControllerTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "RecordingControllerTest.moc"
