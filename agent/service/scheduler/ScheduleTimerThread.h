// CScheduleTimerThread: the thread that runs the item-driven schedules at
// their next-run times. At every reload (at its start and after every
// change of the schedule list) it loads the list afresh, deals with the
// occurrences missed while the agent was not running (runs them, or
// reschedules or clears them, as SchedulesFlag says), then arms one
// waitable timer for the earliest future occurrence and waits for it, a
// reload or the stop. Runs happen on this thread, one at a time.
#pragma once

#include "agent/service/scheduler/SchedulerThread.h"

class CScheduleList;

class CScheduleTimerThread : public CSchedulerThread {
 public:
  // The reload event and the timer live as long as the object: COM
  // threads may ask for a reload at any moment, also while the thread
  // starts or stops.
  CScheduleTimerThread();
  // Starts the thread with a reload pending, so the first pass is at once.
  HRESULT Start();
  void Stop();
  // Makes the thread load the list again.
  void RequestReload();

 protected:
  void Run() override;

 private:
  void ScanMissed(CScheduleList& list);
  void ArmAndWait(CScheduleList& list);

  win::UniqueHandle m_reload;
  win::UniqueHandle m_timer;
};

// A local OLE date as the same instant in UTC.
double LocalDateToUtc(double local_date);
