// The schedules an import hands over (from policy or config.ini) and the
// writer that stores them in the agent's scheduler so that they run.
//
// The imports describe an optimisation with the keys volumes, option,
// flags and method; the scheduled runs read the run keys (odon, odvolumes,
// odmethod, interval, timeout, processes). The writer stores the run form:
// RunDefinitionText translates, and the imports compare what the
// scheduler holds with the run form they would write.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "agent/data/ImportedDefinitions.h"
#include "agent/data/ScheduleDates.h"
#include "common/schedule/ScheduleLookups.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/time.h"

// Owners of imported schedules.
inline constexpr LONG kOwnerConfigFile = 1;
inline constexpr LONG kOwnerPolicy = 2;

struct ImportedSchedule {
  std::u16string name;
  LONG owner = 0;
  LONG kind = 0;        // 301 auto-update, 401 analysis, 501 .. 503 timed, 504 screen saver, 505 QuietWatch
  std::u16string data;  // in the run form
  bool hasItems = false;
  std::u16string itemName;
  // One item per day of `days` (none for an empty set); otherwise one
  // item at the start.
  bool perDay = false;
  std::set<std::int32_t> days;
  // Items are named by their day ("Sunday" .. "Saturday"), as the policy
  // import looks them up, instead of the item name followed by the day.
  bool dayNamedItems = false;
  DATE start = 0;
  LONG period = 0;
  LONG maxDuration = 0;
  bool online = false;
  bool bootTime = false;
  bool shutDown = false;
};

// The run form of each imported definition.
std::u16string RunDefinitionText(const ImportedOptimizeData& data);
std::u16string RunDefinitionText(const ImportedScreenSaverData& data);
std::u16string RunDefinitionText(const ImportedIdleData& data);
std::u16string RunDefinitionText(const ImportedAnalyzeData& data);

// "Sunday" for 1 .. "Saturday" for 7; empty for another number.
std::u16string DayName(std::int32_t day);

// Schedules made by the imports, which the imports may replace or delete.
inline bool IsImportOwner(LONG owner) { return owner == kOwnerConfigFile || owner == kOwnerPolicy; }

// Item flags of the scheduler.
inline constexpr LONG kItemBootTimePass = 1;
inline constexpr LONG kItemShutDown = 4;
inline constexpr double kOnlinePartDelay = 10.0 / (24 * 60);  // ten minutes
inline constexpr char16_t kOnlinePartSuffix[] = u".online-part";

// Stores one schedule: a schedule of the name that an import made is
// deleted (one that a user or the console made is left alone, and the
// writing ends with E_ACCESSDENIED), the schedule created (its failure ends
// the writing), then its items: one per day in ascending order, or one at
// the start; an item with the boot-time pass gets flags 1 and, when the
// online pass is chosen too, an item ".online-part" ten minutes later. The
// results of the item calls are not reported.
template <class Scheduler>
HRESULT WriteImportedSchedule(Scheduler* scheduler, const ImportedSchedule& schedule) {
  using win::atl::CComBSTR;
  const CComBSTR name(schedule.name);
  LONG index = 0, owner = 0;
  if (SUCCEEDED(FindScheduleIndex(scheduler, schedule.name, index))) {
    if (FAILED(scheduler->get_owner(index, &owner)) || !IsImportOwner(owner)) return E_ACCESSDENIED;
    scheduler->Delete(name);
  }
  HRESULT hr = scheduler->Create(name, schedule.owner, schedule.kind, CComBSTR(schedule.data));
  if (FAILED(hr) || !schedule.hasItems) return hr;
  const LONG flags = schedule.shutDown ? kItemShutDown : 0;
  auto add = [&](const std::u16string& item, DATE start) {
    if (schedule.bootTime) {
      scheduler->AddItem(name, CComBSTR(item), start, schedule.period, schedule.maxDuration, kItemBootTimePass);
      if (schedule.online)
        scheduler->AddItem(name, CComBSTR(item + kOnlinePartSuffix), start + kOnlinePartDelay, schedule.period,
                           schedule.maxDuration, flags);
    } else {
      scheduler->AddItem(name, CComBSTR(item), start, schedule.period, schedule.maxDuration, flags);
    }
  };
  if (!schedule.perDay) {
    add(schedule.itemName, schedule.start);
    return S_OK;
  }
  for (std::int32_t day : schedule.days) {
    std::u16string item = schedule.itemName;
    if (schedule.dayNamedItems)
      item = DayName(day);
    else if (schedule.days.size() >= 2)
      item = AppendNumber(item, day);
    add(item, StepToWeekday(schedule.start, day));
  }
  return S_OK;
}
