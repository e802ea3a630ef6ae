// The application object's skins, update check and final actions, and the
// main window on it (refreshes on F5 and on a burst of drive changes from
// the prefix tool, the tray's busy and idle relay, closing and its kept
// geometry), built once over the real servers of a test machine as the
// program builds it.
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "App.h"
#include "CodeDigest.h"
#include "GuiTestMachine.h"
#include "MainWindow.h"
#include "Preferences.h"
#include "Skin.h"
#include "Win32ErrorText.h"
#include "win/errors.h"
#include "win/logon.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

class SkinView : public IView {
 public:
  explicit SkinView(std::vector<std::string>* calls, std::string name) : m_calls(calls), m_name(std::move(name)) {}
  void SkinChanged(int skin) override { m_calls->push_back(m_name + " " + std::to_string(skin)); }

 private:
  std::vector<std::string>* m_calls;
  std::string m_name;
};

QMessageBox* OpenBox(const QString& title) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->windowTitle() == title)
      return box;
  return nullptr;
}

// The buttons' texts in the order of their roles: yes, no, reject.
QStringList ButtonTexts(QMessageBox* box) {
  QStringList texts(3);
  for (QAbstractButton* button : box->buttons()) {
    const QMessageBox::ButtonRole role = box->buttonRole(button);
    const int at = role == QMessageBox::YesRole ? 0 : role == QMessageBox::NoRole ? 1 : role == QMessageBox::RejectRole ? 2 : -1;
    if (at < 0 || !texts[at].isEmpty()) return {u"unexpected button "_qs + button->text()};
    texts[at] = button->text();
  }
  return texts;
}

QAbstractButton* Button(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == text) return button;
  return nullptr;
}

const QString kPermission = u"Calvorix needs your permission"_qs;

CGuiTestMachine* g_machine = nullptr;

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

class AppControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void setSkinSwitchesSheetPicturesAndColours_data() {
    QTest::addColumn<uint>("skin");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("folder");
    QTest::newRow("Frosted Silver") << 1u << u"Frosted Silver"_qs << u"skin-gray"_qs << u"skin_gray"_qs;
    QTest::newRow("Cool Black") << 2u << u"Cool Black"_qs << u"skin-black"_qs << u"skin_black"_qs;
    QTest::newRow("again Cool Black") << 2u << u"Cool Black"_qs << u"skin-black"_qs << u"skin_black"_qs;
    QTest::newRow("unknown: nothing changes") << 7u << u"Cool Black"_qs << u"skin-black"_qs << u"skin_black"_qs;
    QTest::newRow("Ocean Blue") << 0u << u"Ocean Blue"_qs << u"skin-blue"_qs << u"skin_blue"_qs;
  }
  void setSkinSwitchesSheetPicturesAndColours() {
    QFETCH(uint, skin);
    std::vector<std::string> calls;
    SkinView first(&calls, "first"), second(&calls, "second");
    GetApp()->RegisterView(&first);
    GetApp()->RegisterView(&second);
    QSignalSpy changed(GetApp(), &CApp::SkinChanged);
    qApp->setStyleSheet(QString());
    GetApp()->SetSkin(skin);
    GetApp()->UnregisterView(&first);
    GetApp()->UnregisterView(&second);
    QTEST(GetModelSet().Skin().DisplayName(), "display");
    QTEST(GetModelSet().Skin().StyleName(), "style");
    QTEST(GetModelSet().Skin().FolderName(), "folder");
    QTEST(GetSkinColors().FolderName(), "folder");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(calls, (std::vector<std::string>{"first " + std::to_string(skin), "second " + std::to_string(skin)}));
    QFETCH(QString, style);
    // An unknown skin leaves the sheet as it was (here: none).
    QCOMPARE(qApp->styleSheet(), skin <= 2 ? StyleSheetText(style) : QString());
  }

  // Without the update program beside the engine the user is told why.
  void anUpdateProgramThatCannotStartIsReported() {
    const std::u16string saved = RegisteredProgramPath(kEngineServerKey);
    QVERIFY(!saved.empty());
    const std::u16string elsewhere = u"C:\\Windows\\Nq2Engine.exe";
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, kEngineServerKey, u"", elsewhere), 0);
    QString title, text;
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      title = box->windowTitle();
      text = box->text();
      box->accept();
    });
    GetApp()->CheckForUpdates();
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, kEngineServerKey, u"", u"\"" + saved + u"\""), 0);
    QCOMPARE(title, u"Unable to check for updates"_qs);
    QCOMPARE(text, Win32ErrorText(ERROR_FILE_NOT_FOUND));
  }

  // A log-off box stays as it is while a reboot is requested; "later"
  // brings back the most drastic request with its own text.
  void theMostDrasticActionComesBackAfterTheReminder() {
    GetApp()->SetFinalActionReminderMs(200);
    GetApp()->RequestFinalAction(u"Log off to finish", FinalAction::LogOff);
    QMessageBox* box = OpenBox(kPermission);
    QVERIFY(box);
    QVERIFY(!box->isModal());
    QCOMPARE(box->text(), u"Log off to finish"_qs);
    QCOMPARE(ButtonTexts(box), (QStringList{u"Log Off Now"_qs, u"Remind Me Later"_qs, u"Wait For Next Reboot"_qs}));
    GetApp()->DisplayNeedReboot(u"Reboot to finish"_qs);
    QCOMPARE(OpenBox(kPermission), box);
    QCOMPARE(box->text(), u"Log off to finish"_qs);
    QCOMPARE(GetModelSet().FinalActions().size(), size_t{2});

    QPointer<QMessageBox> closed(box);
    Button(box, u"Remind Me Later"_qs)->click();
    QTRY_VERIFY(closed.isNull());
    QVERIFY(GetApp()->FinalActionTimer().isActive());
    QTRY_VERIFY_WITH_TIMEOUT(OpenBox(kPermission) != nullptr, 30000);
    box = OpenBox(kPermission);
    QCOMPARE(box->text(), u"Reboot to finish"_qs);
    QCOMPARE(ButtonTexts(box), (QStringList{u"Reboot Now"_qs, u"Reboot Later"_qs, u"Wait For Next Reboot"_qs}));

    // Waiting for the next reboot drops every request.
    closed = box;
    Button(box, u"Wait For Next Reboot"_qs)->click();
    QTRY_VERIFY(closed.isNull());
    QVERIFY(GetModelSet().FinalActions().empty());
    QVERIFY(!GetApp()->FinalActionTimer().isActive());
  }

  // The main window (offscreen): F5 and drive changes, busy and idle,
  // closing.
  void f5AndABurstOfDriveChangesRefreshOnce() {
    CMainWindow window;
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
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
    again.close();
    SetExitOnClose(false);
    QVERIFY(GetApp()->IsExiting());
  }

  // Last: the machine restarts, which ends its services.
  void rebootNowAsksTheMachineOnceWithoutForce() {
    QVERIFY(win::RecordedShutdownRequests().empty());
    GetApp()->RequestFinalAction(u"Reboot to finish", FinalAction::Reboot);
    QMessageBox* box = OpenBox(kPermission);
    QVERIFY(box);
    Button(box, u"Reboot Now"_qs)->click();
    const std::string account = win::ToUtf8(win::CurrentUser().name);
    QCOMPARE(win::RecordedShutdownRequests(), std::vector<std::string>{account + "|0|0|1|2147745793|"});
    GetApp()->IgnoreFinalAction();
  }
};

int main(int argc, char** argv) {
  CGuiTestMachine machine("app-controller");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  g_machine = &machine;
  CApp app(argc, argv);
  AppControllerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "AppControllerTest.moc"
