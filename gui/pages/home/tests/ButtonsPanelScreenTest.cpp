// The left column in the real main window on a real X server, with the
// application object over the real engine and agent of a test machine and
// a FAT32 image drive: the column in each skin, the optimise pane during a
// real analysis and after it, and the Helmsway pane with the agent's own
// schedule enabled and disabled. The pictures are kept for a person to
// judge; chosen pixels are checked against the skin's pictures.
#include <QDir>
#include <QTest>
#include <memory>

#include "gui/core/App.h"
#include "gui/core/MainWindow.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/home/ButtonsHomePaneWidget.h"
#include "gui/pages/home/ButtonsPanel.h"
#include "gui/pages/home/StartAndStopPanes.h"
#include "gui/pages/optimize/ButtonsOptimizePaneWidget.h"
#include "gui/panels/MainNav.h"
#include "gui/program/MainWindowParts.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"

namespace {

constexpr int kWaitMs = 120000;
constexpr char kImageDrive = 'H';

// Actions, Stop and Properties of the optimise pane: "+" usable, "-" not.
QString OptimizeButtons(CButtonsPanel* panel) {
  QString state;
  for (CMainNavSubButton* button : panel->OptimizePane()->findChildren<CMainNavSubButton*>())
    state += button->isEnabled() ? u'+' : u'-';
  return state;
}

// Takes the picture at the first status the engine reports with the drive
// busy; registered after the window, it hears each broadcast after the
// column did.
class CStartWatcher : public IView {
 public:
  CStartWatcher(QWidget* window, CButtonsPanel* panel) : m_window(window), m_panel(panel) {}
  void UpdateDrive(unsigned flags, const std::u16string&) override {
    if (!state.isEmpty() || !(flags & 0x2000) || !GetApp()->ModelSet().Defrager()->IsAnySelectedDriveBusy()) return;
    state = OptimizeButtons(m_panel);
    // Rendered here and now: a grab from the screen would turn the event
    // loop, and the run's end could arrive before the picture.
    shot = m_window->grab().toImage();
    const QString folder = qEnvironmentVariable("CALVORIX_SCREENSHOT_DIR") + u"/left-column"_qs;
    QDir().mkpath(folder);
    saved = shot.save(folder + u"/optimize-analysing.png"_qs);
  }
  QString state;
  QImage shot;
  bool saved = false;

 private:
  QWidget* m_window;
  CButtonsPanel* m_panel;
};

// The skin picture's pixel at `point` against the screen at the same point
// of `widget`, which shows the picture's edge unscaled there.
void CheckEdgePixel(const QImage& shot, QWidget* window, QWidget* widget, const QString& picture, QPoint point) {
  const QImage expected = LoadSkinPixmap(picture).toImage();
  const QColor actual = PixelAt(shot, window, widget, point);
  QVERIFY2(SameColour(actual, expected.pixelColor(point), 6),
           qPrintable(picture + ": " + ColourText(actual) + " on screen, " + ColourText(expected.pixelColor(point)) +
                      " in the picture"));
}

}  // namespace

class ButtonsPanelScreenTest : public QObject {
  Q_OBJECT

 private slots:
  // One window for the whole run, as in the program: the window's parts
  // stay views of the application for its life.
  void initTestCase() {
    m_window = std::make_unique<CMainWindow>();
    m_window->resize(1000, 720);
    m_panel = m_window->findChild<CButtonsPanel*>();
    QVERIFY(m_panel);
  }

  void theColumnInEachSkin_data() {
    QTest::addColumn<int>("skin");
    QTest::addColumn<QString>("name");
    QTest::newRow("Ocean Blue") << 0 << u"blue"_qs;
    QTest::newRow("Frosted Silver") << 1 << u"gray"_qs;
    QTest::newRow("Cool Black") << 2 << u"black"_qs;
  }
  void theColumnInEachSkin() {
    QFETCH(int, skin);
    QFETCH(QString, name);
    GetApp()->SetSkin(static_cast<uint32_t>(skin));
    CMainWindow& window = *m_window;
    CButtonsPanel* panel = m_panel;
    GetApp()->SetPane(MainPaneHome);
    QCOMPARE(panel->currentIndex(), int(CButtonsPanel::HomeIndex));
    const QImage home = Screenshot(&window, u"left-column"_qs, "home-" + name);
    QVERIFY(!home.isNull());
    const CNavFrame& frame = panel->HomePane()->Frame();
    CheckEdgePixel(home, &window, frame.Title(), u"btn_title.png"_qs, QPoint(1, 15));
    CheckEdgePixel(home, &window, frame.Button(MainPaneOptimize), u"btn_off.png"_qs, QPoint(2, 15));

    GetApp()->SetPane(MainPaneTweak);
    QCOMPARE(panel->currentIndex(), int(CButtonsPanel::TweakIndex));
    const QImage tweak = Screenshot(&window, u"left-column"_qs, "tweak-" + name);
    CheckEdgePixel(tweak, &window, panel->TweakPane()->Frame().Button(MainPaneHome), u"btn_off.png"_qs, QPoint(2, 15));
    GetApp()->SetPane(MainPaneHome);
  }

