// The one clock of the main window's animations: a thread of its own, woken
// by a periodic waitable timer, that emits Animate() on every tick while the
// engine is enabled. The timer runs only while the engine is enabled: a
// disabled engine's thread sleeps, so that an idle program is not woken.
// Animate() is emitted in the engine's thread, so receivers on the GUI
// thread get it queued.
//
// CAnimationDemand lists the animations that want ticks now (a busy icon, a
// sweeping dial); the main window enables its engine only while one does and
// the window is shown.
#pragma once

#include <QObject>
#include <vector>

#include "common/policy/Lockable.h"
#include "win/types.h"
#include "win/uniquehandle.h"

class CAnimationEngine : public QObject, public CLockable {
  Q_OBJECT

 public:
  static constexpr int kMinimumFrameRate = 1;
  // The timer's period is 1000 / rate whole milliseconds and must be at
  // least one.
  static constexpr int kMaximumFrameRate = 1000;

  explicit CAnimationEngine(QObject* parent = nullptr);
  // Ends the thread before the engine's memory goes.
  ~CAnimationEngine() override;

  // Starts the timer thread: 0 when it runs, otherwise the system error
  // code of the step that failed, with whatever that step's predecessors
  // created released again. A rate outside 1..1000 and a second start of a
  // running engine are refused and change nothing.
  DWORD Start(int frames_per_second);
  // Ends the thread and closes the handles; nothing when none runs.
  void Stop();
  // Starts or stops the timer of a running engine (and of the next start).
  void SetEnabled(bool enabled);
  int GetFrameRate();
  bool IsEnabled();
  // Whether the timer runs: started and enabled.
  bool IsTicking();

 signals:
  void Animate();

 private:
  static DWORD TimerLoop(LPVOID engine);
  void RunTimerLoop();
  // Arms the periodic timer while enabled, cancels it otherwise; under the
  // lock.
  void ApplyEnabledLocked();

  win::UniqueHandle m_thread;
  win::UniqueHandle m_stopEvent;
  win::UniqueHandle m_timer;
  int m_frameRate = 10;
  bool m_enabled = false;
};

// GUI thread only.
class CAnimationDemand : public QObject {
  Q_OBJECT

 public:
  static CAnimationDemand& Instance();

  // `animation` wants ticks, or no longer does; an animation that goes
  // stops wanting them.
  void Want(QObject* animation, bool wants);
  bool IsWanted() const { return !m_wanting.empty(); }

 signals:
  // Sent when the first animation starts wanting ticks and when the last
  // one stops.
  void Changed(bool wanted);

 private:
  struct Wanting {
    QObject* animation;
    QMetaObject::Connection gone;
  };
  std::vector<Wanting> m_wanting;
};
