#include "agent/data/ScheduleDates.h"

#include <cmath>
#include <limits>
#include <vector>

#include "common/schedule/FormFields.h"

namespace {

// The value of a piece's leading decimal digits (none give 0), held at
// the largest 32-bit value so that long runs of digits cannot overflow.
std::int64_t LeadingNumber(const std::u16string& piece) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (char16_t c : piece) {
    if (c < u'0' || c > u'9') break;
    value = std::min(kLimit, value * 10 + (c - u'0'));
  }
  return value;
}

// Days from 1 January 1970 to the given date of the proleptic Gregorian
// calendar (month 1 .. 12).
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// 1 January 1970 as an automation date.
constexpr std::int64_t kUnixEpochDate = 25569;

// The whole days of an automation date. The integer part counts days in
// both directions; the fraction is the time of day.
std::int64_t DayIndex(DATE date) { return static_cast<std::int64_t>(std::trunc(date)); }

}  // namespace

HRESULT ParseDateTime(const std::u16string& date, const std::u16string& time, DATE& result) {
  const std::vector<std::u16string> date_pieces = SplitText(date, u"/");
  const std::vector<std::u16string> time_pieces = SplitText(time, u":");
  if (date_pieces.size() != 3 || time_pieces.size() != 2) return E_INVALIDARG;
  const std::int64_t month = LeadingNumber(date_pieces[0]);
  const std::int64_t day = LeadingNumber(date_pieces[1]);
  const std::int64_t year = LeadingNumber(date_pieces[2]);
  const std::int64_t hour = LeadingNumber(time_pieces[0]);
  const std::int64_t minute = LeadingNumber(time_pieces[1]);
  if (year == 0 || month == 0 || day == 0) return E_INVALIDARG;
  // Months past December carry into the years; days, hours and minutes
  // past their range carry into the next unit by plain addition.
  const std::int64_t months = year * 12 + (month - 1);
  const std::int64_t days = DaysFromCivil(months / 12, months % 12 + 1, 1) + (day - 1) + kUnixEpochDate;
  result = static_cast<DATE>(days) + static_cast<DATE>(hour * 60 + minute) / 1440.0;
  return S_OK;
}

std::u16string TodayText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string text =
      std::to_string(now.wMonth) + "/" + std::to_string(now.wDay) + "/" + std::to_string(now.wYear);
  return std::u16string(text.begin(), text.end());
}

std::int32_t WeekdayOf(DATE date) {
  // Day 0, 30 December 1899, was a Saturday.
  const std::int64_t index = ((DayIndex(date) % 7) + 7) % 7;
  return index == 0 ? 7 : static_cast<std::int32_t>(index);
}

DATE StepToWeekday(DATE date, std::int32_t day) {
  // A day outside the week would never be reached: the stepping would run
  // for ever on the thread that imports at start-up.
  if (day < 1 || day > 7) return date;
  return date + static_cast<DATE>((day - WeekdayOf(date) + 7) % 7);
}

std::set<std::int32_t> ParseWeekdays(const std::u16string& text) {
  std::set<std::int32_t> days;
  for (const auto& piece : SplitText(text, u" ,\r\n\t")) {
    const std::int64_t day = LeadingNumber(piece);
    if (day >= 1 && day <= 7) days.insert(static_cast<std::int32_t>(day));
  }
  return days;
}
