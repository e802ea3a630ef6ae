// One drive's record as the drive model keeps it and the engine client
// fills it. DriveInfo (DriveIdentity) is its leading part, which the
// free-space drive table reuses for its own drives.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "gui/clients/DefragStatisticsData.h"
#include "gui/clients/EngineStatisticsRecord.h"
#include "gui/clients/ModelValues.h"

// The drive's next scheduled run: its kind, and with kind 1 its date.
struct DriveNextRun {
  int32_t NextRunKind = 0;
  double NextRunDate = 0;  // OLE date
};

// What the drive tables show about a drive, whoever fills it; each model
// fills the fields its table shows.
struct DriveIdentity {
  std::u16string Name;                  // the root path as shown: "C:\\"
  QString VolumeFileSystem;             // the system's name of the file system (free-space and duplicates tables)
  double FreeSpaceMB = 0;               // free bytes / 1048576
  double FreeSpaceFraction = 0;         // free / size, 0 to 1
  QString EngineFileSystem;             // the engine's: "NTFS", "FAT32", "FAT", ...
  double LastRun = 0;                   // OLE date; 0: never
  std::optional<DriveNextRun> NextRun;  // none until a schedule names the drive
  double SizeMB = 0;
};

using DriveInfo = DriveIdentity;

// One run's statistic: its OLE date, the value before and after it.
struct HistoryPoint {
  double Date = 0;
  double Before = 0;
  double After = 0;
};

// The blocks of the cluster map, 3600 once read.
struct ClusterMap {
  double asOf = 0;
  std::vector<uint32_t> blocks;
  std::vector<uint32_t> foundFileExtents;
};

// The files of a selected-files run: their fragments before and after.
using SelectedFilesRecord = SelectedFilesRun;

// The statistics the program holds for a drive: the result record of its
// last run (owned), the engine's statistics and the files the engine left
// unmoved, each absent until read.
//
// The result record has one owner. A copy starts without it (the source
// keeps it); an assignment moves it (the destination frees its own and takes
// the source's, the source is left without one). A container that copies
// entries thus loses no record unnoticed: only the assigned-to entry has it.
struct DriveStatistics {
  DriveStatistics() = default;
  DriveStatistics(const DriveStatistics& other)
      : EngineStatistics(other.EngineStatistics), UnmovableFiles(other.UnmovableFiles) {}
  DriveStatistics(DriveStatistics&&) = default;
  DriveStatistics& operator=(DriveStatistics& other);
  DriveStatistics& operator=(DriveStatistics&& other) { return *this = static_cast<DriveStatistics&>(other); }

  CDefragStatisticsData::RecordPtr LatestRecord;
  std::optional<EngineStatisticsRecord> EngineStatistics;
  std::optional<std::vector<UnmovableFileEntry>> UnmovableFiles;
};

// Activity codes of a drive record.
enum EDriveActivity : int {
  ActivityIdle = 0,
  ActivityAnalyzing = 1,
  ActivityDefragmenting = 2,
};

struct DriveEntry : DriveInfo {
  DriveEntry() = default;
  // Copies all but the found file, the statistics' result record and the
  // selected files, which start empty.
  DriveEntry(const DriveEntry& other);
  // Copies all and takes the statistics' result record over: the source is
  // left without one, this record's own is freed.
  DriveEntry& operator=(DriveEntry& other);
  DriveEntry& operator=(DriveEntry&& other);
  DriveEntry(DriveEntry&&) = default;

  bool IsFat() const;

  std::u16string volumeGuid;
  std::u16string foundFileName;
  int activity = ActivityIdle;
  // The last run ended early (the engine reported it stopped, by the user
  // or by its own stop): the idle drive reads "Stopped" until a run starts.
  bool runStopped = false;
  std::optional<double> fragmentation;
  ClusterMap clusterMap;
  // The agent's statistics of the drive's runs, in the agent's order; two
  // runs of one date are two points.
  std::vector<HistoryPoint> FragmentationHistory;
  std::vector<HistoryPoint> FreeSpaceFragmentationHistory;
  std::vector<HistoryPoint> PerformanceHistory;
  DriveStatistics statistics;
  ProgressState statusText;
  std::optional<SelectedFilesRecord> selectedFiles;
};

// "FAT", "FAT32" or "NTFS", exactly.
bool IsSupportedFileSystem(const DriveInfo& drive);
