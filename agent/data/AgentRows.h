// The rows the agent reads from the local database and the schedule list
// before it sends them to a remote console (a volume's row is the one of
// Volumes every writer shares, nq2utils::VolumeRow). A new row has empty texts, all
// numbers 0 and empty sets.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/localdb/SharedRows.h"

struct StatsAnalyzeRow {
  std::u16string StatsAnalyzeId;
  std::u16string ComputerId;
  std::u16string VolumeId;
  double StatsDate = 0;
  double FreeSpace = 0;
  double TotalFiles = 0;
  double FragmentedFiles = 0;
  double LargestFreeSpace = 0;
  double FreeSpaceFragmentation = 0;
  double FileFragmentation = 0;
  double MftExcessFragments = 0;
  double MetadataExcessFragments = 0;
  double DirectoryFragmentation = 0;
  double DrivePerformance = 0;
};

struct StatsDefragOnlineRow {
  std::u16string StatsDefragOnlineId;
  std::u16string ComputerId;
  std::u16string VolumeId;
  double StatsDate = 0;
  double FreeSpace = 0;
  double TotalFiles = 0;
  double FragmentedFilesBefore = 0;
  double FragmentedFilesAfter = 0;
  double LargestFreeSpaceBefore = 0;
  double LargestFreeSpaceAfter = 0;
  double FreeSpaceFragmentationBefore = 0;
  double FreeSpaceFragmentationAfter = 0;
  double FileFragmentationBefore = 0;
  double FileFragmentationAfter = 0;
  double MftExcessFragments = 0;
  double MetadataExcessFragments = 0;
  double DirectoryFragmentation = 0;
  double DrivePerformanceBefore = 0;
  double DrivePerformanceAfter = 0;
};

struct StatsDefragOfflineRow {
  std::u16string StatsDefragOfflineId;
  std::u16string ComputerId;
  std::u16string VolumeId;
  double StatsDate = 0;
  double MftExcessFragmentsBefore = 0;
  double MftExcessFragmentsAfter = 0;
  double MetadataExcessFragmentsBefore = 0;
  double MetadataExcessFragmentsAfter = 0;
  double DirectoryFragmentsBefore = 0;
  double DirectoryFragmentsAfter = 0;
};

// One schedule of the schedule list, its values unchanged.
struct ConsoleSchedule {
  std::u16string Name;
  std::int32_t Owner = 0;
  std::int32_t Disabled = 0;
  std::int32_t Kind = 0;  // a ScheduleKind
  std::u16string Data;    // the schedule definition text
};

struct ConsoleScheduleItem {
  std::u16string ScheduleName;
  std::int32_t Owner = 0;  // the schedule's owner
  std::u16string ItemName;
  double Start = 0;
  std::uint32_t Period = 0;  // seconds
  std::uint32_t MaxDuration = 0;
  std::uint32_t Flags = 0;
};

// The run times of one item that the target computer has not been given,
// in the history's order, a time that ran twice given twice.
struct ConsoleScheduleRuns {
  std::u16string ScheduleName;
  std::u16string ItemName;
  std::vector<double> RunTimes;
};
