// The one clock of the main window's animations: a thread of its own, woken
// by a periodic waitable timer, that emits Animate() on every tick while the
// engine is enabled. The thread keeps ticking while disabled; those ticks
// emit nothing. Animate() is emitted in the engine's thread, so receivers on
// the GUI thread get it queued.
#pragma once

#include <QObject>

#include "Lockable.h"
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
  void SetEnabled(bool enabled);
  int GetFrameRate();
  bool IsEnabled();

 signals:
  void Animate();

 private:
  static DWORD TimerLoop(LPVOID engine);
  void RunTimerLoop();

  win::UniqueHandle m_thread;
  win::UniqueHandle m_stopEvent;
  win::UniqueHandle m_timer;
  int m_frameRate = 10;
  bool m_enabled = false;
};
