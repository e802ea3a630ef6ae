/*
 * Translates imported definitions into the text that scheduled runs read. Each RunDefinitionText
 * overload fills a schedule options object of the matching kind, turns its optimise task on
 * through SetDriveTask, and returns the text that object writes. The overload is chosen by the
 * static type, so a screen saver or idle definition passed as its base would lose its interval,
 * timeout and processes.
 */
#include "agent/data/ImportedSchedules.h"

#include "common/schedule/ScheduleOptions.h"

namespace {

// The import's methods as the run's: the boot-time pass, then defragment
// only, full placement and consolidation as the online strategies
// (defragment only, Stratify, consolidate free space).
DWORD RunMethods(std::uint32_t methods) {
  // The bits are carried over independently: 5 (boot-time pass and full placement) becomes Offline
  // | Stratify.
  DWORD run = 0;
  if (methods & ImportedOptimizeData::kBootTimePass) run |= ScheduleMethod_Offline;
  if (methods & ImportedOptimizeData::kDefragmentOnly) run |= ScheduleMethod_Defrag;
  if (methods & ImportedOptimizeData::kFullPlacement) run |= ScheduleMethod_Stratify;
  if (methods & ImportedOptimizeData::kConsolidateFreeSpace) run |= ScheduleMethod_ConsolidateFreeSpace;
  // A run names at least one method: without any, the drives are analysed.
  return run ? run : ScheduleMethod_Analyze;
}

void SetDriveTask(CNqScheduleBase& options, const CVolumeSelection& drives, DWORD methods) {
  options.optimize.on = 1;
  options.optimize.volumes = drives;
  options.optimize.method = methods;
}

std::u16string TextOf(const CNqScheduleBase& options) {
  std::u16string text;
  options.ToDataText(text);
  return text;
}

}  // namespace

std::u16string RunDefinitionText(const ImportedOptimizeData& data) {
  CNqScheduleBase options;
  SetDriveTask(options, data.Drives, RunMethods(data.Methods));
  return TextOf(options);
}

std::u16string RunDefinitionText(const ImportedScreenSaverData& data) {
  CNqScreenSaverScheduleBase options;
  SetDriveTask(options, data.Drives, RunMethods(data.Methods));
  options.interval = data.Interval;
  return TextOf(options);
}

std::u16string RunDefinitionText(const ImportedIdleData& data) {
  CNqFullAutoScheduleBase options;
  SetDriveTask(options, data.Drives, RunMethods(data.Methods));
  options.interval = data.Interval;
  options.timeout = data.Timeout;
  options.processNames = data.Processes;
  return TextOf(options);
}

std::u16string RunDefinitionText(const ImportedAnalyzeData& data) {
  CNqScheduleBase options;
  // The method is fixed because ImportedAnalyzeData has no method bits to translate.
  SetDriveTask(options, data.Drives, ScheduleMethod_Analyze);
  return TextOf(options);
}

std::u16string DayName(std::int32_t day) {
  static constexpr const char16_t* kNames[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                               u"Thursday", u"Friday", u"Saturday"};
  // The range test guards the array index. The policy import uses these names both as registry
  // value names and as scheduler item names, so they must stay in English and unchanged.
  return day >= 1 && day <= 7 ? kNames[day - 1] : u"";
}
