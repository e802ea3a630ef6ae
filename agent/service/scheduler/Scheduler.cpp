// The scheduler's start and stop, run-now and cancel requests (see
// Scheduler.h).
#include "Scheduler.h"

#include <atomic>
#include <memory>
#include <utility>

#include "SchedulerServices.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/sync.h"

namespace {

std::atomic<CScheduler*> g_process{nullptr};

// What the run-now worker receives: its own copy of the name and routine.
struct RunNowRequest {
  std::u16string schedule;
  CScheduler::RunNowRoutine routine;
};

DWORD RunNowWorker(LPVOID parameter) {
  if (!parameter) return static_cast<DWORD>(E_POINTER);
  const std::unique_ptr<RunNowRequest> request(static_cast<RunNowRequest*>(parameter));
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(initialized)) return static_cast<DWORD>(initialized);
  const HRESULT hr = request->routine ? request->routine(request->schedule, true) : E_NOTIMPL;
  CoUninitialize();
  return static_cast<DWORD>(hr);
}

}  // namespace

CScheduler::CScheduler() {
  CScheduler* none = nullptr;
  g_process.compare_exchange_strong(none, this);
}

CScheduler::~CScheduler() {
  CScheduler* self = this;
  g_process.compare_exchange_strong(self, nullptr);
}

CScheduler* CScheduler::Process() { return g_process.load(); }

HRESULT CScheduler::Start() {
  m_started = true;
  LogSchedulerEvent(kSchedulerEventInformation, 0, TranslateSchedulerText("Calvorix Scheduler started."));
  return m_timerThread.Start();
}

void CScheduler::Stop() {
  if (!std::exchange(m_started, false)) return;  // never started, or stopped already
  m_timerThread.Stop();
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
    request->routine = m_runNow;
  }
  if (!QueueUserWorkItem(RunNowWorker, request.get(), WT_EXECUTEDEFAULT))
    return HRESULT_FROM_WIN32(GetLastError());  // the request is freed here
  request.release();  // the worker owns it now
  return S_OK;
}

HRESULT CScheduler::RequestCancel(const std::u16string& schedule) {
  const CLockable::Guard lock(m_lock);
  m_cancelRequests.insert(schedule);
  return S_OK;
}

bool CScheduler::ConsumeCancelRequest(const std::u16string& schedule) {
  const CLockable::Guard lock(m_lock);
  return m_cancelRequests.erase(schedule) != 0;
}
