// The statistics records' ratings and the selected-files factory
// (DefragStatisticsData.h); the factories that read the drive model are in
// the application core's library.
#include "gui/clients/DefragStatisticsData.h"

// Here a higher value is better, and both limits are exclusive: exactly 80 and exactly 50 are
// still fair.
HealthStatus RatePerformance(double percent) {
  if (percent > 80) return HealthExcellent;
  if (percent < 50) return HealthPoor;
  return HealthFair;
}

// A higher value is worse, so the tests run from the worst grade down and their order matters: 8
// is poor, 5 fair, 2.9 excellent.
HealthStatus RateFileFragmentation(double percent) {
  if (percent >= 8) return HealthPoor;
  if (percent >= 3) return HealthFair;
  return HealthExcellent;
}

HealthStatus RateFreeSpaceFragmentation(double percent) {
  if (percent >= 40) return HealthPoor;
  if (percent >= 20) return HealthFair;
  return HealthExcellent;
}

// The two scales run in opposite directions, so a code has to be mapped and cannot be cast.
HealthStatus RateFromEngineRating(int32_t rating) {
  switch (rating) {
    case EngineRatingNone:
      return HealthUndefined;
    case EngineRatingMedium:
      return HealthFair;
    case EngineRatingBad:
      return HealthPoor;
    default:
      return HealthExcellent;
  }
}

// The run is const, so its file list is copied. CpuTime and IsNtfs keep their defaults because the
// run carries neither.
void CDefragStatisticsData::CreateSelectedFiles(const SelectedFilesRun& run, RecordPtr* out) {
  auto record = std::make_unique<CSelectedFiles>();
  record->StartTime = run.StartTime;
  record->EndTime = run.EndTime;
  record->Files = run.Files;
  *out = std::move(record);
}
