// The task options of a schedule, read from and written to its definition
// text: CNqScheduleBase for the analysis and timed optimisation kinds,
// CNqScreenSaverScheduleBase (adds the interval) for the screen-saver kind
// and CNqFullAutoScheduleBase (adds the idle timeout and the processes that
// keep the computer busy) for the QuietWatch kind. The derived kinds append
// their fields unescaped after the sorted fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DriveSelection.h"
#include "win/core.h"

// Bits of odmethod.
enum ScheduleMethod : DWORD {
  ScheduleMethod_Analyze = 1,
  ScheduleMethod_Offline = 2,
  ScheduleMethod_Defrag = 4,
  ScheduleMethod_Stratify = 8,
  ScheduleMethod_ConsolidateFreeSpace = 16,
};

class CNqScheduleBase {
 public:
  virtual ~CNqScheduleBase() = default;

  std::int32_t rcon = 0;
  std::int32_t rcoptions = 0;
  std::int32_t fson = 0;
  DriveSelection fsvolumes;
  std::int32_t fsoptions = 3;
  std::int32_t eton = 0;
  std::int32_t etbrowsers = 0;
  std::int32_t etoptions = 0;
  std::int32_t odon = 0;
  DriveSelection odvolumes;
  DWORD odmethod = ScheduleMethod_Analyze;

  // Never fails.
  virtual HRESULT ToDataText(std::u16string& text) const;
  // Resets this class's fields to their defaults and reads them; a missing
  // required key is E_INVALIDARG, fields read before it keep their values.
  HRESULT FromDataText(const std::u16string& text);
};

class CNqScreenSaverScheduleBase : public CNqScheduleBase {
 public:
  std::int32_t interval = 5;  // days since a task's last run

  HRESULT ToDataText(std::u16string& text) const override;
  HRESULT FromDataText(const std::u16string& text);
};

class CNqFullAutoScheduleBase : public CNqScreenSaverScheduleBase {
 public:
  std::int32_t timeout = 5;  // minutes without input before the computer is idle
  std::vector<std::u16string> processes;

  HRESULT ToDataText(std::u16string& text) const override;
  HRESULT FromDataText(const std::u16string& text);
};
