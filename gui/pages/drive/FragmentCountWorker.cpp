/*
 * Counts files' extents on one background thread, fed through a locked queue and an auto-reset
 * event. Run takes the oldest entry, calls the counter outside the lock, then either stores the
 * result for a waiting Request or passes it to the handler. The three events must exist before the
 * thread does, since Run copies their handles when it begins, and they are closed only after it
 * has ended.
 */
#include "gui/pages/drive/FragmentCountWorker.h"

#include "win/com.h"
#include "win/errors.h"
#include "win/sync.h"

CFragmentCountWorker::CFragmentCountWorker(Counter counter, AnswerHandler handler)
    : m_counter(std::move(counter)), m_handler(std::move(handler)) {}

CFragmentCountWorker::~CFragmentCountWorker() { Stop(); }

DWORD CFragmentCountWorker::Start() {
  if (m_thread) Stop();
  m_done.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (m_done) m_request.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (m_request) m_stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (m_stop) m_thread.Reset(CreateThread(nullptr, 0, &CFragmentCountWorker::ThreadMain, this, 0, nullptr));
  if (!m_thread) {
    const DWORD error = GetLastError();
    CloseHandles();
    return error ? error : ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

// Must not be called from the answer handler: that runs on the worker thread, which would then
// wait for itself.
void CFragmentCountWorker::Stop() {
  if (m_thread) {
    SetEvent(m_stop.Get());
    WaitForSingleObject(m_thread.Get(), INFINITE);
  }
  CloseHandles();
  CScopedLock lock(*this);
  m_queue.clear();
  m_awaited = 0;
}

void CFragmentCountWorker::CloseHandles() {
  m_thread.Reset();
  m_stop.Reset();
  m_request.Reset();
  m_done.Reset();
}

uint64_t CFragmentCountWorker::Post(const std::u16string& path) {
  if (!m_thread) return 0;
  uint64_t sequence;
  {
    CScopedLock lock(*this);
    sequence = m_nextSequence++;
    m_queue.push_back({sequence, path});
  }
  SetEvent(m_request.Get());
  return sequence;
}

int CFragmentCountWorker::Request(const std::u16string& path, DWORD wait_ms) {
  if (!m_thread) return -1;
  uint64_t sequence;
  {
    CScopedLock lock(*this);
    sequence = m_nextSequence++;
    m_awaited = sequence;
    m_queue.push_back({sequence, path});
  }
  SetEvent(m_request.Get());
  const HANDLE waits[] = {m_stop.Get(), m_done.Get()};
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  // A wake may be stale. If request 7 times out just after its answer was stored, its event is set
  // late and wakes request 8; m_answered is still 7, so the loop waits again for the time left.
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, left);
    CScopedLock lock(*this);
    if (woke == WAIT_OBJECT_0 + 1 && m_answered == sequence) {
      m_awaited = 0;
      return m_result;
    }
    // Stop, time-out or failure: a later answer to this request must not
    // be read by the next one.
    if (woke != WAIT_OBJECT_0 + 1) {
      m_awaited = 0;
      return -1;
    }
  }
}

DWORD WINAPI CFragmentCountWorker::ThreadMain(void* self) { return static_cast<CFragmentCountWorker*>(self)->Run(); }

DWORD CFragmentCountWorker::Run() {
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  const HANDLE waits[] = {m_stop.Get(), m_request.Get()};
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kIdleWaitMs);
    if (woke == WAIT_OBJECT_0) break;
    if (woke != WAIT_OBJECT_0 + 1) continue;
    // Empties the queue at each wake, because several SetEvent calls before a wait leave the
    // auto-reset event signalled only once.
    for (;;) {
      Pending next;
      {
        CScopedLock lock(*this);
        if (m_queue.empty()) break;
        next = std::move(m_queue.front());
        m_queue.pop_front();
      }
      // Leaves only the inner loop; the manual-reset stop event stays signalled, so the outer wait
      // ends the thread.
      if (WaitForSingleObject(m_stop.Get(), 0) == WAIT_OBJECT_0) break;
      uint32_t extents = 0;
      const int count = m_counter(next.path, &extents) == S_OK ? static_cast<int>(extents) : 0;
      bool awaited;
      {
        CScopedLock lock(*this);
        awaited = m_awaited == next.sequence;
        if (awaited) {
          m_answered = next.sequence;
          m_result = count;
        }
      }
      if (awaited)
        SetEvent(m_done.Get());
      else if (m_handler)
        m_handler(next.sequence, next.path, count);
    }
  }
  if (com) CoUninitialize();
  return 0;
}
