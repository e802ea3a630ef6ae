// The optimisation schedules the drive table tests use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gui/schedule/ScheduleInfo.h"
#include "gui/schedule/ScheduleTrigger.h"

// A schedule of the kind optimising `drives` (all when empty), timed kinds
// starting at `start`.
inline CScheduleInfo OptimizeSchedule(int kind, const std::vector<std::u16string>& drives, const QDateTime& start,
                                      bool enabled = true, bool task_on = true) {
  std::unique_ptr<CNqScheduleBase> definition(CreateScheduleDefinition(kind));
  definition->optimize.on = task_on ? 1 : 0;
  definition->optimize.volumes.mode = drives.empty() ? CVolumeSelection::kAllDrives : CVolumeSelection::kListedDrives;
  definition->optimize.volumes.names = drives;
  CScheduleInfo info;
  if (kind == CScheduleKind::ScreenSaver) {
    info.SetScreenSaver(static_cast<const CNqScreenSaverScheduleBase&>(*definition));
  } else if (kind == CScheduleKind::Automatic) {
    info.SetAutomatic(static_cast<const CNqFullAutoScheduleBase&>(*definition));
  } else {
    info.SetTimed(kind, *definition);
    CScheduleTrigger trigger = info.ToTrigger();
    trigger.SetTimed(kind, start, 7, 0);
    info.FromTrigger(trigger);
  }
  info.SetEnabled(enabled);
  return info;
}