  void optimizePaneDuringARealAnalysis() {
    GetApp()->SetSkin(0);
    CMainWindow& window = *m_window;
    CButtonsPanel* panel = m_panel;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    std::u16string image_volume;
    for (const auto& [volume, drive] : GetApp()->ModelSet().Defrager()->drives)
      if (drive.Name.rfind(std::u16string(1, char16_t(kImageDrive)) + u":", 0) == 0) image_volume = volume;
    QVERIFY(!image_volume.empty());
    GetApp()->Optimize().SetSelectedDrives({image_volume});
    GetApp()->SetPane(MainPaneOptimize);
    QCOMPARE(OptimizeButtons(panel), u"+-+"_qs);

    CStartWatcher watcher(&window, panel);
    GetApp()->RegisterView(&watcher);
    GetApp()->Optimize().OptimizeStart(OptimizeAnalyze);
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.state.isEmpty(), kWaitMs);
    GetApp()->UnregisterView(&watcher);
    // Actions and Properties off, Stop on, while the analysis runs.
    QCOMPARE(watcher.state, u"-+-"_qs);
    QVERIFY(watcher.saved);
    QVERIFY(!watcher.shot.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(OptimizeButtons(panel), u"+-+"_qs, kWaitMs);
    QVERIFY(!GetApp()->ModelSet().Defrager()->IsAnySelectedDriveBusy());
    QVERIFY(!Screenshot(&window, u"left-column"_qs, u"optimize-idle"_qs).isNull());
    GetApp()->SetPane(MainPaneHome);
  }

  // The agent's own "nq-helmsway" schedule, saved and switched through the
  // controller; the pane reads it back from the agent.
  void helmswayPaneWithTheAgentsSchedule() {
    GetApp()->SetSkin(0);
    CMainWindow& window = *m_window;
    CButtonsPanel* panel = m_panel;
    CScheduleInfo schedule(501, CNqScheduleBase());
    schedule.SetTiming(QDateTime::currentDateTime().addDays(1), 1, 0);
    schedule.SetEnabled(true);
    GetApp()->Schedule().SaveHelmswaySchedule(schedule);
    GetApp()->Schedule().SetHelmswayEnabled(true);
    QVERIFY(!GetApp()->ModelSet().Schedule().Info().IsEmpty());
    QVERIFY(GetApp()->ModelSet().Schedule().Info().IsEnabled());
    GetApp()->SetPane(MainPaneHelmsway);
    CButtonsAutoPaneWidget* pane = panel->AutoPane();
    // Built by this raise and placed at once, before the first paint.
    QVERIFY(pane->Frame().Title()->geometry().top() > pane->Frame().Button(MainPaneOptimize)->geometry().bottom());
    QCOMPARE(panel->currentIndex(), int(CButtonsPanel::AutoIndex));
    QCOMPARE(pane->ToggleAction()->text(), u"Disable"_qs);
    QVERIFY(pane->RunNowButton()->isEnabled());
    QVERIFY(!pane->StopButton()->isEnabled());
    QVERIFY(!Screenshot(&window, u"left-column"_qs, u"helmsway-enabled"_qs).isNull());

    pane->ToggleAction()->trigger();
    QVERIFY(!GetApp()->ModelSet().Schedule().Info().IsEnabled());
    QCOMPARE(pane->ToggleAction()->text(), u"Enable"_qs);
    QVERIFY(pane->RunNowButton()->isEnabled());
    QVERIFY(!Screenshot(&window, u"left-column"_qs, u"helmsway-disabled"_qs).isNull());
    GetApp()->SetPane(MainPaneHome);
  }

 private:
  std::unique_ptr<CMainWindow> m_window;
  CButtonsPanel* m_panel = nullptr;
};

CALVORIX_TEST_CLASS_MAIN(ButtonsPanelScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("left-column");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  if (const std::string image = machine.AttachFat32Image(kImageDrive); !image.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", image.c_str());
    return 1;
  }
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  CApp app(argc, argv);
  InstallMainWindowParts();
  ButtonsPanelScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ButtonsPanelScreenTest.moc"
