// Dates and day lists of imported schedules. Dates are automation dates
// (days since 30 December 1899) in local time; day numbers run from
// 1 Sunday to 7 Saturday.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "win/core.h"
#include "win/time.h"

// `date` is month/day/year, `time` hour:minute (empty pieces between the
// separators are dropped). Three date pieces and two time pieces, each read
// from its leading decimal digits; a year, month or day of 0 or a wrong
// number of pieces is E_INVALIDARG. Values beyond their range carry over
// (month 13 is January of the next year, minute 90 is half past the next
// hour).
HRESULT ParseDateTime(const std::u16string& date, const std::u16string& time, DATE& result);

// Today's local date as month/day/year without leading zeros.
std::u16string TodayText();

// The day number of the date.
std::int32_t WeekdayOf(DATE date);

// The first date at or after `date` on the given day. A day number outside
// 1 .. 7 names no day and gives `date` unchanged, as day 0 does.
DATE StepToWeekday(DATE date, std::int32_t day);

// The day numbers 1 .. 7 of a text of numbers separated by blanks, commas,
// tabs or line breaks; others are dropped.
std::set<std::int32_t> ParseWeekdays(const std::u16string& text);
