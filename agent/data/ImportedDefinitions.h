// The definitions of schedules imported from policy and from config.ini,
// and the definition texts written for them ("flags=dp&method=offline&
// method=defrag&option=parallel&volumes=ALLDRIVES").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/schedule/VolumeSelection.h"

struct ImportedOptimizeData {
  // Bits of `Methods`.
  static constexpr std::uint32_t kBootTimePass = 1;
  static constexpr std::uint32_t kDefragmentOnly = 2;
  static constexpr std::uint32_t kFullPlacement = 4;
  static constexpr std::uint32_t kConsolidateFreeSpace = 8;
  // Bits of `BootTimeParts`.
  static constexpr std::uint32_t kDirectories = 1;
  static constexpr std::uint32_t kSystemFiles = 2;
  static constexpr std::uint32_t kPageFile = 4;

  CVolumeSelection Drives;      // all drives unless set
  std::int32_t DriveOrder = 0;  // 0 in series, 1 in parallel, 2 automatic
  std::uint32_t Methods = kFullPlacement;
  std::uint32_t BootTimeParts = 0;

  void ToDataText(std::u16string& text) const;
};

struct ImportedScreenSaverData : ImportedOptimizeData {
  std::int32_t Interval = 5;
  void ToDataText(std::u16string& text) const;
};

struct ImportedIdleData : ImportedOptimizeData {
  std::int32_t Interval = 5;
  std::int32_t Timeout = 5;
  std::vector<std::u16string> Processes;
  void ToDataText(std::u16string& text) const;
};

struct ImportedAnalyzeData {
  CVolumeSelection Drives;
  void ToDataText(std::u16string& text) const;
};

// 1 for series value 0, 2 for 2, 0 for any other.
std::int32_t DriveOrderFromSeries(std::int32_t series);
// The boot-time pass when `boot_time` is 1; with `online` 1 the online
// method of the strategy (1 defragment only, 0 full placement, 2
// consolidation; another strategy adds nothing).
std::uint32_t MethodsFrom(std::int32_t online, std::int32_t boot_time, std::int32_t strategy);
std::uint32_t BootTimePartsFrom(std::int32_t directories, std::int32_t system_files, std::int32_t page_file);

// "GP Schedule " and 3 give "GP Schedule 3".
std::u16string AppendNumber(const std::u16string& prefix, std::int64_t number);
