// The left column against the real application object and its models over
// the servers of a test machine; a recording controller stands in only
// where a click's call must be seen.
#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "common/settings/ProductKey.h"
#include "gui/core/App.h"
#include "gui/core/ModelDuplicatesFreeSpace.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/home/ButtonsHomePaneWidget.h"
#include "gui/pages/home/ButtonsPanel.h"
#include "gui/pages/home/ScanAndFixPanes.h"
#include "gui/pages/home/StartAndStopPanes.h"
#include "gui/pages/optimize/ButtonsOptimizePaneWidget.h"
#include "gui/panels/MainNav.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingController.h"
#include "gui/testsupport/RecordingFreeSpaceController.h"
#include "gui/testsupport/RecordingOptimizeController.h"
#include "gui/testsupport/RecordingRegistryController.h"
#include "gui/testsupport/RecordingScheduleController.h"
#include "gui/testsupport/RecordingTracesController.h"
#include "gui/testsupport/TestMain.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "tests/support/include/ServiceControl.h"
#include "win/registry.h"

namespace {

// The controllers a panel is made with: the application's, except where a
// test hands a recording stand-in whose calls it must see.
struct PanelControllers {
  // Null means "use the application's own controller", which Either() puts in when ShownPanel is
  // built. The pointers are not owned: a test declares its recorder before the ShownPanel, so that
  // the recorder is destroyed after the panel that calls it.
  IController* controller = nullptr;
  IRegistryController* registry = nullptr;
  IFreeSpaceController* freeSpace = nullptr;
  ITracesController* traces = nullptr;
  IScheduleController* schedule = nullptr;
  IOptimizeController* optimize = nullptr;
};

// The type_identity_t on the second parameter keeps it out of deduction. Controller is taken from
// the pointer alone, and whatever type the application's accessor returns then converts to that
// interface.
template <typename Controller>
Controller& Either(Controller* given, std::type_identity_t<Controller>& application) {
  return given ? *given : application;
}

// The panel as the main window has it: registered and on screen, so that
// a raised pane gets its first show.
struct ShownPanel {
  explicit ShownPanel(const PanelControllers& with = {})
      : optimizePane(new CButtonsOptimizePaneWidget(Either<IController>(with.controller, *GetApp()),
                                                    Either(with.optimize, GetApp()->Optimize()))),
        panel({Either<IController>(with.controller, *GetApp()), Either(with.registry, GetApp()->Registry()),
               Either(with.freeSpace, GetApp()->FreeSpace()), GetApp()->Duplicates(),
               Either(with.traces, GetApp()->Traces()), Either(with.schedule, GetApp()->Schedule()),
               GetApp()->ModelSet(), optimizePane, [](IView* view) { GetApp()->UnregisterView(view); }}) {
    // Registration is what lets GetApp()->Broadcast() and the controllers' notifications reach
    // this panel. Tests that call methods on `panel` directly skip that path on purpose.
    GetApp()->RegisterView(&panel);
    panel.show();
  }
  // Declared before `panel` because members are initialised in declaration order and the panel's
  // initialiser passes this pointer on.
  CButtonsOptimizePaneWidget* optimizePane;
  CButtonsPanel panel;
};

// What the next message box said; it is answered with its first button.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
};

// Runs `act`, answering the message box it opens; nullopt-like empty title
// when none opened.
SeenBox AnswerBoxOf(const std::function<void()>& act) {
  // A modal box blocks inside `act` while running its own event loop, so the answer has to come
  // from a timer that fires in that loop. If `act` opens no box, the default SeenBox comes back
  // with an empty title; if it opens several, the last one is what remains.
  SeenBox seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // Title, text and buttons are read before done(), because the box may be destroyed as soon
      // as the code that opened it continues.
      seen = {box->windowTitle(), box->text(), box->standardButtons()};
      box->done(QMessageBox::Ok);
    }
  });
  poll.start();
  act();
  return seen;
}

// Runs `act`, answering each message box it opens with `answer`; says
// "title|text" of each.
QStringList AnswerBoxesOf(QMessageBox::StandardButton answer, const std::function<void()>& act) {
  // One entry per box, in the order they opened, so a test can also prove that exactly one
  // question was asked. An empty list means `act` ran through without a box.
  QStringList seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen << box->windowTitle() + QLatin1Char('|') + box->text();
      box->done(answer);
    }
  });
  poll.start();
  act();
  return seen;
}

// The end of a duplicates run, as the pages hear of it.
struct DuplicatesRunEnd : IView {
  // Registered on construction, so the object must exist before the run is started; otherwise a
  // quick end could be broadcast before anyone listens.
  DuplicatesRunEnd() { GetApp()->RegisterView(this); }
  ~DuplicatesRunEnd() override { GetApp()->UnregisterView(this); }
  // The section filter keeps the end of another free-space run from counting. Advice, results and
  // a stop all count as an end, so a waiting test also wakes when the run finishes without a
  // result.
  void SpaceAdviceReady(int section) override { ended = ended || section == SectionDuplicates; }
  void SpaceResultsReady(int section) override { ended = ended || section == SectionDuplicates; }
  void SpaceStopped(int section) override { ended = ended || section == SectionDuplicates; }
  // Stays true once set, so each run that is waited for needs a fresh object.
  bool ended = false;
};

// How a pane is laid out, top to bottom: "s<n>" a spacing, "stretch",
// "steps", a title "[text]", a navigation button by its pane code, "panel".
QStringList LayoutOf(QWidget* pane) {
  // A pane without a QVBoxLayout gives an empty list, which makes the comparison in the test fail
  // instead of reading through a null pointer.
  QStringList items;
  auto* layout = qobject_cast<QVBoxLayout*>(pane->layout());
  for (int i = 0; layout && i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QSpacerItem* spacer = item->spacerItem()) {
      // A vertical box layout stores addStretch() as a spacer with an Expanding vertical policy,
      // while a fixed spacing has another policy and its height in the size hint. A hint of -2 is
      // therefore listed as "s-2".
      const bool stretch = spacer->sizePolicy().verticalPolicy() == QSizePolicy::Expanding;
      items << (stretch ? u"stretch"_qs : QStringLiteral("s%1").arg(spacer->sizeHint().height()));
    } else if (auto* title = qobject_cast<CMainNavTitle*>(item->widget())) {
      items << "[" + title->Text() + "]";
    } else if (auto* button = qobject_cast<CMainNavButton*>(item->widget())) {
      items << QString::number(button->PaneCode());
    } else if (qobject_cast<CMainNavSubButtonsPanel*>(item->widget())) {
      items << u"panel"_qs;
    } else if (item->widget() && item->widget()->objectName() == u"steps"_qs) {
      items << u"steps"_qs;
    } else {
      // An unknown item still takes a place in the list, so an extra widget in a pane shows up as
      // a mismatch and is not skipped.
      items << u"?"_qs;
    }
  }
  return items;
}

