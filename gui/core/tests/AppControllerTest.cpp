// The application object's skins, update check, drive optimisation on the
// real engine (an analysis, every drive in turn, the battery refusal) and
// final actions, and the
// main window on it (refreshes on F5 and on a burst of drive changes from
// the prefix tool, the tray's busy and idle relay, closing and its kept
// geometry), built once over the real servers of a test machine as the
// program builds it.
#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/digest/CodeDigest.h"
#include "gui/core/App.h"
#include "gui/core/MainWindow.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/Preferences.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/Win32ErrorText.h"
#include "gui/testsupport/BoxAnswers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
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

// Stands in for the default browser: the addresses handed to it.
class CBrowserStandIn : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

// Clicks the button of that text in the next modal message box.
void ClickInNextBox(const QString& text) {
  QTimer::singleShot(0, [text] {
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    for (QAbstractButton* button : box->buttons())
      if (button->text() == text) return button->click();
    box->reject();
  });
}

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
    const int at = role == QMessageBox::YesRole      ? 0
                   : role == QMessageBox::NoRole     ? 1
                   : role == QMessageBox::RejectRole ? 2
                                                     : -1;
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

// What the optimisation area tells the views about one drive.
class OptimizeView : public IView {
 public:
  explicit OptimizeView(std::u16string volume) : m_volume(std::move(volume)) { GetApp()->RegisterView(this); }
  ~OptimizeView() override { GetApp()->UnregisterView(this); }
  void UpdateDrive(unsigned flags, const std::u16string& volume) override {
    if (volume != m_volume) return;
    flags_seen.push_back(flags);
    const ProgressState& text = GetApp()->ModelSet().Defrager()->drives.at(volume).statusText;
    if ((flags & 0x2000) && text.IsPresent()) texts << text.Text();
  }
  void OptimizeStarted(const std::u16string& volume) override { started.push_back(volume); }
  void OptimizeCompleted(const std::u16string& volume) override { completed.push_back(volume); }
  void OptimizeMultiFinished() override { ++multi_finished; }

  std::vector<unsigned> flags_seen;
  QStringList texts;
  std::vector<std::u16string> started, completed;
  int multi_finished = 0;

 private:
  std::u16string m_volume;
};

