// The main window as the program shows it at start, before its application
// object has connected a server, on a real X server over the real engine
// and agent of a test machine with a FAT32 image drive: once the servers
// answer, that window shows what a window built after them shows.
// Screenshots of it before and after. The areas' pages, made when their
// panes are first shown, look as ones made with the window and Tab visits
// them in the same order.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <memory>

#include "gui/core/App.h"
#include "gui/core/MainWindow.h"
#include "gui/pages/home/ButtonsPanel.h"
#include "gui/pages/home/HomeWidget.h"
#include "gui/pages/home/UpperPanel.h"
#include "gui/pages/optimize/OptimizeSettingsWidget.h"
#include "gui/pages/optimize/OptimizeWidget.h"
#include "gui/pages/options/AutoWidget.h"
#include "gui/pages/privacy/ProtectWidget.h"
#include "gui/pages/registry/CleanWidget.h"
#include "gui/pages/space/RecycleWidget.h"
#include "gui/pages/tools/TweakWidget.h"
#include "gui/program/MainWindowParts.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"

namespace {

constexpr char kStartImageDrive = 'H';

// What a user reads in a part of the window: its shown labels' and
// buttons' texts and its tables' cells, in the order of the widget tree.
QStringList ShownTexts(const QWidget* part) {
  QStringList texts;
  for (const QWidget* widget : part->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(part)) continue;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget); view && view->model()) {
      const QAbstractItemModel* model = view->model();
      for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
          texts << model->index(row, column).data().toString();
    }
  }
  return texts;
}

// The window's pane `pane`, made current (and its page made, when held back).
QWidget* ShowPane(CMainWindow& window, int pane) {
  CCentralWidget* stack = window.MainWidget()->Background()->CentralWidget();
  stack->SetPane(pane);
  return stack->currentWidget();
}

// What Tab visits, from the window round to it again: each widget that
// takes the focus by Tab, named by its class and object name.
QStringList TabChain(QWidget* window) {
  QStringList chain;
  for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain())
    if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
      chain << QString::fromLatin1(widget->metaObject()->className()) + u':' + widget->objectName();
  return chain;
}

// Whether two pictures of a page are the same but for the sort arrows of
// its tables' headers: a header polished before its table turned sorting
// on draws the arrow the other way up, and a page made with the window is
// polished at another moment than one made when first shown.
bool SameBesideSortArrows(const QImage& a, const QImage& b, const QWidget* page) {
  if (a.size() != b.size()) return false;
  constexpr int kArrowRoom = 16;
  const QList<QHeaderView*> headers = page->findChildren<QHeaderView*>();
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      const bool inArrow = std::any_of(headers.begin(), headers.end(), [&](const QHeaderView* header) {
        if (!header->isVisible() || !header->isSortIndicatorShown()) return false;
        const int section = header->sortIndicatorSection();
        const QPoint origin = header->mapTo(page, QPoint(0, 0));
        const int right = origin.x() + header->sectionViewportPosition(section) + header->sectionSize(section);
        return y >= origin.y() && y < origin.y() + header->height() && x < right && x >= right - kArrowRoom;
      });
      if (!inArrow) return false;
    }
  return true;
}

constexpr int kLaterPanes[] = {MainPaneOptimize, MainPaneClean, MainPaneRecycle,
                               MainPaneProtect,  MainPaneTweak, MainPaneHelmsway};

std::unique_ptr<CMainWindow> ShownWindow() {
  auto window = std::make_unique<CMainWindow>();
  window->resize(1100, 760);
  window->show();
  return window;
}

}  // namespace

class ProgramStartScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void theFirstWindowShowsWhatTheServersAnswer() {
    CApp* app = GetApp();
    QVERIFY(!app->AreServersConnected());
    // As the program makes it: the areas' pages are made when first shown,
    // here once the servers have answered.
    InstallMainWindowParts(PageBuild::WhenShown);
    std::unique_ptr<CMainWindow> first = ShownWindow();
    InstallMainWindowParts();
    QVERIFY(QTest::qWaitForWindowExposed(first.get()));
    // Not yet known: no drive, no client step.
    QVERIFY(GetApp()->ModelSet().Defrager()->drives.empty());
    QVERIFY(app->StartupSteps().empty());
    QVERIFY(!Screenshot(first.get(), u"program-start"_qs, u"before-servers"_qs).isNull());

    app->ConnectServers();
    QVERIFY(app->AreServersConnected());
    QVERIFY(!GetApp()->ModelSet().Defrager()->drives.empty());
    std::unique_ptr<CMainWindow> later = ShownWindow();
    QVERIFY(QTest::qWaitForWindowExposed(later.get()));
    QVERIFY(!Screenshot(first.get(), u"program-start"_qs, u"after-servers"_qs).isNull());

