// The tray icon's logic offscreen: its menu and the run-on-start entry,
// the busy and idle pictures, which activations open the main window, the
// balloon's title, icon and time, and the label that shows the same states.
// The application object here has the exiting flag the program's has.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/SystemTray.h"
#include "gui/testsupport/TestMain.h"

// Checks the tray icon's logic by calling it directly, without needing a click on a real icon. The
// main function at the end builds a CExitingApplication, so the tests can cast qApp back to it and
// set its exiting flag. Each test makes its own tray or label, triggers menu actions, calls slots
// or emits activated itself, then reads the result from signal spies, texts and pictures compared
// pixel by pixel. What the tests share is the exiting flag, which init() clears, and the current
// skin.
class CExitingApplication : public QApplication {
  Q_OBJECT

 public:
  using QApplication::QApplication;
  // Q_INVOKABLE lets this be called by name through the meta-object, by code that knows only a
  // QApplication.
  Q_INVOKABLE bool IsExiting() const { return exiting; }
  bool exiting = false;
};

namespace {

// ShowBalloon fills this by position, so the order of the fields must stay that of its arguments.
struct Balloon {
  QString title;
  QString text;
  QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
  int milliseconds = 0;
};

// Notes each balloon's arguments, then passes them on unchanged, so the base class's own display
// code still runs.
class CRecordingTray : public CSystemTray {
 public:
  QList<Balloon> balloons;

 protected:
  void ShowBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                   int milliseconds) override {
    balloons.append({title, text, icon, milliseconds});
    CSystemTray::ShowBalloon(title, text, icon, milliseconds);
  }
};

