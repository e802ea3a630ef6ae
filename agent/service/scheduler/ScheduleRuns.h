// Schedule runs: every run of a schedule item goes through RunScheduleItem,
// which re-reads the list, builds the schedule's task, records the run's
// start in the history, marks the schedule as running (one run per
// schedule at a time), runs the task and clears the mark. RunScheduleNow
// serves the run-now requests and afterwards makes the online part of a
// split optimisation due.
#pragma once

#include <string>

#include "win/types.h"

// The timer passes wait = true and force = false; run-now forces a
// disabled schedule to run. E_INVALIDARG for a missing schedule or item or
// a kind without a task; S_FALSE for a disabled schedule without force and
// for a schedule that runs already (nothing runs then, but the start is
// recorded); else S_OK or the run's failure.
HRESULT RunScheduleItem(const std::u16string& schedule, const std::u16string& item, bool wait, bool force);
// Runs the schedule's item with the smallest next run (0 first; the first
// in item order on a tie), logs its execution status and then arms the
// ".online-part" companion. A schedule that runs already answers S_FALSE
// and arms nothing.
HRESULT RunScheduleNow(const std::u16string& schedule, bool wait);
// "Schedule (%1)(%2) execution status is (%3)." in the agent's log.
void LogExecutionStatus(const std::u16string& schedule, const std::u16string& item, HRESULT result);
