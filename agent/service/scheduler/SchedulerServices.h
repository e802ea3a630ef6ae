// What the scheduler offers the rest of the agent as plain functions: the
// change, run-now and cancel signals to the process's scheduler, and the
// agent log's texts (translated in the context "Nq2Agent", written under
// the event source "Nq2Agent") with their schedule times.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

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

// CScheduler::RunCommandInSession of the process's scheduler
// (ERROR_NOT_SUPPORTED without one).
DWORD RunCommandInUserSession(const std::u16string& command_line, DWORD& reply);

// An English source text in the agent's translation context.
std::u16string TranslateSchedulerText(std::string_view source);
// Writes one entry to the agent's log; a failing log is not reported.
void LogSchedulerEvent(int event_type, int event_id, const std::u16string& text);
// A local OLE date as "<date>, <time>" in the system default locale's
// default formats; ", " when the system cannot format it.
std::u16string FormatScheduleTime(double local_date);
