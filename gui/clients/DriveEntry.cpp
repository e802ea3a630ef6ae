// Copying and assigning drive records (DriveEntry.h).
#include "gui/clients/DriveEntry.h"

// A hand-written member list: a new field must be added here and in the assignment below, or
// copies silently get its default. The statistics go through their own copy constructor, which
// leaves the result record with the source.
DriveEntry::DriveEntry(const DriveEntry& other)
    : DriveInfo(other),
      volumeGuid(other.volumeGuid),
      activity(other.activity),
      runStopped(other.runStopped),
      fragmentation(other.fragmentation),
      clusterMap(other.clusterMap),
      FragmentationHistory(other.FragmentationHistory),
      FreeSpaceFragmentationHistory(other.FreeSpaceFragmentationHistory),
      PerformanceHistory(other.PerformanceHistory),
      statistics(other.statistics),
      statusText(other.statusText) {}

// The source is not const because assigning the statistics takes the result record out of it.
DriveEntry& DriveEntry::operator=(DriveEntry& other) {
  if (this == &other) return *this;
  // The cast limits this step to the base part; without it the line would call this same operator
  // again without end.
  static_cast<DriveInfo&>(*this) = other;
  volumeGuid = other.volumeGuid;
  foundFileName = other.foundFileName;
  activity = other.activity;
  runStopped = other.runStopped;
  fragmentation = other.fragmentation;
  clusterMap = other.clusterMap;
  FragmentationHistory = other.FragmentationHistory;
  FreeSpaceFragmentationHistory = other.FreeSpaceFragmentationHistory;
  PerformanceHistory = other.PerformanceHistory;
  statistics = other.statistics;
  statusText = other.statusText;
  selectedFiles = other.selectedFiles;
  return *this;
}

// Forwards to the overload above, so even from a temporary only the result record is moved, while
// strings and vectors are copied. The defaulted move constructor does move them.
DriveEntry& DriveEntry::operator=(DriveEntry&& other) { return *this = static_cast<DriveEntry&>(other); }

DriveStatistics& DriveStatistics::operator=(DriveStatistics& other) {
  if (this == &other) return *this;
  // Deletes the record held here before and leaves the source's pointer null; the two optionals
  // below are copied and stay with the source.
  LatestRecord = std::move(other.LatestRecord);
  EngineStatistics = other.EngineStatistics;
  UnmovableFiles = other.UnmovableFiles;
  return *this;
}

// The comparison is exact and case-sensitive, so an empty name or "exFAT" gives false.
bool DriveEntry::IsFat() const {
  return EngineFileSystem == QLatin1String("FAT32") || EngineFileSystem == QLatin1String("FAT");
}

bool IsSupportedFileSystem(const DriveInfo& drive) {
  return drive.EngineFileSystem == QLatin1String("FAT") || drive.EngineFileSystem == QLatin1String("FAT32") ||
         drive.EngineFileSystem == QLatin1String("NTFS");
}
