// Which of a tool's run notices the program follows, over sequences of its
// own starts and stops and the notices that reach it afterwards:
//   S the tool accepted a start from here, X the tool took the user's stop,
//   s a start notice, p a progress notice, e an end notice.
// The result is the notices admitted, in order.
#include <QTest>

#include "gui/core/RunNotices.h"
#include "gui/testsupport/TestMain.h"

class RunNoticesTest : public QObject {
  Q_OBJECT

 private slots:
  void admitted_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("admitted");
    QTest::newRow("a run heard to its end") << "Sspe"
                                            << "spe";
    QTest::newRow("a stopped run's late notices") << "SXspe"
                                                  << "";
    QTest::newRow("a stopped run that had already ended") << "SspXe"
                                                          << "sp";
    QTest::newRow("restarted before the stopped run was heard") << "SXSspespe"
                                                                << "spe";
    QTest::newRow("two stopped runs, then a third heard") << "SXSXSspespespe"
                                                          << "spe";
    QTest::newRow("a scheduled run stopped by the user") << "spXpe"
                                                         << "sp";
    QTest::newRow("a stop with nothing followed waits for nothing") << "Xspe"
                                                                    << "spe";
    QTest::newRow("a stop after the end was heard") << "SspeXspe"
                                                    << "spespe";
  }
  void admitted() {
    QFETCH(QString, events);
    CRunNotices notices;
    QString admitted;
    for (const QChar event : events) {
      switch (event.toLatin1()) {
        case 'S':
          notices.Started();
          break;
        case 'X':
          notices.Stopped();
          break;
        case 's':
          if (notices.AdmitStart()) admitted += event;
          break;
        case 'p':
          if (notices.AdmitProgress()) admitted += event;
          break;
        case 'e':
          if (notices.AdmitEnd()) admitted += event;
          break;
        default:
          QFAIL("unknown event");
      }
    }
    QTEST(admitted, "admitted");
  }
};

CALVORIX_GUILESS_TEST_MAIN(RunNoticesTest)

#include "RunNoticesTest.moc"
