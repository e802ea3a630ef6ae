// The frame of the scheduler's threads (see SchedulerThread.h).
#include "agent/service/scheduler/SchedulerThread.h"

#include "win/com.h"
#include "win/errors.h"
#include "win/sync.h"

// Start makes the stop event before the thread, because Run may wait on it at once, and Stop
// releases both only after the thread has ended. Neither takes a lock, so calls to them must not
// overlap.
HRESULT CSchedulerThread::Start() {
  if (Running()) return S_OK;
  m_stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!m_stop.Get()) return HRESULT_FROM_WIN32(GetLastError());
  m_thread.Reset(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
  if (!m_thread.Get()) {
    // Read before the event is released, since closing a handle can change the last error.
    const DWORD error = GetLastError();
    m_stop.Reset();
    return HRESULT_FROM_WIN32(error);
  }
  return S_OK;
}

void CSchedulerThread::Stop() {
  if (!Running()) return;
  SetEvent(m_stop.Get());
  WaitForSingleObject(m_thread.Get(), INFINITE);
  m_thread.Reset();
  m_stop.Reset();
}

bool CSchedulerThread::StopRequested() const { return WaitForSingleObject(m_stop.Get(), 0) == WAIT_OBJECT_0; }

DWORD CSchedulerThread::ThreadMain(LPVOID self) {
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Run is skipped then, yet Running() stays true until Stop, because the thread's handle is still
  // held.
  if (FAILED(initialized)) return static_cast<DWORD>(initialized);
  static_cast<CSchedulerThread*>(self)->Run();
  CoUninitialize();
  return 0;
}