// Names the state of a start and stop pair: "idle" is start on and stop off, "running" the
// reverse. "both" and "neither" are kept apart so that a failed comparison tells which button is
// wrong. Null buttons, as in a pane not yet shown, give "unbuilt".
QString IdleState(CMainNavSubButton* actions, CMainNavSubButton* stop) {
  if (!actions || !stop) return u"unbuilt"_qs;
  if (actions->isEnabled() && !stop->isEnabled()) return u"idle"_qs;
  if (!actions->isEnabled() && stop->isEnabled()) return u"running"_qs;
  return actions->isEnabled() ? u"both"_qs : u"neither"_qs;
}

// QImage compares unequal when the formats differ, even if the pixels look the same. Bringing a
// pixmap from an icon and one from a file to one format leaves only the pixels to compare.
QImage Normal(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// Qt's warnings while `act` runs.
QStringList WarningsOf(const std::function<void()>& act) {
  // qInstallMessageHandler takes a plain function pointer, so the lambda can't capture and reaches
  // the list through this static. Calls must not be nested: the inner one would leave the pointer
  // null for the rest of the outer one.
  static QStringList* seen = nullptr;
  QStringList warnings;
  seen = &warnings;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Anything above debug level is collected, info messages included. The previous handler is
        // not called, so these messages don't appear in the test's log while `act` runs.
        if (type != QtDebugMsg && seen) seen->append(text);
      });
  act();
  // The old handler goes back first and the pointer is cleared after it, so no message can be
  // written to a list that is about to leave this function.
  qInstallMessageHandler(previous);
  seen = nullptr;
  return warnings;
}

// Looks through the button's menu and one level of submenus, comparing the raw text, so an
// ampersand must be given doubled as in "Find && Reclaim". The button must be a QPushButton; one
// without a menu gives null, as does an unknown text.
QAction* MenuAction(QAbstractButton* button, const QString& text) {
  QMenu* menu = qobject_cast<QPushButton*>(button)->menu();
  const QList<QAction*> actions = menu ? menu->actions() : QList<QAction*>();
  for (QAction* action : actions) {
    if (action->text() == text) return action;
    if (action->menu())
      for (QAction* inner : action->menu()->actions())
        if (inner->text() == text) return inner;
  }
  return nullptr;
}

}  // namespace

