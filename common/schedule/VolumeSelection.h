// CVolumeSelection: the drives of one schedule task, "ALLDRIVES" or the
// volume names joined with ";".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/core.h"

class CVolumeSelection {
 public:
  static constexpr std::int32_t kAllDrives = 1;
  static constexpr std::int32_t kListedDrives = 2;

  std::int32_t mode = kAllDrives;
  std::vector<std::u16string> names;  // for kListedDrives, in the order given; duplicates kept

  // "ALLDRIVES" in any case, or names cut at ";" and ","; a text without
  // names is E_INVALIDARG and changes nothing.
  HRESULT Parse(const std::u16string& text);
  // "ALLDRIVES" for mode 1, otherwise the names joined with ";". Always S_OK.
  HRESULT ToText(std::u16string& text) const;
  // Whether the selection covers a volume: all drives, or a listed name
  // that DriveNamesMatch the volume's.
  bool Contains(const std::u16string& volume) const;

  bool operator==(const CVolumeSelection&) const = default;
};

// Drive names as schedules give them against the computer's: up to three
// units ("C", "c:", "C:\") compare by letter without case, longer names
// whole without case.
bool DriveNamesMatch(const std::u16string& a, const std::u16string& b);
