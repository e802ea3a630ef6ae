// CSchedulerThread: the frame of the scheduler's threads (timer, screen
// saver, QuietWatch): a manual-reset stop event and one thread that runs
// the body until the event is set. Stop waits for the thread without
// limit, so a task in progress on it is waited for.
#pragma once

#include "win/types.h"
#include "win/uniquehandle.h"

class CSchedulerThread {
 public:
  CSchedulerThread() = default;
  virtual ~CSchedulerThread() = default;  // stopped by its owner first
  CSchedulerThread(const CSchedulerThread&) = delete;
  CSchedulerThread& operator=(const CSchedulerThread&) = delete;

  // Creates the stop event and the thread; S_OK at once when it runs. A
  // failure is the thread's last error as an HRESULT.
  HRESULT Start();
  // Sets the stop event and waits for the thread; nothing when it never
  // started.
  void Stop();
  bool Running() const { return m_thread.Get() != nullptr && m_thread.Get() != INVALID_HANDLE_VALUE; }

 protected:
  // The thread's body, with COM initialised for the multithreaded
  // apartment; it returns once StopEvent() is set.
  virtual void Run() = 0;
  HANDLE StopEvent() const { return m_stop.Get(); }
  // Whether the stop event is set, without waiting.
  bool StopRequested() const;

 private:
  static DWORD ThreadMain(LPVOID self);

  win::UniqueHandle m_stop;
  win::UniqueHandle m_thread;
};
