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
};
