// The main pane stack: which pane shows, which codes are ignored, the
// order views are registered in, its minimum size, the held-back pages and
// the animation relay.
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "gui/foundation/AnimationEngine.h"
#include "gui/foundation/CentralWidget.h"
#include "gui/testsupport/TestMain.h"

namespace {

constexpr int kPaneCodes[] = {MainPaneHome,    MainPaneOptimize, MainPaneClean,   MainPaneRecycle,
                              MainPaneProtect, MainPaneTweak,    MainPaneHelmsway};

}  // namespace

class CentralWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void theHomePaneShowsFirstAndViewsRegisterInPaneOrder() {
    QList<IView*> registered;
    CCentralWidget stack(nullptr, [&](IView* view) { registered.append(view); });
    QCOMPARE(stack.count(), 7);
    QCOMPARE(stack.currentWidget(), stack.Pane(MainPaneHome));
    QCOMPARE(registered.size(), 7);
    for (int i = 0; i < 7; ++i) {
      QCOMPARE(stack.widget(i), stack.Pane(kPaneCodes[i]));
      QCOMPARE(registered[i], dynamic_cast<IView*>(stack.Pane(kPaneCodes[i])));
      QCOMPARE(stack.Pane(kPaneCodes[i])->parent(), &stack);
    }
  }

  void onlyThePaneCodesChangeThePane_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("shown");  // the code of the pane current afterwards
    QTest::newRow("Helmsway") << 64 << 64;
    QTest::newRow("clean") << 4 << 4;
    QTest::newRow("tweak") << 32 << 32;
    QTest::newRow("zero") << 0 << 2;
    QTest::newRow("two bits") << 6 << 2;
    QTest::newRow("three") << 3 << 2;
    QTest::newRow("beyond the panes") << 128 << 2;
    QTest::newRow("negative") << -1 << 2;
  }
  void onlyThePaneCodesChangeThePane() {
    QFETCH(int, code);
    QFETCH(int, shown);
    CCentralWidget stack;
    stack.SetPane(MainPaneOptimize);
    static_cast<IView&>(stack).SetPane(code);
    QCOMPARE(stack.currentWidget(), stack.Pane(shown));
  }

  void theMinimumSizeCombinesThePanesExplicitMinimums() {
    // The largest height and the largest width come from different panes;
    // a pane whose content asks for more without setting a minimum does
    // not count.
    CCentralWidget stack(nullptr, {}, [](int code, QWidget* parent) {
      auto* pane = new CMainPane(parent);
      if (code == MainPaneClean) pane->setMinimumHeight(480);
      if (code == MainPaneClean) pane->setMinimumWidth(100);
      if (code == MainPaneTweak) pane->setMinimumWidth(620);
      if (code == MainPaneRecycle) {
        auto* big = new QLabel(QString(400, u'x'), pane);
        big->setMinimumSize(2000, 1500);
      }
      return pane;
    });
    QCOMPARE(stack.minimumSize(), QSize(620, 480));
    QCOMPARE(stack.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(stack.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
  }

  void anAnimationTickReachesTheHomePaneOnce() {
    CCentralWidget stack;
    QList<QSignalSpy*> spies;
    for (int code : kPaneCodes)
      spies.append(new QSignalSpy(static_cast<CMainPane*>(stack.Pane(code)), &CMainPane::OnAnimate));
    emit stack.OnAnimate();
    QCOMPARE(spies[0]->count(), 1);
    for (int i = 1; i < spies.size(); ++i) QCOMPARE(spies[i]->count(), 0);
    qDeleteAll(spies);
  }

  // A held-back page is made once, when its pane is asked for (before it
  // shows), shown by other means, or built with the rest; a window round
  // the stack then asks at once for the room the page needs.
  void aHeldBackPageIsMadeOnceWhenFirstNeeded_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("asked for") << 0;
    QTest::newRow("shown by index") << 1;
    QTest::newRow("all built") << 2;
  }
  void aHeldBackPageIsMadeOnceWhenFirstNeeded() {
    QFETCH(int, way);
    QWidget window;
    int made = 0;
    bool madeHidden = false;
    auto* stack = new CCentralWidget(&window, {}, [&](int code, QWidget* parent) {
      auto* pane = new CMainPane(parent);
      if (code != MainPaneRecycle) return pane;
      pane->DeferPage([&](CMainPane* frame) {
        ++made;
        madeHidden = !frame->isVisible();
        auto* layout = new QVBoxLayout(frame);
        auto* page = new QLabel(u"page"_qs, frame);
        page->setMinimumSize(1500, 1200);
        layout->addWidget(page);
      });
      return pane;
    });
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(stack);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* pane = static_cast<CMainPane*>(stack->Pane(MainPaneRecycle));
    QVERIFY(pane->IsPageDeferred());
    QCOMPARE(made, 0);
    QVERIFY(window.minimumSizeHint().width() < 1500);

    if (way == 0) stack->SetPane(MainPaneRecycle);
    if (way == 1) stack->setCurrentWidget(pane);
    if (way == 2) stack->BuildDeferredPages();
    QCOMPARE(made, 1);
    QVERIFY(!pane->IsPageDeferred());
    if (way == 0) QVERIFY(madeHidden);
    QVERIFY(window.minimumSizeHint().width() >= 1500);
    QVERIFY(window.minimumSizeHint().height() >= 1200);

    stack->SetPane(MainPaneHome);
    stack->SetPane(MainPaneRecycle);
    stack->BuildDeferredPages();
    QCOMPARE(made, 1);
    QCOMPARE(pane->findChildren<QLabel*>().size(), 1);
  }

  void theMainWindowsClockAnimatesTheHomePane() {
    // The main window connects the animation engine's tick to the stack's
    // relay; ticks arrive from the engine's thread, queued to this one.
    CCentralWidget stack;
    CAnimationEngine engine;
    connect(&engine, &CAnimationEngine::Animate, &stack, &CCentralWidget::OnAnimate);
    QSignalSpy home(static_cast<CMainPane*>(stack.Pane(MainPaneHome)), &CMainPane::OnAnimate);
    QSignalSpy other(static_cast<CMainPane*>(stack.Pane(MainPaneClean)), &CMainPane::OnAnimate);
    QCOMPARE(engine.Start(10), DWORD(0));
    engine.SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(home.count() >= 2, 30000);
    engine.Stop();
    QCOMPARE(other.count(), 0);
  }
};

CALVORIX_GUI_TEST_MAIN(CentralWidgetTest)
#include "CentralWidgetTest.moc"
