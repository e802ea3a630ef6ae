// The tray icon on a real X server with a notification-area manager
// (CalvorixTrayHost): the icon docks, a single click leaves the main window
// hidden and a double click shows it, the right button opens the menu whose
// run-on-start entry toggles, and a status update shows in a balloon whose
// screenshot is kept.
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "gui/foundation/SystemTray.h"
#include "gui/testsupport/ScreenTest.h"

namespace {

QWidget* TopLevel(const char* class_name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits(class_name) || widget->objectName() == QLatin1String(class_name)) return widget;
  return nullptr;
}

constexpr int kBoundMs = 20000;

}  // namespace

class SystemTrayScreenTest : public QObject {
  Q_OBJECT

  QProcess m_host;

 private slots:
  void initTestCase() {
    // The tray of a desktop bus would be taken first; these tests want the
    // X notification area.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_host.start(qEnvironmentVariable("CALVORIX_TESTS_DIR") + u"/CalvorixTrayHost"_qs, {});
    QVERIFY2(m_host.waitForStarted(kBoundMs), qPrintable(m_host.errorString()));
    QVERIFY(m_host.waitForReadyRead(kBoundMs));
    QCOMPARE(m_host.readLine().trimmed(), QByteArray("ready"));
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kBoundMs);
  }
  void cleanupTestCase() {
    m_host.terminate();
    m_host.waitForFinished(kBoundMs);
  }

  void doubleClickShowsTheMainWindowAndASingleClickDoesNot() {
    QWidget main_window;
    main_window.resize(200, 100);
    CSystemTray tray;
    connect(&tray, &CSystemTray::ShowAppSignal, &main_window, &QWidget::show);
    connect(&tray, &QSystemTrayIcon::activated, &tray, &CSystemTray::EvaluateActivate);
    tray.show();
    QWidget* icon = nullptr;
    // Looked up again on every try: the tray host may take the icon's first
    // window away and make another before it shows one.
    QTRY_VERIFY_WITH_TIMEOUT((icon = TopLevel("QSystemTrayIconSys")) != nullptr && icon->isVisible() &&
                                 icon->windowHandle() && icon->windowHandle()->isExposed(),
                             kBoundMs);

    QTest::mouseClick(icon, Qt::LeftButton);
    QApplication::processEvents();
    QVERIFY(!main_window.isVisible());
    QTest::mouseDClick(icon, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(main_window.isVisible(), kBoundMs);

    // The right button opens the menu; choosing the checked "Run On Start"
    // there takes the mark away and relabels the entry.
    QList<bool> run_on_start;
    connect(&tray, &CSystemTray::RunOnStartChange, this, [&](bool on) { run_on_start << on; });
    tray.SetRunOnStartChecked(true);
    QTest::mouseClick(icon, Qt::RightButton);
    QMenu* menu = tray.Menu();
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kBoundMs);
    QVERIFY(QTest::qWaitForWindowExposed(menu, kBoundMs));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(tray.RunOnStartAction()).center());
    QTRY_COMPARE_WITH_TIMEOUT(tray.RunOnStartAction()->text(), u"Enable Run On Start"_qs, kBoundMs);
    QVERIFY(!tray.RunOnStartAction()->isChecked());
    QCOMPARE(run_on_start, QList<bool>({true, false}));
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), kBoundMs);
  }

  void statusUpdateShowsABalloon() {
    CSystemTray tray;
    tray.show();
    QTRY_VERIFY_WITH_TIMEOUT(TopLevel("QSystemTrayIconSys") != nullptr, kBoundMs);
    tray.DisplayMessage(u"Drive C: optimised"_qs);
    QWidget* balloon = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((balloon = TopLevel("QBalloonTip")) != nullptr && balloon->isVisible(), kBoundMs);
    QStringList texts;
    bool has_icon = false;
    for (QLabel* label : balloon->findChildren<QLabel*>()) {
      texts << label->text();
      has_icon = has_icon || !label->pixmap().isNull();
    }
    QVERIFY2(texts.contains(u"Status Update"_qs), qPrintable(texts.join(u"|")));
    QVERIFY2(texts.contains(u"Drive C: optimised"_qs), qPrintable(texts.join(u"|")));
    QVERIFY(has_icon);
    // The whole screen: the docked icon at the bottom right and its balloon.
    QApplication::processEvents();
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QVERIFY(!screen.isNull());
    const QString folder = qEnvironmentVariable("CALVORIX_SCREENSHOT_DIR") + u"/system-tray"_qs;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(screen.save(folder + u"/balloon.png"_qs, "PNG"));
  }
};

CALVORIX_SCREEN_TEST_MAIN(SystemTrayScreenTest)
#include "SystemTrayScreenTest.moc"
