// The scheduler's start and stop, run-now and cancel requests (see
// Scheduler.h).
#include "agent/service/scheduler/Scheduler.h"

#include <atomic>
#include <memory>
#include <utility>

#include "agent/service/scheduler/ScheduleRuns.h"
#include "agent/service/scheduler/SchedulerServices.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/sync.h"

namespace {

// What the run-now worker receives: its own copy of the name and routine.
struct RunNowRequest {
  std::u16string schedule;
  CScheduler::RunNowRoutine routine;
};

// Takes ownership of the request, so it is freed on every path out, and runs the routine in the
// multithreaded apartment.
DWORD RunNowWorker(LPVOID parameter) {
  if (!parameter) return static_cast<DWORD>(E_POINTER);
  const std::unique_ptr<RunNowRequest> request(static_cast<RunNowRequest*>(parameter));
  // A pool thread may already be initialized: S_FALSE counts as success and still needs its
  // CoUninitialize, while a conflicting apartment fails here and must not be balanced.
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(initialized)) return static_cast<DWORD>(initialized);
  // Calling an empty std::function would throw, so that case answers E_NOTIMPL.
  const HRESULT hr = request->routine ? request->routine(request->schedule, true) : E_NOTIMPL;
  CoUninitialize();
  return static_cast<DWORD>(hr);
}

}  // namespace

// A second scheduler in the process is not registered; its destructor then leaves the first one's
// registration alone.
CScheduler::CScheduler() : m_runNow(RunScheduleNow) { RegisterProcessScheduler(this); }

CScheduler::~CScheduler() { UnregisterProcessScheduler(this); }

// Only schedulers register.
CScheduler* CScheduler::Process() { return static_cast<CScheduler*>(ProcessScheduler()); }

HRESULT CScheduler::Start() {
  // Set before any thread starts, so Stop also works after a Start that failed halfway.
  m_started = true;
  m_stopping = false;
  LogSchedulerEvent(kSchedulerEventInformation, 0, TranslateSchedulerText("Calvorix Scheduler started."));
  if (HRESULT hr = m_timerThread.Start(); FAILED(hr)) return hr;
  if (HRESULT hr = m_screenSaverThread.Start(); FAILED(hr)) return hr;
  return m_quietWatch.Start();
}

void CScheduler::SetSessionQueries(std::function<bool(bool&)> screen_saver, std::function<bool(DWORD&)> last_input) {
  m_screenSaverThread.SetScreenSaverQuery(std::move(screen_saver));
  m_quietWatch.SetLastInputQuery(std::move(last_input));
}

void CScheduler::SetSessionCommand(SessionCommand command) {
  const CLockable::Guard lock(m_lock);
  m_sessionCommand = std::move(command);
}

DWORD CScheduler::RunCommandInSession(const std::u16string& command_line, DWORD& reply) {
  SessionCommand command;
  {
    const CLockable::Guard lock(m_lock);
    command = m_sessionCommand;
  }
  // Called on a copy with the lock released, so a slow command does not hold up the other users of
  // the lock.
  return command ? command(command_line, reply) : ERROR_NOT_SUPPORTED;
}

void CScheduler::Stop() {
  if (!std::exchange(m_started, false)) return;  // never started, or stopped already
  // Must precede the waits below: a run in WaitForTool or WaitForDrive sees it at its next poll
  // and ends, where Stop would otherwise wait for all of its work.
  m_stopping = true;
  m_timerThread.Stop();
  m_screenSaverThread.Stop();
  m_quietWatch.Stop();
  LogSchedulerEvent(kSchedulerEventInformation, 0, TranslateSchedulerText("Calvorix Scheduler stopped."));
}

void CScheduler::RequestReload() { m_timerThread.RequestReload(); }

void CScheduler::SetRunNowRoutine(RunNowRoutine routine) {
  const CLockable::Guard lock(m_lock);
  m_runNow = std::move(routine);
}

HRESULT CScheduler::QueueRunNow(const std::u16string& schedule) {
  auto request = std::make_unique<RunNowRequest>();
  request->schedule = schedule;
  {
    const CLockable::Guard lock(m_lock);
    // The copy is fixed now; a later SetRunNowRoutine does not touch requests already queued.
    request->routine = m_runNow;
  }
  if (!QueueUserWorkItem(RunNowWorker, request.get(), WT_EXECUTEDEFAULT))
    return HRESULT_FROM_WIN32(GetLastError());  // the request is freed here
  // The worker may have run and freed the request by now; release only drops the pointer.
  request.release();                            // the worker owns it now
  return S_OK;
}

HRESULT CScheduler::RequestCancel(const std::u16string& schedule) {
  const CLockable::Guard lock(m_lock);
  m_cancelRequests.insert(schedule);
  return S_OK;
}

bool CScheduler::ConsumeCancelRequest(const std::u16string& schedule) {
  const CLockable::Guard lock(m_lock);
  // Looking up and removing happen under one lock, so one request makes one caller stop, not two.
  return m_cancelRequests.erase(schedule) != 0;
}

void CScheduler::SetRunMarks(std::function<bool(const std::u16string&)> mark,
                             std::function<void(const std::u16string&)> clear) {
  const CLockable::Guard lock(m_lock);
  m_mark = std::move(mark);
  m_clear = std::move(clear);
}

bool CScheduler::MarkScheduleRunning(const std::u16string& schedule) {
  std::function<bool(const std::u16string&)> mark;
  {
    const CLockable::Guard lock(m_lock);
    // insert answers false in second when the name is there already: a first mark gives true, a
    // second false until the name is cleared.
    if (!m_mark) return m_running.insert(schedule).second;
    mark = m_mark;
  }
  // Outside the lock, so the handed-in mark must do its own test-and-insert atomically.
  return mark(schedule);
}

void CScheduler::ClearScheduleRunning(const std::u16string& schedule) {
  std::function<void(const std::u16string&)> clear;
  {
    const CLockable::Guard lock(m_lock);
    if (!m_clear) {
      m_running.erase(schedule);
      return;
    }
    clear = m_clear;
  }
  clear(schedule);
}
