// The date and time texts of a moment in the system default locale's
// default short date and time formats, as the agent and the main program
// show the times of schedules and log entries.
#pragma once

#include <string>

#include "win/time.h"

// Both texts empty when the locale cannot format the moment (either
// length is 0); otherwise the date text and the time text.
void FormatSystemTimeTexts(const SYSTEMTIME& time, std::u16string& date_text, std::u16string& time_text);
