// The watch on a server's process (see ServerEndWatch.h).
#include "gui/clients/ServerEndWatch.h"

#include "win/process.h"
#include "win/sync.h"

// Waits for a process to end on a thread of its own. That thread shares the handles and the
// callback with the owner without a lock: Start sets them before the thread exists, and Stop joins
// it before clearing them.
bool CServerEndWatch::Start(DWORD pid, std::function<void()> ended) {
  Stop();
  m_process.Reset(OpenProcess(SYNCHRONIZE, FALSE, pid));
  m_stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!m_process.Get() || !m_stop.Get()) {
    Stop();
    return false;
  }
  m_ended = std::move(ended);
  m_thread.Reset(CreateThread(nullptr, 0, &CServerEndWatch::ThreadProc, this, 0, nullptr));
  if (!IsWatching()) {
    Stop();
    return false;
  }
  return true;
}

void CServerEndWatch::Stop() {
  if (IsWatching()) {
    SetEvent(m_stop.Get());
    // The thread may use the handles and m_ended until it returns, so they are released after this
    // wait. A callback that called Stop would wait for its own thread forever.
    WaitForSingleObject(m_thread.Get(), INFINITE);
  }
  m_thread.Reset();
  m_stop.Reset();
  m_process.Reset();
  m_ended = nullptr;
}

DWORD WINAPI CServerEndWatch::ThreadProc(void* self) {
  auto* watch = static_cast<CServerEndWatch*>(self);
  const HANDLE waits[] = {watch->m_process.Get(), watch->m_stop.Get()};
  // With both objects signalled the lower index wins, so a process that ended just before the stop
  // is still reported.
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 && watch->m_ended) watch->m_ended();
  return 0;
}
