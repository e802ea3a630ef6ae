// CScheduleTimerThread: the thread that runs the item-driven schedules at
// their next-run times. It waits for its reload event (set at its start and
// after every change of the schedule list) or its stop event; at each
// reload it loads the list afresh.
#pragma once

#include "SchedulerThread.h"

class CScheduleTimerThread : public CSchedulerThread {
 public:
  // The reload event lives as long as the object: COM threads may ask for a
  // reload at any moment, also while the thread starts or stops.
  CScheduleTimerThread();

  // Starts the thread with a reload pending, so the first pass is at once.
  HRESULT Start();
  void Stop();
  // Makes the thread load the list again.
  void RequestReload();

 protected:
  void Run() override;

 private:
  win::UniqueHandle m_reload;
};
