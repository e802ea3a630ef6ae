// One drive's record as the drive model keeps it and the engine client
// fills it. DriveInfo is its leading part, which the free-space drive table
// reuses for its own drives.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "DefragStatisticsData.h"
#include "ModelValues.h"
#include "RawVolumeStatistics.h"

struct DriveInfo {
  std::u16string name;
  QString volumeFileSystem;  // free-space drives
  double freeMB = 0;         // free-space drives
  double freeRatio = 0;      // free / capacity, free-space drives
  QString fileSystem;        // engine drives: "NTFS", "FAT32", "FAT", ...
  double lastRun = 0;        // OLE date; 0: never
  double sizeMB = 0;
};

// The blocks of the cluster map, 3600 once read.
struct ClusterMap {
  double asOf = 0;
  std::vector<uint32_t> blocks;
  std::vector<uint32_t> foundFileExtents;
};

// The drive's next scheduled run.
struct NextRun {
  int32_t kind = 0;
  double when = 0;  // OLE date
};

// The files of a selected-files run.
struct SelectedFilesRecord {
  double started = 0;  // OLE dates
  double ended = 0;
  std::list<std::u16string> files;
};

// Activity codes of a drive record.
enum EDriveActivity : int {
  ActivityIdle = 0,
  ActivityAnalyzing = 1,
  ActivityDefragmenting = 2,
};

struct DriveEntry : DriveInfo {
  DriveEntry() = default;
  // Copies all but the found file, the statistics object and the selected
  // files, which start empty.
  DriveEntry(const DriveEntry& other);
  // Copies all and takes the statistics object over: the source is left
  // without one, this record's own is freed.
  DriveEntry& operator=(DriveEntry& other);
  DriveEntry& operator=(DriveEntry&& other);
  DriveEntry(DriveEntry&&) = default;

  bool IsFat() const;

  std::u16string volumeGuid;
  std::u16string foundFileName;
  int activity = ActivityIdle;
  std::optional<double> fragmentation;
  ClusterMap clusterMap;
  HistorySeries fileFragmentationHistory;
  HistorySeries freeSpaceFragmentationHistory;
  HistorySeries performanceHistory;
  std::unique_ptr<CDefragStatisticsData> statistics;
  std::optional<RawVolumeStatistics> rawStatistics;
  ProgressState statusText;
  std::optional<SelectedFilesRecord> selectedFiles;
  std::optional<NextRun> nextRun;
};

// "FAT", "FAT32" or "NTFS", exactly.
bool IsSupportedFileSystem(const DriveInfo& drive);
