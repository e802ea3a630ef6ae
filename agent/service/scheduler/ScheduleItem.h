// CScheduleItem: one run item of a schedule (its start, period, maximum
// duration, flags and next run), and the next-run rule that the timer and
// the scheduler object share. Dates are local OLE dates; 0 means none.
#pragma once

#include <string>

#include "win/types.h"

class CScheduleItem {
 public:
  // Past-due occurrences of an item with this flag run even when missed
  // schedules are otherwise skipped.
  static constexpr DWORD kDueRunFlag = 2;

  std::u16string name;
  double start = 0;
  DWORD period = 0;  // seconds; 0 = runs once
  DWORD maxDuration = 0;
  DWORD flags = 0;
  double nextRun = 0;

  // Sets nextRun to the first occurrence strictly after now; `window` (in
  // days) is 1/48 after a timer-started run, so that a daily or longer
  // occurrence equal to the one that has just fired is skipped.
  void ComputeNextRun(double window);
  void ComputeNextRun(double window, double now);
};

// The current local time as an OLE date, whole seconds.
double GetLocalNow();

// The first of from, from + step, from + 2 step ... (each made by adding
// period / 86400 days to the one before, in doubles) that lies after `now`
// (strictly after it, or not before it when `strictly_after` is false).
// The count of steps is worked out arithmetically, so a short period and an
// old start cost no more than a long one, and the result is the same to the
// bit as adding one step at a time. 0 when no such occurrence can be
// reached (a period of 0, a start that is not finite, or a step too small
// to move the date at all).
double StepPastNow(double from, DWORD period, double now, bool strictly_after);
