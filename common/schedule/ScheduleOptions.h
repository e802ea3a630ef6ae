// The task set of a schedule, read from and written to its definition
// text. Four maintenance tasks can run in one schedule: registry cleaning,
// free-space cleaning, erasing browser traces and drive optimisation; each
// has an on flag and its options, the two disk tasks also their drives.
// CNqScheduleBase holds the four tasks and is the definition of the timed
// kinds; CNqScreenSaverScheduleBase adds the days between runs for the
// screen-saver kind and CNqFullAutoScheduleBase the idle timeout and the
// programs that keep the computer busy for the fully automatic kind. The
// derived kinds append their fields after the sorted fields of the base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/schedule/VolumeSelection.h"
#include "win/core.h"

// Bits of the optimisation task's method.
enum ScheduleMethod : DWORD {
  ScheduleMethod_Analyze = 1,
  ScheduleMethod_Offline = 2,
  ScheduleMethod_Defrag = 4,
  ScheduleMethod_Stratify = 8,
  ScheduleMethod_ConsolidateFreeSpace = 16,
};

// Bits of the registry task's options: the registry areas and the backup.
enum RegistryCleanerOption : DWORD {
  RegistryCleanerOption_ComActiveX = 0x1,
  RegistryCleanerOption_StartUp = 0x2,
  RegistryCleanerOption_SharedDlls = 0x4,
  RegistryCleanerOption_Fonts = 0x8,
  RegistryCleanerOption_ApplicationInfo = 0x10,
  RegistryCleanerOption_FileExtensions = 0x20,
  RegistryCleanerOption_SharedFolders = 0x40,
  RegistryCleanerOption_HelpFiles = 0x80,
  RegistryCleanerOption_RecentLists = 0x100,
  RegistryCleanerOption_BackupBeforeDeletion = 0x8000000,
};

// Bits of the free-space task's options.
enum FreeSpaceOption : DWORD {
  FreeSpaceOption_RecycleBin = 1,
  FreeSpaceOption_TemporaryFiles = 2,
};

class CRegistryTask {
 public:
  std::int32_t on = 0;
  DWORD options = 0;  // RegistryCleanerOption bits

  bool operator==(const CRegistryTask&) const = default;
};
// The registry-cleaning task under the name the task set's writers use.
using CRegCleanerTask = CRegistryTask;

class CFreeSpaceTask {
 public:
  std::int32_t on = 0;
  CVolumeSelection volumes;
  DWORD options = FreeSpaceOption_RecycleBin | FreeSpaceOption_TemporaryFiles;

  bool operator==(const CFreeSpaceTask&) const = default;
};

class CEraseTracesTask {
 public:
  std::int32_t on = 0;
  DWORD browsers = 0;  // 1 Internet Explorer, 2 Firefox, 4 Opera, 8 Netscape
  DWORD options = 0;   // the trace areas 1, 2, 4, 8, 16

  bool operator==(const CEraseTracesTask&) const = default;
};

class COptimizeTask {
 public:
  std::int32_t on = 0;
  CVolumeSelection volumes;
  DWORD method = ScheduleMethod_Analyze;

  bool operator==(const COptimizeTask&) const = default;
};

class CNqScheduleBase {
 public:
  CNqScheduleBase() = default;
  CNqScheduleBase(const CNqScheduleBase&) = default;
  // Assigning through this class copies the four task records only: a
  // derived target keeps its own interval, timeout and process names.
  CNqScheduleBase& operator=(const CNqScheduleBase&) = default;
  virtual ~CNqScheduleBase() = default;

  CRegCleanerTask regCleaner;
  CFreeSpaceTask freeSpace;
  CEraseTracesTask eraseTraces;
  COptimizeTask optimize;

  // The definition text. The base writer never fails; the automatic kind's
  // refuses process names it could not write back (see there).
  virtual HRESULT ToDataText(std::u16string& text) const;
  // Resets the four task records to their defaults and reads them; a
  // missing required key, a drive list without names or a method of 0 is
  // E_INVALIDARG, and records read before it keep their new values.
  HRESULT FromDataText(const std::u16string& text);

  bool operator==(const CNqScheduleBase& other) const { return SameTasks(other); }
  bool SameTasks(const CNqScheduleBase& other) const {
    return regCleaner == other.regCleaner && freeSpace == other.freeSpace && eraseTraces == other.eraseTraces &&
           optimize == other.optimize;
  }
};

class CNqScreenSaverScheduleBase : public CNqScheduleBase {
 public:
  std::int32_t interval = 5;  // minimum days between two runs

  HRESULT ToDataText(std::u16string& text) const override;
  HRESULT FromDataText(const std::u16string& text);

  bool operator==(const CNqScreenSaverScheduleBase& other) const {
    return SameTasks(other) && interval == other.interval;
  }
};

class CNqFullAutoScheduleBase : public CNqScreenSaverScheduleBase {
 public:
  std::int32_t timeout = 5;                  // minutes of low activity to wait for
  std::vector<std::u16string> processNames;  // programs whose running keeps the run from starting

  // E_INVALIDARG (and an empty text) when a process name is empty or holds
  // ";" or ",": the reader cuts the list there, so it would come back as
  // other names.
  HRESULT ToDataText(std::u16string& text) const override;
  HRESULT FromDataText(const std::u16string& text);

  bool operator==(const CNqFullAutoScheduleBase& other) const {
    return CNqScreenSaverScheduleBase::operator==(other) && timeout == other.timeout &&
           processNames == other.processNames;
  }
};
