// The short date and the time of a calendar time as the log file shows
// them: the system default locale's short date and time formats.
#pragma once

#include <string>

#include "win/time.h"

namespace nq2utils {

// "3/7/2026"; empty for a time whose fields are out of range.
std::u16string FormatShortDate(const SYSTEMTIME& time);
// "2:05:09 PM"; empty for a time whose fields are out of range.
std::u16string FormatTime(const SYSTEMTIME& time);

}  // namespace nq2utils
