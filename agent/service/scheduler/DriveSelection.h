// DriveSelection: the drives of one schedule task, "ALLDRIVES" or the drive
// names joined with ";".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/core.h"

struct DriveSelection {
  static constexpr std::int32_t kAllDrives = 1;
  static constexpr std::int32_t kListedDrives = 2;

  std::int32_t kind = kAllDrives;
  std::vector<std::u16string> drives;  // for kListedDrives; duplicates kept

  // "ALLDRIVES" in any case, or names cut at ";" and ","; a text without
  // names is E_INVALIDARG and changes nothing.
  HRESULT Parse(const std::u16string& text);
  HRESULT ToString(std::u16string& text) const;
  // Whether the selection covers a volume: all drives, or a listed name
  // that DriveNamesMatch the volume's.
  bool Contains(const std::u16string& volume) const;
  // The computer's drives this selection names, as the engine names them;
  // selected drives the computer lacks are left out and named in a warning
  // of the agent's log. S_OK also when none is left; the listing's failure.
  HRESULT Resolve(std::vector<std::u16string>& drives, const std::u16string& schedule,
                  const std::u16string& item) const;
};