    const auto compare = [&](auto part) {
      const QStringList before = ShownTexts(part(*first)), after = ShownTexts(part(*later));
      QVERIFY(!after.isEmpty());
      QCOMPARE(before, after);
    };
    compare([](CMainWindow& window) { return window.findChild<CHomeWidget*>(); });
    QVERIFY(first->findChild<COptimizeWidget*>() == nullptr);
    compare([](CMainWindow& window) {
      ShowPane(window, MainPaneOptimize);
      return window.findChild<COptimizeWidget*>()->DriveTable();
    });
    ShowPane(*first, MainPaneHome);
    ShowPane(*later, MainPaneHome);
    compare([](CMainWindow& window) { return window.findChild<CButtonsPanel*>(); });
    compare([](CMainWindow& window) { return window.findChild<CUpperPanel*>(); });

    // A second call connects nothing again.
    const size_t steps = app->StartupSteps().size();
    app->ConnectServers();
    QCOMPARE(app->StartupSteps().size(), steps);
  }

  // The pages that the program makes when their panes are first shown: the
  // window keeps its size and asks for what a window made with the pages
  // asks for, Tab visits each page as it visits one made with the window,
  // and each page looks, in every skin, as one made with the window.
  void thePagesMadeWhenFirstShownLookAsOnesMadeWithTheWindow() {
    InstallMainWindowParts();
    auto made = std::make_unique<CMainWindow>();
    InstallMainWindowParts(PageBuild::WhenShown);
    auto held = std::make_unique<CMainWindow>();
    InstallMainWindowParts();
    QVERIFY(held->findChild<CHomeWidget*>() != nullptr);
    QVERIFY(held->findChild<COptimizeWidget*>() == nullptr);
    QVERIFY(held->findChild<CCleanWidget*>() == nullptr);
    QVERIFY(held->findChild<CRecycleWidget*>() == nullptr);
    QVERIFY(held->findChild<CProtectWidget*>() == nullptr);
    QVERIFY(held->findChild<CTweakWidget*>() == nullptr);
    QVERIFY(held->findChild<CAutoWidget*>() == nullptr);
    made->PlaceOnScreen();
    made->show();
    QVERIFY(QTest::qWaitForWindowExposed(made.get()));
    // As the program restores a saved size.
    held->setGeometry(made->geometry());
    held->show();
    QVERIFY(QTest::qWaitForWindowExposed(held.get()));
    QCOMPARE(held->size(), made->size());

    // In the skin the windows were made in (the pages made later are
    // polished once, as the program's), then in each skin after a change.
    for (int skin : {-1, 1, 2, 0}) {
      if (skin >= 0) GetApp()->SetSkin(static_cast<uint32_t>(skin));
      for (int pane : kLaterPanes) {
        // The held page first: showing a page may store its tables' header
        // state, which a page made after it would read.
        QWidget* held_pane = ShowPane(*held, pane);
        QWidget* made_pane = ShowPane(*made, pane);

        QTRY_VERIFY(held_pane->isVisible() && made_pane->isVisible());
        QCOMPARE(TabChain(held.get()), TabChain(made.get()));
        // Once both have laid out the pane they show.
        const auto same = [&] {
          return SameBesideSortArrows(held_pane->grab().toImage(), made_pane->grab().toImage(), held_pane);
        };
        QTRY_VERIFY2(same(), qPrintable(u"pane %1, skin %2"_qs.arg(pane).arg(skin)));
        QVERIFY(
            !Screenshot(held.get(), u"program-start"_qs,
                        u"pane-%1-made-later-skin-%2"_qs.arg(pane).arg(skin < 0 ? u"first"_qs : QString::number(skin)))
                 .isNull());
      }
    }
    QCOMPARE(held->minimumSizeHint(), made->minimumSizeHint());
    // Once the window has laid itself out again.
    QTRY_COMPARE(held->minimumSize(), made->minimumSize());
    QCOMPARE(held->size(), made->size());
  }
};

CALVORIX_TEST_CLASS_MAIN(ProgramStartScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("program-start");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  if (const std::string image = machine.AttachFat32Image(kStartImageDrive); !image.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", image.c_str());
    return 1;
  }
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  CApp app(argc, argv, CApp::ServerStart::Later);
  app.setQuitOnLastWindowClosed(false);
  InstallMainWindowParts();
  ProgramStartScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ProgramStartScreenTest.moc"