// The engine's name for the test machine's image drive.
std::u16string ImageDriveVolume() {
  for (const auto& [volume, drive] : GetApp()->ModelSet().Defrager()->drives)
    if (!drive.Name.empty() && drive.Name[0] == char16_t(CGuiTestMachine::kImageDrive)) return volume;
  return {};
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
    QTEST(GetApp()->ModelSet().Skin().DisplayName(), "display");
    QTEST(GetApp()->ModelSet().Skin().StyleName(), "style");
    QTEST(GetApp()->ModelSet().Skin().FolderName(), "folder");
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
    CBoxAnswers boxes({QMessageBox::Ok});
    GetApp()->CheckForUpdates();
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, kEngineServerKey, u"", u"\"" + saved + u"\""), 0);
    QCOMPARE(boxes.seen, QStringList{u"Unable to check for updates|"_qs + Win32ErrorText(ERROR_FILE_NOT_FOUND)});
  }

  // A log-off box stays as it is while a reboot is requested; "later"
  // brings back the most drastic request with its own text.
  void theMostDrasticActionComesBackAfterTheReminder() {
    GetApp()->FinalActionPrompt().SetReminderMs(200);
    GetApp()->RequestFinalAction(u"Log off to finish", FinalAction::LogOff);
    QMessageBox* box = OpenBox(kPermission);
    QVERIFY(box);
    QVERIFY(!box->isModal());
    QCOMPARE(box->text(), u"Log off to finish"_qs);
    QCOMPARE(ButtonTexts(box), (QStringList{u"Log Off Now"_qs, u"Remind Me Later"_qs, u"Wait For Next Reboot"_qs}));
    GetApp()->FinalActionPrompt().DisplayNeedReboot(u"Reboot to finish"_qs);
    QCOMPARE(OpenBox(kPermission), box);
    QCOMPARE(box->text(), u"Log off to finish"_qs);
    QCOMPARE(GetApp()->ModelSet().FinalActions().size(), size_t{2});

    QPointer<QMessageBox> closed(box);
    Button(box, u"Remind Me Later"_qs)->click();
    QTRY_VERIFY(closed.isNull());
    QVERIFY(GetApp()->FinalActionPrompt().ReminderTimer().isActive());
    QTRY_VERIFY_WITH_TIMEOUT(OpenBox(kPermission) != nullptr, 30000);
    box = OpenBox(kPermission);
    QCOMPARE(box->text(), u"Reboot to finish"_qs);
    QCOMPARE(ButtonTexts(box), (QStringList{u"Reboot Now"_qs, u"Reboot Later"_qs, u"Wait For Next Reboot"_qs}));

    // Return is the answer that does nothing now: waiting for the next
    // reboot, which drops every request.
    QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), Button(box, u"Wait For Next Reboot"_qs));
    closed = box;
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_VERIFY(closed.isNull());
    QVERIFY(GetApp()->ModelSet().FinalActions().empty());
    QVERIFY(!GetApp()->FinalActionPrompt().ReminderTimer().isActive());
  }

  // An analysis of the image drive: started at once, its progress texts
  // ("<status> <drive> <percent>%") on the way, the drive idle again and
  // its statistics record read at the end.
  void anAnalysisOfTheImageDriveRunsToItsEnd() {
    GetApp()->Optimize().RefreshOptimizeDrives();
    const std::u16string volume = ImageDriveVolume();
    QVERIFY(!volume.empty());
    OptimizeView view(volume);
    QSignalSpy finished(&GetApp()->Optimize(), &IOptimizeController::OptimizeFinish);
    GetApp()->Optimize().SetSelectedDrives({volume});
    GetApp()->Optimize().OptimizeStart(OptimizeAnalyze);
    QVERIFY(!view.started.empty());
    QCOMPARE(view.started.front(), volume);
    QTRY_COMPARE_WITH_TIMEOUT(view.completed.size(), size_t(1), 120000);
    QCOMPARE(view.completed.front(), volume);
    QVERIFY(!view.texts.isEmpty());
    const QString name = QString::fromStdU16String(GetApp()->ModelSet().Defrager()->drives.at(volume).Name);
    // The status alone at 0 and 100 %, with the drive and percent between.
    const QRegularExpression form(u"^\\S[^%]* "_qs + QRegularExpression::escape(name) + u" \\d+(\\.\\d+)?%$"_qs);
    for (const QString& text : view.texts)
      QVERIFY2(!text.contains(u'%') || form.match(text).hasMatch(), qPrintable(text));
    // The end: status and map refreshed, then the completion's own flag.
    QVERIFY(std::find(view.flags_seen.begin(), view.flags_seen.end(), 0x104000u) != view.flags_seen.end());
    QCOMPARE(view.flags_seen.back(), 0x10u);
    QVERIFY(!GetApp()->ModelSet().Defrager()->IsDriveBusy(volume));
    QVERIFY(!GetApp()->ModelSet().Defrager()->drives.at(volume).statusText.IsPresent());
    QVERIFY(GetApp()->ModelSet().Defrager()->drives.at(volume).statistics.LatestRecord != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1, 60000);
  }

  // The statistics an analysis leaves come with the files it counted as
  // excluded, for the report's list: a drive whose settings exclude one of
  // its files, analysed through the controller, has that file in its list.
  void theExcludedFilesComeWithTheStatistics() {
    const std::filesystem::path image = g_machine->Prefix() / "images" / "k.img";
    const std::filesystem::path kept = g_machine->Prefix() / "kept.bin";
    std::ofstream(kept, std::ios::binary) << std::string(40000, 'k');
    QCOMPARE(QProcess::execute(u"/usr/sbin/mkfs.fat"_qs, {u"-C"_qs, u"-F"_qs, u"16"_qs, u"-s"_qs, u"8"_qs,
                                                          QString::fromStdString(image.string()), u"16384"_qs}),
             0);
    QCOMPARE(QProcess::execute(u"/usr/bin/mcopy"_qs, {u"-i"_qs, QString::fromStdString(image.string()),
                                                      QString::fromStdString(kept.string()), u"::/"_qs}),
             0);
    QCOMPARE(RunTool({u"drive-attach"_qs, u"K:"_qs, QString::fromStdString(image.string())}), 0);
    // The drive goes again whatever this test finds: the next tests count
    // the machine's drives.
    std::u16string volume;
    auto detach = qScopeGuard([&volume] {
      RunTool({u"drive-detach"_qs, u"K:"_qs});
      GetApp()->Optimize().RefreshOptimizeDrives();
      QTest::qWaitFor([&] { return !GetApp()->ModelSet().Defrager()->drives.contains(volume); }, 30000);
    });
    GetApp()->Optimize().RefreshOptimizeDrives();
    for (const auto& [guid, drive] : GetApp()->ModelSet().Defrager()->drives)
      if (drive.Name.rfind(u"K:", 0) == 0) volume = guid;
    QVERIFY(!volume.empty());
    QCOMPARE(GetApp()->Optimize().Engine().SetExcludedFilesAndDirs(volume, {u"K:\\kept.bin"}), S_OK);
    {
      OptimizeView view(volume);
      GetApp()->Optimize().SetSelectedDrives({volume});
      GetApp()->Optimize().OptimizeStart(OptimizeAnalyze);
      QTRY_COMPARE_WITH_TIMEOUT(view.completed.size(), size_t(1), 120000);
    }
    const DriveStatistics& statistics = GetApp()->ModelSet().Defrager()->drives.at(volume).statistics;
    QVERIFY(statistics.EngineStatistics.has_value());
    QVERIFY2(statistics.UnmovableFiles.has_value(), "the list comes with the record");
    QCOMPARE(statistics.UnmovableFiles->size(), size_t(1));
    QCOMPARE(QString::fromStdU16String(statistics.UnmovableFiles->front().FileName).toLower(), u"k:\\kept.bin"_qs);
    QCOMPARE(statistics.UnmovableFiles->front().Reason, int32_t(ExclusionExcluded));
  }

  // Every drive analysed in turn, the next one announced before each start,
  // and one end of the whole round.
  void everyDriveIsAnalysedInTurn() {
    const std::u16string volume = ImageDriveVolume();
    OptimizeView view(volume);
    QSignalSpy next(&GetApp()->Optimize(), &IOptimizeController::ChangeNextOptimize);
    // The engine's own ends, those of the starts it refused among them.
    std::list<std::u16string> engineEnds;
    connect(&GetApp()->Optimize().Engine(), &CNq2EngineInterface::OpCompleted, this,
            [&engineEnds](std::u16string ended) { engineEnds.push_back(ended); });
    const int drives = static_cast<int>(GetApp()->ModelSet().Defrager()->drives.size());
    QVERIFY(drives >= 1);
    // No drive table follows the announcements here: the round selects
    // each drive itself.
    int unselected = 0;
    connect(&GetApp()->Optimize(), &IOptimizeController::ChangeNextOptimize, this, [&](int at) {
      if (std::next(GetApp()->ModelSet().Defrager()->drives.begin(), at)->first !=
          GetApp()->ModelSet().Defrager()->CurrentDriveGuid())
        ++unselected;
    });
    // The machine's folder drives cannot be opened as volumes: the engine
    // refuses them, and the round goes on without stopping at a message.
    QStringList refusals;
    QTimer catcher;
    connect(&catcher, &QTimer::timeout, this, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        refusals << box->windowTitle();
        box->accept();
      }
    });
    catcher.start(50);
    GetApp()->Optimize().OptimizeMultiStart();
    QTRY_COMPARE_WITH_TIMEOUT(view.multi_finished, 1, 300000);
    disconnect(&GetApp()->Optimize(), &IOptimizeController::ChangeNextOptimize, this, nullptr);
    QList<int> announced;
    for (const QList<QVariant>& call : next) announced << call.at(0).toInt();
    QList<int> expected;
    for (int at = 0; at < drives; ++at) expected << at;
    expected << 0;
    QCOMPARE(announced, expected);
    QCOMPARE(unselected, 0);
    QCOMPARE(std::count(view.completed.begin(), view.completed.end(), volume), 1);
    QCOMPARE(refusals, QStringList());
    // The engine reports the end of each start it refused; the views never
    // hear of those (no run of the round ended), and the test waits for
    // them so that none reaches the next test.
    for (const auto& [other, drive] : GetApp()->ModelSet().Defrager()->drives)
      if (other != volume) {
        QTRY_VERIFY_WITH_TIMEOUT(std::count(engineEnds.begin(), engineEnds.end(), other) == 1, 60000);
        QCOMPARE(std::count(view.completed.begin(), view.completed.end(), other), 0);
      }
    disconnect(&GetApp()->Optimize().Engine(), &CNq2EngineInterface::OpCompleted, this, nullptr);
  }

  // On battery the engine refuses to start; the user is told why and
  // nothing is shown as running.
  void onBatteryTheStartIsRefusedAndNothingIsBusy() {
    const std::u16string volume = ImageDriveVolume();
    OptimizeView view(volume);
    QCOMPARE(RunTool({u"power-source"_qs, u"battery"_qs}), 0);
    CBoxAnswers boxes({QMessageBox::Ok});
    GetApp()->Optimize().SetSelectedDrives({volume});
    GetApp()->Optimize().OptimizeStart(OptimizeDefragOnly);
    QCOMPARE(RunTool({u"power-source"_qs, u"ac"_qs}), 0);
    QVERIFY2(
        boxes.seen.size() == 1 &&
            boxes.seen.front().startsWith(
                u"Unable to launch operation|Unable to start defragmentation as your computer is currently running "
                "on battery power"_qs),
        qPrintable(u"boxes: %1; engine connected: %2; started: %3"_qs.arg(boxes.seen.join(u" / "_qs))
                       .arg(GetApp()->Optimize().Engine().IsConnected())
                       .arg(view.started.size())));
    QVERIFY(view.started.empty());
    QVERIFY(!GetApp()->ModelSet().Defrager()->IsDriveBusy(volume));
  }

  // On battery a drive-by-drive analysis asks nothing and waits for
  // nothing: each refused drive is left out of the rating with the reason,
  // and the round ends.
  void onBatteryADriveByDriveAnalysisEndsWithItsDrivesLeftOut() {
    const std::u16string volume = ImageDriveVolume();
    OptimizeView view(volume);
    QStringList boxes;
    QTimer catcher;
    connect(&catcher, &QTimer::timeout, this, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes << box->text();
        box->accept();
      }
    });
    catcher.start(50);
    QCOMPARE(RunTool({u"power-source"_qs, u"battery"_qs}), 0);
    GetApp()->Optimize().OptimizeMultiStart();
    QTRY_COMPARE_WITH_TIMEOUT(view.multi_finished, 1, 60000);
    QCOMPARE(RunTool({u"power-source"_qs, u"ac"_qs}), 0);
    QCOMPARE(boxes, QStringList());
    QVERIFY(view.started.empty());
    const std::u16string name = GetApp()->ModelSet().Defrager()->drives.at(volume).Name;
    QVERIFY(GetApp()->Optimize().UnanalysedDrives().contains(volume));
    const QString rating = GetApp()->ModelSet().Home()->optimizeStatus.text;
    QVERIFY2(
        rating.contains(
            u"Drive %1 was left out of the rating as it could not be analysed: The computer is running on battery power."_qs
                .arg(QString::fromStdU16String(name))),
        qPrintable(rating));
  }

  // "Purchase Now" in the boot-time notice opens the machine's upgrade
  // address in the browser; "Close", no address or one that is no web page
  // opens nothing.
  void purchaseNowOpensTheUpgradeAddress() {
    CBrowserStandIn browser;
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::setUrlHandler(scheme, &browser, "Open");
    const std::u16string key = u"Software\\Ostrel\\Calvorix\\2.0";
    const auto notice = [](const QString& button) {
      ClickInNextBox(button);
      GetApp()->Optimize().ShowBootTimeOptimizationNotice();
    };
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, key, u"UpgradeToProUrl");
    notice(u"Purchase Now"_qs);
    QVERIFY(browser.opened.isEmpty());
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"UpgradeToProUrl", u"file:///bin/sh", REG_SZ), 0);
    notice(u"Purchase Now"_qs);
    QVERIFY(browser.opened.isEmpty());
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"UpgradeToProUrl",
                                      u"https://upgrade.example/pro?from=calvorix", REG_SZ),
             0);
    notice(u"Close"_qs);
    QVERIFY(browser.opened.isEmpty());
    notice(u"Purchase Now"_qs);
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(u"https://upgrade.example/pro?from=calvorix"_qs)});
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(scheme);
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
    for (const QStringList& command :
         {QStringList{u"drive-attach"_qs, u"t:"_qs, folder}, QStringList{u"drive-detach"_qs, u"T:"_qs},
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

  // Closing hides the window where a notification area can bring it back
  // and ends the program where none can (this test's display has none).
  void closingHidesUnlessExitOnClose() {
    {
      CMainWindow window;
      window.show();
      window.close();
      QVERIFY(!window.isVisible());
      QCOMPARE(GetApp()->IsExiting(), !QSystemTrayIcon::isSystemTrayAvailable());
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
    GetApp()->FinalActionPrompt().IgnoreFinalAction();
  }
};

CALVORIX_TEST_CLASS_MAIN(AppControllerTest) {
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
