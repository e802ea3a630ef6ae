// The recording controller stands in for the application object only while
// it lives, and nested ones restore each other.
#include <QApplication>
#include <QTest>

#include "App.h"
#include "RecordingController.h"
#include "TestMain.h"

class RecordingControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void itRecordsCallsAndAnswersAsTold() {
    QCOMPARE(GetController(), nullptr);  // a plain QApplication is no CApp
    {
      CRecordingController outer;
      QCOMPARE(GetController(), static_cast<IController*>(&outer));
      GetController()->OptimizeStart(OptimizeStratify);
      GetController()->SetSelectedDrives({u"C:\\", u"D:\\"});
      QVERIFY(GetController()->AnalyzeAllFreeSpace());
      outer.SetResult(QStringLiteral("AnalyzeAllFreeSpace"), false);
      QVERIFY(!GetController()->AnalyzeAllFreeSpace());
      GetController()->SetPane(8);
      QCOMPARE(GetController()->GetPane(), 8u);
      QCOMPARE(outer.CallsOf(QStringLiteral("OptimizeStart")), QStringList{QStringLiteral("OptimizeStart(6)")});
      QCOMPARE(outer.CallsOf(QStringLiteral("SetSelectedDrives")),
               QStringList{QStringLiteral("SetSelectedDrives([C:\\;D:\\])")});
      QCOMPARE(outer.CallsOf(QStringLiteral("AnalyzeAllFreeSpace")).size(), 2);
      {
        CRecordingController inner;
        QCOMPARE(GetController(), static_cast<IController*>(&inner));
      }
      QCOMPARE(GetController(), static_cast<IController*>(&outer));
    }
    QCOMPARE(GetController(), nullptr);
  }
};

CALVORIX_TEST_CLASS_MAIN(RecordingControllerTest) {
  QApplication app(argc, argv);
  RecordingControllerTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "RecordingControllerTest.moc"
