// CToolWorker: the one operation a tool object runs at a time, on a worker
// thread of its own, and the priority rule that decides whether a new one
// may start.
//
// A start with op_priority p, while a worker runs that was started with
// priority r: refused with 0x800700AA (ERROR_BUSY) when r >= p; otherwise
// the running worker is told to stop, awaited (the object lock released
// meanwhile, since the worker takes it at its stop tests and at its end) and
// the new one started. Stop(p) is refused the same way when r > p, else it
// signals the stop event and returns at once. The stop event is
// manual-reset: set by Stop or a stronger start, reset only by the next
// start. The main program passes 2 for a user's request and the agent 1 for
// a scheduled run, so a user request pre-empts a scheduled run.
//
// A run belongs to the account that started it: Stop, and a start that
// would pre-empt it, come only from that account, an administrator, or the
// account of the process the worker runs in (CallerMayActFor);
// E_ACCESSDENIED and ERROR_BUSY otherwise.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "win/sync.h"
#include "win/types.h"
#include "win/uniquehandle.h"

class CToolWorker {
 public:
  struct Options {
    // The worker joins the multithreaded apartment and acts for the client
    // (the state tools; the registry cleaner's worker uses no COM).
    bool com_apartment = true;
    // Reaping an ended worker also clears the running priority and the busy
    // status (the shredder).
    bool reset_when_reaped = false;
  };

  CToolWorker();
  explicit CToolWorker(Options options);
  virtual ~CToolWorker();
  CToolWorker(const CToolWorker&) = delete;
  CToolWorker& operator=(const CToolWorker&) = delete;

  // The object lock: held around the start rule and Stop; a tool takes it
  // for its own fields (subscribers, stored advice ...) too.
  std::mutex& Lock() { return m_lock; }

  // The start rule; S_OK means the worker runs `body`. The busy status
  // reads `busy` from the start's answer on, before the worker thread is
  // even scheduled, so no caller takes a starting tool for an idle one. At
  // the worker's end the running priority and the busy status go back to 0.
  HRESULT Start(LONG op_priority, LONG busy, std::function<void()> body);
  // A start that pre-empts nothing: refused with ERROR_BUSY while any
  // worker runs, whatever its priority, unless that worker has ended its
  // run (EndRun) and is only leaving; the running priority stays 0.
  HRESULT StartWhenIdle(LONG busy, std::function<void()> body);
  // The run's end, before its last notifications: the running priority and
  // the busy status go back to 0, so a client that hears of the end may
  // start the next run at once.
  void EndRun();
  HRESULT Stop(LONG op_priority);
  // Signals the stop event and waits for a running worker (the object's
  // destruction).
  void StopAndWait();

  // For the worker's stop tests: the event is tested without waiting.
  bool StopRequested() const;
  HANDLE StopEvent() const { return m_stop.Get(); }

  // The account that started the latest run (CallerAccount at its start);
  // the caller holds the object lock.
  unsigned RunAccount() const { return m_account; }

  LONG BusyStatus() const { return m_busy; }
  void SetBusyStatus(LONG status) { m_busy = status; }
  LONG RunningPriority() const { return m_priority; }

 protected:
  // Creates the worker thread (suspended or not); null with the last error
  // set on failure.
  virtual HANDLE CreateWorkerThread(LPTHREAD_START_ROUTINE routine, void* parameter);

 private:
  struct Run;
  static DWORD WINAPI WorkerMain(void* parameter);
  // Creates the worker with the lock held; the start rule has passed.
  HRESULT Launch(LONG op_priority, LONG busy, std::function<void()> body);

  const Options m_options;
  std::mutex m_lock;
  win::UniqueHandle m_stop;
  // Shared with a start that awaits a pre-empted worker, so the handle stays
  // open for every waiter.
  std::shared_ptr<win::UniqueHandle> m_thread;
  std::atomic<LONG> m_priority{0};
  std::atomic<LONG> m_busy{0};
  bool m_ending = false;   // the run called EndRun (under m_lock)
  bool m_started = false;  // a run was started (under m_lock)
  unsigned m_account = 0;  // who started the latest run (under m_lock)
};
