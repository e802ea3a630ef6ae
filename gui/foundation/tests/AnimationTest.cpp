// The animated icon's frames read back from its pictures, and the animation
// engine's real timer thread: ticks only while enabled (its timer stopped
// otherwise), rates it refuses, stopping twice and destruction while it
// ticks; the animations that want ticks.
#include <QPainter>
#include <QTest>
#include <atomic>
#include <memory>

#include "gui/foundation/AnimatedIcon.h"
#include "gui/foundation/AnimationEngine.h"
#include "gui/testsupport/TestMain.h"
#include "win/errors.h"

namespace {

QPixmap Filled(const QColor& colour) {
  QPixmap pixmap(8, 8);
  pixmap.fill(colour);
  return pixmap;
}

QColor Shown(CAnimatedIcon& icon) { return icon.grab().toImage().pixelColor(4, 4); }

// Generous bound for the engine's thread to show a tick; never a measure.
constexpr int kTickBoundMs = 20000;

}  // namespace

class AnimationTest : public QObject {
  Q_OBJECT

 private slots:
  void busyIconCyclesThroughItsFramesAndIdleShowsTheStillPicture() {
    const QColor idle(10, 10, 10);
    std::vector<QPixmap> frames;
    std::vector<QColor> colours;
    for (int i = 0; i < 8; ++i) {
      colours.emplace_back(20 + 25 * i, 255 - 20 * i, 7 * i);
      frames.push_back(Filled(colours.back()));
    }
    CAnimatedIcon icon;
    icon.SetIdlePixmap(Filled(idle));
    icon.SetBusyFrames(frames);
    QCOMPARE(icon.sizeHint(), QSize(8, 8));
    QCOMPARE(icon.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(icon.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    icon.resize(8, 8);

    icon.OnAnimate();  // idle: ticks change nothing
    QCOMPARE(icon.FrameIndex(), 0);
    QCOMPARE(Shown(icon), idle);

    icon.SetBusy();
    QVERIFY(icon.IsBusy());
    QCOMPARE(Shown(icon), colours[0]);
    for (int tick = 1; tick <= 8; ++tick) {
      icon.OnAnimate();
      QCOMPARE(Shown(icon), colours[tick % 8]);  // the eighth tick is back at the first frame
    }
    icon.OnAnimate();
    icon.OnAnimate();
    QCOMPARE(icon.FrameIndex(), 2);
    icon.SetBusy();  // busy again restarts at the first frame
    QCOMPARE(icon.FrameIndex(), 0);

    icon.OnAnimate();
    icon.OnAnimate();
    icon.OnAnimate();
    icon.SetBusyFrames({frames[0], frames[1]});  // fewer frames: never past the end
    QCOMPARE(icon.FrameIndex(), 0);
    QCOMPARE(Shown(icon), colours[0]);

    icon.SetIdle();
    QVERIFY(!icon.IsBusy());
    QCOMPARE(Shown(icon), idle);

    icon.SetToolTip(u"Scanning"_qs);
    QCOMPARE(icon.toolTip(), u"Scanning"_qs);
  }

  void busyIconWithoutFramesKeepsTheIdlePicture() {
    const QColor idle(200, 30, 90);
    CAnimatedIcon icon;
    icon.SetIdlePixmap(Filled(idle));
    icon.resize(8, 8);
    icon.SetBusy();
    icon.OnAnimate();
    QCOMPARE(icon.FrameIndex(), 0);
    QCOMPARE(Shown(icon), idle);
  }

  void engineTicksOnlyWhileEnabled() {
    CAnimationEngine engine;
    QCOMPARE(engine.GetFrameRate(), 10);
    QVERIFY(!engine.IsEnabled());
    std::atomic<int> ticks{0};
    connect(
        &engine, &CAnimationEngine::Animate, this, [&] { ++ticks; }, Qt::DirectConnection);
    QCOMPARE(engine.Start(200), ERROR_SUCCESS);
    QCOMPARE(engine.GetFrameRate(), 200);
    // Disabled, the thread sleeps: no timer wakes it.
    QVERIFY(!engine.IsTicking());
    QTest::qWait(300);
    QCOMPARE(ticks.load(), 0);
    engine.SetEnabled(true);
    QVERIFY(engine.IsEnabled());
    QVERIFY(engine.IsTicking());
    QTRY_VERIFY_WITH_TIMEOUT(ticks.load() >= 3, kTickBoundMs);
    engine.SetEnabled(false);
    QVERIFY(!engine.IsTicking());
    engine.SetEnabled(true);  // and again
    const int before = ticks.load();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.load() > before, kTickBoundMs);
    engine.Stop();
    QVERIFY(!engine.IsTicking());
    const int after_stop = ticks.load();
    QTest::qWait(100);
    QCOMPARE(ticks.load(), after_stop);
    engine.Stop();  // a second stop does nothing
  }

  // An icon wants ticks while busy with frames, and no longer once idle or
  // gone; the demand says so when the first starts and the last stops.
  void busyIconsWantTicksUntilIdleOrGone() {
    CAnimationDemand& demand = CAnimationDemand::Instance();
    QVERIFY(!demand.IsWanted());
    QList<bool> changes;
    const QMetaObject::Connection watch =
        connect(&demand, &CAnimationDemand::Changed, this, [&](bool wanted) { changes << wanted; });
    CAnimatedIcon first;
    auto second = std::make_unique<CAnimatedIcon>();
    first.SetBusy();  // no frames: nothing to animate
    QVERIFY(!demand.IsWanted());
    first.SetBusyFrames({Filled(Qt::red), Filled(Qt::green)});
    QVERIFY(demand.IsWanted());
    second->SetBusyFrames({Filled(Qt::blue)});
    second->SetBusy();
    first.SetIdle();
    QVERIFY(demand.IsWanted());
    second.reset();  // gone while busy
    QVERIFY(!demand.IsWanted());
    first.SetBusy();
    first.SetBusy();
    first.SetIdle();
    QCOMPARE(changes, QList<bool>({true, false, true, false}));
    disconnect(watch);
  }

  void ticksReachTheGuiThreadQueued() {
    CAnimationEngine engine;
    CAnimatedIcon icon;
    icon.SetBusyFrames({Filled(Qt::red), Filled(Qt::green), Filled(Qt::blue)});
    icon.SetBusy();
    connect(&engine, &CAnimationEngine::Animate, &icon, &CAnimatedIcon::OnAnimate);
    engine.SetEnabled(true);  // before the start, as the main window may
    QCOMPARE(engine.Start(50), ERROR_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(icon.FrameIndex() != 0, kTickBoundMs);
  }

  void startRefusesRatesOutsideOneToAThousand_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<DWORD>("result");
    QTest::newRow("zero") << 0 << ERROR_INVALID_PARAMETER;
    QTest::newRow("negative") << -10 << ERROR_INVALID_PARAMETER;
    QTest::newRow("above a thousand") << 1001 << ERROR_INVALID_PARAMETER;
    QTest::newRow("one") << 1 << ERROR_SUCCESS;
    QTest::newRow("a thousand") << 1000 << ERROR_SUCCESS;
  }
  void startRefusesRatesOutsideOneToAThousand() {
    QFETCH(int, rate);
    QFETCH(DWORD, result);
    CAnimationEngine engine;
    QCOMPARE(engine.Start(rate), result);
    QCOMPARE(engine.GetFrameRate(), result == ERROR_SUCCESS ? rate : 10);
    if (result != ERROR_SUCCESS) QCOMPARE(engine.Start(10), ERROR_SUCCESS);  // nothing left behind
    QCOMPARE(engine.Start(20), ERROR_BUSY);                                  // one thread per engine
  }

  void stopWithoutStartReturnsAndDestructionEndsARunningThread() {
    {
      CAnimationEngine never_started;
      never_started.Stop();
      never_started.Stop();
    }
    std::atomic<int> ticks{0};
    auto engine = std::make_unique<CAnimationEngine>();
    connect(
        engine.get(), &CAnimationEngine::Animate, this, [&] { ++ticks; }, Qt::DirectConnection);
    engine->SetEnabled(true);
    QCOMPARE(engine->Start(1000), ERROR_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.load() > 0, kTickBoundMs);
    engine.reset();  // while it ticks
    const int after = ticks.load();
    QTest::qWait(50);
    QCOMPARE(ticks.load(), after);
  }
};

CALVORIX_GUI_TEST_MAIN(AnimationTest)
#include "AnimationTest.moc"
