/*
 * Runs a thread that waits on a stop event and a periodic timer and emits a signal for a tick,
 * next to a GUI-side list of the objects that want ticks. Enabling and disabling only arm or
 * cancel the timer; the thread stays in its wait. It copies the raw handles once at its start, so
 * it must have ended before they are closed.
 */
#include "gui/foundation/AnimationEngine.h"

#include <algorithm>

#include "win/errors.h"
#include "win/sync.h"

namespace {

// Relative due times of a waitable timer are negative counts of 100 ns.
constexpr LONGLONG kHundredNanosecondsPerMillisecond = 10000;

}  // namespace

CAnimationEngine::CAnimationEngine(QObject* parent) : QObject(parent) {}

CAnimationEngine::~CAnimationEngine() { Stop(); }

DWORD CAnimationEngine::Start(int frames_per_second) {
  if (frames_per_second < kMinimumFrameRate || frames_per_second > kMaximumFrameRate) return ERROR_INVALID_PARAMETER;
  if (m_thread) return ERROR_BUSY;
  m_frameRate = frames_per_second;

  win::UniqueHandle stop_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_event) return GetLastError();
  win::UniqueHandle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  if (!timer) return GetLastError();
  {
    // The thread reads the handles under the lock as soon as it runs.
    CScopedLock lock(this);
    m_stopEvent = std::move(stop_event);
    m_timer = std::move(timer);
    ApplyEnabledLocked();
  }
  HANDLE thread = CreateThread(nullptr, 0, &CAnimationEngine::TimerLoop, this, 0, nullptr);
  if (thread == nullptr) {
    // Read before the handles are closed, as those calls may replace the last error.
    const DWORD error = GetLastError();
    CScopedLock lock(this);
    m_stopEvent.Reset();
    m_timer.Reset();
    return error;
  }
  m_thread.Reset(thread);
  return ERROR_SUCCESS;
}

void CAnimationEngine::Stop() {
  // The wait happens without the lock: the thread takes it in IsEnabled before emitting and could
  // otherwise never get back to see the stop event.
  if (m_thread) {
    SetEvent(m_stopEvent.Get());
    WaitForSingleObject(m_thread.Get(), INFINITE);
    CScopedLock lock(this);
    m_stopEvent.Reset();
    m_thread.Reset();
  }
  CScopedLock lock(this);
  m_timer.Reset();
}

void CAnimationEngine::SetEnabled(bool enabled) {
  CScopedLock lock(this);
  if (m_enabled == enabled) return;
  m_enabled = enabled;
  ApplyEnabledLocked();
}

void CAnimationEngine::ApplyEnabledLocked() {
  if (!m_timer) return;
  if (!m_enabled) {
    CancelWaitableTimer(m_timer.Get());
    return;
  }
  // Whole milliseconds, rounded down: 60 frames per second give a period of 16 and a first due
  // time of -160000.
  const LONG period = 1000 / m_frameRate;
  LARGE_INTEGER due{};
  due.QuadPart = -static_cast<LONGLONG>(period) * kHundredNanosecondsPerMillisecond;
  SetWaitableTimer(m_timer.Get(), &due, period, nullptr, nullptr, FALSE);
}

bool CAnimationEngine::IsTicking() {
  CScopedLock lock(this);
  return m_enabled && m_thread;
}

int CAnimationEngine::GetFrameRate() {
  CScopedLock lock(this);
  return m_frameRate;
}

bool CAnimationEngine::IsEnabled() {
  CScopedLock lock(this);
  return m_enabled;
}

DWORD CAnimationEngine::TimerLoop(LPVOID engine) {
  static_cast<CAnimationEngine*>(engine)->RunTimerLoop();
  return 0;
}

void CAnimationEngine::RunTimerLoop() {
  HANDLE handles[2] = {};
  {
    CScopedLock lock(this);
    handles[0] = m_stopEvent.Get();  // first, so that a stop wins a tie
    handles[1] = m_timer.Get();
  }
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
      CancelWaitableTimer(handles[1]);
      return;
    }
    // A tick already signalled survives CancelWaitableTimer, so the flag is asked again before
    // emitting.
    if (result == WAIT_OBJECT_0 + 1 && IsEnabled()) emit Animate();
  }
}

CAnimationDemand& CAnimationDemand::Instance() {
  // Never destroyed: animations may go after the application object.
  static auto* demand = new CAnimationDemand;
  return *demand;
}

void CAnimationDemand::Want(QObject* animation, bool wants) {
  const auto found = std::find_if(m_wanting.begin(), m_wanting.end(),
                                  [animation](const Wanting& wanting) { return wanting.animation == animation; });
  // Repeated wishes end here, so an object is listed once and has one destroyed connection.
  if (wants == (found != m_wanting.end())) return;
  if (wants) {
    m_wanting.push_back(
        {animation, connect(animation, &QObject::destroyed, this, [this, animation] { Want(animation, false); })});
  } else {
    disconnect(found->gone);
    m_wanting.erase(found);
  }
  // After an addition a size of 1 means the first, after a removal 0 means the last; a second
  // animation makes it 2 and sends nothing.
  if (m_wanting.size() == (wants ? 1u : 0u)) emit Changed(wants);
}
