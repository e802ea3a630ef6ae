// IScheduleController: what the pages that show or change the Helmsway
// schedule (the schedule pane and its buttons, the task dialogs, the
// wizard's last step) ask of their area. The application object hands the
// area's controller out; a test puts its own in place while it lives. Called
// on the GUI thread only. The schedule itself is read from the model set,
// which changes only when the controller reads it again from the agent; the
// views hear of it through IView::ScheduleChanged.
#pragma once

#include "common/schedule/ScheduleOptions.h"

class CScheduleInfo;
class CScheduleTrigger;

class IScheduleController {
 public:
  virtual ~IScheduleController() = default;

  virtual void RunScheduleNow() = 0;
  virtual void StopSchedule() = 0;
  virtual void SetHelmswayEnabled(bool enabled) = 0;
  // The saves say whether the agent stored the schedule, so that a dialog
  // can stay open on a refusal.
  virtual bool SaveHelmswayRegistryOptions(const CRegistryTask& task) = 0;
  virtual bool SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) = 0;
  virtual bool SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) = 0;
  virtual bool SaveHelmswayOptimizeOptions(const COptimizeTask& task) = 0;
  virtual void SaveHelmswayTiming(const CScheduleTrigger& trigger) = 0;
  virtual bool SaveHelmswaySchedule(const CScheduleInfo& info) = 0;
  virtual void DeleteHelmswaySchedule() = 0;
};
