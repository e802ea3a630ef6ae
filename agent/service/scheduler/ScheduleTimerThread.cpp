// The timer thread's frame (see ScheduleTimerThread.h).
#include "ScheduleTimerThread.h"

#include "ScheduleList.h"
#include "win/errors.h"
#include "win/sync.h"

CScheduleTimerThread::CScheduleTimerThread() : m_reload(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

HRESULT CScheduleTimerThread::Start() {
  if (Running()) return S_OK;
  if (!m_reload.Get()) return E_OUTOFMEMORY;
  SetEvent(m_reload.Get());
  return CSchedulerThread::Start();
}

void CScheduleTimerThread::Stop() { CSchedulerThread::Stop(); }

void CScheduleTimerThread::RequestReload() { SetEvent(m_reload.Get()); }

void CScheduleTimerThread::Run() {
  const HANDLE events[] = {StopEvent(), m_reload.Get()};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) return;
    if (woken != WAIT_OBJECT_0 + 1) continue;
    ResetEvent(m_reload.Get());
    CScheduleList list;
    if (FAILED(list.Load())) continue;
  }
}
