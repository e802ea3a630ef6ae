// Waitable timers. One service thread per process sleeps until the earliest
// armed timer is due and signals it (again each period for periodic ones).
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/sync/SyncInternal.h"
#include "win/errors.h"

namespace win::sync {
namespace {

using Clock = std::chrono::steady_clock;

class CTimer : public KObject {
 public:
  explicit CTimer(bool manual_reset) : manual_reset(manual_reset) {}
  const char* TypeName() const override { return "Timer"; }
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(DWORD) override { return signaled; }
  bool Acquire(DWORD) override {
    if (!manual_reset) signaled = false;
    return false;
  }

  const bool manual_reset;
  bool signaled = false;  // dispatcher lock
  // Service lock (taken after the dispatcher lock when both are needed).
  bool armed = false;
  Clock::time_point due;
  LONG period_ms = 0;
};

struct TimerService {
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::weak_ptr<CTimer>> armed;
  bool running = false;
};

TimerService& Service() {
  static auto* service = new TimerService;  // never destroyed: the thread outlives static destruction
  return *service;
}

void ServiceMain() {
  auto& service = Service();
  std::unique_lock<std::mutex> lock(service.lock);
  for (;;) {
    std::optional<Clock::time_point> earliest;
    std::erase_if(service.armed, [&](const std::weak_ptr<CTimer>& weak) {
      auto timer = weak.lock();
      if (!timer || !timer->armed) return true;
      if (!earliest || timer->due < *earliest) earliest = timer->due;
      return false;
    });
    if (!earliest) {
      service.wake.wait(lock);
      continue;
    }
    if (Clock::now() < *earliest) {
      service.wake.wait_until(lock, *earliest);
      continue;
    }
    // Something is due: signal it under the dispatcher lock, which comes
    // first in the lock order.
    std::vector<std::shared_ptr<CTimer>> candidates;
    for (auto& weak : service.armed)
      if (auto timer = weak.lock()) candidates.push_back(std::move(timer));
    lock.unlock();
    {
      std::lock_guard<std::mutex> dispatcher(DispatcherLock());
      std::lock_guard<std::mutex> relock(service.lock);
      const auto now = Clock::now();
      for (auto& timer : candidates) {
        if (!timer->armed || timer->due > now) continue;
        timer->signaled = true;
        WakeWaitersLocked(*timer);
        if (timer->period_ms > 0) {
          // A late period fires once, not once per missed period.
          const auto period = std::chrono::milliseconds(timer->period_ms);
          while (timer->due <= now) timer->due += period;
        } else {
          timer->armed = false;
        }
      }
    }
    candidates.clear();
    lock.lock();
  }
}

std::shared_ptr<CTimer> TimerOf(HANDLE handle) { return LookupHandleAs<CTimer>(handle); }

}  // namespace
}  // namespace win::sync

using win::sync::CTimer;

extern "C" {

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, LPCWSTR) {
  HANDLE handle = win::InsertHandle(std::make_shared<CTimer>(manual_reset != FALSE));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL SetWaitableTimer(HANDLE handle, const LARGE_INTEGER* due_time, LONG period, void* completion, LPVOID,
                      BOOL resume) {
  auto timer = win::sync::TimerOf(handle);
  if (!timer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!due_time || period < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (completion) {
    // Completion routines run as APCs in alertable waits, which this
    // platform does not have.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  using win::sync::Clock;
  const auto now = Clock::now();
  LONGLONG delay_100ns = due_time->QuadPart < 0
                             ? -due_time->QuadPart
                             : due_time->QuadPart - static_cast<LONGLONG>(win::host::SystemClockNow());
  if (delay_100ns < 0) delay_100ns = 0;  // an absolute time already past fires now
  const auto due = now + std::chrono::nanoseconds(delay_100ns) * 100;
  auto& service = win::sync::Service();
  {
    std::lock_guard<std::mutex> dispatcher(win::DispatcherLock());
    std::lock_guard<std::mutex> lock(service.lock);
    timer->signaled = false;
    timer->armed = true;
    timer->due = due;
    timer->period_ms = period;
    const bool listed = std::any_of(service.armed.begin(), service.armed.end(),
                                    [&](const std::weak_ptr<CTimer>& weak) { return weak.lock() == timer; });
    if (!listed) service.armed.push_back(timer);
    if (!service.running) {
      std::thread(win::sync::ServiceMain).detach();
      service.running = true;
    }
  }
  service.wake.notify_all();
  // The machine cannot be woken from sleep here; the timer fires all the
  // same, and the caller learns that waking was not possible.
  SetLastError(resume ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE handle) {
  auto timer = win::sync::TimerOf(handle);
  if (!timer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& service = win::sync::Service();
  {
    std::lock_guard<std::mutex> dispatcher(win::DispatcherLock());
    std::lock_guard<std::mutex> lock(service.lock);
    timer->armed = false;  // the signal state stays as it is
  }
  service.wake.notify_all();
  return TRUE;
}
}
