// The main window in a real X server, with the application object over
// the real servers of a test machine: its placement on the screen (the
// screen's size comes from CALVORIX_SCREEN_SIZE: the test runs on large
// and small screens).
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <memory>

#include "gui/core/App.h"
#include "gui/core/CustomStatusBar.h"
#include "gui/core/MainWindow.h"
#include "gui/core/MainWindowPlacement.h"
#include "gui/foundation/Preferences.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"

namespace {

// Placed as the program places it.
void Place(CMainWindow& window) { window.PlaceOnScreen(); }

}  // namespace

class MainWindowScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QSettings(u"Ostrel"_qs, u"Calvorix"_qs).remove(QString::fromLatin1(CMainWindow::kGeometryKey)); }

  void itFitsTheScreen() {
    CMainWindow window;
    Place(window);
    const QRect wanted = window.geometry();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QSize maximised = QGuiApplication::primaryScreen()->availableGeometry().size();
    // A window that does not scroll fits the screen at its smallest.
    if (!window.ScrollArea()) QVERIFY(!IsSmallScreen(maximised, window.minimumSizeHint()));
    if (screen == QSize(1024, 768)) {
      QCOMPARE(wanted.topLeft(), QPoint(54, 20));
      QVERIFY(wanted.width() <= 916 && wanted.height() <= 755);
    }
    // On the screen whole; a screen too small for the contents is filled.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_VERIFY(available.contains(window.frameGeometry()));
    if (window.ScrollArea()) QCOMPARE(window.frameGeometry(), available);
    if (window.ScrollArea()) {
      QCOMPARE(window.minimumSize(), SmallScreenMinimumSize(maximised));
      // Only the left column and the pages scroll: the upper panel and the
      // status line stay in sight.
      QVERIFY(window.ScrollArea()->widget()->inherits("CMainWidgetBackground"));
      QVERIFY(!window.ScrollArea()->isAncestorOf(window.findChild<CCustomStatusBar*>()));
    }
    QVERIFY(
        !Screenshot(&window, u"main-window"_qs, QStringLiteral("placed-%1x%2").arg(screen.width()).arg(screen.height()))
             .isNull());
  }

  // This X server has no notification area: a closed window could not be
  // brought back, so closing it ends the program.
  void closingItWithoutANotificationAreaEndsTheProgram() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    CMainWindow window;
    Place(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!GetApp()->IsExiting());
    window.close();
    QVERIFY(GetApp()->IsExiting());
  }
};

CALVORIX_TEST_CLASS_MAIN(MainWindowScreenTest) {
  CXvfbServer server;
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "FAIL: %s\n", error.c_str());
    return 1;
  }
  qputenv("DISPLAY", server.Display().c_str());
  qputenv("QT_QPA_PLATFORM", "xcb");
  CGuiTestMachine machine("main-window");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  CApp app(argc, argv);
  MainWindowScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "MainWindowScreenTest.moc"
