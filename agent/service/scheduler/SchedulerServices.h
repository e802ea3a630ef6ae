// What the scheduler offers the rest of the agent as plain functions: the
// change, run-now and cancel signals to the process's scheduler, and the
// agent log's texts (translated in the context "Nq2Agent", written under
// the event source "Nq2Agent") with their schedule times.
//
// The parts the scheduler is made of reach it only through this interface,
// so that none of them depends on the scheduler object that owns them.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

// What the process's scheduler answers to (CScheduler's operations of the
// same names).
class ISchedulerControl {
 public:
  virtual void RequestReload() = 0;
  virtual bool Stopping() const = 0;
  virtual bool MarkScheduleRunning(const std::u16string& schedule) = 0;
  virtual void ClearScheduleRunning(const std::u16string& schedule) = 0;
  virtual DWORD RunCommandInSession(const std::u16string& command_line, DWORD& reply) = 0;
  virtual HRESULT QueueRunNow(const std::u16string& schedule) = 0;
  virtual HRESULT RequestCancel(const std::u16string& schedule) = 0;
  virtual bool ConsumeCancelRequest(const std::u16string& schedule) = 0;

 protected:
  ~ISchedulerControl() = default;
};

// The first scheduler registered in a process is its scheduler until it
// unregisters; a later one is not registered (false).
bool RegisterProcessScheduler(ISchedulerControl* scheduler);
void UnregisterProcessScheduler(ISchedulerControl* scheduler);
// Null when there is none.
ISchedulerControl* ProcessScheduler();

inline constexpr int kSchedulerEventWarning = 4;
inline constexpr int kSchedulerEventInformation = 8;

// Wakes the timer thread to reload the list; nothing without a scheduler.
void NotifyScheduleListChanged();
// CScheduler::QueueRunNow of the process's scheduler (E_UNEXPECTED
// without one).
HRESULT QueueScheduleRun(const std::u16string& schedule);
// CScheduler::RequestCancel of the process's scheduler; always S_OK.
HRESULT RequestScheduleCancel(const std::u16string& schedule);
// Whether a cancel of the schedule is pending, consuming it.
bool ConsumeScheduleCancel(const std::u16string& schedule);
// Whether the process's scheduler is stopping (false without one).
bool SchedulerStopping();
// The running-schedule set of the process's scheduler: false when the
// schedule runs already (true without a scheduler: nothing to guard).
bool MarkScheduleRunning(const std::u16string& schedule);
void ClearScheduleRunning(const std::u16string& schedule);

// CScheduler::RunCommandInSession of the process's scheduler
// (ERROR_NOT_SUPPORTED without one).
DWORD RunCommandInUserSession(const std::u16string& command_line, DWORD& reply);

// An English source text in the agent's translation context.
std::u16string TranslateSchedulerText(std::string_view source);
// Hands one entry to the agent's log writer (AgentEventLog.h); a failing
// log is not reported.
void LogSchedulerEvent(int event_type, int event_id, const std::u16string& text);
// A local OLE date as "<date>, <time>" in the system default locale's
// default formats; ", " when the system cannot format it.
std::u16string FormatScheduleTime(double local_date);
