// Date and time texts of the log file (see DateTimeText.h), made by the
// system's own formatting in the system default locale.
#include "utils/DateTimeText.h"

#include "win/locale.h"

namespace nq2utils {
namespace {

// The log's buffers hold 64 units; a text that does not fit is left empty
// rather than cut.
constexpr int kTextUnits = 64;

// A zeroed or damaged time is no calendar time; the time call alone would
// still turn it into a clock text.
bool IsCalendarTime(const SYSTEMTIME& time) {
  return time.wYear >= 1601 && time.wMonth >= 1 && time.wMonth <= 12 && time.wDay >= 1 && time.wDay <= 31;
}

}  // namespace

std::u16string FormatShortDate(const SYSTEMTIME& time) {
  if (!IsCalendarTime(time)) return std::u16string();
  WCHAR text[kTextUnits] = {};
  const int units = GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, kTextUnits);
  return units > 0 ? std::u16string(text, static_cast<size_t>(units - 1)) : std::u16string();
}

std::u16string FormatTime(const SYSTEMTIME& time) {
  if (!IsCalendarTime(time)) return std::u16string();
  WCHAR text[kTextUnits] = {};
  const int units = GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, 0, &time, nullptr, text, kTextUnits);
  return units > 0 ? std::u16string(text, static_cast<size_t>(units - 1)) : std::u16string();
}

}  // namespace nq2utils
