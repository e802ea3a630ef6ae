// CSchedule: one schedule of the agent (name, owner, kind, definition text,
// disabled flag and its run items by name), and its registry value form.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "agent/service/scheduler/ScheduleItem.h"
#include "win/core.h"
#include "win/unknwn.h"

// The kind given when a schedule is created; it decides the task it runs.
enum ScheduleKind : std::int32_t {
  ScheduleKind_AutoUpdate = 301,
  ScheduleKind_Analysis = 401,
  ScheduleKind_OptimizeOnce = 501,
  ScheduleKind_OptimizeDays = 502,
  ScheduleKind_OptimizeWeeks = 503,
  ScheduleKind_ScreenSaver = 504,  // no items
  ScheduleKind_QuietWatch = 505,   // no items
};

class CSchedule {
 public:
  std::u16string name;
  std::int32_t owner = 0;
  std::int32_t kind = 0;
  std::u16string data;  // the schedule definition text
  std::int32_t disabled = 0;
  // Ordered by the UTF-16 code units of the names.
  std::map<std::u16string, CScheduleItem> items;

  // One schedule value: name, owner, kind, data, disabled, item count and
  // the items in map order. The read clears the items first; a short or
  // damaged value fails with E_FAIL (or the failing text's error).
  HRESULT WriteTo(IStream* stream) const;
  HRESULT ReadFrom(IStream* stream);
};
