// The main window in a real X server, with the application object over
// the real servers of a test machine: its placement on the screen (the
// screen's size comes from CALVORIX_SCREEN_SIZE: the test runs on a large
// and a small screen), each skin's background, the refreshes that F5 and a
// burst of drive changes from the prefix tool cause, the tray's busy and
// idle relay, and its geometry kept at exit.
#include <QProcess>
#include <QScrollArea>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "App.h"
#include "GuiTestMachine.h"
#include "MainWindow.h"
#include "MainWindowPlacement.h"
#include "Preferences.h"
#include "ScreenTest.h"
#include "Screenshot.h"

namespace {

CGuiTestMachine* g_machine = nullptr;

// Placed as the program places it.
void Place(CMainWindow& window) {
  window.adjustSize();
  window.setGeometry(InitialMainWindowGeometry(QGuiApplication::primaryScreen()->geometry(), window.geometry()));
}

int RunTool(const QStringList& args) {
  QProcess tool;
  tool.start(qEnvironmentVariable("CALVORIX_BIN_DIR") + "/cvxprefix", args);
  if (!tool.waitForFinished(60000)) return -1;
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// Waits until every single-shot timer of up to `ms` started before now has
// fired: timers of one interval fire in the order they were started.
void WaitPastTimersOf(int ms) {
  bool passed = false;
  QTimer::singleShot(ms + 1, [&] { passed = true; });
  QTRY_VERIFY_WITH_TIMEOUT(passed, ms + 60000);
}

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
    QCOMPARE(window.ScrollArea() != nullptr, IsSmallScreen(maximised));
    if (screen == QSize(1024, 768)) {
      QCOMPARE(wanted.topLeft(), QPoint(54, 20));
      QVERIFY(wanted.width() <= 916 && wanted.height() <= 755);
    } else if (screen == QSize(800, 600)) {
      QCOMPARE(wanted.topLeft(), QPoint(5, 30));
      QCOMPARE(window.minimumSize(), SmallScreenMinimumSize(maximised));
      QVERIFY(window.ScrollArea()->widget()->objectName() == u"CentralWidget"_qs);
    }
    QVERIFY(!Screenshot(&window, u"main-window"_qs, QStringLiteral("placed-%1x%2").arg(screen.width()).arg(screen.height())).isNull());
  }

  void eachSkinColoursTheWindow_data() {
    QTest::addColumn<uint>("skin");
    QTest::addColumn<QColor>("background");
    QTest::newRow("Ocean Blue") << 0u << QColor(1, 37, 82);
    QTest::newRow("Frosted Silver") << 1u << QColor();
    QTest::newRow("Cool Black") << 2u << QColor(19, 21, 22);
  }
  void eachSkinColoursTheWindow() {
    QFETCH(uint, skin);
    QFETCH(QColor, background);
    GetApp()->SetSkin(skin);
    CMainWindow window;
    Place(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage picture = Screenshot(&window, u"main-window"_qs, GetModelSet().Skin().StyleName());
    QVERIFY(!picture.isNull());
    // Between the stand-in of the button panel and the pane area's top: the
    // inner widget's own background.
    QWidget* inner = window.findChild<QWidget*>(u"CentralWidget"_qs);
    QVERIFY(inner);
    const QColor seen = PixelAt(picture, &window, inner, QPoint(1, 66));
    if (background.isValid()) {
      QVERIFY2(SameColour(seen, background, 3), qPrintable(ColourText(seen)));
    } else {
      const QImage image(u":/images/skin_gray/background.png"_qs);
      QVERIFY(!image.isNull());
      QVERIFY2(!SameColour(seen, QColor(1, 37, 82), 20) && !SameColour(seen, QColor(19, 21, 22), 20),
               qPrintable(ColourText(seen)));
    }
    GetApp()->SetSkin(0);
  }

  void f5AndABurstOfDriveChangesRefreshOnce() {
    CMainWindow window;
    Place(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy refreshed(&window, &CMainWindow::Refreshed);
    QTest::keyClick(&window, Qt::Key_F5);
    QCOMPARE(refreshed.count(), 1);

    refreshed.clear();
    const QString folder = QString::fromStdString((g_machine->Prefix() / "drive_c").string());
    for (const QStringList& command : {QStringList{u"drive-attach"_qs, u"t:"_qs, folder}, QStringList{u"drive-detach"_qs, u"T:"_qs},
                                       QStringList{u"drive-attach"_qs, u"u:"_qs, folder}, QStringList{u"drive-detach"_qs, u"U:"_qs}})
      QCOMPARE(RunTool(command), 0);
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.count(), 2, 60000);
    WaitPastTimersOf(5000);
    QCOMPARE(refreshed.count(), 2);
  }

  void busyAndIdleReachTheTray() {
    CMainWindow window;
    QSignalSpy busy(&window, &CMainWindow::BusySignal);
    QSignalSpy idle(&window, &CMainWindow::IdleSignal);
    window.SetProgressIconBusy(CModelCommon::TPaneType(15), true);
    window.SetProgressIconBusy(CModelCommon::TPaneType(2), true);
    window.SetProgressIconBusy(CModelCommon::TPaneType(15), false);
    QCOMPARE(busy.count(), 2);
    QCOMPARE(idle.count(), 0);
    window.SetProgressIconBusy(CModelCommon::TPaneType(2), false);
    QCOMPARE(idle.count(), 1);
  }

  void closingHidesUnlessExitOnClose() {
    {
      CMainWindow window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      window.close();
      QVERIFY(!window.isVisible());
      QVERIFY(!GetApp()->IsExiting());
    }
    // The geometry of the closed window was kept.
    QVERIFY(QSettings(u"Ostrel"_qs, u"Calvorix"_qs).contains(QString::fromLatin1(CMainWindow::kGeometryKey)));
    CMainWindow again;
    QVERIFY(again.RestoreGeometry());

    SetExitOnClose(true);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    again.close();
    SetExitOnClose(false);
    QVERIFY(GetApp()->IsExiting());
  }
};

int main(int argc, char** argv) {
  CXvfbServer server;
  QString error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "FAIL: %s\n", qPrintable(error));
    return 1;
  }
  qputenv("DISPLAY", server.Display().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "xcb");
  CGuiTestMachine machine("main-window");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  g_machine = &machine;
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  CApp app(argc, argv);
  MainWindowScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "MainWindowScreenTest.moc"
