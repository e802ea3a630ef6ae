// The main job's page reader (scripts/page) against a window drawn at a
// scale of 2 on a real X server, with a session bus and its accessibility
// bus as on a desktop. Qt tells a screen reader its device-independent
// positions, half the server's; "where" answers a control's centre in the
// server's pixels, where xdotool's click lands.

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/SessionBuses.h"

class PageReaderScaleScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void whereAnswersTheServersPixels() {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Page reader probe"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Above the button"), &window));
    auto* button = new QPushButton(QStringLiteral("Probe button"), &window);
    layout->addWidget(button);
    window.move(60, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.devicePixelRatioF(), 2.0);

    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PAGE_APP"), QCoreApplication::applicationName());
    environment.insert(QStringLiteral("PAGE_WAIT"), QStringLiteral("60"));
    reader.setProcessEnvironment(environment);
    reader.start(qEnvironmentVariable("CALVORIX_SOURCE_DIR") + QStringLiteral("/scripts/page"),
                 {QStringLiteral("where"), QStringLiteral("Probe button"), QStringLiteral("push button")});
    // The reader asks this program over the bus: its answers need the loop.
    QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 90000);
    QCOMPARE(reader.exitCode(), 0);
    const QStringList where = QString::fromUtf8(reader.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
    QCOMPARE(where.size(), 2);
    // The button's centre on the server: its logical place times the scale.
    const QPoint centre = button->mapToGlobal(button->rect().center()) * window.devicePixelRatioF();
    QVERIFY2(std::abs(where[0].toInt() - centre.x()) <= 2 && std::abs(where[1].trimmed().toInt() - centre.y()) <= 2,
             qPrintable(where.join(u' ') + QStringLiteral(" against %1 %2").arg(centre.x()).arg(centre.y())));
  }
};

CALVORIX_TEST_CLASS_MAIN(PageReaderScaleScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  QTemporaryDir folder;
  CSessionBuses buses;
  if (!folder.isValid() || !buses.Start(folder.path())) {
    std::fprintf(stderr, "FAIL: the session's buses did not start\n");
    return 1;
  }
  ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  ::setenv("QT_SCALE_FACTOR", "2", 1);
  QApplication app(argc, argv);
  PageReaderScaleScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "PageReaderScaleScreenTest.moc"
