// The threads of the schedules without run items: CScreenSaverWatch (kind
// 504, optimises while the screen saver runs) and the QuietWatch thread of
// SystemActivityMonitor (kind 505, while the computer is idle). Once a
// second each reads its trigger (the list every tenth second) and drives
// one CResumableOptimization: started or resumed when the trigger comes
// on, continued while it lasts, suspended with the reason when it ends.
// Without an enabled schedule of its kind a thread sleeps until the
// settings change.
// A schedule renamed or with an edited definition gets a run built anew
// (the old one suspended first).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/service/scheduler/IdleReason.h"
#include "agent/service/scheduler/ResumableOptimization.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/SchedulerThread.h"

// The loop both threads share; `Trigger` answers whether the trigger is on
// (with the reason and process name for a suspension when it is off).
class CTriggerWatch : public CSchedulerThread {
 protected:
  CTriggerWatch(std::int32_t kind, const char* run_name) : m_kind(kind), m_runName(run_name) {}
  void Run() override;
  // Reads the schedule's definition: the task options, the interval and,
  // for QuietWatch, the time-out and the watched processes.
  virtual HRESULT ReadDefinition(const CSchedule& schedule, std::unique_ptr<CNqScheduleBase>& options,
                                 std::int32_t& interval) = 0;
  virtual bool Trigger(int& reason, std::u16string& process) = 0;
  // Every second the schedule is there: takes up changes of its definition
  // that the trigger follows.
  virtual void Follow(const CSchedule&) {}

 private:
  // With no enabled schedule of this kind: sleeps until the product's
  // settings change (false) or the thread stops (true). False at once when
  // the list holds one after all or the change cannot be watched.
  bool SleepWhileNoSchedule(CScheduleList& list, HKEY product, HANDLE changed);

  const std::int32_t m_kind;
  const char* const m_runName;
  bool m_watching = false;  // a settings notification is outstanding
};

class CScreenSaverWatch : public CTriggerWatch {
 public:
  CScreenSaverWatch() : CTriggerWatch(ScheduleKind_ScreenSaver, "Screen Saver Schedule") {}
  // Whether the screen saver runs (or the monitor is off); false when the
  // query fails or none is given.
  void SetScreenSaverQuery(std::function<bool(bool&)> query) { m_query = std::move(query); }

 protected:
  HRESULT ReadDefinition(const CSchedule& schedule, std::unique_ptr<CNqScheduleBase>& options,
                         std::int32_t& interval) override;
  bool Trigger(int& reason, std::u16string& process) override;

 private:
  std::function<bool(bool&)> m_query;
};
