// The tools' start rule and worker thread (see ToolWorker.h).
#include "common/toolframe/ToolWorker.h"

#include "common/access/CallerAccess.h"

#include "win/com.h"
#include "win/core.h"
#include "win/errors.h"

struct CToolWorker::Run {
  CToolWorker* worker;
  std::function<void()> body;
};

CToolWorker::CToolWorker() : CToolWorker(Options{}) {}

CToolWorker::CToolWorker(Options options) : m_options(options), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CToolWorker::~CToolWorker() { StopAndWait(); }

HANDLE CToolWorker::CreateWorkerThread(LPTHREAD_START_ROUTINE routine, void* parameter) {
  return CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
}

HRESULT CToolWorker::Start(LONG op_priority, LONG busy, std::function<void()> body) {
  std::unique_lock<std::mutex> guard(m_lock);
  while (m_thread) {
    if (WaitForSingleObject(m_thread->Get(), 0) == WAIT_OBJECT_0) {
      // Ended but not reaped.
      m_thread.reset();
      ResetEvent(m_stop.Get());
      if (m_options.reset_when_reaped) m_priority = 0, m_busy = 0;
      continue;
    }
    // Pre-empting is stopping: only for the run's own account or an
    // administrator.
    if (m_priority >= op_priority || !CallerMayActFor(m_account)) return HRESULT_FROM_WIN32(ERROR_BUSY);
    // A stronger request: the running worker stops first. Its end takes the
    // lock, so the lock is let go while it is awaited.
    SetEvent(m_stop.Get());
    std::shared_ptr<win::UniqueHandle> running = m_thread;
    guard.unlock();
    WaitForSingleObject(running->Get(), INFINITE);
    guard.lock();
    if (m_thread == running) m_thread.reset();
    // Another start may have come meanwhile: the rule is applied again.
  }
  return Launch(op_priority, busy, std::move(body));
}

HRESULT CToolWorker::StartWhenIdle(LONG busy, std::function<void()> body) {
  std::unique_lock<std::mutex> guard(m_lock);
  while (m_thread) {
    if (WaitForSingleObject(m_thread->Get(), 0) != WAIT_OBJECT_0) {
      if (!m_ending) return HRESULT_FROM_WIN32(ERROR_BUSY);
      // Past its end (its last records may be out already): awaited, not
      // refused, so that a client may start the next run on hearing of the
      // end.
      std::shared_ptr<win::UniqueHandle> running = m_thread;
      guard.unlock();
      WaitForSingleObject(running->Get(), INFINITE);
      guard.lock();
      if (m_thread != running) continue;
    }
    m_thread.reset();
  }
  return Launch(0, busy, std::move(body));
}

HRESULT CToolWorker::Launch(LONG op_priority, LONG busy, std::function<void()> body) {
  ResetEvent(m_stop.Get());
  m_ending = false;
  m_priority = op_priority;
  m_busy = busy;
  m_account = CallerAccount();
  m_started = true;

  auto* run = new Run{this, std::move(body)};
  HANDLE thread = CreateWorkerThread(&CToolWorker::WorkerMain, run);
  if (!thread) {
    const DWORD error = GetLastError();
    delete run;
    // Nothing runs, so nothing may keep later requests out.
    m_priority = 0;
    m_busy = 0;
    return HRESULT_FROM_WIN32(error ? error : ERROR_NOT_ENOUGH_MEMORY);
  }
  SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
  m_thread = std::make_shared<win::UniqueHandle>(thread);
  return S_OK;
}

void CToolWorker::EndRun() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_ending = true;
  m_priority = 0;
  m_busy = 0;
}

HRESULT CToolWorker::Stop(LONG op_priority) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A run is stopped by the account that started it or an administrator.
  if (m_started && !CallerMayActFor(m_account)) return E_ACCESSDENIED;
  if (m_priority > op_priority) return HRESULT_FROM_WIN32(ERROR_BUSY);
  SetEvent(m_stop.Get());
  return S_OK;
}

void CToolWorker::StopAndWait() {
  std::shared_ptr<win::UniqueHandle> running;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    running = std::move(m_thread);
    if (running) SetEvent(m_stop.Get());
  }
  if (running) WaitForSingleObject(running->Get(), INFINITE);
}

bool CToolWorker::StopRequested() const { return WaitForSingleObject(m_stop.Get(), 0) == WAIT_OBJECT_0; }

DWORD WINAPI CToolWorker::WorkerMain(void* parameter) {
  std::unique_ptr<Run> run(static_cast<Run*>(parameter));
  CToolWorker* worker = run->worker;
  const bool com = worker->m_options.com_apartment;
  if (com) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoImpersonateClient();  // acting for the client where COM knows one
  }
  run->body();
  {
    std::lock_guard<std::mutex> guard(worker->m_lock);
    worker->m_priority = 0;
    worker->m_busy = 0;
  }
  if (com) CoUninitialize();
  return 0;
}
