// The timing record of a schedule (see ScheduleTrigger.h).
#include "gui/schedule/ScheduleTrigger.h"

// Each setter empties the whole record through Reset before writing the fields its kind uses, so
// nothing of an earlier kind stays behind to upset the memberwise comparison.
void CScheduleTrigger::Reset() {
  start = QDateTime();
  period = flags = interval = timeout = 0;
  processNames.clear();
}

void CScheduleTrigger::SetTimed(std::int32_t new_kind, const QDateTime& new_start, std::int32_t new_period,
                                std::int32_t new_flags) {
  Reset();
  kind = new_kind;
  start = new_start;
  // A period passed for a single run is dropped: 9 becomes 0, so two such triggers differing only
  // in it are equal.
  period = new_kind == CScheduleKind::Once ? 0 : new_period;
  flags = new_flags;
}

void CScheduleTrigger::SetScreenSaver(std::int32_t new_interval) {
  Reset();
  kind = CScheduleKind::ScreenSaver;
  interval = new_interval;
}

void CScheduleTrigger::SetAutomatic(std::int32_t new_interval, std::int32_t new_timeout,
                                    const std::vector<std::u16string>& names) {
  Reset();
  kind = CScheduleKind::Automatic;
  interval = new_interval;
  timeout = new_timeout;
  processNames = names;
}