// QImage's comparison fails when the formats differ, so both overloads convert to ARGB32. The
// sizes must agree as well: an icon is asked for 32 by 32, a pixmap keeps its own size.
QImage ImageOf(const QIcon& icon) {
  return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
}
QImage ImageOf(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace

class SystemTrayTest : public QObject {
  Q_OBJECT

 private slots:
  // QTest runs this before every test function and every data row, so the row that sets exiting
  // cannot affect what runs after it.
  void init() { static_cast<CExitingApplication*>(qApp)->exiting = false; }

  void menuHoldsOpenRunOnStartAndExit() {
    SetCurrentSkin(MakeSkin(2));
    CSystemTray tray;
    // Switched once the tray exists, so that its icon can be checked against the skin it was built
    // under.
    SetCurrentSkin(MakeSkin(0));
    const QList<QAction*> actions = tray.Menu()->actions();
    QCOMPARE(actions.size(), 3);
    QStringList texts;
    for (QAction* action : actions) {
      texts << action->text();
      QVERIFY(!action->isSeparator());
      QVERIFY(action->shortcut().isEmpty());
    }
    QCOMPARE(texts, QStringList({u"Open Calvorix"_qs, u"Run On Start"_qs, u"Exit"_qs}));
    QCOMPARE(tray.contextMenu(), tray.Menu());
    QCOMPARE(tray.RunOnStartAction(), actions[1]);
    QVERIFY(tray.RunOnStartAction()->isCheckable());
    QVERIFY(!tray.RunOnStartAction()->isChecked());
    QCOMPARE(tray.toolTip(), u"Calvorix is idle"_qs);
    // Skin 2 is current again only while the expected picture is loaded; the tray itself is not
    // touched.
    SetCurrentSkin(MakeSkin(2));
    QCOMPARE(ImageOf(tray.icon()), ImageOf(LoadSkinPixmap(u"system_tray_idle.png"_qs)));  // the skin of its making
    SetCurrentSkin(MakeSkin(0));

    QSignalSpy show(&tray, &CSystemTray::ShowAppSignal), exit(&tray, &CSystemTray::ExitAppSignal);
    actions[0]->trigger();
    actions[2]->trigger();
    QCOMPARE(show.count(), 1);
    QCOMPARE(exit.count(), 1);
  }

  void runOnStartEntryCarriesTheStateAndReportsEachChoice() {
    CSystemTray tray;
    QSignalSpy changes(&tray, &CSystemTray::RunOnStartChange);
    tray.SetRunOnStartChecked(true);
    QVERIFY(tray.RunOnStartAction()->isChecked());
    QCOMPARE(tray.RunOnStartAction()->text(), u"Run On Start"_qs);
    tray.RunOnStartAction()->trigger();  // as chosen in the menu
    QVERIFY(!tray.RunOnStartAction()->isChecked());
    QCOMPARE(tray.RunOnStartAction()->text(), u"Enable Run On Start"_qs);
    tray.RunOnStartAction()->trigger();
    QCOMPARE(tray.RunOnStartAction()->text(), u"Run On Start"_qs);
    tray.SetRunOnStartChecked(false);
    QCOMPARE(tray.RunOnStartAction()->text(), u"Enable Run On Start"_qs);
    QList<bool> states;
    for (const QList<QVariant>& change : changes) states << change.at(0).toBool();
    // Setting the state from code reports it just as choosing the entry does: true from the first
    // call, false and true from the two triggers, false from the last call.
    QCOMPARE(states, QList<bool>({true, false, true, false}));
  }

  void busyAndIdleShowTheSharedPictures() {
    CSystemTray tray;
    tray.SetBusyIcon();
    QCOMPARE(tray.toolTip(), u"Calvorix is busy"_qs);
    QCOMPARE(ImageOf(tray.icon()), ImageOf(QPixmap(u":/images/icon_tray_busy.png"_qs)));
    tray.SetIdleIcon();
    QCOMPARE(tray.toolTip(), u"Calvorix is idle"_qs);
    QCOMPARE(ImageOf(tray.icon()), ImageOf(QPixmap(u":/images/icon_tray_idle.png"_qs)));
  }

  void onlyADoubleClickOpensTheMainWindow_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("exiting");
    QTest::addColumn<int>("shown");
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false << 1;
    QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << false << 0;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false << 0;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false << 0;
    // The same double click that gives 1 in the first row gives 0 once IsExiting() returns true.
    QTest::newRow("double click while exiting") << int(QSystemTrayIcon::DoubleClick) << true << 0;
  }
  void onlyADoubleClickOpensTheMainWindow() {
    QFETCH(int, reason);
    QFETCH(bool, exiting);
    QFETCH(int, shown);
    CSystemTray tray;
    static_cast<CExitingApplication*>(qApp)->exiting = exiting;
    QSignalSpy show(&tray, &CSystemTray::ShowAppSignal);
    // The test makes this connection itself; if CSystemTray made it too, one double click would
    // count 2 instead of 1.
    connect(&tray, &QSystemTrayIcon::activated, &tray, &CSystemTray::EvaluateActivate);
    emit tray.activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(show.count(), shown);
  }

  void statusUpdateGoesToAnInformationBalloonForTenSeconds() {
    CRecordingTray tray;
    tray.DisplayMessage(u"Drive C: optimised"_qs);
    QCOMPARE(tray.balloons.size(), 1);
    QCOMPARE(tray.balloons[0].title, u"Status Update"_qs);
    QCOMPARE(tray.balloons[0].text, u"Drive C: optimised"_qs);
    QCOMPARE(tray.balloons[0].icon, QSystemTrayIcon::Information);
    QCOMPARE(tray.balloons[0].milliseconds, 10000);
  }

  void labelShowsTheBusyAndIdlePictures() {
    const QString idle = u":/images/icon_tray_idle.png"_qs, busy = u":/images/icon_tray_busy.png"_qs;
    CTrayIconWidget label(idle, busy);
    QVERIFY(!label.IsBusy());
    QCOMPARE(ImageOf(label.pixmap()), ImageOf(QPixmap(idle)));
    QCOMPARE(label.toolTip(), u"Calvorix is idle"_qs);
    QCOMPARE(label.sizeHint(), QSize(40, 8));
    QVERIFY(label.alignment().testFlag(Qt::AlignHCenter));
    // invokeMethod returns false when no slot matches the name and arguments, so this also proves
    // that SetBusy can be called by name with none.
    QVERIFY(QMetaObject::invokeMethod(&label, "SetBusy"));  // the slot without its argument means busy
    QVERIFY(label.IsBusy());
    QCOMPARE(ImageOf(label.pixmap()), ImageOf(QPixmap(busy)));
    QCOMPARE(label.toolTip(), u"Calvorix is busy"_qs);
    label.SetBusy(false);
    QCOMPARE(ImageOf(label.pixmap()), ImageOf(QPixmap(idle)));
  }
};

CALVORIX_TEST_CLASS_MAIN(SystemTrayTest) {
  // Must be this class, since the tests static_cast qApp to it, and must exist before any tray,
  // label or pixmap is made.
  CExitingApplication app(argc, argv);
  SystemTrayTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "SystemTrayTest.moc"
