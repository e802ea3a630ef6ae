// The Helmsway schedule's recording stand-in: while it lives,
// GetScheduleController() returns it. Operations are only recorded; a save
// answers true unless told otherwise (SetResult).
#pragma once

#include "gui/core/ScheduleArea.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/CallRecorder.h"

class CRecordingScheduleController : public IScheduleController, public CCallRecorder {
 public:
  // Records into `shared`'s log when given.
  explicit CRecordingScheduleController(CCallRecorder* shared = nullptr);
  ~CRecordingScheduleController() override;

  void RunScheduleNow() override;
  void StopSchedule() override;
  void SetHelmswayEnabled(bool enabled) override;
  bool SaveHelmswayRegistryOptions(const CRegistryTask& task) override;
  bool SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) override;
  bool SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) override;
  bool SaveHelmswayOptimizeOptions(const COptimizeTask& task) override;
  void SaveHelmswayTiming(const CScheduleTrigger& trigger) override;
  bool SaveHelmswaySchedule(const CScheduleInfo& info) override;
  void DeleteHelmswaySchedule() override;

 private:
  // The stand-in to put back at the end (null: the application's).
  IScheduleController* m_previous = nullptr;
};