// The slots share one application object and its models, and Qt Test runs them in the order they
// are declared. What a test changes there is visible to the next one, so tests put back skins,
// options, schedules and marked files themselves; init() resets only the two sections. The slot
// that stops the agent has to stay last.
class ButtonsPanelTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function and each data row. Pane codes 8 and 16 choose their pane by
  // these sections, so a value left by an earlier test would raise a different pane.
  void init() {
    GetApp()->ModelSet().FreeSpace()->section = 0;
    GetApp()->ModelSet().EraseTraces()->section = 0;
  }

  // The sections a fresh model set reads before anything set them.
  void sectionsStartAtZero() {
    // A model set of its own is needed here, because init() has just zeroed the application's and
    // those would prove nothing.
    CModelSet models;
    QCOMPARE(models.FreeSpace()->section, 0);
    QCOMPARE(models.EraseTraces()->section, 0);
  }

  // Codes 8 and 16 stand for areas with several panes, and the section decides which one is
  // raised: 8 with section 2 gives index 7, 16 with section 15 gives index 9. The rows with -1
  // cover sections without a pane and codes that name no pane, such as 3 or 128.
  void paneCodesRaiseTheirPanes_data() {
    QTest::addColumn<int>("pane");
    QTest::addColumn<int>("freeSpaceSection");
    QTest::addColumn<int>("protectSection");
    QTest::addColumn<int>("index");  // -1: the stack stays where it was
    QTest::newRow("home") << 1 << 0 << 0 << 0;
    QTest::newRow("optimise") << 2 << 0 << 0 << 1;
    QTest::newRow("registry") << 4 << 0 << 0 << 2;
    QTest::newRow("free space") << 8 << 1 << 0 << 3;
    QTest::newRow("duplicates") << 8 << 2 << 0 << 7;
    QTest::newRow("space explorer") << 8 << 4 << 0 << 8;
    QTest::newRow("space, no section") << 8 << 0 << 0 << -1;
    QTest::newRow("space, section 3") << 8 << 3 << 0 << -1;
    QTest::newRow("traces") << 16 << 0 << 8 << 4;
    QTest::newRow("shredder") << 16 << 0 << 15 << 9;
    QTest::newRow("protect, no section") << 16 << 0 << 0 << -1;
    QTest::newRow("protect, section 4") << 16 << 0 << 4 << -1;
    QTest::newRow("tweaks") << 32 << 0 << 0 << 5;
    QTest::newRow("Helmsway") << 64 << 0 << 0 << 6;
    QTest::newRow("code 0") << 0 << 0 << 0 << -1;
    QTest::newRow("code 3") << 3 << 0 << 0 << -1;
    QTest::newRow("code 128") << 128 << 0 << 0 << -1;
  }
  void paneCodesRaiseTheirPanes() {
    QFETCH(int, pane);
    QFETCH(int, freeSpaceSection);
    QFETCH(int, protectSection);
    QFETCH(int, index);
    ShownPanel shown;
    CButtonsPanel& panel = shown.panel;
    // Somewhere other than the home pane first, to see "unchanged".
    panel.SetPane(32);
    // The sections are set before the broadcast, since the panel reads them while it handles
    // SetPane.
    GetApp()->ModelSet().FreeSpace()->section = freeSpaceSection;
    GetApp()->ModelSet().EraseTraces()->section = protectSection;
    GetApp()->Broadcast(&IView::SetPane, pane);
    // For a row with -1 the stack must still be on the tweak pane raised above, which is index 5.
    QCOMPARE(panel.currentIndex(), index < 0 ? int(CButtonsPanel::TweakIndex) : index);
    // The code is remembered even when it raises nothing: after code 3 the stack stays on the
    // tweaks but CurrentPane() is 3.
    QCOMPARE(panel.CurrentPane(), pane);
  }

  void sectionChangesFollowTheCurrentArea() {
    ShownPanel shown;
    CButtonsPanel& panel = shown.panel;
    // Before any pane switch the home pane stays.
    GetApp()->ModelSet().FreeSpace()->section = 4;
    // Section 4 would mean the space explorer, but only while the free-space area is the current
    // one, and no pane code has been set yet.
    panel.SectionChanged();
    QCOMPARE(panel.currentIndex(), int(CButtonsPanel::HomeIndex));
    GetApp()->ModelSet().FreeSpace()->section = 2;
    panel.SetPane(8);
    QCOMPARE(panel.currentIndex(), int(CButtonsPanel::DuplicatesIndex));
    // The controller's section change is broadcast as SectionChanged.
    GetFreeSpaceController()->SetFreeSpaceSection(4);
    // No new SetPane came in between: the panel still holds area 8 and picks the pane anew for
    // section 4.
    QCOMPARE(panel.currentIndex(), int(CButtonsPanel::ExplorerIndex));
  }

  void panesAreLaidOutAsTheFrame() {
    ShownPanel shown;
    CButtonsPanel& panel = shown.panel;
    // With these sections code 8 raises the duplicates pane and code 16 the shredder in the loop
    // below. A pane gets its layout on its first show, so each pane compared here must be raised
    // first.
    GetApp()->ModelSet().FreeSpace()->section = 2;
    GetApp()->ModelSet().EraseTraces()->section = 15;
    for (int pane : {2, 4, 8, 16, 32, 64}) panel.SetPane(pane);
    // The pattern shared by the panes: a navigation button for each other area, and in the place
    // of the pane's own area its title, a spacing of -2 and the panel with the sub-buttons. The -2
    // pulls the panel up under the title.
    QCOMPARE(LayoutOf(panel.HomePane()),
             QStringList({"s20", "[Home]", "s-2", "panel", "s72", "steps", "s13", "4", "s13", "8", "s13", "16", "s13",
                          "2", "s30", "64", "s20", "32", "stretch"}));
    QCOMPARE(LayoutOf(panel.OptimizePane()),
             QStringList({"s20", "1", "s70", "steps", "s5", "4", "s5", "8", "s5", "16", "s5", "[Optimize Drive]", "s-2",
                          "panel", "s30", "64", "s20", "32", "stretch"}));
    // This pane has two spacers in a row after button 2, one of 5 and one of 30, where the other
    // panes go straight to 30. They are separate layout items and are compared as such.
    QCOMPARE(LayoutOf(panel.CleanPane()), QStringList({"s20", "1",      "s70", "steps", "s5", "[TidySweep Registry]",
                                                       "s-2", "panel",  "s5",  "8",     "s5", "16",
                                                       "s5",  "2",      "s5",  "s30",   "64", "s20",
                                                       "32",  "stretch"}));
    QCOMPARE(LayoutOf(panel.DuplicatesPane()),
             QStringList({"s20", "1", "s70", "steps", "s5", "4", "s5", "[Remove Duplicate Files]", "s-2", "panel", "s5",
                          "16", "s5", "2", "s30", "64", "s20", "32", "stretch"}));
    QCOMPARE(LayoutOf(panel.ShredderPane()),
             QStringList({"s20", "1", "s70", "steps", "s5", "4", "s5", "8", "s5", "[Shred Files]", "s-2", "panel", "s5",
                          "2", "s30", "64", "s20", "32", "stretch"}));
    QCOMPARE(LayoutOf(panel.AutoPane()),
             QStringList({"s20", "1", "s70", "steps", "s5", "4", "s5", "8", "s5", "16", "s5", "2", "s20",
                          "[Helmsway Scheduling]", "s-2", "panel", "s20", "32", "stretch"}));
    QCOMPARE(LayoutOf(panel.TweakPane()),
             QStringList({"s20", "1", "s70", "steps", "s5", "4", "s5", "8", "s5", "16", "s5", "2", "s30", "64", "s20",
                          "[Tweak Your PC]", "s-2", "panel", "stretch"}));
    // Sizes come from the skin's pictures.
    const CNavFrame& frame = shown.optimizePane->Frame();
    QCOMPARE(frame.Title()->size(), LoadSkinPixmap(u"btn_title.png"_qs).size());
    QCOMPARE(frame.Button(1)->height(), LoadSkinPixmap(u"btn_off.png"_qs).height());
    QCOMPARE(frame.Button(1)->iconSize(), QSize(24, 24));
    QCOMPARE(panel.OptimizePane()->sizeHint(), QSize(170, 400));
    QCOMPARE(panel.width(), 170);
    auto* steps = panel.HomePane()->findChild<CAccLabel*>(u"steps"_qs);
    QCOMPARE(steps->text(), u"Steps to a Faster PC"_qs);
    // 0x84 is Qt::AlignCenter: AlignVCenter (0x80) together with AlignHCenter (0x04).
    QCOMPARE(int(steps->alignment()), 0x84);
  }

  // Only the home pane is built before it is seen; a skin change before
  // the first show leaves the others unbuilt, and they then build with
  // the new skin's icons; a second show builds nothing new.
  void panesBuildOnFirstShow() {
    ShownPanel shown;
    CButtonsPanel& panel = shown.panel;
    QVERIFY(panel.HomePane()->Frame().Title());
    QVERIFY(!panel.OptimizePane()->IsBuilt());
    // LoadSkinPixmap() answers for the skin in use at the moment of the call, so the blue picture
    // has to be fetched before the switch and the black one after it.
    const QPixmap blueHome = LoadSkinPixmap(u"btn_icon_home.png"_qs);
    GetApp()->SetSkin(2);
    QVERIFY(!panel.OptimizePane()->IsBuilt());
    const QPixmap blackHome = LoadSkinPixmap(u"btn_icon_home.png"_qs);
    // If the two skins had the same picture, the comparisons below would pass without showing any
    // change.
    QVERIFY(Normal(blueHome) != Normal(blackHome));
    // The home pane was built: its own title changed.
    QCOMPARE(Normal(panel.HomePane()->Frame().Title()->findChildren<QLabel*>().first()->pixmap()), Normal(blackHome));
    panel.SetPane(2);
    QVERIFY(panel.OptimizePane()->IsBuilt());
    QCOMPARE(Normal(shown.optimizePane->Frame().Button(1)->icon().pixmap(24, 24)), Normal(blackHome));
    // Counting all descendants catches a second build, which would add a new set of buttons and
    // labels to the pane.
    const int children = panel.OptimizePane()->findChildren<QObject*>().size();
    panel.SetPane(1);
    panel.SetPane(2);
    QCOMPARE(panel.OptimizePane()->findChildren<QObject*>().size(), children);
    // A pane that is already built must take on the new skin at once. This also leaves skin 0 for
    // the tests that follow.
    GetApp()->SetSkin(0);
    QCOMPARE(Normal(shown.optimizePane->Frame().Button(1)->icon().pixmap(24, 24)), Normal(blueHome));
  }

  // A click only asks; the stack moves with the broadcast.
  void navigationButtonsAskTheController() {
    {
      CRecordingController recorder;
      ShownPanel shown({.controller = &recorder});
      CButtonsPanel& panel = shown.panel;
      // The recorder only notes the calls and broadcasts nothing, so the home pane stays in front
      // and its buttons can be clicked one after the other.
      for (int code : {2, 4, 8, 16, 32, 64}) panel.HomePane()->Frame().Button(code)->click();
      QCOMPARE(recorder.CallsOf(u"SetPane"_qs),
               QStringList({"SetPane(2)", "SetPane(4)", "SetPane(8)", "SetPane(16)", "SetPane(32)", "SetPane(64)"}));
      QCOMPARE(panel.currentIndex(), 0);
    }
    ShownPanel shown;
    CButtonsPanel& panel = shown.panel;
    // With the application as controller the same click goes through SetPane and its broadcast,
    // and comes back to the registered panel.
    panel.HomePane()->Frame().Button(64)->click();
    QCOMPARE(panel.currentIndex(), int(CButtonsPanel::AutoIndex));
    // The current pane belongs to the shared application and is put back to home.
    GetApp()->SetPane(1);
  }

  void optimizeActionsStartTheirModes() {
    CRecordingOptimizeController recorder;
    ShownPanel shown({.optimize = &recorder});
    CButtonsPanel& panel = shown.panel;
    panel.SetPane(2);
    CButtonsOptimizePaneWidget* pane = shown.optimizePane;
    QCOMPARE(panel.OptimizePane(), static_cast<CAreaButtonsPane*>(pane));
    // findChildren() lists the buttons in the order they were created: Actions, Stop, Properties.
    // Later lines and other tests rely on this order when they index the list.
    auto* actions = pane->findChildren<CMainNavSubButton*>().value(0);
    QCOMPARE(actions->text(), u"Actions"_qs);
    QStringList menu;
    for (QAction* action : actions->menu()->actions()) menu << action->text();
    QCOMPARE(menu, QStringList({"Entire Drive", "Selected Files", "Offline", "Analyze"}));
    // "Stratify", "Consolidate Free Space" and "Defrag Only" are not among the four top entries
    // checked above; MenuAction() finds them one level down. The order here differs from the
    // menu's, so the recorded codes show that each text has its own mode: "Stratify" gives 6,
    // "Entire Drive" gives 1.
    for (const char* text :
         {"Stratify", "Consolidate Free Space", "Defrag Only", "Selected Files", "Offline", "Analyze", "Entire Drive"})
      MenuAction(actions, QString::fromLatin1(text))->trigger();
    QCOMPARE(recorder.CallsOf(u"OptimizeStart"_qs),
             QStringList({"OptimizeStart(6)", "OptimizeStart(7)", "OptimizeStart(5)", "OptimizeStart(2)",
                          "OptimizeStart(3)", "OptimizeStart(4)", "OptimizeStart(1)"}));
    auto buttons = pane->findChildren<CMainNavSubButton*>();
    QCOMPARE(buttons.size(), 3);
    // click() does nothing on a disabled button. Stop is usable only while input is off and
    // Properties only while it is on, hence the switch before each click.
    pane->EnableInput(false);
    buttons[1]->click();
    pane->EnableInput(true);
    buttons[2]->click();
    // Skips the seven OptimizeStart() calls recorded above.
    QCOMPARE(recorder.Calls().mid(7), QStringList({"OptimizeStop()", "ShowDriveProperties()"}));
  }

  void optimizeInputFollowsTheDrives() {
    ShownPanel shown;
    CButtonsPanel& panel = shown.panel;
    // Told before the pane was seen: nothing to change.
    panel.OptimizePane()->EnableInput(false);
    QVERIFY(!panel.OptimizePane()->IsBuilt());
    panel.SetPane(2);
    auto buttons = panel.OptimizePane()->findChildren<CMainNavSubButton*>();
    // No chosen drive is busy: the raise leaves the pane idle.
    QCOMPARE(IdleState(buttons[0], buttons[1]), u"idle"_qs);
    QVERIFY(buttons[2]->isEnabled());
    // Sets the running look by hand although no drive is busy, so that a later refresh from the
    // drives becomes visible as a change back to idle.
    panel.OptimizePane()->EnableInput(false);
    QCOMPARE(IdleState(buttons[0], buttons[1]), u"running"_qs);
    QVERIFY(!buttons[2]->isEnabled());
    // A drive update with flag 0x80 alone does not make the pane look at the drives again, so the
    // forced state stays. The update with 0x2004 does, and since no chosen drive is busy the pane
    // returns to idle.
    GetApp()->Optimize().BroadcastDriveUpdate(0x80, u"G:\\");
    QCOMPARE(IdleState(buttons[0], buttons[1]), u"running"_qs);
    GetApp()->Optimize().BroadcastDriveUpdate(0x2004, u"G:\\");
    QCOMPARE(IdleState(buttons[0], buttons[1]), u"idle"_qs);
    QVERIFY(buttons[2]->isEnabled());
  }

  // The signs read Set, Run Now, Stop, schedule item. "--++ Disable" thus means a run in progress:
  // Set and Run Now off, Stop on, and the item offers to disable. Without a schedule only Set is
  // usable, whatever the other two columns say. Kinds 504 and 505 have Run Now off in both of
  // their rows.
  void helmswayStateFollowsTheSchedule_data() {
    QTest::addColumn<int>("kind");  // 0: no schedule
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("running");
    // "Set", "Run Now", "Stop", schedule item (+/-), its text.
    QTest::addColumn<QString>("state");
    QTest::newRow("none") << 0 << false << false << "+--- Enable";
    QTest::newRow("none, running") << 0 << true << true << "+--- Enable";
    QTest::newRow("timed, enabled") << 501 << true << false << "++-+ Disable";
    QTest::newRow("timed, enabled, running") << 502 << true << true << "--++ Disable";
    QTest::newRow("timed, disabled") << 503 << false << false << "++-+ Enable";
    QTest::newRow("timed, disabled, running") << 501 << false << true << "--++ Enable";
    QTest::newRow("screen saver") << 504 << true << false << "+--+ Disable";
    QTest::newRow("screen saver, running") << 504 << false << true << "---+ Enable";
    QTest::newRow("fully automatic") << 505 << false << false << "+--+ Enable";
    QTest::newRow("fully automatic, running") << 505 << true << true << "---+ Disable";
  }
  void helmswayStateFollowsTheSchedule() {
    QFETCH(int, kind);
    QFETCH(bool, enabled);
    QFETCH(bool, running);
    QFETCH(QString, state);
    ScheduleHolder& holder = GetApp()->ModelSet().Schedule();
    // The holder belongs to the application's models, so the schedule and the running flag are
    // kept here and written back at the end.
    const CScheduleInfo saved = holder.Info();
    const bool savedRunning = holder.IsRunning();
    if (kind == 0)
      holder.Info().Clear();
    else if (kind == 504)
      holder.Info() = CScheduleInfo(CNqScreenSaverScheduleBase());
    else if (kind == 505)
      holder.Info() = CScheduleInfo(CNqFullAutoScheduleBase());
    else
      holder.Info() = CScheduleInfo(kind, CNqScheduleBase());
    holder.Info().SetEnabled(enabled);
    holder.SetRunning(running);

    CRecordingScheduleController recorder;
    ShownPanel shown({.schedule = &recorder});
    CButtonsPanel& panel = shown.panel;
    // Raised only after the holder is filled, so the pane is built from the row's values.
    panel.SetPane(64);
    CButtonsAutoPaneWidget* pane = panel.AutoPane();
    auto sign = [](bool on) { return on ? u'+' : u'-'; };
    auto seen = [&] {
      return QString() + sign(pane->SetButton()->isEnabled()) + sign(pane->RunNowButton()->isEnabled()) +
             sign(pane->StopButton()->isEnabled()) + sign(pane->ToggleAction()->isEnabled()) + u' ' +
             pane->ToggleAction()->text();
    };
    QCOMPARE(seen(), state);
    QVERIFY(pane->WizardAction()->isEnabled());
    if (pane->ToggleAction()->isEnabled()) {
      pane->ToggleAction()->trigger();
      // The item asks for the opposite of the present state: an enabled schedule records
      // SetHelmswayEnabled(0). The recorder leaves the holder alone, so the steps below still
      // start from the row's values.
      QCOMPARE(recorder.Calls(), QStringList({enabled ? "SetHelmswayEnabled(0)" : "SetHelmswayEnabled(1)"}));
    }
    // A change of the schedule reaches the pane through the broadcast.
    holder.SetRunning(!running);
    GetApp()->Schedule().BroadcastScheduleChanged();
    // Set is usable only while nothing runs, and the running flag has just been flipped, so the
    // expected value equals the old flag. A row with running = false is now running and must show
    // Set off. With no schedule Set stays on either way, so that case is left out.
    if (kind != 0) QCOMPARE(pane->SetButton()->isEnabled(), running);
    holder.Info() = saved;
    holder.SetRunning(savedRunning);
  }

  void helmswayButtonsAskTheController() {
    CRecordingController recorder;
    // Chained to the first recorder, so calls from both interfaces land in one list and their
    // order can be compared.
    CRecordingScheduleController scheduleRecorder(&recorder);
    ShownPanel shown({.controller = &recorder, .schedule = &scheduleRecorder});
    shown.panel.SetPane(64);
    CButtonsAutoPaneWidget* pane = shown.panel.AutoPane();
    pane->WizardAction()->trigger();
    // The slots are called directly, because a click would have no effect while the present
    // schedule leaves the buttons disabled.
    pane->OnRunNow();
    pane->OnStop();
    QCOMPARE(recorder.Calls(), QStringList({"ShowOptimizerWizard()", "RunScheduleNow()", "StopSchedule()"}));
  }

  void shredderWarnsOrShreds() {
    CRecordingTracesController recorder;
    ShownPanel shown({.traces = &recorder});
    CButtonsPanel& panel = shown.panel;
    CButtonsFileShredderPaneWidget* pane = panel.ShredderPane();
    // Before the first show nothing changes.
    pane->EnableStart(true);
    pane->EnableInput(false);
    GetApp()->ModelSet().EraseTraces()->section = 15;
    panel.SetPane(16);
    // The EnableStart(true) given before the first show has left no trace: the pane builds with
    // both buttons off.
    QVERIFY(!pane->StartButton()->isEnabled());
    QVERIFY(!pane->StopButton()->isEnabled());
    GetApp()->Broadcast(&IView::EnableShredding, true);
    QVERIFY(pane->StartButton()->isEnabled());

    // With an empty list the pane must answer the click itself with a warning and leave the
    // controller alone.
    GetApp()->ModelSet().EraseTraces()->shredFiles.clear();
    const SeenBox box = AnswerBoxOf([&] { pane->StartButton()->click(); });
    QCOMPARE(box.title, u"No Files Selected"_qs);
    QCOMPARE(box.text, u"You haven't selected any files to shred."_qs);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(recorder.Calls().isEmpty());
    GetApp()->ModelSet().EraseTraces()->shredFiles = {u"C:\\secret.txt"};
    pane->StartButton()->click();
    // The recorder starts no run, so nothing has switched Stop on; it is enabled by hand to let
    // the click through.
    pane->StopButton()->setEnabled(true);
    pane->StopButton()->click();
    QCOMPARE(recorder.Calls(), QStringList({"ShredFiles()", "StopShredder()"}));
    GetApp()->ModelSet().EraseTraces()->shredFiles.clear();

    // A run: delete off, Stop on; its end: Stop off, delete waits for
    // the page to report files again.
    GetApp()->Broadcast(&IView::ProtectStarted, 0, 15);
    QVERIFY(!pane->StartButton()->isEnabled());
    QVERIFY(pane->StopButton()->isEnabled());
    // Start stays off after the end of a run, unlike in the other panes, until EnableShredding
    // comes again.
    GetApp()->Broadcast(&IView::ProtectStopped, 15);
    QVERIFY(!pane->StartButton()->isEnabled());
    QVERIFY(!pane->StopButton()->isEnabled());
    // The same two changes once more through the panel's own methods, without the broadcast.
    panel.ShredderStarted();
    QVERIFY(pane->StopButton()->isEnabled());
    panel.ShredderStopped();
    QVERIFY(!pane->StopButton()->isEnabled());
  }

  void explorerAndDuplicatesFollowTheirRuns() {
    CRecordingFreeSpaceController recorder;
    ShownPanel shown({.freeSpace = &recorder});
    CButtonsPanel& panel = shown.panel;
    // Both sections are raised once because the explorer and duplicates panes need their first
    // show to have buttons.
    for (int section : {2, 4}) {
      GetApp()->ModelSet().FreeSpace()->section = section;
      panel.SetPane(8);
    }
    CButtonsSpaceExplorerWidget* explorer = panel.ExplorerPane();
    QCOMPARE(IdleState(explorer->AnalyzeButton(), explorer->StopButton()), u"idle"_qs);
    // The recorder takes the call but broadcasts no start, and it is the broadcast, not the click,
    // that moves the pane to running.
    explorer->AnalyzeButton()->click();
    // Refused or not, the click alone changes nothing.
    QCOMPARE(IdleState(explorer->AnalyzeButton(), explorer->StopButton()), u"idle"_qs);
    // Called directly because Stop is disabled while the pane is idle.
    explorer->OnStop();
    QCOMPARE(recorder.Calls(), QStringList({"SpaceExplorerStarted()", "SpaceExplorerStopped()"}));
    // The real controller broadcasts the start and the stop.
    GetApp()->FreeSpace().SpaceExplorerStarted();
    QCOMPARE(IdleState(explorer->AnalyzeButton(), explorer->StopButton()), u"running"_qs);
    GetApp()->FreeSpace().SpaceExplorerStopped();
    QCOMPARE(IdleState(explorer->AnalyzeButton(), explorer->StopButton()), u"idle"_qs);
    panel.ExplorerStarted();
    QCOMPARE(IdleState(explorer->AnalyzeButton(), explorer->StopButton()), u"running"_qs);
    panel.ExplorerStopped();
    QCOMPARE(IdleState(explorer->AnalyzeButton(), explorer->StopButton()), u"idle"_qs);

    CButtonsFileDuplicatesWidget* duplicates = panel.DuplicatesPane();
    panel.DuplicatesStarted();
    QCOMPARE(IdleState(duplicates->ActionsButton(), duplicates->StopButton()), u"running"_qs);
    // Ready while running changes nothing.
    duplicates->EnableStart(true);
    QCOMPARE(IdleState(duplicates->ActionsButton(), duplicates->StopButton()), u"running"_qs);
    panel.DuplicatesStopped();
    duplicates->EnableStart(false);
    // Not running and not ready: neither button is usable, which is a state of its own next to
    // idle and running.
    QCOMPARE(IdleState(duplicates->ActionsButton(), duplicates->StopButton()), u"neither"_qs);
    duplicates->EnableStart(true);
    // Progress alone is no reason to look again.
    duplicates->ActionsButton()->setEnabled(false);
    // The Actions button was switched off by hand just before, as a mark: if this update made the
    // pane look at the model again, the mark could be lost.
    panel.UpdateSpace(SectionDuplicates, SpaceProgressChanged);
    QVERIFY(!duplicates->ActionsButton()->isEnabled());
    panel.UpdateSpace(SectionDuplicates, SpaceCategoriesChanged);
    const CModelDuplicatesFreeSpace* model = GetApp()->ModelSet().DuplicatesFreeSpace();
    // The expected value is taken from the model, since whether the scanner is ready depends on
    // what ran before this test.
    QCOMPARE(duplicates->ActionsButton()->isEnabled(), model->IsReady() && !model->IsBusy());
    // The fix action follows the results page; a space type without a fix
    // changes nothing.
    GetApp()->Broadcast(&IView::EnableSpaceFix, 2);
    // Space type 2 is the duplicates section. Type 4, the explorer, has no fix, so its disable
    // message must leave this action as it is.
    QVERIFY(duplicates->FixAction()->isEnabled());
    GetApp()->Broadcast(&IView::DisableSpaceFix, 4);
    QVERIFY(duplicates->FixAction()->isEnabled());
    GetApp()->Broadcast(&IView::DisableSpaceFix, 2);
    QVERIFY(!duplicates->FixAction()->isEnabled());
  }

  // The left column's Remove Duplicates over a real scan: a group marked
  // whole is refused, any other deletion is asked first and done only on yes;
  // the controller itself refuses a whole group however it is asked.
  void removeDuplicatesFromTheColumnAsksFirst() {
    // The finder keeps its folder lists under the product's key, which the
    // installer makes.
    QCOMPARE(win::registry::CreateKey(HKEY_CURRENT_USER, kProductKey), 0u);
    // Three files with the same 400 bytes make exactly one group: one file that heads it and two
    // duplicates. The size is used again for the expected question.
    const std::string words(400, 'd');
    for (const char16_t* path : {u"C:\\Twins\\a.txt", u"C:\\Twins\\b.txt", u"C:\\Twins\\c.txt"}) MakeFile(path, words);
    CDuplicatesController& duplicates = GetApp()->Duplicates();
    // Empty avoid lists and a category with just ".txt" make the result depend only on the files
    // made here, not on settings left on the machine.
    QCOMPARE(duplicates.Scanner().SetAvoidDirectories({}), S_OK);
    QCOMPARE(duplicates.Scanner().SetAvoidDirectoriesRecursive({}), S_OK);
    QCOMPARE(duplicates.Scanner().SetCategoryExtensions({u".txt"}, 0), S_OK);
    QCOMPARE(duplicates.Scanner().SetCategoryValue(true, 0), S_OK);
    {
      DuplicatesRunEnd scan;
      QVERIFY(duplicates.ScanDuplicates({u"C:\\Twins"}, {}, {}));
      QTRY_VERIFY_WITH_TIMEOUT(scan.ended, 120000);
      // The end is broadcast before the scanner is necessarily idle again, so both are waited for
      // before the advice is read.
      QTRY_VERIFY_WITH_TIMEOUT(Idle(duplicates.Scanner()), 120000);
    }
    DuplicateGroupList advice;
    QCOMPARE(duplicates.GetAdvice(&advice), S_OK);
    QCOMPARE(advice.groups.size(), size_t(1));
    const Md5FileDuplicateEntry group = advice.groups.front();
    const std::u16string copy = group.duplicates.front();
    // The duplicates do not include the file that heads the group, so adding it makes the list of
    // all three files, which marks the group whole.
    std::list<std::u16string> whole = group.duplicates;
    whole.push_back(group.file);

    ShownPanel shown;
    GetApp()->ModelSet().FreeSpace()->section = 2;  // the duplicates' pane of the free-space area
    shown.panel.SetPane(8);
    CButtonsFileDuplicatesWidget* pane = shown.panel.DuplicatesPane();
    QVERIFY(pane->FixAction());
    // A reference to the model's own list: assigning to it below sets what the pane and the
    // controller see as marked.
    std::list<std::u16string>& marked = GetApp()->ModelSet().DuplicatesFreeSpace()->markedFiles;
    const QString size = QString::fromStdU16String(FormatSizeOneDecimal(400));
    // The order matters. The first two cases must leave the files alone, so the case that deletes
    // `copy` comes last; all three use the same group from the one scan.
    const struct {
      std::list<std::u16string> marks;
      QMessageBox::StandardButton answer;
      QString seen;
      bool deletes;
    } cases[] = {
        {whole, QMessageBox::Ok,
         "Remove Duplicates|Every file of a group is marked. Keep at least one file of each group.", false},
        {{copy}, QMessageBox::No, "Remove Duplicates|Delete the 1 marked files (" + size + ")?", false},
        {{copy}, QMessageBox::Yes, "Remove Duplicates|Delete the 1 marked files (" + size + ")?", true},
    };
    for (const auto& c : cases) {
      marked = c.marks;
      // Asked directly, the controller takes no whole group either.
      if (c.marks == whole) QVERIFY(!duplicates.DeleteDuplicates());
      // Created before the action is triggered, so the end of a deletion can't be missed.
      DuplicatesRunEnd clean;
      // As the results page enables it while files are marked.
      pane->EnableFix(true);
      const QStringList seen = AnswerBoxesOf(c.answer, [&] { pane->FixAction()->trigger(); });
      // Exactly one box in each case: a whole group gets the refusal and no question after it.
      QCOMPARE(seen, QStringList{c.seen});
      if (c.deletes) {
        QTRY_VERIFY_WITH_TIMEOUT(clean.ended, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(Idle(duplicates.Scanner()), 120000);
      }
      // The disk is asked, not the model: `copy` is gone only after the yes, and the file heading
      // the group is there after each case.
      QCOMPARE(std::filesystem::exists(Host(copy)), !c.deletes);
      QVERIFY(std::filesystem::exists(Host(group.file)));
    }
    marked.clear();
  }

  // The free-space and traces panes check the choice themselves; a start
  // the controller refuses leaves the pane idle.
  void findEntriesWarnWithoutAChoice() {
    CRecordingController recorder;
    // Both area recorders pass their calls on to `recorder`, so one empty list proves that no
    // controller was asked.
    CRecordingTracesController tracesRecorder(&recorder);
    CRecordingFreeSpaceController freeSpace(&recorder);
    ShownPanel shown({.controller = &recorder, .freeSpace = &freeSpace, .traces = &tracesRecorder});
    CButtonsPanel& panel = shown.panel;
    // Section 1 raises the free-space pane for code 8, and section 8 the traces pane for code 16.
    GetApp()->ModelSet().FreeSpace()->section = 1;
    panel.SetPane(8);
    GetApp()->ModelSet().EraseTraces()->section = 8;
    panel.SetPane(16);
    CModelFreeSpace* space = GetApp()->ModelSet().FreeSpace();
    CModelEraseTraces* traces = GetApp()->ModelSet().EraseTraces();
    // Options and cleaning method live in the shared models and are restored at the end. Zero
    // means nothing is chosen, which is the case under test.
    const unsigned spaceOptions = space->options;
    const unsigned methods = traces->cleaningMethod;
    space->options = 0;
    traces->cleaningMethod = 0;
    struct Case {
      QAbstractButton* actions;
      const char* entry;
      const char* warning;
    };
    // The texts are the raw ones, in which Qt writes a visible ampersand as "&&".
    const Case cases[] = {
        {panel.FreeSpacePane()->ActionsButton(), "Find Free Space", "Please check at least one item to be recycled"},
        {panel.FreeSpacePane()->ActionsButton(), "Find && Reclaim", "Please check at least one item to be recycled"},
        {panel.ProtectPane()->ActionsButton(), "Find Traces",
         "Please check at least one item which should be Analyzed"},
        {panel.ProtectPane()->ActionsButton(), "Find && Erase Traces",
         "Please check at least one item which to be erased"},
    };
    for (const Case& c : cases) {
      QAction* action = MenuAction(c.actions, QString::fromLatin1(c.entry));
      QVERIFY2(action, c.entry);
      const SeenBox box = AnswerBoxOf([&] { action->trigger(); });
      QCOMPARE(box.title, u"Not enough data"_qs);
      QCOMPARE(box.text, QString::fromLatin1(c.warning));
      QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // Each of the four entries stopped at its warning, before any request went out.
    QVERIFY(recorder.Calls().isEmpty());
    // "Reclaim Free Space" has no check of its own; "Erase Traces" sends
    // the request even when empty. Both are usable once the pages report
    // something to fix.
    GetApp()->Broadcast(&IView::EnableSpaceFix, 1);
    GetApp()->Broadcast(&IView::EnableTraceErase, true);
    MenuAction(panel.FreeSpacePane()->ActionsButton(), u"Reclaim Free Space"_qs)->trigger();
    // The request holds only what the traces page shows ticked.
    CBrowserAdviceModel* rows = traces->BrowserAdviceModel();
    // One user with two item counts gives the two rows checked below.
    CAllUsersBrowserAdvice advice;
    advice.cleaningMethod = 31;
    advice.browsers = 15;
    UserBrowserAdvice user;
    user.user = u"S-1-5-18";
    user.itemCounts = {{1, 1, 100, 0}, {2, 2, 18, 0}};
    advice.users = {user};
    rows->Fill(advice);
    QCOMPARE(rows->rowCount(), 2);
    // One row is unticked so that the request must differ from the whole advice; with both ticked
    // the two could not be told apart.
    rows->setData(rows->index(0, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    MenuAction(panel.ProtectPane()->ActionsButton(), u"Erase Traces"_qs)->trigger();
    QCOMPARE(recorder.Calls(), QStringList({"CleanFreeSpace()", "FixTraceAdvice(*)"}));
    // The same model builds the expected request from the same ticks, so the pane's own request
    // can be compared user by user.
    CAllUsersBrowserAdvice expected;
    rows->BuildEraseRequest(expected);
    const CAllUsersBrowserAdvice& sent = tracesRecorder.LastTraceAdvice();
    // The page's own request, not the whole advice.
    QVERIFY(sent.users == expected.users);
    QVERIFY(sent.users != advice.users);
    // Empties the rows, so the made-up user does not stay in the shared model.
    rows->Fill({});

    // A refused start leaves a ready pane as it was: Actions usable.
    recorder.ClearCalls();
    // One option and one drive make a complete choice, so this start gets past the pane's check
    // and reaches the controller. The update below makes the pane take notice of the new
    // selection.
    space->options = CModelFreeSpace::kRecycleBin;
    const std::list<std::u16string> spaceDrives = space->selectedDrives;
    space->selectedDrives = {u"C:\\"};
    panel.UpdateSpace(SectionTempFiles, SpaceSelectionChanged);
    // From here the recorder answers this call with false, as a controller that refuses the start
    // would.
    recorder.SetResult(u"AnalyzeFreeSpace"_qs, false);
    MenuAction(panel.FreeSpacePane()->ActionsButton(), u"Find Free Space"_qs)->trigger();
    QCOMPARE(recorder.Calls(), QStringList({"AnalyzeFreeSpace()"}));
    QCOMPARE(IdleState(panel.FreeSpacePane()->ActionsButton(), panel.FreeSpacePane()->StopButton()), u"idle"_qs);
    space->selectedDrives = spaceDrives;
    space->options = spaceOptions;
    traces->cleaningMethod = methods;
  }

  void registryPaneFollowsTheCleaner() {
    // It records the actions; the cleaner's answers are still the
    // application's.
    CRecordingRegistryController recorder;
    ShownPanel shown({.registry = &recorder});
    CButtonsPanel& panel = shown.panel;
    CButtonsCleanPaneWidget* pane = panel.CleanPane();
    // Before the first show nothing is there to change.
    panel.RegistryCleanStarted();
    panel.SetPane(4);
    // The start message sent before the first show is not caught up on: the pane builds idle.
    QCOMPARE(IdleState(pane->ActionsButton(), pane->StopButton()), u"idle"_qs);
    QVERIFY(!pane->FixAction()->isEnabled());
    QStringList menu;
    for (QAction* action : pane->ActionsButton()->menu()->actions()) menu << action->iconText();
    // What the menu shows: a doubled ampersand is one on screen.
    QCOMPARE(menu, QStringList({"Find Errors", "Fix Errors", "Find & Fix Errors", "Roll Back"}));

    bool available = false;
    // The answer of the real cleaner is the expected value, because whether there is something to
    // roll back depends on the machine.
    const HRESULT asked = GetApp()->Registry().Cleaner().IsRollBackAvailable(&available);
    // Cleaning, analysis and restore have separate start messages but must look the same in the
    // pane, and one completion message ends each of them.
    for (auto started :
         {&IView::RegistryCleanStarted, &IView::RegistryAnalysisStarted, &IView::RegistryRestoreStarted}) {
      GetApp()->Broadcast(started);
      QCOMPARE(IdleState(pane->ActionsButton(), pane->StopButton()), u"running"_qs);
      // A failed question counts as "not available", so `available` alone is not enough.
      QCOMPARE(pane->RollBackAction()->isEnabled(), SUCCEEDED(asked) && available);
      GetApp()->Broadcast(&IView::RegistryCompleted);
      QCOMPARE(IdleState(pane->ActionsButton(), pane->StopButton()), u"idle"_qs);
    }
    GetApp()->Broadcast(&IView::EnableRegistryFix, true);
    QVERIFY(pane->FixAction()->isEnabled());

    // Enabled by hand, since the cleaner may have nothing to roll back and the entry would then
    // stay off.
    pane->RollBackAction()->setEnabled(true);
    for (const char* entry : {"Find Errors", "Fix Errors", "Find && Fix Errors", "Roll Back"})
      MenuAction(pane->ActionsButton(), QString::fromLatin1(entry))->trigger();
    // Called directly, as Stop is off while no run is going on.
    pane->OnStop();
    QCOMPARE(recorder.Calls(), QStringList({"AnalyzeRegistry()", "FixRegistryAdvice()", "CleanRegistry()",
                                            "RollBackRegistry()", "StopRegistryCleaner()"}));
  }

  // Each skin's sheet parses and applies to every pane; its column rules
  // carry the skin's own values.
  void styleSheetsParse_data() {
    // The slices are the border widths that follow the background picture in the skin's sheet.
    // They are matched as text, so the spacing counts too.
    QTest::addColumn<int>("skin");
    QTest::addColumn<QString>("paneSlices");
    QTest::addColumn<QString>("stepsColour");
    QTest::newRow("Ocean Blue") << 0 << "4 4 10 4"
                                << "#d5e5fc";
    QTest::newRow("Frosted Silver") << 1 << "4 4 15 4"
                                    << "white";
    QTest::newRow("Cool Black") << 2 << "4 4 10 4"
                                << "#9da5b0";
  }
  void styleSheetsParse() {
    QFETCH(int, skin);
    QFETCH(QString, paneSlices);
    QFETCH(QString, stepsColour);
    // Qt reports a sheet it can't parse as a warning when the sheet is applied. The skin change,
    // the building of the panes and their first events therefore all happen under the collecting
    // handler.
    const QStringList warnings = WarningsOf([&] {
      GetApp()->SetSkin(static_cast<uint32_t>(skin));
      ShownPanel shown;
      GetApp()->ModelSet().FreeSpace()->section = 1;
      GetApp()->ModelSet().EraseTraces()->section = 8;
      // Seven panes are raised here, codes 8 and 16 with sections 1 and 8. The three raises after
      // the loop add duplicates, explorer and shredder, which makes all ten panes of the stack.
      for (int pane : {1, 2, 4, 8, 16, 32, 64}) shown.panel.SetPane(pane);
      GetApp()->ModelSet().FreeSpace()->section = 2;
      shown.panel.SetPane(8);
      GetApp()->ModelSet().FreeSpace()->section = 4;
      shown.panel.SetPane(8);
      GetApp()->ModelSet().EraseTraces()->section = 15;
      shown.panel.SetPane(16);
      // Lets pending polish and paint events run while warnings are still being collected.
      QApplication::processEvents();
    });
    // Back to skin 0 before the first check, because a failed check leaves the function at once.
    GetApp()->SetSkin(0);
    QVERIFY2(!warnings.join(u'\n').contains(u"Could not parse"_qs), qPrintable(warnings.join(u'\n')));
    // Read from a skin object made for this purpose, so the application's skin need not change
    // again.
    const QString sheet = StyleSheetText(MakeSkin(skin).StyleName());
    QVERIFY(sheet.contains(u"background_buttons_panel.png) "_qs + paneSlices));
    QVERIFY(sheet.contains(QStringLiteral("font-weight: bold; font-size: 15px; color: %1;").arg(stepsColour)));
  }

  // The sizes the column takes from the skins' pictures, read by an
  // independent reader from the compiled-in files.
  void skinPicturesHaveTheirSizes() {
    // The external reader can't open Qt's compiled-in resources, so each picture is first copied
    // to a real file here. The folder is removed with this object.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const struct {
      const char* picture;
      const char* size;
    } cases[] = {
        {"skin_blue/btn_off.png", "158x30"},
        {"skin_black/btn_off.png", "158x30"},
        {"skin_gray/btn_off.png", "156x28"},
        {"skin_gray/btn_title.png", "156x28"},
        {"skin_blue/main_nav_subnav_bg.png", "158x111"},
        {"skin_black/main_nav_subnav_bg.png", "158x110"},
        {"skin_gray/main_nav_subnav_bg.png", "156x110"},
        {"skin_blue/background_buttons_panel.png", "170x497"},
        {"skin_gray/background_buttons_panel.png", "170x497"},
        {"skin_black/background_buttons_panel.png", "170x497"},
    };
    for (const auto& c : cases) {
      QFile resource(u":/images/"_qs + QString::fromLatin1(c.picture));
      QVERIFY2(resource.open(QIODevice::ReadOnly), c.picture);
      // The slash becomes a dash, which keeps the copies in one folder and the skins apart:
      // "skin_blue/btn_off.png" becomes "skin_blue-btn_off.png".
      const QString copy = folder.filePath(QString::fromLatin1(c.picture).replace(u'/', u'-'));
      QFile out(copy);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(resource.readAll());
      // Closed before the other program starts, so that all bytes are on disk when it reads them.
      out.close();
      QProcess identify;
      // ImageMagick's `identify` must be on the PATH. It prints width and height, for example
      // "158x30"; if it can't be started, the wait below returns false and the test fails.
      identify.start(u"identify"_qs, {u"-format"_qs, u"%wx%h"_qs, copy});
      QVERIFY(identify.waitForFinished(60000));
      QCOMPARE(QString::fromLatin1(identify.readAllStandardOutput()).trimmed(), QString::fromLatin1(c.size));
    }
  }

  // Last: it takes the registry cleaner's server (the agent) away, for
  // good: the question fails instead of waiting, and "Roll Back" goes off.
  // With the agent back, the next question connects again and is answered.
  void rollBackFollowsTheCleanersServer() {
    ShownPanel shown;
    CButtonsPanel& panel = shown.panel;
    panel.SetPane(4);
    CButtonsCleanPaneWidget* pane = panel.CleanPane();
    QVERIFY(SetAgentStartable(false));
    // Starts as true, so the variable by itself would suggest that a roll back is possible; the
    // failed call must be what decides.
    bool available = true;
    // The HRESULT form of RPC_S_SERVER_UNAVAILABLE, Windows error 1722 (0x6BA).
    QCOMPARE(uint32_t(GetApp()->Registry().Cleaner().IsRollBackAvailable(&available)), 0x800706BAu);
    // Switched on first, so that going off is a visible effect of RegistryStopped(), which makes
    // the pane ask the cleaner again.
    pane->RollBackAction()->setEnabled(true);
    panel.RegistryStopped();
    QVERIFY(!pane->RollBackAction()->isEnabled());
    QCOMPARE(IdleState(pane->ActionsButton(), pane->StopButton()), u"idle"_qs);

    QVERIFY(SetAgentStartable(true));
    QCOMPARE(GetApp()->Registry().Cleaner().IsRollBackAvailable(&available), S_OK);
    // Set to the opposite of the expected value, so the check below passes only if the pane has
    // really asked again and used the answer.
    pane->RollBackAction()->setEnabled(!available);
    panel.RegistryStopped();
    QCOMPARE(pane->RollBackAction()->isEnabled(), available);
  }

 private:
  // Stops the agent and keeps anyone from starting it, or lets it start
  // and starts it.
  static bool SetAgentStartable(bool startable) {
    // If the manager can't be opened, the service handle stays null as well and the function
    // returns false. Both handles close themselves on each way out.
    win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    win::UniqueServiceHandle service(manager.Get() ? OpenServiceW(manager.Get(), u"Nq2Agent", SERVICE_ALL_ACCESS)
                                                   : nullptr);
    // Disabled before it is stopped: the program's own questions would
    // otherwise start it again between the two steps.
    if (!service.Get() ||
        !ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, startable ? SERVICE_DEMAND_START : SERVICE_DISABLED,
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      return false;
    // A service already in the wanted state is not controlled again, since starting a running
    // service or stopping a stopped one would be reported as an error.
    const DWORD wanted = startable ? SERVICE_RUNNING : SERVICE_STOPPED;
    return TestServiceState(u"Nq2Agent") == wanted || ControlTestService(u"Nq2Agent", startable);
  }
};

// The machine's servers must be up before the application object is made, because its models and
// controllers talk to them. Destruction runs the other way round, so the application is gone
// before the machine is. If the machine does not start, no test runs and the exit code is 1.
CALVORIX_TEST_CLASS_MAIN(ButtonsPanelTest) {
  CGuiTestMachine machine("buttons-panel");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  ButtonsPanelTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ButtonsPanelTest.moc"
