// The migration of the 1.0 release's settings: the 1.0 schedule options
// and their conversion into the one automatic-maintenance schedule, for
// the custom actions Migrate1To2 and CopyRegistryKey.
#pragma once

#include <string>
#include <vector>

#include "agent/service/scheduler/Schedule.h"
#include "common/schedule/VolumeSelection.h"
#include "common/settings/ProductKey.h"
#include "win/core.h"

inline constexpr const char16_t* kOldKey = u"Software\\Ostrel\\DunmarraNq\\1.0";
inline constexpr const char16_t* kIntermediateKey = u"Software\\Ostrel\\DunmarraNq2\\2.0";
inline constexpr const char16_t* kMigratedScheduleName = u"nq-helmsway";

// The options of a 1.0 schedule's data text, before the parse: all drives,
// method bits 4, interval 5, timeout 5, no processes.
struct OldScheduleOptions {
  CVolumeSelection volumes;
  DWORD method = 4;
  std::int32_t interval = 5;
  std::int32_t timeout = 5;
  std::vector<std::u16string> processes;
};

// Each parse stops at the first missing or invalid required key and then
// answers E_INVALIDARG; what it read until then stays in `options`.
HRESULT ParseOldScheduleText(const std::u16string& text, OldScheduleOptions& options);
HRESULT ParseOldScreenSaverText(const std::u16string& text, OldScheduleOptions& options);
HRESULT ParseOldFullAutoText(const std::u16string& text, OldScheduleOptions& options);

// The 1.0 method bits (1 offline, 2 defrag, 4 sp, 8 cfs) as the new
// schedule's method bits (2, 4, 8, 16), every bit carried; no bit at all
// gives analyze (1).
DWORD MapOldMethod(DWORD old_bits);

// One item that ran once and has no next run.
bool IsSpentOnceSchedule(const CSchedule& schedule);

// The converted record's data for its kind (501-505) from 1.0 options.
std::u16string ConvertedData(std::int32_t kind, const OldScheduleOptions& options);

// Merges the converted drive schedule `converted` into `existing`: the
// larger kind, the "sp" method when the new one has it, the drives of both
// (each once; all drives when either has all drives), the existing items.
HRESULT MergeVolumeSchedule(CSchedule& existing, const CSchedule& converted);
