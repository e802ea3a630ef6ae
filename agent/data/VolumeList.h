// Volume lists of imported schedules: short entries ("c", "C:") become drive
// roots ("C:\"); longer entries ("ALLDRIVES", "D:\") pass unchanged.
#pragma once

#include <string>

struct NormalizeVolumeItem {
  // One or two units: the first unit upper-cased ("a" to "z" only)
  // followed by ":\". Anything else is returned as it is.
  std::u16string operator()(const std::u16string& item) const;
};

// Every item of a comma-separated list through NormalizeVolumeItem, joined
// by single commas; empty items (doubled, leading or trailing commas)
// disappear. Blanks belong to their item.
std::u16string NormalizeVolumeList(const std::u16string& list);
