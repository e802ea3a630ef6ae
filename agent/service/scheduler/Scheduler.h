// CScheduler: the agent's scheduler as one object. It owns the scheduler's
// threads, the pending cancel requests and the entry points through which
// the rest of the agent starts and stops scheduling, asks for a reload after
// a change of the schedule list, runs a schedule at once and cancels a
// running one.
//
// The agent's module holds one; it is the process's scheduler, which the
// free functions of SchedulerServices.h reach.
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>

#include "agent/service/scheduler/ScheduleTimerThread.h"
#include "agent/service/scheduler/SchedulerServices.h"
#include "agent/service/scheduler/SystemActivityMonitor.h"
#include "agent/service/scheduler/TriggerWatch.h"
#include "common/policy/Lockable.h"
#include "win/core.h"

class CScheduler : public ISchedulerControl {
 public:
  // Runs one schedule at once (RunScheduleNow of the schedule runs; wait
  // is always true from here). Its result is only logged by its owner.
  using RunNowRoutine = std::function<HRESULT(const std::u16string& schedule, bool wait)>;

  // The first scheduler constructed in a process becomes its scheduler.
  CScheduler();
  // Stop() must have been called.
  ~CScheduler();
  CScheduler(const CScheduler&) = delete;
  CScheduler& operator=(const CScheduler&) = delete;

  // The process's scheduler, null when there is none.
  static CScheduler* Process();

  // Logs "Calvorix Scheduler started." and starts the threads in order;
  // the first failure is returned, leaving the threads started before it
  // running.
  HRESULT Start();
  // Stops the threads in order, each waited for without limit (a run in
  // progress included), then logs "Calvorix Scheduler stopped."; nothing
  // when not started.
  void Stop();
  // Makes the timer thread load the list again.
  void RequestReload() override;

  // Whether Stop has begun: runs in progress end at their next check.
  bool Stopping() const override { return m_stopping.load(); }

  // Runs RunScheduleNow unless a test gives another routine.
  void SetRunNowRoutine(RunNowRoutine routine);

  // The running-schedule set: one run per schedule at a time. Mark is an
  // atomic test-and-insert: false when the schedule runs already. The
  // agent's module keeps the set (and tells the schedule's subscribers)
  // once it hands its own marks in; until then the scheduler keeps one.
  bool MarkScheduleRunning(const std::u16string& schedule) override;
  void ClearScheduleRunning(const std::u16string& schedule) override;
  void SetRunMarks(std::function<bool(const std::u16string&)> mark, std::function<void(const std::u16string&)> clear);
  // What the user's session tells (through the per-session agent): whether
  // the screen saver runs, and the tick of the last input. Set before Start;
  // without them the screen saver never runs and no input is known.
  void SetSessionQueries(std::function<bool(bool&)> screen_saver, std::function<bool(DWORD&)> last_input);
  // Starts a command line in the user's session (the per-session agent's
  // run request): 0 with the start's own error code in `reply` when the
  // per-session agent answered, else the error of reaching it.
  using SessionCommand = std::function<DWORD(const std::u16string& command_line, DWORD& reply)>;
  void SetSessionCommand(SessionCommand command);
  // ERROR_NOT_SUPPORTED without a session command.
  DWORD RunCommandInSession(const std::u16string& command_line, DWORD& reply) override;

  // Queues the run on the thread pool and returns before it runs, also for
  // a schedule that does not exist; a queueing failure is the thread's last
  // error as an HRESULT.
  HRESULT QueueRunNow(const std::u16string& schedule) override;
  // Notes a cancel request; a second one for the same name is the same
  // request. Always S_OK.
  HRESULT RequestCancel(const std::u16string& schedule) override;
  // True, once, when a cancel request for the schedule (exact name) is
  // pending; the task runs ask while they work and stop on true.
  bool ConsumeCancelRequest(const std::u16string& schedule) override;

 private:
  CLockable m_lock;  // guards the cancel requests, the running set and the routine
  std::atomic<bool> m_stopping{false};
  bool m_started = false;  // Start and Stop run on the service's main thread
  CScheduleTimerThread m_timerThread;
  CScreenSaverWatch m_screenSaverThread;
  SystemActivityMonitor m_quietWatch;
  std::set<std::u16string> m_cancelRequests;
  std::set<std::u16string> m_running;
  std::function<bool(const std::u16string&)> m_mark;
  std::function<void(const std::u16string&)> m_clear;
  RunNowRoutine m_runNow;
  SessionCommand m_sessionCommand;
};
