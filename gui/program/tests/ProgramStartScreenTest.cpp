// The main window as the program shows it at start, before its application
// object has connected a server, on a real X server over the real engine
// and agent of a test machine with a FAT32 image drive: once the servers
// answer, that window shows what a window built after them shows.
// Screenshots of it before and after. The optimise page made once the
// window shows looks as one made with the window.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QTest>
#include <memory>

#include "App.h"
#include "ButtonsPanel.h"
#include "GuiTestMachine.h"
#include "HomeWidget.h"
#include "MainWindow.h"
#include "MainWindowParts.h"
#include "OptimizeSettingsWidget.h"
#include "OptimizeWidget.h"
#include "ScreenTest.h"
#include "Screenshot.h"
#include "UpperPanel.h"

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
    std::unique_ptr<CMainWindow> first = ShownWindow();
    QVERIFY(QTest::qWaitForWindowExposed(first.get()));
    // Not yet known: no drive, no client step.
    QVERIFY(GetDefragerModel()->drives.empty());
    QVERIFY(app->StartupSteps().empty());
    QVERIFY(!Screenshot(first.get(), u"program-start"_qs, u"before-servers"_qs).isNull());

    app->ConnectServers();
    QVERIFY(app->AreServersConnected());
    QVERIFY(!GetDefragerModel()->drives.empty());
    std::unique_ptr<CMainWindow> later = ShownWindow();
    QVERIFY(QTest::qWaitForWindowExposed(later.get()));
    QVERIFY(!Screenshot(first.get(), u"program-start"_qs, u"after-servers"_qs).isNull());

    const auto compare = [&](auto part) {
      const QStringList before = ShownTexts(part(*first)), after = ShownTexts(part(*later));
      QVERIFY(!after.isEmpty());
      QCOMPARE(before, after);
    };
    compare([](CMainWindow& window) { return window.findChild<CHomeWidget*>(); });
    compare([](CMainWindow& window) { return window.findChild<COptimizeWidget*>()->DriveTable(); });
    compare([](CMainWindow& window) { return window.findChild<CButtonsPanel*>(); });
    compare([](CMainWindow& window) { return window.findChild<CUpperPanel*>(); });

    // A second call connects nothing again.
    const size_t steps = app->StartupSteps().size();
    app->ConnectServers();
    QCOMPARE(app->StartupSteps().size(), steps);
  }

  // The optimise page that the program makes once its window shows: the
  // window keeps its size and asks for what a window made with the page
  // asks for, and the page looks, in every skin, as one made with the
  // window.
  void theOptimizePageMadeOnceTheWindowShowsLooksAsOneMadeWithIt() {
    InstallMainWindowParts();
    auto made = std::make_unique<CMainWindow>();
    InstallMainWindowParts(OptimizePageBuild::Deferred);
    auto held = std::make_unique<CMainWindow>();
    InstallMainWindowParts();
    QVERIFY(held->findChild<COptimizeWidget*>() == nullptr);
    made->PlaceOnScreen();
    made->show();
    QVERIFY(QTest::qWaitForWindowExposed(made.get()));
    // As the program restores a saved size.
    held->setGeometry(made->geometry());
    held->show();
    QVERIFY(QTest::qWaitForWindowExposed(held.get()));
    QCOMPARE(held->size(), made->size());

    held->BuildDeferredPages();
    QVERIFY(held->findChild<COptimizeWidget*>() != nullptr);
    QCOMPARE(held->minimumSizeHint(), made->minimumSizeHint());
    // Once the window has laid itself out again.
    QTRY_COMPARE(held->minimumSize(), made->minimumSize());
    QCOMPARE(held->size(), made->size());

    const auto pane = [](CMainWindow& window) {
      CCentralWidget* stack = window.MainWidget()->Background()->CentralWidget();
      stack->SetPane(MainPaneOptimize);
      return stack->currentWidget();
    };
    for (uint32_t skin : {0u, 1u, 2u}) {
      GetApp()->SetSkin(skin);
      QWidget* made_pane = pane(*made);
      QWidget* held_pane = pane(*held);
      QTRY_VERIFY(held_pane->isVisible() && made_pane->isVisible());
      // Once both have laid out the pane they show.
      const auto same = [&] { return held_pane->grab().toImage() == made_pane->grab().toImage(); };
      QTRY_VERIFY(same());
      QVERIFY(!Screenshot(held.get(), u"program-start"_qs, u"optimize-made-later-skin-%1"_qs.arg(skin)).isNull());
    }
    GetApp()->SetSkin(0);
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
