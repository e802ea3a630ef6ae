// CScheduler: the agent's scheduler as one object. This part holds the
// pending cancel requests and queues run-now requests on the system thread
// pool; the timer, screen-saver and QuietWatch threads join it with their
// start, stop and reload.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "win/core.h"

class CScheduler {
 public:
  // Runs one schedule at once (RunScheduleNow of the schedule runs; wait
  // is always true from here). Its result is only logged by its owner.
  using RunNowRoutine = std::function<HRESULT(const std::u16string& schedule, bool wait)>;

  CScheduler() = default;
  CScheduler(const CScheduler&) = delete;
  CScheduler& operator=(const CScheduler&) = delete;

  void SetRunNowRoutine(RunNowRoutine routine);

  // Queues the run on the thread pool and returns before it runs, also for
  // a schedule that does not exist; a queueing failure is the thread's last
  // error as an HRESULT.
  HRESULT QueueRunNow(const std::u16string& schedule);
  // Notes a cancel request; a second one for the same name is the same
  // request. Always S_OK.
  HRESULT RequestCancel(const std::u16string& schedule);
  // True, once, when a cancel request for the schedule (exact name) is
  // pending; the task runs ask while they work and stop on true.
  bool ConsumeCancelRequest(const std::u16string& schedule);

 private:
  std::mutex m_lock;  // guards the cancel requests and the routine
  std::set<std::u16string> m_cancelRequests;
  RunNowRoutine m_runNow;
};
