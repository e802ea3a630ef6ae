// CModelDefrager: the drive optimisation area's model, one record per
// volume the engine lists (keyed by its volume GUID text), the current
// drive and the drives selected in the drive table (the records are
// DriveEntry.h's).
#pragma once

#include <list>
#include <map>
#include <optional>
#include <string>

#include <QString>

#include "gui/clients/DriveEntry.h"
#include "gui/core/ModelCommon.h"

class CModelDefrager : public CModelCommon {
 public:
  enum EStatisticsEvent : int {
    StatisticsUpdated = 1,
    ThresholdNotExceeded = 5,
    InsufficientFreeSpace = 6,
  };

  bool IsAnyDriveBusy() const;
  bool IsDriveBusy(const std::u16string& volume) const;
  bool IsAnySelectedDriveBusy() const;
  bool IsCurrentDriveBusy() const;
  bool IsNtfs(const std::u16string& volume) const;
  // 0 and the name for a known volume; 1 and `name` untouched otherwise.
  int DriveNameOf(const std::u16string& volume, std::u16string* name) const;
  bool HasNoSelection() const { return selectedDrives.empty(); }
  std::u16string CurrentDriveGuid() const { return currentDrive.value_or(std::u16string()); }
  std::u16string CurrentDriveName() const;
  // The drive's display name (its mount point, or its volume GUID path when
  // it has none); empty for a volume the model does not hold.
  std::u16string FindDriveDisplayName(const std::u16string& volume) const;
  // The record of a volume, or none.
  const DriveEntry* FindDrive(const std::u16string& volume) const;
  // "FAT" or "FAT32".
  static bool IsFat(const DriveEntry& drive) { return drive.IsFat(); }
  // "FAT", "FAT32" or "NTFS": the file systems the engine optimises.
  static bool IsSupportedFileSystem(const DriveEntry& drive) { return ::IsSupportedFileSystem(drive); }

  std::map<std::u16string, DriveEntry> drives;
  int statisticsEventKind = 0;
  std::optional<std::u16string> currentDrive;
  std::list<std::u16string> selectedDrives;
  // Why the engine could not be started, for every page whose drives come
  // from it; empty while it answers (or has simply ended since).
  QString engineFailure;
};
